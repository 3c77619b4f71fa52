// The password dialog. The engine's own one speaks English, is not bounded
// in time and, once cancelled, leaves the window on the server's empty
// answer; this one speaks the shell's language, pauses the load's answer
// bound while a person types, and ends every way in something visible: the
// page loaded, or the failure page with its own line.
#include "shell/defaults/network/password_prompt.h"

#include <algorithm>
#include <string>
#include <utility>

#include "shell/defaults/network/network_process.h"
#include "shell/defaults/network/proxies.h"
#include "shell/defaults/right_to_left.h"
#include "shell/defaults/web_view_defaults.h"

namespace orvek::shell {

namespace {

// The dialog's words, as the shell's pages say them.
constexpr char dialog_title[] = "گذرواژه لازم است";
constexpr char proxy_asks[] =
    "پراکسی %s برای رسیدن به پنل نام کاربری و گذرواژه می‌خواهد.";
constexpr char server_asks[] = "سرور %s نام کاربری و گذرواژه می‌خواهد.";
constexpr char realm_line[] = "حوزه: %s";
constexpr char refused_line[] = "نام کاربری یا گذرواژه پذیرفته نشد. دوباره وارد کنید.";
constexpr char user_label[] = "نام کاربری";
constexpr char password_label[] = "گذرواژه";
constexpr char remember_label[] = "این گذرواژه به خاطر سپرده شود";
constexpr char cancel_label[] = "انصراف";
constexpr char login_label[] = "ورود";

std::string host_and_port(WebKitAuthenticationRequest* request)
{
    const char* host = webkit_authentication_request_get_host(request);
    std::string text = host ? host : "";
    if (text.find(':') != std::string::npos)
        text = "[" + text + "]";
    return text + ":" + std::to_string(webkit_authentication_request_get_port(request));
}

GtkWidget* text_label(const std::string& text)
{
    auto* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

bool is_password_scheme(WebKitAuthenticationScheme scheme)
{
    switch (scheme) {
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
        return false;
    default:
        return true;
    }
}

}  // namespace

PasswordPrompt::PasswordPrompt(WebViewDefaults& owner) : m_owner(owner) {}

PasswordPrompt::~PasswordPrompt()
{
    if (m_restart_source)
        g_source_remove(m_restart_source);
    close_dialog();
    forget_request();
    drop_abandoned();
}

bool PasswordPrompt::on_authenticate(WebKitAuthenticationRequest* request)
{
    if (!is_password_scheme(webkit_authentication_request_get_scheme(request)))
        return false;
    const bool proxy = webkit_authentication_request_is_for_proxy(request);
    const std::string where = host_and_port(request);
    const bool retry = webkit_authentication_request_is_retry(request);
    g_debug("%s %s asks for a password%s", proxy ? "the proxy" : "the server", where.c_str(), retry ? " again" : "");
    if (m_dialog) {
        // One question at a time: a second one while the dialog is up (the
        // engine's second connection to the same proxy) gets the same answer.
        // Cancelling it would make the engine give up on the proxy.
        g_debug("the question of %s waits for the one asked", where.c_str());
        m_waiting.push_back(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request)));
        return true;
    }
    if (!retry)
        m_refused = 0;
    else if (m_answered)
        ++m_refused;
    m_answered = false;
    m_restarted = false;
    auto abandon = [&](Outcome outcome) { settle_unanswered(request, proxy, where, outcome); };
    if (m_refused >= refusals_allowed) {
        m_refused = 0;
        abandon(Outcome::Refused);
        return true;
    }
    const char* realm = webkit_authentication_request_get_realm(request);
    Question question{proxy, where, realm ? realm : "", "", retry, false};
    question.can_remember = secret_service_available() && webkit_authentication_request_can_save_credentials(request);
    if (auto* proposed = webkit_authentication_request_get_proposed_credential(request)) {
        const char* user = webkit_credential_get_username(proposed);
        question.user = user ? user : "";
        // A remembered password is tried first, without asking.
        if (!retry && !question.user.empty() && webkit_credential_has_password(proposed)) {
            g_debug("answering %s with the remembered password", where.c_str());
            m_answered = true;
            webkit_authentication_request_authenticate(request, proposed);
            webkit_credential_free(proposed);
            return true;
        }
        webkit_credential_free(proposed);
    }
    // After a Cancel the shell's own retries show the page; the person asks
    // again with its button.
    const bool asked = std::exchange(m_person_asked, false) || m_owner.recovery().loading_for_user();
    if (m_declined && m_main_pending && !asked) {
        abandon(Outcome::Cancelled);
        return true;
    }
    m_request = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request));
    g_signal_connect(m_request, "cancelled", G_CALLBACK(on_request_cancelled), this);
    m_owner.recovery().pause_answer_bound();
    ask(question);
    return true;
}

