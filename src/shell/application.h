// The application: its configuration, access rules and the router of its
// pages' calls, its web context and windows, and the loop that ends the
// process.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/access.h"
#include "shell/bridge/router.h"
#include "shell/gobject_ptr.h"
#include "shell/setup.h"
#include "shell/window.h"
#include "system/unique_fd.h"

namespace orvek::shell {

// Compiled-in pages are served from the scheme and host of access.h.
inline constexpr const char* app_scheme = local_pages_scheme;
inline constexpr const char* app_host = local_pages_host;

// The version of this shell layer, which pages may ask the app module for.
inline constexpr char shell_version[] = "1.0.0";

// What lets go of the resources a window's document made, when it is
// replaced or its window goes (the modules' own, which the core knows only
// through this).
using DocumentEnd = void (*)(Window& window);

class Application final : public App,
                          public AppBackend,
                          public WindowHost,
                          public std::enable_shared_from_this<Application> {
public:
    // The operations of `tables` are what the pages may call.
    Application(const Config& config, OperationTables tables, DocumentEnd document_end, SetupHook setup,
                AccessRules rules);
    ~Application() override;

    // The loop: returns only when building failed (the setup hook's failure
    // among it); otherwise exits the process.
    BuildFailure run(int argc, char** argv);

    // App
    StateRegistry& state() override { return m_state; }
    Result<void> create_window(const WindowDescription& description) override;
    AppHandle handle() override { return AppHandle(shared_from_this()); }

    // AppBackend
    void emit(std::string_view event, std::string_view payload_json) override;
    bool request_exit(int code) override;
    [[noreturn]] void cleanup_and_exit(int code) override;

    const Config& config() const { return m_config; }
    const AccessRules& access() const { return m_access; }
    const std::vector<std::unique_ptr<Window>>& windows() const { return m_windows; }
    Window* find_window(std::string_view label) const;

    // WindowHost
    void document_ended(Window& window) override;
    void window_closed(Window& window) override;

private:
    // One launch of the program: the windows opened for it, and while they
    // last, the launch's command line, which keeps a launch that handed its
    // window over waiting.
    struct Launch;

    static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);
    static void on_activate(GApplication*, gpointer self);
    static void on_shutdown(GApplication*, gpointer self);
    // Opens a launch its windows; false when none could be opened.
    bool open_launch(GApplicationCommandLine* command_line);
    Result<void> open_window(const WindowDescription& description);
    void end_launches();
    WebKitWebContext* web_context();
    std::string data_directory() const;
    // The window's web view, with its scripts, defaults and first load.
    Result<void> add_web_view(GtkWindow* window, GtkBox* layout, const WindowDescription& description,
                              const std::string& address);
    static void serve_page(WebKitURISchemeRequest* request, gpointer self);

    Config m_config;
    DocumentEnd m_document_end;
    SetupHook m_setup;
    AccessRules m_access;
    StateRegistry m_state;
    Router m_router;
    std::optional<BuildFailure> m_failure;
    GObjectPtr<GtkApplication> m_gtk_app;
    GObjectPtr<WebKitWebContext> m_context;
    std::vector<std::unique_ptr<Window>> m_windows;
    // What the first launch's setup opened, opened again for each later launch.
    std::vector<WindowDescription> m_launch_windows;
    bool m_in_setup = false;
    std::shared_ptr<Launch> m_opening;  // the launch whose windows are being opened
    std::vector<std::weak_ptr<Launch>> m_launches;  // every launch whose windows are open
    system::UniqueFd m_site_data_lock;  // held while this process keeps the site data
    bool m_keeps_site_data = true;
    GdkPixbuf* m_icon = nullptr;
    int m_exit_code = 0;
};

// Embedded page scripts of the shell.
std::string_view page_api_script();
std::string_view relay_script();
#ifdef ORVEK_BENCH_HOOKS
// Benchmark builds only: the bare relay the bridge's round trip is measured
// against, in the calls' world beside the relay.
std::string_view bench_relay_script();
#endif

}  // namespace orvek::shell
