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

// These names are the same four that read_items accepts, so a written list can be read in again.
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
    // Reached just for a value outside the enumeration. With no default case above, a compiler can
    // warn when a new kind is left out.
    return "normal";
}

// The value must already be known to be a string. The length is passed along, so a NUL inside the
// text does not cut it short.
std::string string_of(const rapidjson::Value& value)
{
    return std::string(value.GetString(), value.GetStringLength());
}

// A missing key and an explicit null both give `fallback`, while a value of another type is an
// error. With a fallback of true, "enabled": null reads as true and "enabled": 1 is refused.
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
        // A parent is visited before its children. The pointer that comes back points into the
        // vectors themselves, so adding or removing items can leave it dangling.
        if (auto* found = walk(item.items, visit))
            return found;
    }
    return nullptr;
}

// Numbers run depth first, parent before children, and `next` is shared by the whole recursion.
// Starting at 5, an item with two children followed by a sibling gets 5, then 6 and 7, then 8.
void number_items(std::vector<MenuItem>& items, std::int32_t& next)
{
    for (auto& item : items) {
        item.number = next++;
        number_items(item.items, next);
    }
}

// The charge for one item without its children. read_items adds it and forget_items takes it off,
// so both must use this one formula or the tally drifts.
std::size_t item_bytes(const MenuItem& item)
{
    return menu_item_bytes + item.id.size() + item.text.size();
}

// Takes the items of a subtree that goes out of the tally.
void forget_items(const MenuItem& item, MenuTally& tally)
{
    // Has to run while the item still exists, since its id and its text length are read here;
    // remove therefore calls it before erasing.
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
        // A submenu gets an "items" array even when it is empty, as read_items refuses a submenu
        // without one.
        if (item.kind == MenuItem::Kind::Submenu) {
            w.key("items");
            write_item_list(w, item.items);
        }
        w.end_object();
    }
    w.end_array();
}

}  // namespace

MenuResource::MenuResource(Application& app, std::vector<MenuItem> items, MenuTally tally, ByteReservation bytes)
    : m_app(app), m_items(std::move(items)), m_tally(std::move(tally))
{
    // The list of added ids serves to undo a failed append; the items given here are already
    // accepted, so there is nothing left to undo.
    m_tally.added.clear();
    hold(std::move(bytes));
    number_items(m_items, m_next_number);
}

MenuResource::~MenuResource()
{
    drop_popup();
    // The loop ends because drop_bar is expected to take the bar out of m_bars; the last entry is
    // looked up afresh on every turn.
    while (!m_bars.empty())
        drop_bar(m_bars.back().window);
    // A tray icon may stop observing while it is told.
    const auto observers = m_observers;
    // The observers are called from the copy, with the member list already empty, so a change to
    // that list during a call cannot upset the loop.
    m_observers.clear();
    for (auto* observer : observers)
        observer->menu_gone();
}

