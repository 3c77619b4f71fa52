#include "shell/defaults/web_view_defaults.h"

#include <cstring>

#include "shell/bridge/access.h"
#include "shell/defaults/dialogs.h"
#include "shell/defaults/keys/keys.h"
#include "shell/defaults/keys/page_focus.h"
#include "shell/defaults/links/links_out.h"
#include "shell/defaults/menu/context_menu.h"
#include "shell/defaults/menu/spelling.h"
#include "shell/defaults/network/proxies.h"

namespace orvek::shell {

namespace {

constexpr char data_key[] = "orvek-web-view-defaults";

bool is_own_scheme(std::string_view uri)
{
    g_autofree char* scheme = g_uri_parse_scheme(std::string(uri).c_str());
    return scheme && std::strcmp(scheme, local_pages_scheme) == 0;
}

// The schemes a frame of the window may be navigated to. Any other (smb:,
// foo:, a scheme some desktop program claims) the engine cannot show: it
// would replace the page with its own error and leave nothing to reload.
bool window_shows_scheme(std::string_view uri)
{
    g_autofree char* scheme = g_uri_parse_scheme(std::string(uri).c_str());
    if (!scheme)
        return false;
    for (const char* shown : {"https", "http", "about", "data", "blob", local_pages_scheme}) {
        if (g_ascii_strcasecmp(scheme, shown) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool developer_extras_enabled()
{
#ifndef NDEBUG
    return true;
#else
    const char* value = g_getenv("ORVEK_DEVTOOLS");
    return value && std::strcmp(value, "1") == 0;
#endif
}

void WebViewDefaults::install(GtkWindow* window, WebKitWebView* web_view, const std::string& address, PanelPages panel)
{
    // Owned by the web view: it goes when the view is destroyed.
    auto* defaults = new WebViewDefaults(window, web_view);
    defaults->m_recovery.start(address, std::move(panel));
    defaults->m_drawing.load_asked();
    if (is_own_scheme(address))
        defaults->m_expected = address;
}

WebViewDefaults* WebViewDefaults::of(WebKitWebView* web_view)
{
    return static_cast<WebViewDefaults*>(g_object_get_data(G_OBJECT(web_view), data_key));
}

WebViewDefaults::WebViewDefaults(GtkWindow* window, WebKitWebView* web_view)
    : m_window(window), m_web_view(web_view), m_recovery(*this), m_drawing(*this), m_passwords(*this)
{
    g_object_set_data(G_OBJECT(web_view), data_key, this);
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(web_view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_terminated), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(web_view, "authenticate", G_CALLBACK(on_authenticate), this);
    g_signal_connect(web_view, "script-dialog", G_CALLBACK(run_script_dialog), nullptr);
    // After the view's own handler: that one hands the key to the page first
    // and lets it through here only when the page did not take it.
    g_signal_connect_after(web_view, "key-press-event", G_CALLBACK(on_key_press), this);
    // Before the page sees them: what a person did, which nothing a page
    // does can fake.
    for (const char* input :
         {"button-press-event", "key-press-event", "key-release-event", "touch-event", "focus-out-event"})
        g_signal_connect(web_view, input, G_CALLBACK(on_input), this);
    g_signal_connect(web_view, "destroy", G_CALLBACK(on_destroy), this);
    install_page_focus(web_view);
    install_context_menu(web_view);

    if (developer_extras_enabled()) {
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(web_view), TRUE);
        m_inspector = webkit_web_view_get_inspector(web_view);
        g_signal_connect(m_inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) {
                             static_cast<WebViewDefaults*>(self)->m_inspector_shown = false;
                         }),
                         this);
    }
    // The view is the window's only widget: keys go to it from the start.
    gtk_widget_grab_focus(GTK_WIDGET(web_view));
}

WebViewDefaults::~WebViewDefaults()
{
    if (m_web_view) {
        if (m_inspector)
            g_signal_handlers_disconnect_by_data(m_inspector, this);
        g_signal_handlers_disconnect_by_data(m_web_view, this);
        g_signal_handlers_disconnect_by_func(m_web_view, reinterpret_cast<gpointer>(run_script_dialog), nullptr);
        g_object_set_data(G_OBJECT(m_web_view), data_key, nullptr);
    }
}

void WebViewDefaults::on_destroy(GtkWidget*, gpointer self)
{
    delete static_cast<WebViewDefaults*>(self);
}

std::string WebViewDefaults::title() const
{
    const char* title = m_window ? gtk_window_get_title(m_window) : nullptr;
    return title ? title : "";
}

void WebViewDefaults::load(const std::string& uri)
{
    if (is_own_scheme(uri))
        m_expected = uri;
    m_drawing.load_asked();
    webkit_web_view_load_uri(m_web_view, uri.c_str());
}

void WebViewDefaults::reload(bool bypass_cache)
{
    // A shell page is not reloaded: the key means "try again".
    if (m_recovery.showing_shell_page()) {
        m_passwords.on_person_asked();
        m_recovery.try_again();
        return;
    }
    // Whatever the view was left on, the key brings the window's page back.
    const char* uri = webkit_web_view_get_uri(m_web_view);
    if (!uri || !*uri || g_str_has_prefix(uri, "about:") || !window_shows_scheme(uri)) {
        m_passwords.on_person_asked();
        m_recovery.try_again();
        return;
    }
    if (is_own_scheme(uri))
        m_expected = uri;
    m_drawing.load_asked();
    if (bypass_cache)
        webkit_web_view_reload_bypass_cache(m_web_view);
    else
        webkit_web_view_reload(m_web_view);
}

void WebViewDefaults::toggle_devtools()
{
    if (!m_inspector)
        return;
    if (m_inspector_shown || webkit_web_inspector_get_web_view(m_inspector)) {
        webkit_web_inspector_close(m_inspector);
        m_inspector_shown = false;
    } else {
        webkit_web_inspector_show(m_inspector);
        m_inspector_shown = true;
    }
}

bool WebViewDefaults::decide_navigation(WebKitNavigationPolicyDecision* decision)
{
    auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    // Which frame a gesture went to only the engine knows: a download from
    // another origin than the panel's must come of a navigation it credits
    // to one.
    if (webkit_navigation_action_is_user_gesture(action))
        m_gestures.credit_navigation(target, std::chrono::steady_clock::now());

    // The shell page's button submits its form into a frame of the page,
    // and the shell loads the address in its place. Were the form to
    // navigate the whole page, the engine would still be winding that
    // ignored navigation down when the shell's load starts, and would
    // cancel the new load with it.
    if (is_retry_uri(target) && m_recovery.showing_shell_page()) {
        webkit_policy_decision_ignore(policy);
        m_passwords.on_person_asked();
        m_recovery.try_again();
        return true;
    }
    // Reloading a shell page (the menu's item does) means trying again, as
    // F5 there does.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD &&
        is_shell_pages_uri(target) && m_recovery.showing_shell_page()) {
        webkit_policy_decision_ignore(policy);
        m_recovery.try_again();
        return true;
    }
    // The shell's own pages are the program's to load. A page that tries
    // (a link, location, a redirect, history) stays where it is.
    if (is_own_scheme(target)) {
        if (!m_expected.empty() && target == m_expected) {
            m_expected.clear();
            return false;
        }
        g_message("a page tried to open %s; only the program opens its own pages", uri);
        webkit_policy_decision_ignore(policy);
        return true;
    }
    if (external_link(target, LinkKind::Navigation)) {
        hand_over_link(*this, action, LinkKind::Navigation);
        webkit_policy_decision_ignore(policy);
        return true;
    }
    if (!window_shows_scheme(target)) {
        g_message("not opening %s: the window cannot show it", uri);
        webkit_policy_decision_ignore(policy);
        return true;
    }
    return false;
}

bool WebViewDefaults::decide_new_window(WebKitNavigationPolicyDecision* decision)
{
    // No second window is ever made: a link out goes to the desktop, and
    // anything else is dropped.
    hand_over_link(*this, webkit_navigation_policy_decision_get_navigation_action(decision), LinkKind::NewWindow);
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
}

gboolean WebViewDefaults::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self)
{
    auto& defaults = *static_cast<WebViewDefaults*>(self);
    // Only a running web process asks.
    defaults.m_drawing.web_process_answered();
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        return defaults.decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        return defaults.decide_new_window(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision) ||
            !defaults.m_passwords.on_main_response(webkit_response_policy_decision_get_response(response_decision)))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

