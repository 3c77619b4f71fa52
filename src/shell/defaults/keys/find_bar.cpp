// The find bar: a search entry, the number of matches, previous and next,
// and a close button, laid out right to left as the window's Persian pages
// are. Enter goes to the next match, Shift+Enter to the previous one, Escape
// closes the bar and gives the page its focus back. The bar lives as long as
// its web view.
#include "shell/defaults/keys/find_bar.h"

#include <gtk/gtk.h>

#include <string>

#include "shell/defaults/right_to_left.h"
#include "shell/gobject_ptr.h"

namespace orvek::shell {

namespace {

constexpr char data_key[] = "orvek-find-bar";
constexpr guint max_matches = 1000;
constexpr guint32 search_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The texts of the bar: "Find in page", "not found", "more than 1000",
// "previous match", "next match", "close".
constexpr char placeholder_text[] = "جستجو در صفحه";
constexpr char not_found_text[] = "پیدا نشد";
constexpr char too_many_text[] = "بیش از ۱۰۰۰ مورد";
constexpr char matches_suffix[] = " مورد";
constexpr char previous_text[] = "مورد قبلی";
constexpr char next_text[] = "مورد بعدی";
constexpr char close_text[] = "بستن";

// A count in Persian digits, as the rest of the bar's text is written.
std::string persian_number(guint value)
{
    static constexpr const char* digits[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
    const std::string latin = std::to_string(value);
    std::string text;
    for (const char digit : latin)
        text += digits[digit - '0'];
    return text;
}

GtkWidget* icon_button(const char* icon, const char* tooltip)
{
    auto* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip);
    // A button with an icon alone has no name for a screen reader to say.
    atk_object_set_name(gtk_widget_get_accessible(button), tooltip);
    gtk_widget_set_focus_on_click(button, FALSE);
    return button;
}

class FindBar {
public:
    static FindBar* of(WebKitWebView* web_view)
    {
        return static_cast<FindBar*>(g_object_get_data(G_OBJECT(web_view), data_key));
    }

    // The bar goes into the box that holds the view, under the page.
    static FindBar* create(WebKitWebView* web_view)
    {
        GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(web_view));
        if (!parent || !GTK_IS_BOX(parent))
            return nullptr;
        return new FindBar(web_view, GTK_BOX(parent));
    }

    bool shown() const { return gtk_widget_get_visible(m_bar.get()); }

    void open()
    {
        gtk_widget_show(m_bar.get());
        gtk_widget_grab_focus(GTK_WIDGET(m_entry));
        gtk_editable_select_region(GTK_EDITABLE(m_entry), 0, -1);
    }

private:
    FindBar(WebKitWebView* web_view, GtkBox* box)
        : m_web_view(web_view),
          m_controller(GObjectPtr<WebKitFindController>::sink(webkit_web_view_get_find_controller(web_view)))
    {
        auto* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        m_bar = GObjectPtr<GtkWidget>::sink(bar);
        gtk_container_set_border_width(GTK_CONTAINER(bar), 4);
        gtk_widget_set_no_show_all(bar, TRUE);

        // Every widget the bar's handlers touch is held, so that they stay
        // valid whichever of bar and view the window destroys first.
        m_entry_widget = GObjectPtr<GtkWidget>::sink(gtk_search_entry_new());
        m_entry = GTK_ENTRY(m_entry_widget.get());
        gtk_entry_set_placeholder_text(m_entry, placeholder_text);
        gtk_entry_set_width_chars(m_entry, 24);
        m_count_widget = GObjectPtr<GtkWidget>::sink(gtk_label_new(nullptr));
        m_count = GTK_LABEL(m_count_widget.get());
        gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(m_count)), GTK_STYLE_CLASS_DIM_LABEL);
        // Previous and next point up and down the page, whatever the direction.
        auto* steps = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_style_context_add_class(gtk_widget_get_style_context(steps), GTK_STYLE_CLASS_LINKED);
        m_previous = GObjectPtr<GtkWidget>::sink(icon_button("go-up-symbolic", previous_text));
        m_next = GObjectPtr<GtkWidget>::sink(icon_button("go-down-symbolic", next_text));
        gtk_container_add(GTK_CONTAINER(steps), m_previous.get());
        gtk_container_add(GTK_CONTAINER(steps), m_next.get());
        m_close = GObjectPtr<GtkWidget>::sink(icon_button("window-close-symbolic", close_text));
        gtk_button_set_relief(GTK_BUTTON(m_close.get()), GTK_RELIEF_NONE);

        // In a right-to-left box the first child is on the right: entry,
        // steps and count read from the right; close sits at the far left.
        gtk_box_pack_start(GTK_BOX(bar), GTK_WIDGET(m_entry), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(bar), steps, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(bar), GTK_WIDGET(m_count), FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(bar), m_close.get(), FALSE, FALSE, 0);
        set_right_to_left(bar);
        // Its parts are shown; the bar itself only when it is opened, and not
        // by a show_all of the window.
        gtk_container_foreach(
            GTK_CONTAINER(bar), +[](GtkWidget* part, gpointer) { gtk_widget_show_all(part); }, nullptr);

        // Packed from the end like the view and placed before it there, so
        // that it comes under the page.
        gint view_position = 0;
        gtk_container_child_get(GTK_CONTAINER(box), GTK_WIDGET(web_view), "position", &view_position, nullptr);
        gtk_box_pack_end(box, bar, FALSE, FALSE, 0);
        gtk_box_reorder_child(box, bar, view_position);