bool PasswordPrompt::on_main_response(WebKitURIResponse* response)
{
    const unsigned status = webkit_uri_response_get_status_code(response);
    auto* headers = webkit_uri_response_get_http_headers(response);
    if (status == 401) {
        // The engine asked and had no answer, or cannot ask: the server's
        // own text stays unseen, as it would behind a cancelled dialog.
        const char* challenge = headers ? soup_message_headers_get_one(headers, "WWW-Authenticate") : nullptr;
        if (!challenge)
            return false;
        const char* uri = webkit_uri_response_get_uri(response);
        g_autoptr(GUri) parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
        const int port = parsed ? g_uri_get_port(parsed) : -1;
        const bool plain = parsed && g_strcmp0(g_uri_get_scheme(parsed), "http") == 0;
        give_up(false,
                std::string(parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "") + ":" +
                    std::to_string(port > 0 ? port : (plain ? 80 : 443)),
                Outcome::Cancelled);
        return true;
    }
    if (status != 407)
        return false;
    // A proxy's answer to a tunnel is never the page's. It reaches the page
    // when the engine asked this proxy once in the run and had no password:
    // the network process keeps that and asks no more.
    g_autofree char* scheme = g_uri_parse_scheme(webkit_uri_response_get_uri(response));
    const std::string where = proxy_serving(scheme ? scheme : "https");
    const bool asked = std::exchange(m_person_asked, false) || m_owner.recovery().loading_for_user();
    const bool ask_again = (!m_declined || asked) && !m_restarted;
    m_restarted = false;
    give_up(true, where.empty() ? std::string("of the system") : where, Outcome::Cancelled);
    if (ask_again) {
        // Workaround: the engine has no way to forget a proxy's question
        // short of a new network process, which it starts by itself when the
        // old one has gone. Remove when the engine asks again on its own.
        // Once the failure page is up: a load under way would go down
        // with the old process.
        m_restart_due = true;
    }
    return true;
}

