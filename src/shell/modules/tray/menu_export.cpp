// dbusmenu: the menu's items by their numbers, 0 being the root.
#include "shell/modules/tray/menu_export.h"

#include <algorithm>
#include <vector>

#include "shell/modules/tray/connection.h"

namespace orvek::shell::modules::tray {

namespace {

// Serves one menu over D-Bus as the dbusmenu interface, so that a tray host can draw it and report
// clicks. A host's calls come to on_method, which finds items by number in the observed menu and
// builds replies recursively through layout() and item_properties(), charging each item to a
// ReplyRoom. Nothing is kept between calls but the menu, the revision and the registration. When
// the menu changes, is swapped or goes, the revision rises and LayoutUpdated tells hosts to read
// it again. Clicks go the other way, through the pick function given at construction.
constexpr char menu_interface[] = "com.canonical.dbusmenu";

// How many levels of a menu one layout reply reaches below the item asked
// for. The bus refuses messages nested much deeper (each level nests a
// struct, an array and a variant), and drops the connection that sent one;
// a host reads what lies deeper by asking for that submenu's layout.
constexpr int max_layout_levels = 16;
// About how many bytes one layout or group-properties reply may hold, far
// below the bus's bound on a message. Items past it are left out.
constexpr std::size_t max_reply_bytes = 4 * 1024 * 1024;
// What each item adds to a reply beside its label, roughly and generously.
constexpr std::size_t item_reply_bytes = 192;

// GDBus checks calls against this description before handing them over, so on_method can unpack
// parameters by fixed formats and needs no branch for unknown methods. A change to a signature
// here must be matched by the format strings there. Of the signals, only LayoutUpdated is emitted.
constexpr char interface_xml[] = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info()
{
    // Parsed once and kept for the life of the program, because the interface looked up below
    // belongs to the node and would go with it.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    return g_dbus_node_info_lookup_interface(info, menu_interface);
}

// What a reply has room for yet: items that do not fit are left out.
struct ReplyRoom {
    std::size_t left = max_reply_bytes;

