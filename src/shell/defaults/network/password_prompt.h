// One way to ask for a password, for a proxy (407) and for the panel's
// server (401): the engine's "authenticate" signal, answered by a dialog of
// the program's own, in Persian, right to left.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvek::shell {

class WebViewDefaults;

// Asks for the passwords one web view's loads need. While the dialog is up
// the load's answer bound waits; the dialog has a bound of its own, so that
// a person who walks away comes back to the failure page. Cancel, or
// credentials refused refusals_allowed times, gives the failure page, whose
// button asks again; after a Cancel the shell's own retries show the page
// without asking, until the person asks. The engine asks about a proxy once
// per network process: to ask again it gets a new one.
class PasswordPrompt {
public:
    // How long the dialog waits without a key pressed in it.
    static constexpr std::chrono::seconds idle_bound{30};
    static constexpr unsigned refusals_allowed = 3;

    explicit PasswordPrompt(WebViewDefaults& owner);
    ~PasswordPrompt();
    PasswordPrompt(const PasswordPrompt&) = delete;
    PasswordPrompt& operator=(const PasswordPrompt&) = delete;

    // The view's "authenticate" signal: true when the shell answers it.
    bool on_authenticate(WebKitAuthenticationRequest* request);
    // The response to the window's main resource: true when the shell takes
    // it (a 407 or 401 that no password answered), so that the engine shows
    // nothing of it.
    bool on_main_response(WebKitURIResponse* response);
    // `uri` is the view's address at the event.
    void on_load_changed(WebKitLoadEvent event, const char* uri);
    // The person asked for the page (the failure page's button, F5), even
    // while a load of the shell's own was under way: the next question is
    // asked whatever was cancelled before.
    void on_person_asked() { m_person_asked = true; }
    // The engine's new network process is up: the load that asks again.
    void load_after_restart();

private:
    enum class Outcome { Cancelled, Refused, NoAnswer };
    // What the dialog asks about.
    struct Question {
        bool proxy = false;
        std::string where;  // host and port
        std::string realm;
        std::string user;  // as given last, or remembered
        bool retry = false;  // the last answer was refused
        bool can_remember = false;
    };

    void ask(const Question& question);
    void give_up(bool proxy, const std::string& where, Outcome outcome);
    void settle_unanswered(WebKitAuthenticationRequest* request, bool proxy, const std::string& where, Outcome outcome);
    void answer(bool accepted);
    void close_dialog();
    void restart_idle_bound();
    void forget_request();
    void drop_abandoned();
    void restart_network_process();
    static void on_response(GtkDialog*, gint response, gpointer self);
    static gboolean on_dialog_key(GtkWidget*, GdkEvent*, gpointer self);
    static void on_request_cancelled(WebKitAuthenticationRequest*, gpointer self);
    static gboolean on_idle_timer(gpointer self);
    static gboolean on_restart_timer(gpointer self);
    static void on_entry_changed(GtkEditable*, gpointer self);

    WebViewDefaults& m_owner;
    WebKitAuthenticationRequest* m_request = nullptr;  // the engine's question the dialog answers
    // Questions that came while the dialog was up, answered with it.
    std::vector<WebKitAuthenticationRequest*> m_waiting;
    // Questions given up while their load still waited: held until the shell
    // page has replaced that load, so that the engine shows nothing of the
    // proxy's or server's answer in its place.
    std::vector<WebKitAuthenticationRequest*> m_abandoned;
    Question m_question;
    GtkWidget* m_dialog = nullptr;
    GtkEntry* m_user = nullptr;
    GtkEntry* m_password = nullptr;
    GtkToggleButton* m_remember = nullptr;
    guint m_idle_source = 0;
    guint m_restart_source = 0;  // waits for the old network process to go
    unsigned m_restart_waits = 0;
    std::vector<int> m_ending;  // the network processes ended to be asked again
    unsigned m_refused = 0;  // answers refused in a row
    bool m_answered = false;  // the question under way was answered by the shell
    bool m_declined = false;  // the person cancelled; the shell's own retries do not ask again
    bool m_person_asked = false;  // since the last question
    bool m_main_pending = false;  // the view's main resource has not committed yet
    std::string m_pending_uri;  // the address of that load
    bool m_restart_due = false;  // a new network process is to be started once the failure page is up
    bool m_restarted = false;  // a new network process was started to ask again, and has not asked yet
};

}  // namespace orvek::shell
