// Failed loads and ended web processes of one web view, and when the page
// that failed is tried again.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

#include "shell/defaults/pages/shell_pages.h"
#include "shell/defaults/recovery/recovery_rules.h"

namespace orvek::shell {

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

    // The window is about to load the page the program means to show;
    // `panel` says which pages' failures are the panel's.
    void start(const std::string& address, PanelPages panel = {});

    // True when the failure page is now shown in place of the engine's.
    bool on_load_failed(const char* uri, const GError* error);
    bool on_tls_failed(const char* uri, GTlsCertificateFlags errors);
    void on_web_process_terminated(WebKitWebProcessTerminationReason reason);
    void on_started(const char* uri);
    void on_committed(const char* uri);
    // The shell page's button, or a reload key while it is shown.
    void try_again();

    // The load under way waits for a person (a password dialog): its answer
    // bound waits too, and starts afresh when they are done.
    void pause_answer_bound();
    void resume_answer_bound();
    // The load of `uri` cannot go on without what the person did not give
    // (a password): a failed load like any other, with its own page.
    void refused(ShellPage page, const std::string& uri, std::string detail);
    // Whether the load under way is one the person asked for (the button, F5).
    bool loading_for_user() const { return m_loading && m_loading->asker == Asker::User; }

    // What a shell page says, while it is the one shown; nothing otherwise.
    std::optional<std::string> detail_for(ShellPage page) const;
    // The address the foreign page names, while it is shown.
    std::string address_for(ShellPage page) const;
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
    void fail_foreign(const std::string& uri, std::string detail);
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
    std::string m_first;  // the first address: the panel the foreign page goes back to
    PanelPages m_panel;
    std::optional<Failure> m_failure;  // a load that failed and waits for its retry
    std::optional<Failure> m_foreign;  // a foreign page that failed; never tried again by itself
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

}  // namespace orvek::shell