void PasswordPrompt::ask(const Question& question)
{
    m_question = question;
    g_autofree char* asks = g_strdup_printf(question.proxy ? proxy_asks : server_asks, question.where.c_str());

    m_dialog =
        gtk_dialog_new_with_buttons(dialog_title, m_owner.gtk_window(),
                                    static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                    cancel_label, GTK_RESPONSE_CANCEL, login_label, GTK_RESPONSE_OK, nullptr);
    gtk_window_set_role(GTK_WINDOW(m_dialog), "password");
    gtk_window_set_resizable(GTK_WINDOW(m_dialog), FALSE);
    gtk_dialog_set_default_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_OK);

    auto* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    int row = 0;
    std::string description = asks;
    gtk_grid_attach(GTK_GRID(grid), text_label(asks), 0, row++, 2, 1);
    if (!question.realm.empty()) {
        // The realm is the server's own text: shown as text, never as markup.
        g_autofree char* line = g_strdup_printf(realm_line, question.realm.c_str());
        gtk_grid_attach(GTK_GRID(grid), text_label(line), 0, row++, 2, 1);
        description += std::string(" ") + line;
    }
    if (question.retry) {
        gtk_grid_attach(GTK_GRID(grid), text_label(refused_line), 0, row++, 2, 1);
        description += std::string(" ") + refused_line;
    }

    auto add_entry = [&](const char* label_text, bool secret) {
        auto* label = gtk_label_new(label_text);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        auto* entry = gtk_entry_new();
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_widget_set_hexpand(entry, TRUE);
        if (secret) {
            gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
            gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
        }
        // The label names the entry for a screen reader.
        gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
        atk_object_set_name(gtk_widget_get_accessible(entry), label_text);
        gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), entry, 1, row++, 1, 1);
        g_signal_connect(entry, "changed", G_CALLBACK(on_entry_changed), this);
        return GTK_ENTRY(entry);
    };
    m_user = add_entry(user_label, false);
    m_password = add_entry(password_label, true);
    // A remembered password goes to the engine's credential storage, which
    // keeps it in the secret service and nowhere else: without one, or
    // where the engine cannot keep this one, nothing is offered.
    if (question.can_remember) {
        auto* remember = gtk_check_button_new_with_label(remember_label);
        gtk_grid_attach(GTK_GRID(grid), remember, 0, row++, 2, 1);
        m_remember = GTK_TOGGLE_BUTTON(remember);
    }
    gtk_entry_set_text(m_user, question.user.c_str());
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(m_dialog))), grid, TRUE, TRUE, 0);
    set_right_to_left(m_dialog, nullptr);
    atk_object_set_description(gtk_widget_get_accessible(m_dialog), description.c_str());
    on_entry_changed(nullptr, this);

    g_signal_connect(m_dialog, "response", G_CALLBACK(on_response), this);
    g_signal_connect(m_dialog, "key-press-event", G_CALLBACK(on_dialog_key), this);
    gtk_widget_show_all(m_dialog);
    gtk_widget_grab_focus(GTK_WIDGET(question.user.empty() ? m_user : m_password));
    restart_idle_bound();
    g_message("asking for the password of %s %s", question.proxy ? "the proxy" : "the server", question.where.c_str());
}

void PasswordPrompt::answer(bool accepted)
{
    const std::string user = gtk_entry_get_text(m_user);
    const std::string password = gtk_entry_get_text(m_password);
    const bool remember = m_remember && gtk_toggle_button_get_active(m_remember);
    auto* request = std::exchange(m_request, nullptr);
    if (request)
        g_signal_handlers_disconnect_by_data(request, this);
    close_dialog();
    if (!accepted) {
        m_declined = true;
        m_refused = 0;
        settle_unanswered(request, m_question.proxy, m_question.where, Outcome::Cancelled);
        g_object_unref(request);
        return;
    }
    m_declined = false;
    auto* credential = webkit_credential_new(user.c_str(), password.c_str(),
                                             remember ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT
                                                      : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    m_answered = true;
    m_owner.recovery().resume_answer_bound();
    webkit_authentication_request_authenticate(request, credential);
    for (auto* waiting : std::exchange(m_waiting, {})) {
        webkit_authentication_request_authenticate(waiting, credential);
        g_object_unref(waiting);
    }
    webkit_credential_free(credential);
    g_object_unref(request);
}

void PasswordPrompt::settle_unanswered(WebKitAuthenticationRequest* request, bool proxy, const std::string& where,
                                       Outcome outcome)
{
    auto waiting = std::exchange(m_waiting, {});
    waiting.push_back(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request)));
    for (auto* question : waiting) {
        if (m_main_pending) {
            m_abandoned.push_back(question);
        } else {
            webkit_authentication_request_cancel(question);
            g_object_unref(question);
        }
    }
    give_up(proxy, where, outcome);
}

