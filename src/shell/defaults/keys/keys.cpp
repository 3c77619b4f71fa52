// The keyboard shortcuts users of a browser window expect. They come after
// the page: the web view hands every key to the page first and lets it
// through only when the page did not prevent its default action.
#include "shell/defaults/keys/keys.h"

#include <array>

#include "shell/defaults/keys/find_bar.h"
#include "shell/defaults/web_view_defaults.h"

namespace orvek::shell {

namespace {

enum class Action { Reload, ReloadBypassingCache, ZoomIn, ZoomOut, ZoomReset, Close, Print, FullScreen, Find };

// The key's value on a Latin layout. With a layout that writes another
// script (Persian, say) Ctrl+R gives no "r": shortcuts then follow the place
// of the key, as they do in browsers.
guint latin_keyval(const GdkEventKey* event)
{
    const guint keyval = gdk_keyval_to_lower(event->keyval);
    if (keyval < 0x100 || (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35) ||
        (keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_Equal))
        return keyval;
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint count = 0;
    guint latin = keyval;
    auto* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    if (gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &count)) {
        for (gint i = 0; i < count; ++i) {
            if (keys[i].level == 0 && keyvals[i] < 0x80) {
                latin = keyvals[i];
                break;
            }
        }
        g_free(keys);
        g_free(keyvals);
    }
    return latin;
}

std::optional<Action> action_for(const GdkEventKey* event)
{
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const bool ctrl = modifiers & GDK_CONTROL_MASK;
    const bool shift = modifiers & GDK_SHIFT_MASK;
    // Alt, Super and the rest belong to the desktop and the page.
    if (modifiers & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK))
        return std::nullopt;
    const guint key = latin_keyval(event);
    if (key == GDK_KEY_F5 && !ctrl && !shift)
        return Action::Reload;
    if (key == GDK_KEY_F5)
        return Action::ReloadBypassingCache;
    if (key == GDK_KEY_F11)
        return ctrl || shift ? std::nullopt : std::optional(Action::FullScreen);
    if (!ctrl)
        return std::nullopt;
    switch (key) {
    case GDK_KEY_r:
        return shift ? Action::ReloadBypassingCache : Action::Reload;
    case GDK_KEY_equal:
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
        return Action::ZoomIn;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
        return shift ? std::nullopt : std::optional(Action::ZoomOut);
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
        return shift ? std::nullopt : std::optional(Action::ZoomReset);
    case GDK_KEY_w:
    case GDK_KEY_q:
        return shift ? std::nullopt : std::optional(Action::Close);
    case GDK_KEY_p:
        return shift ? std::nullopt : std::optional(Action::Print);
    case GDK_KEY_f:
        return shift ? std::nullopt : std::optional(Action::Find);
    default:
        return std::nullopt;
    }
}

// The zoom levels browsers step through.
constexpr std::array<double, 15> zoom_levels = {0.3,  0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                1.25, 1.5, 1.75, 2.0,  2.5, 3.0, 4.0};

double next_zoom(double current, bool in)
{
    constexpr double margin = 0.001;
    if (in) {
        for (const double level : zoom_levels) {
            if (level > current + margin)
                return level;
        }
        return zoom_levels.back();
    }
    for (auto it = zoom_levels.rbegin(); it != zoom_levels.rend(); ++it) {
        if (*it < current - margin)
            return *it;
    }
    return zoom_levels.front();
}

// Runs `action` on the object once the loop is back: the view is still
// handling the key that asked for it.
void later(gpointer object, GSourceFunc action)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, action, g_object_ref(object), g_object_unref);
}

// GTK's print dialog for the page, over its window. The dialog runs a loop of
// its own until it is closed; the printing itself goes on after it.
gboolean print_page(gpointer data)
{
    static constexpr char printing_key[] = "orvek-print-dialog";
    auto* web_view = WEBKIT_WEB_VIEW(data);
    // A second press, queued before the dialog came up, opens no second one.
    if (g_object_get_data(G_OBJECT(web_view), printing_key))
        return G_SOURCE_REMOVE;
    g_object_set_data(G_OBJECT(web_view), printing_key, GINT_TO_POINTER(1));
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(web_view));
    auto* operation = webkit_print_operation_new(web_view);
    webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
    g_object_unref(operation);
    g_object_set_data(G_OBJECT(web_view), printing_key, nullptr);
    return G_SOURCE_REMOVE;
}

gboolean toggle_full_screen(gpointer data)
{
    auto* window = GTK_WINDOW(data);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(window);
    else
        gtk_window_fullscreen(window);
    return G_SOURCE_REMOVE;
}

gboolean close_window(gpointer data)
{
    gtk_window_close(GTK_WINDOW(data));
    return G_SOURCE_REMOVE;
}

}  // namespace

bool handle_shortcut(WebViewDefaults& defaults, GdkEventKey* event)
{
    const auto action = action_for(event);
    if (!action)
        return false;
    auto* web_view = defaults.web_view();
    switch (*action) {
    case Action::Reload:
        defaults.reload(false);
        break;
    case Action::ReloadBypassingCache:
        defaults.reload(true);
        break;
    case Action::ZoomIn:
    case Action::ZoomOut:
        webkit_web_view_set_zoom_level(web_view,
                                       next_zoom(webkit_web_view_get_zoom_level(web_view), *action == Action::ZoomIn));
        break;
    case Action::ZoomReset:
        webkit_web_view_set_zoom_level(web_view, 1.0);
        break;
    case Action::Close:
        // As the window manager's close button: the program ends with 0.
        // The view is still handling this key, so the window goes once the
        // loop is back.
        if (auto* window = defaults.gtk_window())
            later(window, close_window);
        break;
    case Action::Print:
        later(web_view, print_page);
        break;
    case Action::FullScreen:
        if (auto* window = defaults.gtk_window())
            later(window, toggle_full_screen);
        break;
    case Action::Find:
        open_find_bar(web_view);
        break;
    }
    return true;
}

}  // namespace orvek::shell