    // Charges an item before it is built, and leaves the room untouched when it does not fit. A
    // null item is the root, which has no label. A 10-byte label costs 202, and one of 4096 bytes
    // or more costs 4288, as bus_text() cuts it there; about 978 such items fill a reply.
    bool take(const MenuItem* item)
    {
        const auto cost = item_reply_bytes + (item ? std::min(item->text.size(), max_text_bytes) : 0);
        if (cost > left)
            return false;
        left -= cost;
        return true;
    }
};

// Builds the a{sv} of one item, a null `item` being the root. Null or empty `names` asks for
// everything. The result is a floating reference, which g_variant_new takes over when given it by
// "@"; a caller that keeps it must release it.
GVariant* item_properties(const MenuItem* item, GVariant* names)
{
    GVariantDict all;
    g_variant_dict_init(&all, nullptr);
    if (!item) {
        g_variant_dict_insert(&all, "children-display", "s", "submenu");
    } else if (item->kind == MenuItem::Kind::Separator) {
        // A separator carries its type alone, so asking it for a label finds nothing.
        g_variant_dict_insert(&all, "type", "s", "separator");
    } else {
        // Labels read "_" as the mnemonic, as the window's menus do.
        g_variant_dict_insert(&all, "label", "s", bus_text(item->text).c_str());
        g_variant_dict_insert(&all, "enabled", "b", item->enabled);
        g_variant_dict_insert(&all, "visible", "b", TRUE);
        if (item->kind == MenuItem::Kind::Check) {
            g_variant_dict_insert(&all, "toggle-type", "s", "checkmark");
            g_variant_dict_insert(&all, "toggle-state", "i", item->checked ? 1 : 0);
        }
        if (item->kind == MenuItem::Kind::Submenu)
            g_variant_dict_insert(&all, "children-display", "s", "submenu");
    }
    GVariant* every = g_variant_dict_end(&all);
    if (!names || g_variant_n_children(names) == 0)
        return every;
    // Names the item does not have are skipped, not reported, so the result may be empty. A name
    // asked for twice appears once.
    GVariantDict chosen;
    g_variant_dict_init(&chosen, nullptr);
    GVariantIter iter;
    const char* name = nullptr;
    g_variant_iter_init(&iter, names);
    while (g_variant_iter_next(&iter, "&s", &name)) {
        if (GVariant* value = g_variant_lookup_value(every, name, nullptr)) {
            g_variant_dict_insert_value(&chosen, name, value);
            // The lookup gave a reference of its own and the dictionary took another, so this one
            // has to be released.
            g_variant_unref(value);
        }
    }
    // `every` is still floating and nothing has taken it over: sinking it and then letting go
    // frees it.
    g_variant_unref(g_variant_ref_sink(every));
    return g_variant_dict_end(&chosen);
}

// `levels` is how many levels below `item` the reply reaches yet; a
// submenu at the last level is sent with no children, as hosts that read a
// menu a level at a time expect, and they ask for it in turn.
GVariant* layout(const MenuItem* item, const std::vector<MenuItem>& children, int levels, GVariant* names,
                 ReplyRoom& room)
{
    GVariantBuilder below;
    g_variant_builder_init(&below, G_VARIANT_TYPE("av"));
    if (levels > 0) {
        for (const auto& child : children) {
            // The room is shared by the whole recursion and spent depth first, so an early
            // submenu's items are paid for before its later siblings. Running out ends only this
            // level; a level above goes on to its next child, which may still fit if it is
            // smaller.
            if (!room.take(&child))
                break;
            // With levels at 1, each child is listed but its own call gets 0 and sends no
            // children.
            g_variant_builder_add(&below, "v", layout(&child, child.items, levels - 1, names, room));
        }
    }
    return g_variant_new("(i@a{sv}av)", item ? item->number : 0, item_properties(item, names), &below);
}

}  // namespace

MenuExport::MenuExport(std::string path, std::function<void(const MenuItem&)> pick)
    : m_path(std::move(path)), m_pick(std::move(pick))
{}

// Without this the menu would go on notifying an object that is gone. It does not take the object
// off the bus: GDBus holds `this` while registered, so unexport() must come first on a live
// connection.
MenuExport::~MenuExport()
{
    if (m_menu)
        m_menu->remove_observer(this);
}

// Null is allowed and leaves hosts an empty root. The old menu is let go before the new one is
// observed, so setting the same menu again does not observe it twice.
void MenuExport::set_menu(MenuResource* menu)
{
    if (m_menu)
        m_menu->remove_observer(this);
    m_menu = menu;
    if (m_menu)
        m_menu->add_observer(this);
    menu_changed();
}

// The connection is stored only once registration succeeds, so a set m_connection means that
// signals can be sent. Call unexport() before exporting again, or the earlier registration's
// number is lost and cannot be undone.
bool MenuExport::export_on(GDBusConnection* connection)
{
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    // The object's calls come on this thread, in idle callbacks that GDBus
    // drops once the object is unregistered, so `this` may be handed over
    // as it is.
    m_registration = g_dbus_connection_register_object(connection, m_path.c_str(), interface_info(), &vtable, this,
                                                       nullptr, nullptr);
    if (!m_registration)
        return false;
    m_connection = connection;
    return true;
}

// Does nothing on the bus when not exported, so it may be called twice.
void MenuExport::unexport()
{
    if (m_connection && m_registration)
        g_dbus_connection_unregister_object(m_connection, m_registration);
    forget_connection();
}

// Makes no call on the connection, which suits one that has already closed. The number goes too,
// as it means nothing on another connection.
void MenuExport::forget_connection()
{
    m_connection = nullptr;
    m_registration = 0;
}

void MenuExport::menu_changed()
{
    // Counted even while not exported, so a later GetLayout carries a revision that reflects every
    // change. Parent 0 in the signal stands for the whole menu, so hosts are not told which part
    // changed.
    ++m_revision;
    if (m_connection)
        g_dbus_connection_emit_signal(m_connection, nullptr, m_path.c_str(), menu_interface, "LayoutUpdated",
                                      g_variant_new("(ui)", m_revision, 0), nullptr);
}

// Called as the menu goes, so it is forgotten without remove_observer(). This must precede
// menu_changed(), or a host could be answered from it.
void MenuExport::menu_gone()
{
    m_menu = nullptr;
    menu_changed();
}

// The item belongs to the menu, so the pointer is good only until the menu changes. Callers that
// accept the root test for 0 themselves, as null here means no such item.
const MenuItem* MenuExport::find(std::int32_t number) const
{
    return m_menu ? m_menu->find_number(number) : nullptr;
}

GVariant* MenuExport::on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                  gpointer)
{
    const std::string_view property(name);
    if (property == "Version")
        return g_variant_new_uint32(3);
    if (property == "TextDirection")
        return g_variant_new_string("ltr");
    if (property == "Status")
        return g_variant_new_string("normal");
    // Only IconThemePath is left of the declared properties: an empty list of paths.
    return g_variant_new_strv(nullptr, 0);
}