void PasswordPrompt::give_up(bool proxy, const std::string& where, Outcome outcome)
{
    std::string detail = std::string(proxy ? "the proxy " : "the server ") + where + " asks for a password";
    switch (outcome) {
    case Outcome::Cancelled:
        break;
    case Outcome::Refused:
        detail += "; it refused the one given " + std::to_string(refusals_allowed) + " times";
        break;
    case Outcome::NoAnswer:
        detail += "; none was given within " + std::to_string(idle_bound.count()) + " seconds";
        break;
    }
    if (!m_main_pending) {
        // A part of a page that is shown already: the page stays.
        g_message("%s", detail.c_str());
        return;
    }
    const std::string address =
        !m_pending_uri.empty() && !is_shell_pages_uri(m_pending_uri) ? m_pending_uri : m_owner.recovery().target();
    m_owner.recovery().refused(proxy ? ShellPage::ProxyPassword : ShellPage::ServerPassword, address,
                               std::move(detail));
}

void PasswordPrompt::close_dialog()
{
    if (m_idle_source)
        g_source_remove(m_idle_source);
    m_idle_source = 0;
    if (!m_dialog)
        return;
    auto* dialog = std::exchange(m_dialog, nullptr);
    g_signal_handlers_disconnect_by_data(dialog, this);
    m_user = m_password = nullptr;
    m_remember = nullptr;
    gtk_widget_destroy(dialog);
}

void PasswordPrompt::forget_request()
{
    for (auto* waiting : std::exchange(m_waiting, {})) {
        webkit_authentication_request_cancel(waiting);
        g_object_unref(waiting);
    }
    if (!m_request)
        return;
    g_signal_handlers_disconnect_by_data(m_request, this);
    g_clear_object(&m_request);
}

void PasswordPrompt::drop_abandoned()
{
    // The load they belonged to has gone; the engine forgets the questions.
    for (auto* request : std::exchange(m_abandoned, {})) {
        webkit_authentication_request_cancel(request);
        g_object_unref(request);
    }
}

void PasswordPrompt::restart_idle_bound()
{
    if (m_idle_source)
        g_source_remove(m_idle_source);
    m_idle_source = g_timeout_add_seconds(static_cast<guint>(idle_bound.count()), on_idle_timer, this);
}

void PasswordPrompt::on_load_changed(WebKitLoadEvent event, const char* uri)
{
    if (event == WEBKIT_LOAD_STARTED) {
        m_main_pending = true;
        m_pending_uri = uri ? uri : "";
    } else if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
        m_main_pending = false;
        if (event == WEBKIT_LOAD_COMMITTED) {
            drop_abandoned();
            // A page other than the shell's came: what was asked before is done with.
            if (uri && !is_shell_pages_uri(uri))
                m_person_asked = m_declined = false;
        }
        if (event == WEBKIT_LOAD_FINISHED && std::exchange(m_restart_due, false))
            restart_network_process();
    }
}

void PasswordPrompt::on_response(GtkDialog*, gint response, gpointer self)
{
    auto& prompt = *static_cast<PasswordPrompt*>(self);
    const bool accepted = response == GTK_RESPONSE_OK;
    // Return in an empty user field answers nothing yet.
    if (accepted && !*gtk_entry_get_text(prompt.m_user))
        return;
    prompt.answer(accepted);
}

gboolean PasswordPrompt::on_dialog_key(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<PasswordPrompt*>(self)->restart_idle_bound();
    return FALSE;
}

void PasswordPrompt::on_entry_changed(GtkEditable*, gpointer self)
{
    auto& prompt = *static_cast<PasswordPrompt*>(self);
    if (prompt.m_dialog && prompt.m_user)
        gtk_dialog_set_response_sensitive(GTK_DIALOG(prompt.m_dialog), GTK_RESPONSE_OK,
                                          *gtk_entry_get_text(prompt.m_user) != '\0');
}

