// Every permission request and query of a page is answered at once from the
// page's origin: notifications and reading the clipboard for the pages the
// access rules admit in the window, nothing else for anyone. The program
// never asks the user.
#include "shell/defaults/permissions/permissions.h"

#include <memory>

#include "base/blob.h"
#include "shell/defaults/permissions/notifications.h"
#include "shell/defaults/permissions/permission_rules.h"
#include "shell/gobject_ptr.h"
#include "shell/setup.h"

namespace orvek::shell {

// Runs in every frame of a view; what it posts arrives in on_document_pressed.
extern const Blob input_witness_js;

namespace {

// A script world of its own: the message handler is registered there alone, so the page's own
// scripts do not see it. The script, the handler and the signal's name must agree on these two
// names.
constexpr char input_world[] = "orvek-input";
constexpr char input_handler[] = "orvekInput";

constexpr char context_key[] = "orvek-permissions";
constexpr char view_key[] = "orvek-web-view-permissions";

// One for each context, which owns it. `access` is kept by pointer and must outlive the context,
// while the strings taken from `config` are copied or used up here.
struct ContextPermissions {
    ContextPermissions(WebKitWebContext* context, const Config& config, const AccessRules& access)
        : rules(access, config.panel_url),
          notifications(
              DesktopNotifications::of(context, std::string(config.product_name), std::string(config.identifier)))
    {}

    PermissionRules rules;
    DesktopNotifications& notifications;  // the context's
};

// The signal handlers get this as a bare pointer, and the view owns it, so it lives as long as
// they can be called from the view. The content manager may live longer than the view, which is
// why its handler is taken off by hand.
struct ViewPermissions {
    ContextPermissions* context;
    std::string window_label;
    GtkWindow* window;  // owns the view, so outlives this
    InputWitness input;
    // Held so that the destructor still has an object to disconnect from.
    GObjectPtr<WebKitUserContentManager> content;
    gulong input_handler_id = 0;

    ~ViewPermissions()
    {
        if (input_handler_id)
            g_signal_handler_disconnect(content.get(), input_handler_id);
    }
};

// Sorts a request by its GObject type. A media request may want several devices and gets one kind:
// display before camera before microphone, so a call with sound and picture counts as Camera. As
// decide denies all three, the choice shows in the log alone.
PermissionKind kind_of(WebKitPermissionRequest* request)
{
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return PermissionKind::Notifications;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return PermissionKind::Geolocation;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media))
            return PermissionKind::DisplayCapture;
        if (webkit_user_media_permission_is_for_video_device(media))
            return PermissionKind::Camera;
        return PermissionKind::Microphone;
    }
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request))
        return PermissionKind::PointerLock;
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request))
        return PermissionKind::MediaKeySystem;
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return PermissionKind::DeviceInfo;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return PermissionKind::Clipboard;
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request))
        return PermissionKind::StorageAccess;
    if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request))
        return PermissionKind::MediaPlugins;
    return PermissionKind::Other;
}

// An opaque origin has no text, and no origin may be given at all; both become "null", the way the
// web writes an opaque origin.
std::string origin_text(WebKitSecurityOrigin* origin)
{
    g_autofree char* text = origin ? webkit_security_origin_to_string(origin) : nullptr;
    return text ? text : "null";
}

// The origin of the page the view shows, as the engine writes it.
std::string page_origin(WebKitWebView* web_view)
{
    // The address of the top document, whichever frame asked. A view that has loaded nothing has
    // none.
    const char* uri = webkit_web_view_get_uri(web_view);
    if (!uri)
        return "null";
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    std::string text = origin_text(origin);
    webkit_security_origin_unref(origin);
    return text;
}

