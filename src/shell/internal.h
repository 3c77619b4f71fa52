// The shell's own pieces, shared by its source files and by nothing else.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/bridge/access.h"
#include "shell/bridge/calls.h"
#include "shell/gobject_ptr.h"

namespace orvek::shell {

// Compiled-in pages are served from the scheme and host of access.h.
inline constexpr const char* app_scheme = local_pages_scheme;
inline constexpr const char* app_host = local_pages_host;

// The version of this shell layer, which pages may ask the app module for.
inline constexpr char shell_version[] = "1.0.0";

class Application;

// How many listeners one document may have at a time.
inline constexpr std::size_t max_listeners_per_document = 1000;

// A page listening to an event, for one document of a web view.
struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;  // the page's callback number
    std::string token;  // the document it was registered from
    // An application-level listener hears only what is sent to the whole
    // application, not what is sent to this window alone.
    bool application = false;
};

// Whom an event is sent to: every window of the application, or one.
enum class Delivery { Application, ThisWindow };

class Window final : public CallSink {
public:
    Window(Application& app, std::string label);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Application& app() { return m_app; }
    const std::string& label() const { return m_label; }
    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_web_view; }

    // Sends an event to the listeners of the current document.
    void deliver(std::string_view event, std::string_view payload_json, Delivery to = Delivery::Application);
    // Returns the new listener's id, or nothing when the document already
    // has max_listeners_per_document of them.
    std::optional<std::uint64_t> listen(std::string event, std::uint64_t handler, std::string token,
                                        bool application = false);
    void unlisten(std::uint64_t id);

    void attach(GtkWindow* window, WebKitWebView* web_view, WebKitUserContentManager* content);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    // CallSink: the application's access rules and dispatch, for this window.
    bool admit(std::string_view origin, std::string_view command, Responder& responder) override;
    void dispatch(std::string_view token, std::string_view command, const InvokeArgs* args,
                  Responder& responder) override;
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    Application& m_app;
    std::string m_label;
    GtkWindow* m_window = nullptr;  // owned by GTK's list of top-level windows
    WebKitWebView* m_web_view = nullptr;  // owned by the window
    GObjectPtr<WebKitUserContentManager> m_content;
    gulong m_message_handler = 0;
    std::vector<Listener> m_listeners;
    std::uint64_t m_next_listener = 1;
};

class Application final : public App, public AppBackend, public std::enable_shared_from_this<Application> {
public:
    Application(const Config& config, CommandHandler handler, SetupHook setup, AccessRules rules);
    ~Application() override;

    // The loop: returns only when building failed; otherwise exits the process.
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
    const CommandHandler& handler() const { return m_handler; }
    const std::vector<std::unique_ptr<Window>>& windows() const { return m_windows; }
    Window* find_window(std::string_view label) const;
    void forget_window(Window* window);

    // The access check of one page call, made before its arguments are read:
    // answers whether the call may go on, and rejects it when it may not.
    bool admit(Window& window, std::string_view origin, std::string_view command, Responder& responder);
    // Runs one admitted call. `args` is null when the call's JSON text did
    // not parse or nested too deeply.
    void dispatch(Window& window, std::string_view token, std::string_view command, const InvokeArgs* args,
                  Responder& responder);

private:
    static void on_activate(GApplication*, gpointer self);
    WebKitWebContext* web_context();
    static void serve_page(WebKitURISchemeRequest* request, gpointer self);

    Config m_config;
    CommandHandler m_handler;
    SetupHook m_setup;
    AccessRules m_access;
    StateRegistry m_state;
    GObjectPtr<GtkApplication> m_gtk_app;
    GObjectPtr<WebKitWebContext> m_context;
    std::vector<std::unique_ptr<Window>> m_windows;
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
