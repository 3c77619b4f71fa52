// The app module: what a page may know of the application.
#include <vector>

#include "shell/application.h"
#include "shell/modules/module.h"

namespace orvek::shell::modules {

namespace {

const Config& config_of(const Window& window)
{
    return const_cast<Window&>(window).app().config();
}

// Application-level listeners hear what is sent to the application as a
// whole: event.emit, and the shell's own events (menus, tray icons, update
// progress). What event.emit_to sends to one window passes them by. They
// belong to their document, as every listener does.
Result<std::uint64_t> listen(Window& window, std::string_view token, std::string event, std::uint64_t handler)
{
    if (auto id = window.listen(std::move(event), handler, std::string(token), true))
        return *id;
    return make_error("too many event listeners");
}

void unlisten(Window& window, std::uint64_t id)
{
    window.unlisten(id);
}

}  // namespace

std::span<const Operation> app_operations()
{
    static const std::vector<Operation> operations = {
        operation(
            "name", [](Window& w) { return std::string(config_of(w).product_name); }, ThisWindow{}),
        operation(
            "version", [](Window& w) { return std::string(config_of(w).version); }, ThisWindow{}),
        operation(
            "identifier", [](Window& w) { return std::string(config_of(w).identifier); }, ThisWindow{}),
        operation("shell_version", [] { return std::string(shell_version); }),
        operation(
            "packaging", [](Window& w) { return std::string(config_of(w).packaging); }, ThisWindow{}),
        operation("supports_multiple_windows", [] { return true; }),
        operation("listen", listen, ThisWindow{}, ThisDocument{}, RequiredString{"event"}, RequiredCount{"handler"}),
        operation("unlisten", unlisten, ThisWindow{}, RequiredCount{"id"}),
    };
    return operations;
}

}  // namespace orvek::shell::modules
