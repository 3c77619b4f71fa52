// The entry point: puts the application together from the command table,
// the setup hook and the compiled configuration, and runs it.
#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "commands/table.h"
#include "config/config.h"
#include "config/pages.h"
#include "main/setup.h"
#include "shell/builder.h"

namespace {

orvek::shell::Config compiled_config()
{
    orvek::shell::Config config;
    config.product_name = orvek::config::product_name;
    config.version = orvek::config::version;
    config.identifier = orvek::config::identifier;
    config.pages = orvek::config::compiled_pages;
    config.window_icon_rgba = orvek::config::window_icon_rgba.bytes();
    config.window_icon_size = orvek::config::window_icon_size;
    config.access_rules_json = orvek::config::access_rules_json.text();
    config.panel_url = orvek::config::panel_url;
    config.product_domain = orvek::config::product_domain;
    config.packaging = orvek::config::packaging;
    return config;
}

}  // namespace

int main(int argc, char** argv)
{
    // The name people know the program by, for what GTK and GLib show of
    // it (print jobs, for one); the program name stays the identifier, which
    // the desktop matches windows by.
    g_set_application_name(orvek::config::window_title);
    // Every log message goes to standard error, debug and info ones too,
    // which GLib would otherwise write among the program's output.
    g_log_writer_default_set_use_stderr(TRUE);
    orvek::shell::Builder builder;
    builder.invoke_handler(orvek::commands::dispatch);
    builder.setup([](orvek::shell::App& app) {
        return orvek::main::setup_panel(app, orvek::config::panel_url, orvek::config::window_title);
    });
    const auto failure = builder.run(compiled_config(), argc, argv);
    if (failure.stage == orvek::shell::BuildFailure::Stage::Toolkit)
        std::fprintf(stderr, "Failed to initialize gtk backend!: %s\n", failure.description.c_str());
    else
        std::fprintf(stderr, "error while running orvek desktop shell: %s\n", failure.description.c_str());
    return EXIT_FAILURE;
}
