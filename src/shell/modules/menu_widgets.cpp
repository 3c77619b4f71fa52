// The menu resource's widgets: a popup over a window's web view, and a
// window's menu bar. Both are made from the tree again when it changes; a
// change of one item changes that item's widget of each bar in place.
#include <algorithm>

#include "shell/application.h"
#include "shell/modules/menu.h"

namespace orvek::shell::modules {

namespace {

constexpr char menu_event[] = "orvek://menu";

// Which menu each window shows as its menu bar.
struct MenuBars {
    std::vector<std::pair<const Window*, MenuResource*>> shown;
};

MenuBars& bars_of(Application& app)
{
    return app.state().get_or_create<MenuBars>();
}

// What a widget's "activate" handler carries: the menu, and the item by id,
// since the tree may change under the widget.
struct Activation {
    MenuResource* menu;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer data)
{
    auto& activation = *static_cast<Activation*>(data);
    activation.menu->activate(activation.id, menu_event, write_json([&](JsonWriter& w) {
                                  w.start_object();
                                  w.key("id");
                                  w.string(activation.id);
                                  w.end_object();
                              }));
}

}  // namespace

void MenuResource::sync_checks(GtkContainer* shell)
{
    GList* children = gtk_container_get_children(shell);
    for (GList* child = children; child; child = child->next) {
        auto* widget = GTK_WIDGET(child->data);
        if (GTK_IS_CHECK_MENU_ITEM(widget)) {
            const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "orvek-menu-item"));
            if (const auto* item = id ? find(id) : nullptr)
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked);
        }
        if (GTK_IS_MENU_ITEM(widget)) {
            if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
                sync_checks(GTK_CONTAINER(submenu));
        }
    }
    g_list_free(children);
}

void MenuResource::changed()
{
    // An open popup shows the old tree; it closes and is made anew when it
    // is next popped up.
    drop_popup();
    for (auto& bar : m_bars) {
        bar.widgets.clear();
        GList* children = gtk_container_get_children(GTK_CONTAINER(bar.widget));
        for (GList* child = children; child; child = child->next)
            gtk_widget_destroy(GTK_WIDGET(child->data));
        g_list_free(children);
        fill(GTK_MENU_SHELL(bar.widget), m_items, &bar.widgets);
        gtk_widget_show_all(bar.widget);
    }
    const auto observers = m_observers;
    for (auto* observer : observers)
        observer->menu_changed();
}

void MenuResource::item_changed(const MenuItem& item)
{
    drop_popup();
    // The bars change the one widget of the item, in place.
    m_quiet = true;
    for (auto& bar : m_bars) {
        const auto found = bar.widgets.find(item.id);
        if (found == bar.widgets.end())
            continue;
        GtkWidget* widget = found->second;
        gtk_widget_set_sensitive(widget, item.enabled);
        if (item.kind == MenuItem::Kind::Separator)
            continue;
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        if (!label || label != item.text)
            gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.text.c_str());
        if (GTK_IS_CHECK_MENU_ITEM(widget))
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    }
    m_quiet = false;
    const auto observers = m_observers;
    for (auto* observer : observers)
        observer->menu_changed();
}

void MenuResource::fill(GtkMenuShell* shell, const std::vector<MenuItem>& items,
                        std::unordered_map<std::string, GtkWidget*>* widgets)
{
    for (const auto& item : items) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            widget = gtk_separator_menu_item_new();
            break;
        case MenuItem::Kind::Check:
            // Mnemonic labels read "_" and nothing else: the text is never
            // taken for markup.
            widget = gtk_check_menu_item_new_with_mnemonic(item.text.c_str());
            // Set before the handler is connected, so it tells nobody.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
            g_object_set_data_full(G_OBJECT(widget), "orvek-menu-item", g_strdup(item.id.c_str()), g_free);
            break;
        case MenuItem::Kind::Normal:
        case MenuItem::Kind::Submenu:
            widget = gtk_menu_item_new_with_mnemonic(item.text.c_str());
            break;
        }
        gtk_widget_set_sensitive(widget, item.enabled);
        if (item.kind == MenuItem::Kind::Submenu) {
            GtkWidget* submenu = gtk_menu_new();
            fill(GTK_MENU_SHELL(submenu), item.items, widgets);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        } else if (item.kind != MenuItem::Kind::Separator) {
            g_signal_connect_data(
                widget, "activate", G_CALLBACK(on_activate), new Activation{this, item.id},
                [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
        }
        if (widgets)
            (*widgets)[item.id] = widget;
        gtk_menu_shell_append(shell, widget);
    }
}