// Every branch must answer the invocation exactly once, since answering uses it up.
void MenuExport::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto& menu = *static_cast<MenuExport*>(self);
    // Stands in when there is no menu, so the root is still answered, with no children, and not
    // refused.
    static const std::vector<MenuItem> no_items;
    const auto& items = menu.m_menu ? menu.m_menu->items() : no_items;
    const std::string_view name(method);
    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = -1;
        g_autoptr(GVariant) names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        const MenuItem* root = parent == 0 ? nullptr : menu.find(parent);
        if (parent != 0 && !root) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no menu item %d", parent);
            return;
        }
        ReplyRoom room;
        // The result can be ignored: a fresh room fits any one item.
        room.take(root);
        // A negative depth asks for all levels. So -1 gives 16, 40 gives 16, 3 gives 3, and 0
        // gives the item alone.
        const int levels = depth < 0 ? max_layout_levels : std::min(depth, max_layout_levels);
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(u@(ia{sv}av))", menu.m_revision,
                          layout(root, root ? root->items : items, levels, names, room)));
    } else if (name == "GetGroupProperties") {
        g_autoptr(GVariant) ids = nullptr;
        g_autoptr(GVariant) names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        ReplyRoom room;
        gsize count = 0;
        const auto* numbers = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        for (gsize i = 0; i < count; ++i) {
            const MenuItem* item = numbers[i] == 0 ? nullptr : menu.find(numbers[i]);
            // An unknown number is left out and the rest are still answered, unlike in GetLayout,
            // which fails.
            if (numbers[i] != 0 && !item)
                continue;
            // A number listed twice is answered and charged twice, so a long list of repeats is
            // bounded too.
            if (!room.take(item))
                break;
            g_variant_builder_add(&out, "(i@a{sv})", numbers[i], item_properties(item, names));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
        gint32 number = 0;
        const char* property = "";
        g_variant_get(parameters, "(i&s)", &number, &property);
        g_autoptr(GVariant) all = item_properties(number == 0 ? nullptr : menu.find(number), nullptr);
        g_autoptr(GVariant) value = g_variant_lookup_value(all, property, nullptr);
        // An unknown number also gives a null item, whose properties are the root's; without the
        // second test it would be answered as though it were the root.
        if (!value || (number != 0 && !menu.find(number))) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                                  property);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else if (name == "Event" || name == "EventGroup") {
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Looks up each event's item afresh, since picking an earlier one may have changed the
        // menu. Events other than "clicked" are accepted and do nothing.
        const auto handle = [&](gint32 number, const char* event) {
            const MenuItem* item = menu.find(number);
            if (!item) {
                g_variant_builder_add(&errors, "i", number);
                return;
            }
            if (std::string_view(event) == "clicked")
                menu.m_pick(*item);
        };
        if (name == "Event") {
            gint32 number = 0;
            const char* event = "";
            g_variant_get(parameters, "(i&svu)", &number, &event, nullptr, nullptr);
            handle(number, event);
            // Event has no output for errors, so an unknown number goes unreported and the unused
            // builder is freed here.
            g_variant_builder_clear(&errors);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            GVariantIter* events = nullptr;
            g_variant_get(parameters, "(a(isvu))", &events);
            gint32 number = 0;
            const char* event = "";
            GVariant* data = nullptr;
            while (g_variant_iter_next(events, "(i&svu)", &number, &event, &data, nullptr)) {
                handle(number, event);
                // The iterator hands out a new reference to the data each time, while the event's
                // name is only borrowed.
                g_variant_unref(data);
            }
            g_variant_iter_free(events);
            // With events for items 3 and 99, of which only 3 exists, the reply is [99].
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        }
    } else if (name == "AboutToShow") {
        // No update is ever needed before showing, as LayoutUpdated has already announced each
        // change.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else {  // AboutToShowGroup
        // Both lists are empty whatever was asked: no updates needed, and unknown numbers are not
        // reported.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@ai@ai)",
                                                            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
}

}  // namespace orvek::shell::modules::tray