void PasswordPrompt::on_request_cancelled(WebKitAuthenticationRequest*, gpointer self)
{
    // The engine has dropped the question (its load was stopped).
    auto& prompt = *static_cast<PasswordPrompt*>(self);
    prompt.close_dialog();
    prompt.forget_request();
    prompt.m_owner.recovery().resume_answer_bound();
}

void PasswordPrompt::restart_network_process()
{
    m_ending = end_network_processes();
    if (m_ending.empty()) {
        g_warning("cannot find the engine's network process to ask for the proxy's password again");
        return;
    }
    m_restarted = true;
    g_message("asking for the proxy's password again in a new network process");
    if (m_restart_source)
        g_source_remove(m_restart_source);
    m_restart_waits = 0;
    m_restart_source = g_timeout_add(50, on_restart_timer, this);
}

// The load that asks again starts once the old network process has gone
// and a new one has answered the engine, so that the load goes to the new
// one rather than wait on the old one's closed connection.
gboolean PasswordPrompt::on_restart_timer(gpointer self)
{
    auto& prompt = *static_cast<PasswordPrompt*>(self);
    const bool gone = std::all_of(prompt.m_ending.begin(), prompt.m_ending.end(), process_gone);
    if (!gone && ++prompt.m_restart_waits < 60)
        return G_SOURCE_CONTINUE;
    prompt.m_restart_source = 0;
    prompt.m_ending.clear();
    auto* cookies = webkit_website_data_manager_get_cookie_manager(
        webkit_web_view_get_website_data_manager(prompt.m_owner.web_view()));
    g_object_ref(prompt.m_owner.web_view());
    webkit_cookie_manager_get_accept_policy(
        cookies, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* web_view = static_cast<WebKitWebView*>(data);
            webkit_cookie_manager_get_accept_policy_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            if (auto* defaults = WebViewDefaults::of(web_view))
                defaults->passwords().load_after_restart();
            g_object_unref(web_view);
        },
        prompt.m_owner.web_view());
    return G_SOURCE_REMOVE;
}

void PasswordPrompt::load_after_restart()
{
    m_owner.recovery().try_again();
    // A load the web process sent before it saw the old network process go
    // can hang on it: such a load is stopped and made again, once.
    if (m_restart_source)
        g_source_remove(m_restart_source);
    m_restart_waits = 0;
    m_restart_source = g_timeout_add_seconds(
        3,
        [](gpointer self) -> gboolean {
            auto& prompt = *static_cast<PasswordPrompt*>(self);
            prompt.m_restart_source = 0;
            if (!prompt.m_restarted || !prompt.m_main_pending || prompt.m_dialog)
                return G_SOURCE_REMOVE;
            g_message("the load after the new network process hangs; loading it again");
            prompt.m_restarted = false;
            webkit_web_view_stop_loading(prompt.m_owner.web_view());
            prompt.m_restart_source = g_timeout_add(
                200,
                [](gpointer data) -> gboolean {
                    auto& again = *static_cast<PasswordPrompt*>(data);
                    again.m_restart_source = 0;
                    again.m_owner.recovery().try_again();
                    return G_SOURCE_REMOVE;
                },
                self);
            return G_SOURCE_REMOVE;
        },
        this);
}

gboolean PasswordPrompt::on_idle_timer(gpointer self)
{
    auto& prompt = *static_cast<PasswordPrompt*>(self);
    prompt.m_idle_source = 0;
    auto* request = std::exchange(prompt.m_request, nullptr);
    if (request)
        g_signal_handlers_disconnect_by_data(request, &prompt);
    prompt.close_dialog();
    // A person who walked away is asked again by the next retry.
    if (!request)
        return G_SOURCE_REMOVE;
    prompt.settle_unanswered(request, prompt.m_question.proxy, prompt.m_question.where, Outcome::NoAnswer);
    g_object_unref(request);
    return G_SOURCE_REMOVE;
}

}  // namespace orvek::shell
