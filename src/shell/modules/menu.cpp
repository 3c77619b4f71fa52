// The menu module: menus as trees of items, popped up, shown as a window's
// menu bar, or handed to a tray icon. Picking an item sends "orvek://menu"
// with the item's id to the pages.
#include "shell/modules/menu.h"

#include <algorithm>
#include <functional>

#include "shell/application.h"
#include "shell/modules/module.h"

namespace orvek::shell::modules {

namespace {

constexpr char menu_event[] = "orvek://menu";

// Which menu each window shows as its menu bar.
struct MenuBars {
    std::vector<std::pair<const Window*, MenuResource*>> shown;
};

MenuBars& bars_of(Application& app)
{
    if (!app.state().try_get<MenuBars>())
        app.state().manage(std::make_unique<MenuBars>());
    return *app.state().try_get<MenuBars>();
}

std::string_view kind_name(MenuItem::Kind kind)
{
    switch (kind) {
    case MenuItem::Kind::Normal:
        return "normal";
    case MenuItem::Kind::Check:
        return "check";
    case MenuItem::Kind::Separator:
        return "separator";
    case MenuItem::Kind::Submenu:
        return "submenu";
    }
    return "normal";
}

std::string string_of(const rapidjson::Value& value)
{
    return std::string(value.GetString(), value.GetStringLength());
}

Result<bool> flag(const rapidjson::Value& item, const char* key, const std::string& id, bool fallback)
{
    const auto member = item.FindMember(key);
    if (member == item.MemberEnd() || member->value.IsNull())
        return fallback;
    if (!member->value.IsBool())
        return make_error("menu item " + id + ": " + key + " must be a boolean");
    return member->value.GetBool();
}

// Walks items depth first; stops when `visit` answers true.
template <typename Item, typename Visit>
Item* walk(std::vector<Item>& items, const Visit& visit)
{
    for (auto& item : items) {
        if (visit(item))
            return &item;
        if (auto* found = walk(item.items, visit))
            return found;
    }
    return nullptr;
}

void number_items(std::vector<MenuItem>& items, std::int32_t& next)
{
    for (auto& item : items) {
        item.number = next++;
        number_items(item.items, next);
    }
}

std::size_t item_bytes(const MenuItem& item)
{
    return menu_item_bytes + item.id.size() + item.text.size();
}

// Takes the items of a subtree that goes out of the tally.
void forget_items(const MenuItem& item, MenuTally& tally)
{
    tally.ids.erase(item.id);
    tally.items -= 1;
    tally.bytes -= item_bytes(item);
    for (const auto& child : item.items)
        forget_items(child, tally);
}

void write_item_list(JsonWriter& w, const std::vector<MenuItem>& items)
{
    w.start_array();
    for (const auto& item : items) {
        w.start_object();
        w.key("id");
        w.string(item.id);
        w.key("text");
        w.string(item.text);
        w.key("kind");
        w.string(kind_name(item.kind));
        w.key("enabled");
        w.boolean(item.enabled);
        w.key("checked");
        w.boolean(item.checked);
        if (item.kind == MenuItem::Kind::Submenu) {
            w.key("items");
            write_item_list(w, item.items);
        }
        w.end_object();
    }
    w.end_array();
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

MenuResource::MenuResource(Application& app, std::vector<MenuItem> items, MenuTally tally, ByteReservation bytes)
    : m_app(app), m_items(std::move(items)), m_tally(std::move(tally))
{
    m_tally.added.clear();
    hold(std::move(bytes));
    number_items(m_items, m_next_number);
}

MenuResource::~MenuResource()
{
    drop_popup();
    while (!m_bars.empty())
        drop_bar(m_bars.back().window);
    // A tray icon may stop observing while it is told.
    const auto observers = m_observers;
    m_observers.clear();
    for (auto* observer : observers)
        observer->menu_gone();
}

Result<std::vector<MenuItem>> MenuResource::read_items(const rapidjson::Value& items, MenuTally& tally,
                                                       std::size_t depth)
{
    if (!items.IsArray())
        return make_error("menu items must be an array");
    if (depth > max_menu_depth)
        return make_error("menus nest at most " + std::to_string(max_menu_depth) + " levels deep");
    std::vector<MenuItem> out;
    for (const auto& item : items.GetArray()) {
        if (tally.items >= max_menu_items)
            return make_error("a menu holds at most " + std::to_string(max_menu_items) + " items");
        if (!item.IsObject())
            return make_error("menu item must be an object");
        const auto id = item.FindMember("id");
        if (id == item.MemberEnd() || !id->value.IsString())
            return make_error("menu item needs a string id");
        MenuItem made;
        made.id = string_of(id->value);
        if (!tally.ids.insert(made.id).second)
            return make_error("menu item id " + made.id + " is used twice");
        tally.added.push_back(made.id);
        tally.items += 1;

        const auto kind = item.FindMember("kind");
        if (kind != item.MemberEnd() && !kind->value.IsNull()) {
            const std::string name = kind->value.IsString() ? string_of(kind->value) : "";
            if (name == "normal")
                made.kind = MenuItem::Kind::Normal;
            else if (name == "check")
                made.kind = MenuItem::Kind::Check;
            else if (name == "separator")
                made.kind = MenuItem::Kind::Separator;
            else if (name == "submenu")
                made.kind = MenuItem::Kind::Submenu;
            else
                return make_error("menu item " + made.id + " has an unknown kind");
        }
        const auto text = item.FindMember("text");
        if (text != item.MemberEnd() && text->value.IsString())
            made.text = string_of(text->value);
        else if (made.kind != MenuItem::Kind::Separator || (text != item.MemberEnd() && !text->value.IsNull()))
            return make_error("menu item " + made.id + " needs a string text");

        auto enabled = flag(item, "enabled", made.id, true);
        if (!enabled)
            return std::move(enabled).take_error();
        made.enabled = *enabled;
        auto checked = flag(item, "checked", made.id, false);
        if (!checked)
            return std::move(checked).take_error();
        made.checked = *checked;
        if (made.checked && made.kind != MenuItem::Kind::Check)
            return make_error("menu item " + made.id + " is not a check item");

        if (made.kind == MenuItem::Kind::Submenu) {
            const auto children = item.FindMember("items");
            if (children == item.MemberEnd())
                return make_error("menu item " + made.id + " needs items");
            auto read = read_items(children->value, tally, depth + 1);
            if (!read)
                return std::move(read).take_error();
            made.items = std::move(*read);
        }
        tally.bytes += item_bytes(made);
        out.push_back(std::move(made));
    }
    return out;
}

void MenuResource::write_items(JsonWriter& w) const
{
    write_item_list(w, m_items);
}

MenuItem* MenuResource::find(std::string_view id)
{
    return walk(m_items, [&](const MenuItem& item) { return item.id == id; });
}

const MenuItem* MenuResource::find_number(std::int32_t number) const
{
    auto& items = const_cast<std::vector<MenuItem>&>(m_items);
    return walk(items, [&](const MenuItem& item) { return item.number == number; });
}

Result<void> MenuResource::append(const rapidjson::Value& item)
{
    rapidjson::Value list(rapidjson::kArrayType);
    // A shallow view of the one item as a list: read_items only reads it.
    rapidjson::Document scratch;
    list.PushBack(rapidjson::Value(item, scratch.GetAllocator()), scratch.GetAllocator());
    const auto items_before = m_tally.items;
    const auto bytes_before = m_tally.bytes;
    m_tally.added.clear();
    auto read = read_items(list, m_tally);
    Result<void> held;
    if (read)
        held = bytes().resize(m_tally.bytes);
    if (!read || !held) {
        // The menu stays as it was.
        for (const auto& id : m_tally.added)
            m_tally.ids.erase(id);
        m_tally.added.clear();
        m_tally.items = items_before;
        m_tally.bytes = bytes_before;
        if (!read)
            return std::move(read).take_error();
        return held;
    }
    m_tally.added.clear();
    number_items(*read, m_next_number);
    m_items.push_back(std::move(read->front()));
    changed();
    return {};
}

Result<void> MenuResource::remove(std::string_view id)
{
    std::function<bool(std::vector<MenuItem>&)> erase = [&](std::vector<MenuItem>& items) {
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it->id == id) {
                forget_items(*it, m_tally);
                items.erase(it);
                return true;
            }
            if (erase(it->items))
                return true;
        }
        return false;
    };
    if (!erase(m_items))
        return make_error("no menu item " + std::string(id));
    // Shrinking always fits.
    (void)bytes().resize(m_tally.bytes);
    changed();
    return {};
}

Result<void> MenuResource::set_text(std::string_view id, std::string text)
{
    auto* item = find(id);
    if (!item)
        return make_error("no menu item " + std::string(id));
    const auto grown = m_tally.bytes - item->text.size() + text.size();
    if (auto held = bytes().resize(grown); !held)
        return held;
    m_tally.bytes = grown;
    item->text = std::move(text);
    item_changed(*item);
    return {};
}

Result<void> MenuResource::set_enabled(std::string_view id, bool enabled)
{
    auto* item = find(id);
    if (!item)
        return make_error("no menu item " + std::string(id));
    item->enabled = enabled;
    item_changed(*item);
    return {};
}

Result<void> MenuResource::set_checked(std::string_view id, bool checked)
{
    auto* item = find(id);
    if (!item)
        return make_error("no menu item " + std::string(id));
    if (item->kind != MenuItem::Kind::Check)
        return make_error("menu item " + std::string(id) + " is not a check item");
    item->checked = checked;
    item_changed(*item);
    return {};
}

void MenuResource::activate(std::string_view id, std::string_view event, std::string_view payload_json)
{
    if (m_quiet)
        return;
    auto* item = find(id);
    if (!item || !item->enabled)
        return;
    if (item->kind == MenuItem::Kind::Check) {
        item->checked = !item->checked;
        // The widget that was picked has flipped itself; the others follow
        // in place, since this runs inside that widget's own signal.
        m_quiet = true;
        for (auto& bar : m_bars)
            sync_checks(GTK_CONTAINER(bar.widget));
        if (m_popup)
            sync_checks(GTK_CONTAINER(m_popup));
        m_quiet = false;
        const auto observers = m_observers;
        for (auto* observer : observers)
            observer->menu_changed();
    }
    m_app.emit(event, payload_json);
}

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

std::string MenuResource::activation_payload(const MenuItem& item) const
{
    return write_json([&](JsonWriter& w) {
        w.start_object();
        w.key("id");
        w.string(item.id);
        w.end_object();
    });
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

namespace {

Result<std::reference_wrapper<MenuResource>> find_menu(Window& window, std::string_view token, std::uint64_t rid)
{
    return resources_of(window.app()).find<MenuResource>(window, token, rid, menu_kind);
}

Result<std::uint64_t> make_new(Window& window, std::string_view token, const rapidjson::Value* items)
{
    MenuTally tally;
    auto read = MenuResource::read_items(*items, tally);
    if (!read)
        return std::move(read).take_error();
    auto& resources = resources_of(window.app());
    auto bytes = resources.reserve(window, token, tally.bytes);
    if (!bytes)
        return std::move(bytes).take_error();
    return resources.add(
        window, token,
        std::make_unique<MenuResource>(window.app(), std::move(*read), std::move(tally), std::move(*bytes)));
}

// Runs `change` on the menu `rid` of the calling document.
template <typename Change>
Result<void> on_menu(Window& window, std::string_view token, std::uint64_t rid, const Change& change)
{
    auto menu = find_menu(window, token, rid);
    if (!menu)
        return std::move(menu).take_error();
    return change(menu->get());
}

Result<void> append(Window& window, std::string_view token, std::uint64_t rid, const rapidjson::Value* item)
{
    return on_menu(window, token, rid, [&](MenuResource& menu) { return menu.append(*item); });
}

Result<void> remove(Window& window, std::string_view token, std::uint64_t rid, const std::string& id)
{
    return on_menu(window, token, rid, [&](MenuResource& menu) { return menu.remove(id); });
}

Result<Json> items(Window& window, std::string_view token, std::uint64_t rid)
{
    auto menu = find_menu(window, token, rid);
    if (!menu)
        return std::move(menu).take_error();
    return Json{write_json([&](JsonWriter& w) { menu->get().write_items(w); })};
}

Result<void> set_text(Window& window, std::string_view token, std::uint64_t rid, const std::string& id,
                      std::string text)
{
    return on_menu(window, token, rid, [&](MenuResource& menu) { return menu.set_text(id, std::move(text)); });
}

Result<void> set_enabled(Window& window, std::string_view token, std::uint64_t rid, const std::string& id, bool enabled)
{
    return on_menu(window, token, rid, [&](MenuResource& menu) { return menu.set_enabled(id, enabled); });
}

Result<void> set_checked(Window& window, std::string_view token, std::uint64_t rid, const std::string& id, bool checked)
{
    return on_menu(window, token, rid, [&](MenuResource& menu) { return menu.set_checked(id, checked); });
}

Result<void> popup(Window& window, std::string_view token, std::uint64_t rid, std::optional<std::int64_t> x,
                   std::optional<std::int64_t> y)
{
    if (x.has_value() != y.has_value())
        return make_error("menu position needs both x and y");
    return on_menu(window, token, rid, [&](MenuResource& menu) { return menu.popup(window, x, y); });
}

Result<void> set_as_window_menu(Window& window, std::string_view token, std::uint64_t rid)
{
    return on_menu(window, token, rid, [&](MenuResource& menu) { return menu.show_as_bar(window); });
}

Result<void> set_as_app_menu(Window& window, std::string_view token, std::uint64_t rid)
{
    // The application's menu is every window's menu bar.
    return on_menu(window, token, rid, [&](MenuResource& menu) -> Result<void> {
        for (const auto& each : window.app().windows()) {
            if (auto shown = menu.show_as_bar(*each); !shown)
                return shown;
        }
        return {};
    });
}

// Positions are X11 coordinates, which are 16-bit.
constexpr OptionalInteger coordinate(std::string_view key)
{
    return OptionalInteger{key, -32768, 32767};
}

}  // namespace

std::span<const Operation> menu_operations()
{
    static const std::vector<Operation> operations = {
        operation("new", make_new, ThisWindow{}, ThisDocument{}, RequiredValue{"items"}),
        operation("append", append, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, RequiredValue{"item"}),
        operation("remove", remove, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, RequiredString{"id"}),
        operation("items", items, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}),
        operation("set_text", set_text, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, RequiredString{"id"},
                  RequiredString{"text"}),
        operation("set_enabled", set_enabled, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, RequiredString{"id"},
                  RequiredBool{"enabled"}),
        operation("set_checked", set_checked, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, RequiredString{"id"},
                  RequiredBool{"checked"}),
        operation("popup", popup, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, coordinate("x"), coordinate("y")),
        operation("set_as_window_menu", set_as_window_menu, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}),
        operation("set_as_app_menu", set_as_app_menu, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}),
    };
    return operations;
}

}  // namespace orvek::shell::modules