        g_signal_connect(m_entry, "search-changed", G_CALLBACK(on_search_changed), this);
        g_signal_connect(m_entry, "key-press-event", G_CALLBACK(on_entry_key), this);
        g_signal_connect_swapped(m_previous.get(), "clicked", G_CALLBACK(on_previous), this);
        g_signal_connect_swapped(m_next.get(), "clicked", G_CALLBACK(on_next), this);
        g_signal_connect_swapped(m_close.get(), "clicked", G_CALLBACK(on_close), this);
        g_signal_connect(m_controller.get(), "found-text", G_CALLBACK(on_found), this);
        g_signal_connect(m_controller.get(), "failed-to-find-text", G_CALLBACK(on_not_found), this);
        g_signal_connect(m_controller.get(), "counted-matches", G_CALLBACK(on_counted), this);
        g_signal_connect_swapped(web_view, "destroy", G_CALLBACK(on_view_destroyed), this);
        g_object_set_data(G_OBJECT(web_view), data_key, this);
    }

    ~FindBar()
    {
        g_signal_handlers_disconnect_by_data(m_controller.get(), this);
        g_signal_handlers_disconnect_by_data(m_web_view, this);
        // The bar may have gone with the window already; the references
        // held keep its objects readable until then.
        for (const auto* widget : {&m_entry_widget, &m_previous, &m_next, &m_close})
            g_signal_handlers_disconnect_by_data(widget->get(), this);
        g_object_set_data(G_OBJECT(m_web_view), data_key, nullptr);
    }

    void close()
    {
        webkit_find_controller_search_finish(m_controller.get());
        m_searching = false;
        gtk_widget_hide(m_bar.get());
        gtk_widget_grab_focus(GTK_WIDGET(m_web_view));
    }

    void search()
    {
        const char* text = gtk_entry_get_text(m_entry);
        if (!text || !*text) {
            webkit_find_controller_search_finish(m_controller.get());
            m_searching = false;
            show_found(true);
            gtk_label_set_text(m_count, "");
            return;
        }
        webkit_find_controller_search(m_controller.get(), text, search_options, max_matches);
        webkit_find_controller_count_matches(m_controller.get(), text, search_options, max_matches);
        m_searching = true;
    }

    void step(bool backwards)
    {
        // A text that was not searched yet (the bar was closed and opened
        // again) is searched first: that finds its first match.
        if (!m_searching) {
            search();
            return;
        }
        if (backwards)
            webkit_find_controller_search_previous(m_controller.get());
        else
            webkit_find_controller_search_next(m_controller.get());
    }

    void show_found(bool found)
    {
        auto* style = gtk_widget_get_style_context(GTK_WIDGET(m_entry));
        if (found)
            gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
        else
            gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
    }

    static void on_search_changed(GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->search(); }
    static void on_previous(gpointer self) { static_cast<FindBar*>(self)->step(true); }
    static void on_next(gpointer self) { static_cast<FindBar*>(self)->step(false); }
    static void on_close(gpointer self) { static_cast<FindBar*>(self)->close(); }
    static void on_view_destroyed(gpointer self) { delete static_cast<FindBar*>(self); }

    static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self)
    {
        auto& bar = *static_cast<FindBar*>(self);
        const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
        switch (event->keyval) {
        case GDK_KEY_Escape:
            if (modifiers)
                return FALSE;
            bar.close();
            return TRUE;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            if (modifiers & ~GDK_SHIFT_MASK)
                return FALSE;
            bar.step(modifiers & GDK_SHIFT_MASK);
            return TRUE;
        default:
            return FALSE;
        }
    }

    static void on_found(WebKitFindController*, guint, gpointer self) { static_cast<FindBar*>(self)->show_found(true); }

    static void on_not_found(WebKitFindController*, gpointer self)
    {
        auto& bar = *static_cast<FindBar*>(self);
        bar.show_found(false);
        gtk_label_set_text(bar.m_count, not_found_text);
    }

    static void on_counted(WebKitFindController*, guint count, gpointer self)
    {
        auto& bar = *static_cast<FindBar*>(self);
        if (count == 0)
            gtk_label_set_text(bar.m_count, not_found_text);
        else if (count > max_matches)
            gtk_label_set_text(bar.m_count, too_many_text);
        else
            gtk_label_set_text(bar.m_count, (persian_number(count) + matches_suffix).c_str());
    }

    WebKitWebView* m_web_view;
    GObjectPtr<WebKitFindController> m_controller;
    GObjectPtr<GtkWidget> m_bar;
    GObjectPtr<GtkWidget> m_entry_widget;
    GtkEntry* m_entry = nullptr;  // the same widget
    GObjectPtr<GtkWidget> m_count_widget;
    GtkLabel* m_count = nullptr;  // the same widget
    GObjectPtr<GtkWidget> m_previous;
    GObjectPtr<GtkWidget> m_next;
    GObjectPtr<GtkWidget> m_close;
    bool m_searching = false;  // the controller holds the entry's text as its search
};

}  // namespace

void open_find_bar(WebKitWebView* web_view)
{
    auto* bar = FindBar::of(web_view);
    if (!bar)
        bar = FindBar::create(web_view);
    if (bar)
        bar->open();
}

bool find_bar_shown(WebKitWebView* web_view)
{
    auto* bar = FindBar::of(web_view);
    return bar && bar->shown();
}

}  // namespace orvek::shell
