// What a window's web view does when the program says nothing: the hub that
// connects a view's signals to the features under this folder (recovery,
// drawing, links, keys, dialogs, passwords, developer tools). One WebViewDefaults lives beside
// each web view and goes with it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>

#include "shell/defaults/drawing/drawing.h"
#include "shell/defaults/keys/key_presses.h"
#include "shell/defaults/network/password_prompt.h"
#include "shell/defaults/recovery/recovery.h"
#include "shell/defaults/user_gestures.h"

namespace orvek::shell {

class WebViewDefaults {
public:
    // Gives the window's web view the shell's defaults. `address` is what the
    // window is about to load; `panel` says which pages are the panel's.
    static void install(GtkWindow* window, WebKitWebView* web_view, const std::string& address, PanelPages panel = {});
    // The defaults of a web view, or null.
    static WebViewDefaults* of(WebKitWebView* web_view);

    WebKitWebView* web_view() const { return m_web_view; }
    GtkWindow* gtk_window() const { return m_window; }
    std::string title() const;
    Recovery& recovery() { return m_recovery; }
    Drawing& drawing() { return m_drawing; }
    PasswordPrompt& passwords() { return m_passwords; }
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

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                  gpointer self);
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    GtkWindow* m_window;
    WebKitWebView* m_web_view;
    Recovery m_recovery;
    Drawing m_drawing;
    PasswordPrompt m_passwords;
    UserGestures m_gestures;
    PressesSeen m_presses;
    std::string m_expected;  // a load of the shell's scheme the program started and the engine has not decided yet
    WebKitWebInspector* m_inspector = nullptr;  // the view's, while developer extras are on
    bool m_inspector_shown = false;
};

// Whether the engine's developer extras are on: in debug builds, and in
// release builds with ORVEK_DEVTOOLS=1 in the environment.
bool developer_extras_enabled();

}  // namespace orvek::shell
