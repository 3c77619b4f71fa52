// What a window's web view does when the program says nothing: pages after
// a failed load or a crashed web process, links handed to the desktop,
// downloads, keyboard shortcuts, script dialogs and developer tools. One
// WebViewDefaults lives beside each web view and goes with it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

#include "shell/defaults/link_target.h"
#include "shell/defaults/recovery_rules.h"
#include "shell/defaults/shell_pages.h"
#include "shell/defaults/user_gestures.h"

namespace orvek::shell {

struct Config;
class WebViewDefaults;

// Failed loads and ended web processes: which shell page is up, why, and
// when the page that failed is tried again. A load of the shell's (the
// window's first, a retry, the button's, a reload after a crash) is tracked
// until it commits or fails: one that fails, is stopped by anything but a
// newer load of the shell's, or gets no answer within load_answer_bound
// counts as a failed load.
class Recovery {
public:
    static constexpr std::chrono::seconds load_answer_bound{30};

    explicit Recovery(WebViewDefaults& owner);
    ~Recovery();
    Recovery(const Recovery&) = delete;
    Recovery& operator=(const Recovery&) = delete;

    // The window is about to load the page the program means to show.
    void start(const std::string& address);

    // True when the failure page is now shown in place of the engine's.
    bool on_load_failed(const char* uri, const GError* error);
    bool on_tls_failed(const char* uri, GTlsCertificateFlags errors);
    void on_web_process_terminated(WebKitWebProcessTerminationReason reason);
    void on_started(const char* uri);
    void on_committed(const char* uri);
    // The shell page's button, or a reload key while it is shown.
    void try_again();

    // What a shell page says, while it is the one shown; nothing otherwise.
    std::optional<std::string> detail_for(ShellPage page) const;
    bool showing_shell_page() const { return m_shown.has_value(); }
    // The page the window is for: the last one committed, or the first.
    const std::string& target() const { return m_target; }

private:
    struct Failure {
        ShellPage page;
        std::string uri;  // what to try again
        std::string detail;
    };
    enum class Asker { Shell, User };
    struct Load {
        std::string uri;
        Asker asker;
        bool started = false;  // the engine has begun it; a stop before that was an older load's
    };

    void show(ShellPage page);
    void fail(ShellPage page, const std::string& uri, std::string detail, bool asked);
    void load(const std::string& uri, Asker asker);
    void track(const std::string& uri, Asker asker);
    void loaded();
    void page_settled();
    void schedule(SteadyTime when);
    void cancel_retry();
    void retry_now();
    void cancel_answer_check();
    static gboolean on_retry_timer(gpointer self);
    static gboolean on_answer_timer(gpointer self);
    static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);

    WebViewDefaults& m_owner;
    std::string m_target;  // the last page committed, or the first address
    std::optional<Failure> m_failure;  // a load that failed and waits for its retry
    std::optional<Load> m_loading;  // the shell's load of a page, until it commits or fails
    std::optional<ShellPage> m_shown;  // the shell page on screen, once it committed
    std::optional<ShellPage> m_showing;  // the shell page asked for last, committed or not
    // A shell page is on its way and has neither committed nor failed. The
    // engine reports a commit with the address asked for last, so a load
    // started meanwhile would make the page's commit look like its own: such
    // a load waits (m_load_waits) until the page has settled.
    bool m_page_pending = false;
    bool m_load_waits = false;
    std::string m_termination_reason;
    RetrySchedule m_schedule;
    TerminationHistory m_terminations;
    guint m_retry_source = 0;
    guint m_answer_source = 0;  // the bound on m_loading's wait for an answer
    SteadyTime m_retry_at{};
    GNetworkMonitor* m_monitor = nullptr;
    gulong m_network_handler = 0;
};

class WebViewDefaults {
public:
    // Gives the window's web view the shell's defaults. `address` is what the
    // window is about to load.
    static void install(GtkWindow* window, WebKitWebView* web_view, const std::string& address);
    // The defaults of a web view, or null.
    static WebViewDefaults* of(WebKitWebView* web_view);

    WebKitWebView* web_view() const { return m_web_view; }
    GtkWindow* gtk_window() const { return m_window; }
    std::string title() const;
    Recovery& recovery() { return m_recovery; }
    UserGestures& gestures() { return m_gestures; }

    // Loads a page on the program's behalf: the only way the shell's own
    // scheme gets into the window.
    void load(const std::string& uri);
    void reload(bool bypass_cache);
    void toggle_devtools();

private:
    WebViewDefaults(GtkWindow* window, WebKitWebView* web_view);
    ~WebViewDefaults();

    bool decide_navigation(WebKitNavigationPolicyDecision* decision);
    bool decide_new_window(WebKitNavigationPolicyDecision* decision);
    bool decide_response(WebKitResponsePolicyDecision* decision);

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                  gpointer self);
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    GtkWindow* m_window;
    WebKitWebView* m_web_view;
    Recovery m_recovery;
    UserGestures m_gestures;
    std::string m_expected;  // a load of the shell's scheme the program started and the engine has not decided yet
    WebKitWebInspector* m_inspector = nullptr;  // the view's, while developer extras are on
    bool m_inspector_shown = false;
};

// Hands the link of a navigation action to the desktop's default handler
// when its kind and scheme go there and a user gesture made it, one link for
// each gesture; true when it was handed over.
bool hand_over_link(WebViewDefaults& defaults, WebKitNavigationAction* action, LinkKind kind);

// The shell's keyboard shortcuts, after the page has had the key and left it.
bool handle_shortcut(WebViewDefaults& defaults, GdkEventKey* event);

// Script dialogs titled with the window's title, not the page's address.
gboolean run_script_dialog(WebKitWebView* web_view, WebKitScriptDialog* dialog, gpointer);

// Downloads of the whole web context: from the panel's origins or after a
// user gesture, a few at a time, into the user's download folder under a
// name of their own, with a notification when one is finished or failed.
void install_download_defaults(WebKitWebContext* context, const Config& config);

// Serves the shell's own pages; false when the request is not for them.
bool serve_shell_page(WebKitURISchemeRequest* request);

// Whether the engine's developer extras are on: in debug builds, and in
// release builds with ORVEK_DEVTOOLS=1 in the environment.
bool developer_extras_enabled();

}  // namespace orvek::shell