void MenuResource::drop_popup()
{
    if (!m_popup)
        return;
    gtk_widget_destroy(m_popup);
    g_object_unref(m_popup);
    m_popup = nullptr;
}

Result<void> MenuResource::popup(Window& window, std::optional<std::int64_t> x, std::optional<std::int64_t> y)
{
    auto* view = window.web_view();
    auto* toplevel = window.gtk_window();
    if (!view || !toplevel || !gtk_widget_get_realized(GTK_WIDGET(toplevel)))
        return make_error("the window is not shown");
    drop_popup();
    m_popup = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    fill(GTK_MENU_SHELL(m_popup), m_items);
    gtk_widget_show_all(m_popup);
    gtk_menu_attach_to_widget(GTK_MENU(m_popup), GTK_WIDGET(view), nullptr);

    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(toplevel));
    GdkRectangle at{0, 0, 1, 1};
    if (x && y) {
        // A point of the web view, in the window's coordinates.
        if (!gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(toplevel), static_cast<int>(*x),
                                              static_cast<int>(*y), &at.x, &at.y))
            return make_error("the window is not shown");
    } else {
        // No event started this popup (the page asked), so the pointer is
        // read from the seat rather than from a current event.
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer)
            gdk_window_get_device_position(surface, pointer, &at.x, &at.y, nullptr);
    }
    gtk_menu_popup_at_rect(GTK_MENU(m_popup), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return {};
}

Result<void> MenuResource::show_as_bar(Window& window)
{
    auto* view = window.web_view();
    GtkWidget* box = view ? gtk_widget_get_parent(GTK_WIDGET(view)) : nullptr;
    if (!box || !GTK_IS_BOX(box))
        return make_error("the window has no place for a menu bar");
    auto& bars = bars_of(m_app);
    for (auto& [shown_in, menu] : bars.shown) {
        if (shown_in == &window && menu != this)
            menu->drop_bar(&window);
    }
    std::erase_if(bars.shown, [&](const auto& entry) { return entry.first == &window; });
    if (std::none_of(m_bars.begin(), m_bars.end(), [&](const Bar& bar) { return bar.window == &window; })) {
        GtkWidget* widget = GTK_WIDGET(g_object_ref_sink(gtk_menu_bar_new()));
        Bar bar{&window, widget, {}};
        fill(GTK_MENU_SHELL(widget), m_items, &bar.widgets);
        gtk_box_pack_start(GTK_BOX(box), widget, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(box), widget, 0);
        gtk_widget_show_all(widget);
        m_bars.push_back(std::move(bar));
    }
    bars.shown.emplace_back(&window, this);
    return {};
}

void MenuResource::drop_bar(Window* window)
{
    const auto it = std::find_if(m_bars.begin(), m_bars.end(), [&](const Bar& bar) { return bar.window == window; });
    if (it == m_bars.end())
        return;
    // The window may have gone already, and the bar with it.
    if (GtkWidget* parent = gtk_widget_get_parent(it->widget))
        gtk_container_remove(GTK_CONTAINER(parent), it->widget);
    gtk_widget_destroy(it->widget);
    g_object_unref(it->widget);
    m_bars.erase(it);
    std::erase_if(bars_of(m_app).shown,
                  [&](const auto& entry) { return entry.first == window && entry.second == this; });
}

}  // namespace orvek::shell::modules