// Answers before returning, and TRUE keeps the engine's default handler from answering as well.
// Clipboard needs two things, the rules' grant and the last press in the top document; the other
// kinds rest on the rules.
gboolean on_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer data)
{
    const auto& view = *static_cast<ViewPermissions*>(data);
    const auto kind = kind_of(request);
    const std::string origin = page_origin(web_view);
    const auto name = std::string(permission_name(kind));
    auto answer = view.context->rules.decide(kind, view.window_label, origin);
    // The request may come from any frame of the page; the top document is
    // the one whose origin was asked about, so it must be the one the user
    // pressed.
    if (kind == PermissionKind::Clipboard && !view.input.last_press_in_top_document()) {
        // Logged only where the press changed the answer; a page the rules refuse gets the plain
        // line below.
        if (answer == PermissionAnswer::Grant)
            g_debug("denied clipboard to a frame inside %s", origin.c_str());
        answer = PermissionAnswer::Deny;
    }
    if (answer == PermissionAnswer::Grant) {
        g_debug("granted %s to %s", name.c_str(), origin.c_str());
        webkit_permission_request_allow(request);
    } else {
        g_debug("denied %s to %s", name.c_str(), origin.c_str());
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// Unlike a request, a query brings its own origin, so a frame is judged by that and not by the
// page around it. The last press is not looked at: a clipboard query may say granted while a later
// request is denied for want of a press.
gboolean on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer data)
{
    const auto& view = *static_cast<ViewPermissions*>(data);
    const auto kind = permission_kind_of_query(webkit_permission_state_query_get_name(query));
    const std::string origin = origin_text(webkit_permission_state_query_get_security_origin(query));
    const bool granted = view.context->rules.decide(kind, view.window_label, origin) == PermissionAnswer::Grant;
    webkit_permission_state_query_finish(query,
                                         granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data)
{
    const auto& view = *static_cast<ViewPermissions*>(data);
    view.context->notifications.show(notification, view.window);
    // TRUE tells the engine the notification is taken care of, so it does not show one of its own.
    return TRUE;
}

gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data)
{
    // Counts the start of a press and not its release, motion or end. A double click counts two:
    // GDK sends its extra double-press event under another type.
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS || event->type == GDK_TOUCH_BEGIN)
        static_cast<ViewPermissions*>(data)->input.press();
    // Lets the event go on to the engine, without which the page would get no input.
    return FALSE;
}

// Runs after on_press has counted the press. If the top document reports press 3, both counts are
// 3 and the clipboard may be read; a fourth press that nobody reports leaves 3 against 4, and one
// reported by a frame sets the top's count to 0.
void on_document_pressed(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Anything but a boolean counts as false, which leads to a denial.
    static_cast<ViewPermissions*>(data)->input.document_pressed(jsc_value_is_boolean(value) &&
                                                                jsc_value_to_boolean(value));
}

void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data)
{
    const auto& state = *static_cast<ContextPermissions*>(data);
    GList* allowed = nullptr;
    // Origins not listed here are not refused: their pages ask and are answered by
    // on_permission_request.
    for (const auto& origin : state.rules.initial_notification_origins())
        allowed = g_list_append(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    // The engine does not take over the list, so the origins and the links are both released here.
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

}  // namespace

// To be called once for a context and before install_web_view_permissions for its views. A second
// call would free the state that the first signal handler still points to.
void install_permission_defaults(WebKitWebContext* context, const Config& config, const AccessRules& access)
{
    auto* state = new ContextPermissions(context, config, access);
    g_object_set_data_full(G_OBJECT(context), context_key, state,
                           [](gpointer p) { delete static_cast<ContextPermissions*>(p); });
    g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notification_permissions),
                     state);
}

void install_web_view_permissions(WebKitWebView* web_view, GtkWindow* window, const std::string& window_label)
{
    auto* context = static_cast<ContextPermissions*>(
        g_object_get_data(G_OBJECT(webkit_web_view_get_context(web_view)), context_key));
    // Without install_permission_defaults on its context, the view is left with the engine's own
    // behaviour.
    if (!context)
        return;
    auto* view = new ViewPermissions{context, window_label, window, {}, {}, 0};
    g_object_set_data_full(G_OBJECT(web_view), view_key, view,
                           [](gpointer p) { delete static_cast<ViewPermissions*>(p); });
    // Which document the user's presses reach, for the clipboard.
    auto* content = webkit_web_view_get_user_content_manager(web_view);
    // If the handler cannot be registered, no document's press is ever heard, so the clipboard
    // stays denied in this view while notifications work as usual.
    if (content &&
        webkit_user_content_manager_register_script_message_handler_in_world(content, input_handler, input_world)) {
        view->content = GObjectPtr<WebKitUserContentManager>::sink(content);
        const std::string source(input_witness_js.text());
        // In all frames, because a press inside a frame has to be reported to take the top
        // document's claim away; at document start, so that it is in place before the page's own
        // scripts run.
        auto* script = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, input_world,
                                                        nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        // The content manager keeps its own reference.
        webkit_user_script_unref(script);
        const std::string signal = std::string("script-message-received::") + input_handler;
        // The detail after the colons limits the signal to this handler's messages. The id is kept
        // for the destructor, where 0 means nothing was connected.
        view->input_handler_id = g_signal_connect(content, signal.c_str(), G_CALLBACK(on_document_pressed), view);
    }
    // Before the engine hands them to the page.
    for (const char* input : {"button-press-event", "key-press-event", "touch-event"})
        g_signal_connect(web_view, input, G_CALLBACK(on_press), view);
    g_signal_connect(web_view, "permission-request", G_CALLBACK(on_permission_request), view);
    g_signal_connect(web_view, "query-permission-state", G_CALLBACK(on_query_permission), view);
    g_signal_connect(web_view, "show-notification", G_CALLBACK(on_show_notification), view);
}

}  // namespace orvek::shell