GtkWidget* WebViewDefaults::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self)
{
    // window.open arrives here without a policy decision first.
    hand_over_link(*static_cast<WebViewDefaults*>(self), action, LinkKind::NewWindow);
    return nullptr;
}

gboolean WebViewDefaults::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self)
{
    static_cast<WebViewDefaults*>(self)->m_drawing.web_process_answered();
    // The failure page names the proxy when the failure was the proxy's.
    g_autoptr(GError) named = name_proxy_in_error(uri, error);
    return static_cast<WebViewDefaults*>(self)->m_recovery.on_load_failed(uri, named ? named : error);
}

gboolean WebViewDefaults::on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                        gpointer self)
{
    return static_cast<WebViewDefaults*>(self)->m_recovery.on_tls_failed(uri, errors);
}

void WebViewDefaults::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    static_cast<WebViewDefaults*>(self)->m_recovery.on_web_process_terminated(reason);
}

void WebViewDefaults::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self)
{
    auto& defaults = *static_cast<WebViewDefaults*>(self);
    defaults.m_drawing.web_process_answered();
    const char* uri = webkit_web_view_get_uri(web_view);
    defaults.m_passwords.on_load_changed(event, uri);
    if (event == WEBKIT_LOAD_STARTED) {
        defaults.m_recovery.on_started(uri);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        defaults.m_recovery.on_committed(uri);
        defaults.m_drawing.on_committed(uri);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        defaults.m_drawing.on_finished(uri);
        spell_checking_page_loaded(webkit_web_view_get_context(web_view));
    }
}

gboolean WebViewDefaults::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self)
{
    return static_cast<WebViewDefaults*>(self)->m_passwords.on_authenticate(request);
}

gboolean WebViewDefaults::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self)
{
    return handle_shortcut(*static_cast<WebViewDefaults*>(self), event);
}

gboolean WebViewDefaults::on_input(GtkWidget*, GdkEvent* event, gpointer self)
{
    auto& defaults = *static_cast<WebViewDefaults*>(self);
    auto& gestures = defaults.m_gestures;
    const auto now = std::chrono::steady_clock::now();
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
        gestures.record(now);
        break;
    // A key held down comes again and again, each time as a press: only its
    // first is a gesture.
    case GDK_KEY_PRESS: {
        const GdkEventKey& key = event->key;
        // A press the page did not use, given back: the same press.
        if (!key.send_event && defaults.m_presses.again({key.time, key.hardware_keycode, key.state}))
            break;
        const bool pressed = gestures.key_down(key.hardware_keycode, now);
        // On a shell page a held key presses the button, or asks for the
        // page again, once: its repeats go no further.
        if (!pressed && !key.send_event && defaults.m_recovery.showing_shell_page())
            return TRUE;
        break;
    }
    case GDK_KEY_RELEASE:
        gestures.key_up(event->key.hardware_keycode);
        break;
    case GDK_FOCUS_CHANGE:
        gestures.keys_lost();
        break;
    default:
        break;
    }
    return FALSE;
}

}  // namespace orvek::shell
