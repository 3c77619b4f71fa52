// The entry point: puts the application together from the command table,
// the setup hook and the compiled configuration, and runs it.
#include <glib.h>

#include "commands/table.h"
#include "config/config.h"
#include "config/pages.h"
#include "main/address.h"
#include "main/setup.h"
#include "main/start_failure.h"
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
    // A panel URL that the build set wrongly stops the program before
    // anything starts.
    auto address = orvek::main::resolve_panel_address(orvek::config::panel_url);
    if (!address)
        orvek::main::fail_start("invalid ORVEK_PANEL_URL", address.error().message);
    orvek::shell::Builder builder;
    builder.commands(orvek::commands::command_table());
    builder.setup([panel = std::move(*address)](orvek::shell::App& app) {
        return orvek::main::setup_panel(app, panel, orvek::config::window_title);
    });
    orvek::main::fail_start(builder.run(compiled_config(), argc, argv));
}