// One tally is shared by all levels, so the limits and the uniqueness of ids cover the whole tree.
// On an error the tally keeps what was counted up to then: make_new throws it away, append rolls
// it back.
Result<std::vector<MenuItem>> MenuResource::read_items(const rapidjson::Value& items, MenuTally& tally,
                                                       std::size_t depth)
{
    if (!items.IsArray())
        return make_error("menu items must be an array");
    // Checked before the items are looked at, so even an empty list one level too deep is refused.
    if (depth > max_menu_depth)
        return make_error("menus nest at most " + std::to_string(max_menu_depth) + " levels deep");
    std::vector<MenuItem> out;
    for (const auto& item : items.GetArray()) {
        // Tested before each item is counted, so a menu may hold exactly max_menu_items. Nested
        // items count too, and so do those already in the menu when append calls this.
        if (tally.items >= max_menu_items)
            return make_error("a menu holds at most " + std::to_string(max_menu_items) + " items");
        if (!item.IsObject())
            return make_error("menu item must be an object");
        const auto id = item.FindMember("id");
        if (id == item.MemberEnd() || !id->value.IsString())
            return make_error("menu item needs a string id");
        MenuItem made;
        made.id = string_of(id->value);
        // An id goes into `added` after its insertion succeeded. A duplicate is thus not recorded,
        // and undoing a failed append cannot erase the id of an item the menu already had.
        if (!tally.ids.insert(made.id).second)
            return make_error("menu item id " + made.id + " is used twice");
        tally.added.push_back(made.id);
        tally.items += 1;

        const auto kind = item.FindMember("kind");
        if (kind != item.MemberEnd() && !kind->value.IsNull()) {
            // A kind that is not a string becomes an empty name, which matches none of the four
            // and ends in the unknown kind error.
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
        // A separator may leave its text out or give null, but a number or other wrong type is
        // refused even there. The other kinds must have a string, which may be empty.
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
        // An explicit false is fine on every kind, so what write_items puts out for a normal item
        // passes here.
        if (made.checked && made.kind != MenuItem::Kind::Check)
            return make_error("menu item " + made.id + " is not a check item");

        // An "items" member on any other kind is ignored. A null one on a submenu gets past the
        // check for a missing member and is refused by the nested call, as it is not an array.
        if (made.kind == MenuItem::Kind::Submenu) {
            const auto children = item.FindMember("items");
            if (children == item.MemberEnd())
                return make_error("menu item " + made.id + " needs items");
            auto read = read_items(children->value, tally, depth + 1);
            if (!read)
                return std::move(read).take_error();
            made.items = std::move(*read);
        }
        // Children have added their own bytes in the nested call, so just this item's share is
        // added here.
        tally.bytes += item_bytes(made);
        out.push_back(std::move(made));
    }
    return out;
}

void MenuResource::write_items(JsonWriter& w) const
{
    write_item_list(w, m_items);
}

// Ids are unique across the tree, so the first match is the only one. The pointer holds until the
// tree next changes shape.
MenuItem* MenuResource::find(std::string_view id)
{
    return walk(m_items, [&](const MenuItem& item) { return item.id == id; });
}

const MenuItem* MenuResource::find_number(std::int32_t number) const
{
    // walk takes a list it may hand out mutable pointers into. The cast is sound because the
    // visitor only reads and the result goes back out as const.
    auto& items = const_cast<std::vector<MenuItem>&>(m_items);
    return walk(items, [&](const MenuItem& item) { return item.number == number; });
}

// Adds at the top level of the menu. The item is read against the menu's own tally, so that
// clashes with present ids and the item limit show up, and everything counted is taken back if
// reading or the byte budget fails.
Result<void> MenuResource::append(const rapidjson::Value& item)
{
    rapidjson::Value list(rapidjson::kArrayType);
    // A shallow view of the one item as a list: read_items only reads it.
    rapidjson::Document scratch;
    list.PushBack(rapidjson::Value(item, scratch.GetAllocator()), scratch.GetAllocator());
    const auto items_before = m_tally.items;
    const auto bytes_before = m_tally.bytes;
    // Emptied first, so that afterwards it names the ids of this call and no others.
    m_tally.added.clear();
    auto read = read_items(list, m_tally);
    Result<void> held;
    // resize is given the new total, not the growth, and is tried once the item has been read in
    // full.
    if (read)
        held = bytes().resize(m_tally.bytes);
    if (!read || !held) {
        // The menu stays as it was.
        for (const auto& id : m_tally.added)
            m_tally.ids.erase(id);
        m_tally.added.clear();
        // A failed read may have counted part of a subtree, so the saved totals are put back
        // rather than worked out by subtraction.
        m_tally.items = items_before;
        m_tally.bytes = bytes_before;
        if (!read)
            return std::move(read).take_error();
        return held;
    }
    m_tally.added.clear();
    // Counting goes on from where it stood, so items already in the menu keep their numbers.
    number_items(*read, m_next_number);
    // A list of one that was read without error yields exactly one item, so front() is there.
    m_items.push_back(std::move(read->front()));
    changed();
    return {};
}

Result<void> MenuResource::remove(std::string_view id)
{
    // A std::function, because the lambda has to call itself by name for the nested lists. It
    // returns straight after the erase, which is what keeps the invalidated iterator from being
    // used again.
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
    // The old text is part of the total, so the subtraction cannot wrap. With 500 bytes held,
    // changing a 4-byte text to 10 bytes asks for 506. The item is touched after the budget
    // agrees, so a refusal leaves it as it was.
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
    // Refused for other kinds even when `checked` is false, which is stricter than read_items.
    if (item->kind != MenuItem::Kind::Check)
        return make_error("menu item " + std::string(id) + " is not a check item");
    item->checked = checked;
    item_changed(*item);
    return {};
}

// Handles a pick from any widget showing this menu. A check item is flipped and its other views
// brought in line before the event goes out, so a page that asks for the items in response sees
// the new state.
void MenuResource::activate(std::string_view id, std::string_view event, std::string_view payload_json)
{
    // Setting a check widget from code can raise the same signal as a click. While the sync below
    // runs, such calls end here, so they neither flip the item back nor send a second event.
    if (m_quiet)
        return;
    // The item is looked up again by id: one that is gone or disabled by now is ignored without an
    // event.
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
        // Copied because an observer may add or remove observers while it is being told.
        const auto observers = m_observers;
        for (auto* observer : observers)
            observer->menu_changed();
    }
    m_app.emit(event, payload_json);
}

// Carries the id alone, such as {"id":"quit"}. The new state of a check item is not in it and has
// to be asked for.
std::string MenuResource::activation_payload(const MenuItem& item) const
{
    return write_json([&](JsonWriter& w) {
        w.start_object();
        w.key("id");
        w.string(item.id);
        w.end_object();
    });
}

namespace {

Result<std::reference_wrapper<MenuResource>> find_menu(Window& window, std::string_view token, std::uint64_t rid)
{
    return resources_of(window.app()).find<MenuResource>(window, token, rid, menu_kind);
}

// The items are read first, since their cost in bytes is known after that. The reservation comes
// before the menu is made, so a refused budget leaves no resource behind.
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
    // `change` runs at most once and before this returns, which is why callers may capture their
    // arguments by reference and set_text may move its text out.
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
    // Both or neither: x = 10 without y is an error, while leaving both out passes the choice of
    // place on to the menu.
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
        // Stops at the first window that fails and returns its error; bars set on the windows
        // before it are not taken back.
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
    // Negative positions are allowed, so -1 is in range, while 40000 is not.
    return OptionalInteger{key, -32768, 32767};
}

}  // namespace

std::span<const Operation> menu_operations()
{
    // Built on the first call and kept for the life of the program, so the returned span stays
    // valid. The descriptors of each entry stand in the order of the function's parameters, and
    // the two must be changed together.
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
