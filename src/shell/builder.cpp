#include "shell/builder.h"

#include "shell/application.h"
#include "shell/defaults/drawing/drawing.h"
#include "shell/defaults/sandbox/sandbox.h"
#include "shell/modules/module.h"
#include "shell/modules/resources.h"

namespace orvek::shell {

Builder& Builder::commands(std::span<const Operation> table)
{
    m_commands = table;
    return *this;
}

Builder& Builder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

namespace {

// GTK 3 names the application's accessible root, which screen readers
// announce when they come to the program, after the program name: the
// identifier, kept for the desktop to match windows by. The application's
// own name (g_set_application_name, the program's title) reads better. Drop
// this once GTK names the root after the application name itself.
const char* accessible_application_name(AtkObject*)
{
    return g_get_application_name();
}

void name_accessible_application()
{
    if (AtkObject* root = atk_get_root())
        ATK_OBJECT_GET_CLASS(root)->get_name = accessible_application_name;
}

}  // namespace

BuildFailure Builder::run(const Config& config, int argc, char** argv)
{
    // The program is known to the desktop by its identifier, whatever name
    // it was started under (a symlink, a renamed copy): WM_CLASS on X11 and
    // the app id on Wayland both come from the program name and class, and
    // a desktop file of that name then matches the window.
    // Whether the engine's sandbox can start, and whether it can draw with
    // the GPU, are asked while the toolkit starts.
    start_sandbox_probe();
    start_drawing_check();
    const std::string identifier(config.identifier);
    if (!identifier.empty())
        g_set_prgname(identifier.c_str());
    // GTK's own options apply (--display and friends); the program defines
    // none of its own, so anything else on the command line is left alone.
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = g_getenv("DISPLAY");
        return {BuildFailure::Stage::Toolkit,
                std::string("cannot open display") + (display && *display ? std::string(" ") + display : "")};
    }
    if (!identifier.empty())
        gdk_set_program_class(identifier.c_str());
    name_accessible_application();
    auto rules = AccessRules::load(config.access_rules_json, config.panel_url, config.product_domain);
    if (!rules)
        return {BuildFailure::Stage::Other, "access rules: " + rules.error().message};
    // The application routes its pages' calls to the built-in modules and
    // the program's commands; what a document made goes with it.
    const OperationTables tables{modules::module_table(), m_commands};
    auto app = std::make_shared<Application>(config, tables, release_document_resources, std::move(m_setup),
                                             std::move(*rules));
    return app->run(argc, argv);
}

}  // namespace orvek::shell
