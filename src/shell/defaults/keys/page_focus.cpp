// When Tab passes the page's last element, the engine hands the focus back
// to the toolkit, which moves it along the window's focus chain. The view
// is the only widget on that chain, so the toolkit takes the focus off it
// and gives it back: the view has the focus and nothing in the page does,
// and a second Tab is needed to reach the page's first element. The view
// keeps the focus here instead, and the page is handed that second Tab (or
// Shift+Tab) at once, so its engine goes round its own elements in its own
// order.
//
// The engine hands the focus back twice for one such Tab: once when the
// page lets the focus go, and once more when it returns the key itself as
// unused, and the window's own Tab binding moves the focus along. Which of
// the two comes first depends on how busy the machine is. So each key the
// user presses is answered once: the first hand-back after it sends the
// page its Tab, and every later one, until the next key, only keeps the
// focus on the view. A page with no element to focus hands the focus back
// for that Tab as well, and then the focus stays on the view.
#include "shell/defaults/keys/page_focus.h"

#include <gtk/gtk.h>

#include "shell/defaults/keys/find_bar.h"
#include "shell/defaults/keys/key_presses.h"

namespace orvek::shell {

namespace {

constexpr char data_key[] = "orvek-page-focus";

struct PageFocus {
    WebKitWebView* web_view;
    guint64 keys = 0;  // the user's key presses so far
    guint64 answered = 0;  // the press whose hand-back has been answered
    PressesSeen presses;
    guint idle = 0;
    GtkDirectionType direction = GTK_DIR_TAB_FORWARD;

    ~PageFocus()
    {
        if (idle)
            g_source_remove(idle);
    }
};

// A Tab, or Shift+Tab, as the keyboard would send it to the view.
void send_tab(PageFocus& focus)
{
    GtkWidget* widget = GTK_WIDGET(focus.web_view);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window)
        return;
    const bool backwards = focus.direction == GTK_DIR_TAB_BACKWARD;
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = gtk_get_current_event_time();
    event->key.state = backwards ? GDK_SHIFT_MASK : 0;
    event->key.keyval = GDK_KEY_Tab;
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

gboolean on_focus(GtkWidget* widget, GtkDirectionType direction, gpointer data)
{
    auto& focus = *static_cast<PageFocus*>(data);
    // Only a view that has the focus and is asked to move it along is one
    // whose page has just let it go.
    if (!gtk_widget_has_focus(widget) || (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD))
        return FALSE;
    // The find bar, when it is open, is where the focus goes next.
    if (find_bar_shown(focus.web_view))
        return FALSE;
    // This press has been answered: the page has its Tab, or has nothing to
    // focus. The focus stays on the view.
    if (focus.answered == focus.keys)
        return TRUE;
    focus.answered = focus.keys;
    // Not from inside the engine's call that handed the focus back.
    focus.direction = direction;
    if (!focus.idle) {
        focus.idle = g_idle_add(
            [](gpointer self) -> gboolean {
                auto& state = *static_cast<PageFocus*>(self);
                state.idle = 0;
                send_tab(state);
                return G_SOURCE_REMOVE;
            },
            &focus);
    }
    return TRUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto& focus = *static_cast<PageFocus*>(data);
    // The toolkit reads Shift+Tab as a key of its own, which the engine
    // names "Unidentified" to the page; a page that keeps the focus inside a
    // dialog of its own looks for "Tab" with Shift. The page gets that.
    if (event->keyval == GDK_KEY_ISO_Left_Tab)
        event->keyval = GDK_KEY_Tab;
    if (event->send_event)
        return FALSE;  // our own Tab
    if (focus.presses.again({event->time, event->hardware_keycode, event->state}))
        return FALSE;  // a press the engine did not use, come back
    ++focus.keys;
    return FALSE;
}

}  // namespace

void install_page_focus(WebKitWebView* web_view)
{
    auto* focus = new PageFocus{web_view};
    g_object_set_data_full(G_OBJECT(web_view), data_key, focus, [](gpointer p) { delete static_cast<PageFocus*>(p); });
    g_signal_connect(web_view, "focus", G_CALLBACK(on_focus), focus);
    g_signal_connect(web_view, "key-press-event", G_CALLBACK(on_key), focus);
}

}  // namespace orvek::shell
