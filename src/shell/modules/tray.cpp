// The tray module: tray icons as StatusNotifierItems, spoken over D-Bus
// directly. Each icon has a session-bus connection of its own, so that each
// can sit at the path hosts look for (/StatusNotifierItem) under a name of
// its own. An icon is made whether or not a tray host is running: it watches
// for the desktop's StatusNotifierWatcher and registers whenever one
// appears. Its menu is exported with the dbusmenu interface that hosts read.
// Clicks and menu picks send "orvek://tray" to the pages.
#include <gio/gio.h>
#include <unistd.h>

#include <vector>

#include "shell/internal.h"
#include "shell/modules/image.h"
#include "shell/modules/menu.h"
#include "shell/modules/module.h"

namespace orvek::shell::modules {

namespace {

constexpr char tray_event[] = "orvek://tray";
constexpr char item_path[] = "/StatusNotifierItem";
constexpr char menu_path[] = "/MenuBar";
constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char tray_kind[] = "a tray icon";

constexpr char interfaces_xml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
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

GDBusNodeInfo* interfaces()
{
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(interfaces_xml, nullptr);
    return info;
}

struct TrayOptions {
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
};

class TrayResource final : public Resource, public MenuObserver {
public:
    TrayResource(Application& app, std::uint64_t number, TrayOptions options)
        : m_app(app), m_id(std::move(options.id)), m_title(options.title.value_or("")),
          m_tooltip(options.tooltip.value_or(""))
    {
        m_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(number);
        connect();
    }

    ~TrayResource() override
    {
        set_menu(nullptr);
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        if (m_owner)
            g_bus_unown_name(m_owner);
        if (m_connection) {
            for (const auto registration : {m_item_registration, m_menu_registration}) {
                if (registration)
                    g_dbus_connection_unregister_object(m_connection.get(), registration);
            }
            // Closing drops the name, which tells the watcher the icon is gone.
            g_dbus_connection_close(m_connection.get(), nullptr, nullptr, nullptr);
        }
    }

    void set_rid(std::uint64_t rid) { m_rid = rid; }

    void set_icon(GdkPixbuf* pixbuf)
    {
        m_icon.reset(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
        signal_item("NewIcon", nullptr);
    }

    void set_menu(MenuResource* menu)
    {
        if (m_menu)
            m_menu->remove_observer(this);
        m_menu = menu;
        if (m_menu)
            m_menu->add_observer(this);
        menu_changed();
    }

    void set_title(std::string title)
    {
        m_title = std::move(title);
        signal_item("NewTitle", nullptr);
    }

    void set_tooltip(std::string tooltip)
    {
        m_tooltip = std::move(tooltip);
        signal_item("NewToolTip", nullptr);
    }

    void set_visible(bool visible)
    {
        // A passive item is one the host need not show, which is as far as
        // the protocol goes in hiding one.
        m_visible = visible;
        signal_item("NewStatus", g_variant_new("(s)", status()));
    }

    void menu_changed() override
    {
        ++m_revision;
        if (m_connection && m_menu_registration)
            g_dbus_connection_emit_signal(m_connection.get(), nullptr, menu_path, "com.canonical.dbusmenu",
                                          "LayoutUpdated", g_variant_new("(ui)", m_revision, 0), nullptr);
    }

    void menu_gone() override
    {
        m_menu = nullptr;
        menu_changed();
    }

private:
    const char* status() const { return m_visible ? "Active" : "Passive"; }

    void connect()
    {
        g_autoptr(GError) error = nullptr;
        g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address)
            return;  // no session bus: the icon exists, and nobody sees it
        m_connection = GObjectPtr<GDBusConnection>::adopt(
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error));
        if (!m_connection)
            return;
        g_dbus_connection_set_exit_on_close(m_connection.get(), FALSE);
        static const GDBusInterfaceVTable item_vtable = {on_item_method, on_item_property, nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable = {on_menu_method, on_menu_property, nullptr, {}};
        m_item_registration = g_dbus_connection_register_object(
            m_connection.get(), item_path,
            g_dbus_node_info_lookup_interface(interfaces(), "org.kde.StatusNotifierItem"), &item_vtable, this, nullptr,
            nullptr);
        m_menu_registration = g_dbus_connection_register_object(
            m_connection.get(), menu_path, g_dbus_node_info_lookup_interface(interfaces(), "com.canonical.dbusmenu"),
            &menu_vtable, this, nullptr, nullptr);
        m_owner = g_bus_own_name_on_connection(m_connection.get(), m_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               on_name_acquired, nullptr, this, nullptr);
        m_watch = g_bus_watch_name_on_connection(m_connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 on_watcher_appeared, on_watcher_vanished, this, nullptr);
    }

    void register_with_watcher()
    {
        if (!m_named || !m_watcher_present)
            return;
        g_dbus_connection_call(m_connection.get(), watcher_name, "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                               g_variant_new("(s)", m_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
    }

    static void on_name_acquired(GDBusConnection*, const char*, gpointer self)
    {
        auto& tray = *static_cast<TrayResource*>(self);
        tray.m_named = true;
        tray.register_with_watcher();
    }

    static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self)
    {
        auto& tray = *static_cast<TrayResource*>(self);
        tray.m_watcher_present = true;
        tray.register_with_watcher();
    }

    static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self)
    {
        static_cast<TrayResource*>(self)->m_watcher_present = false;
    }

    void signal_item(const char* name, GVariant* parameters)
    {
        if (m_connection && m_item_registration)
            g_dbus_connection_emit_signal(m_connection.get(), nullptr, item_path, "org.kde.StatusNotifierItem", name,
                                          parameters, nullptr);
        else if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
    }

    void send(std::string_view action, const std::function<void(JsonWriter&)>& more)
    {
        m_app.emit(tray_event, write_json([&](JsonWriter& w) {
                       w.start_object();
                       w.key("id");
                       if (m_id)
                           w.string(*m_id);
                       else
                           w.null();
                       w.key("rid");
                       w.count(m_rid);
                       w.key("action");
                       w.string(action);
                       more(w);
                       w.end_object();
                   }));
    }

    GVariant* pixmaps() const
    {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        if (m_icon) {
            // ARGB, 32 bits a pixel, in network byte order.
            const auto rgba = image_rgba(m_icon.get());
            std::vector<std::uint8_t> argb(rgba.size());
            for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
                argb[i] = rgba[i + 3];
                argb[i + 1] = rgba[i];
                argb[i + 2] = rgba[i + 1];
                argb[i + 3] = rgba[i + 2];
            }
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&list, "(ii@ay)", gdk_pixbuf_get_width(m_icon.get()),
                                  gdk_pixbuf_get_height(m_icon.get()), bytes);
        }
        return g_variant_builder_end(&list);
    }

    static GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                      GError**, gpointer self)
    {
        auto& tray = *static_cast<TrayResource*>(self);
        const std::string_view property(name);
        if (property == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (property == "Id")
            return g_variant_new_string(tray.m_id ? tray.m_id->c_str()
                                                  : std::string(tray.m_app.config().identifier).c_str());
        if (property == "Title")
            return g_variant_new_string(tray.m_title.c_str());
        if (property == "Status")
            return g_variant_new_string(tray.status());
        if (property == "WindowId")
            return g_variant_new_int32(0);
        if (property == "IconPixmap")
            return tray.pixmaps();
        if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        if (property == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 tray.m_tooltip.c_str(), "");
        if (property == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (property == "Menu")
            return g_variant_new_object_path(menu_path);
        return g_variant_new_string("");  // the icon, overlay and attention names, the theme path
    }

    static void on_item_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto& tray = *static_cast<TrayResource*>(self);
        const std::string_view name(method);
        if (name == "Scroll") {
            gint32 delta = 0;
            const char* orientation = "";
            g_variant_get(parameters, "(i&s)", &delta, &orientation);
            const std::string direction(orientation);
            tray.send("scroll", [&](JsonWriter& w) {
                w.key("delta");
                w.integer(delta);
                w.key("orientation");
                w.string(direction);
            });
        } else {
            gint32 x = 0;
            gint32 y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            const char* action = name == "Activate" ? "activate"
                : name == "SecondaryActivate"       ? "secondary_activate"
                                                    : "context_menu";
            tray.send(action, [&](JsonWriter& w) {
                w.key("x");
                w.integer(x);
                w.key("y");
                w.integer(y);
            });
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // dbusmenu: the menu's items by their numbers; 0 is the root.

    static GVariant* item_properties(const MenuItem* item, GVariant* names)
    {
        GVariantDict all;
        g_variant_dict_init(&all, nullptr);
        if (!item) {
            g_variant_dict_insert(&all, "children-display", "s", "submenu");
        } else if (item->kind == MenuItem::Kind::Separator) {
            g_variant_dict_insert(&all, "type", "s", "separator");
        } else {
            // Labels read "_" as the mnemonic, as the window's menus do.
            g_variant_dict_insert(&all, "label", "s", item->text.c_str());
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
        GVariantDict chosen;
        g_variant_dict_init(&chosen, nullptr);
        GVariantIter iter;
        const char* name = nullptr;
        g_variant_iter_init(&iter, names);
        while (g_variant_iter_next(&iter, "&s", &name)) {
            if (GVariant* value = g_variant_lookup_value(every, name, nullptr)) {
                g_variant_dict_insert_value(&chosen, name, value);
                g_variant_unref(value);
            }
        }
        g_variant_unref(g_variant_ref_sink(every));
        return g_variant_dict_end(&chosen);
    }

    static GVariant* layout(const MenuItem* item, const std::vector<MenuItem>& children, int depth, GVariant* names)
    {
        GVariantBuilder below;
        g_variant_builder_init(&below, G_VARIANT_TYPE("av"));
        if (depth != 0) {
            for (const auto& child : children)
                g_variant_builder_add(&below, "v", layout(&child, child.items, depth - 1, names));
        }
        return g_variant_new("(i@a{sv}av)", item ? item->number : 0, item_properties(item, names), &below);
    }

    static void on_menu_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto& tray = *static_cast<TrayResource*>(self);
        static const std::vector<MenuItem> no_items;
        const auto& items = tray.m_menu ? tray.m_menu->items() : no_items;
        const auto find = [&](gint32 number) { return tray.m_menu ? tray.m_menu->find_number(number) : nullptr; };
        const std::string_view name(method);
        if (name == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = -1;
            g_autoptr(GVariant) names = nullptr;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
            const MenuItem* root = parent == 0 ? nullptr : find(parent);
            if (parent != 0 && !root) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "no menu item %d", parent);
                return;
            }
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(u@(ia{sv}av))", tray.m_revision,
                              layout(root, root ? root->items : items, depth < 0 ? -1 : depth, names)));
        } else if (name == "GetGroupProperties") {
            g_autoptr(GVariant) ids = nullptr;
            g_autoptr(GVariant) names = nullptr;
            g_variant_get(parameters, "(@ai@as)", &ids, &names);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gsize count = 0;
            const auto* numbers = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
            for (gsize i = 0; i < count; ++i) {
                const MenuItem* item = numbers[i] == 0 ? nullptr : find(numbers[i]);
                if (numbers[i] == 0 || item)
                    g_variant_builder_add(&out, "(i@a{sv})", numbers[i], item_properties(item, names));
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        } else if (name == "GetProperty") {
            gint32 number = 0;
            const char* property = "";
            g_variant_get(parameters, "(i&s)", &number, &property);
            g_autoptr(GVariant) all = item_properties(number == 0 ? nullptr : find(number), nullptr);
            g_autoptr(GVariant) value = g_variant_lookup_value(all, property, nullptr);
            if (!value || (number != 0 && !find(number))) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                      "no property %s", property);
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        } else if (name == "Event" || name == "EventGroup") {
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            const auto handle = [&](gint32 number, const char* event) {
                const MenuItem* item = find(number);
                if (!item) {
                    g_variant_builder_add(&errors, "i", number);
                    return;
                }
                if (std::string_view(event) == "clicked")
                    tray.pick(*item);
            };
            if (name == "Event") {
                gint32 number = 0;
                const char* event = "";
                g_variant_get(parameters, "(i&svu)", &number, &event, nullptr, nullptr);
                handle(number, event);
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
                    g_variant_unref(data);
                }
                g_variant_iter_free(events);
                g_dbus_method_invocation_return_value(invocation,
                                                      g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            }
        } else if (name == "AboutToShow") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else {  // AboutToShowGroup
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@ai@ai)",
                                                                g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        }
    }

    void pick(const MenuItem& item)
    {
        const std::string id = item.id;
        const std::string payload = write_json([&](JsonWriter& w) {
            w.start_object();
            w.key("id");
            if (m_id)
                w.string(*m_id);
            else
                w.null();
            w.key("rid");
            w.count(m_rid);
            w.key("action");
            w.string("menu");
            w.key("item");
            w.string(id);
            w.end_object();
        });
        m_menu->activate(id, tray_event, payload);
    }

    static GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                      GError**, gpointer)
    {
        const std::string_view property(name);
        if (property == "Version")
            return g_variant_new_uint32(3);
        if (property == "TextDirection")
            return g_variant_new_string("ltr");
        if (property == "Status")
            return g_variant_new_string("normal");
        return g_variant_new_strv(nullptr, 0);
    }

    Application& m_app;
    std::optional<std::string> m_id;
    std::string m_title;
    std::string m_tooltip;
    bool m_visible = true;
    std::uint64_t m_rid = 0;
    GObjectPtr<GdkPixbuf> m_icon;
    MenuResource* m_menu = nullptr;
    std::string m_name;
    GObjectPtr<GDBusConnection> m_connection;
    guint m_item_registration = 0;
    guint m_menu_registration = 0;
    guint m_owner = 0;
    guint m_watch = 0;
    bool m_named = false;
    bool m_watcher_present = false;
    std::uint32_t m_revision = 1;
};

Result<std::reference_wrapper<TrayResource>> find_tray(Window& window, std::string_view token, std::uint64_t rid)
{
    return resources_of(window.app()).find<TrayResource>(window, token, rid, tray_kind);
}

// The icon or menu a tray call names, if it names one; null is none.
Result<GdkPixbuf*> icon_of(Window& window, std::string_view token, std::optional<std::uint64_t> rid)
{
    if (!rid)
        return static_cast<GdkPixbuf*>(nullptr);
    auto image = resources_of(window.app()).find<ImageResource>(window, token, *rid, image_kind);
    if (!image)
        return std::move(image).take_error();
    return image->get().pixbuf();
}

Result<MenuResource*> menu_of(Window& window, std::string_view token, std::optional<std::uint64_t> rid)
{
    if (!rid)
        return static_cast<MenuResource*>(nullptr);
    auto menu = resources_of(window.app()).find<MenuResource>(window, token, *rid, menu_kind);
    if (!menu)
        return std::move(menu).take_error();
    return &menu->get();
}

Result<std::uint64_t> make_new(Window& window, std::string_view token, std::optional<std::string> id,
                               std::optional<std::uint64_t> icon_rid, std::optional<std::uint64_t> menu_rid,
                               std::optional<std::string> title, std::optional<std::string> tooltip)
{
    // Everything is checked before the icon is made, so a bad call makes none.
    auto icon = icon_of(window, token, icon_rid);
    if (!icon)
        return std::move(icon).take_error();
    auto menu = menu_of(window, token, menu_rid);
    if (!menu)
        return std::move(menu).take_error();
    static std::uint64_t made = 0;
    auto tray = std::make_unique<TrayResource>(window.app(), ++made,
                                               TrayOptions{std::move(id), std::move(title), std::move(tooltip)});
    auto* raw = tray.get();
    raw->set_icon(*icon);
    raw->set_menu(*menu);
    auto rid = resources_of(window.app()).add(window, token, std::move(tray));
    if (rid)
        raw->set_rid(*rid);
    return rid;
}

template <typename Change>
Result<void> on_tray(Window& window, std::string_view token, std::uint64_t rid, const Change& change)
{
    auto tray = find_tray(window, token, rid);
    if (!tray)
        return std::move(tray).take_error();
    return change(tray->get());
}

Result<void> set_icon(Window& window, std::string_view token, std::uint64_t rid, std::optional<std::uint64_t> icon)
{
    return on_tray(window, token, rid, [&](TrayResource& tray) -> Result<void> {
        auto pixbuf = icon_of(window, token, icon);
        if (!pixbuf)
            return std::move(pixbuf).take_error();
        tray.set_icon(*pixbuf);
        return {};
    });
}

Result<void> set_menu(Window& window, std::string_view token, std::uint64_t rid, std::optional<std::uint64_t> menu)
{
    return on_tray(window, token, rid, [&](TrayResource& tray) -> Result<void> {
        auto found = menu_of(window, token, menu);
        if (!found)
            return std::move(found).take_error();
        tray.set_menu(*found);
        return {};
    });
}

Result<void> set_title(Window& window, std::string_view token, std::uint64_t rid, std::string title)
{
    return on_tray(window, token, rid, [&](TrayResource& tray) -> Result<void> {
        tray.set_title(std::move(title));
        return {};
    });
}

Result<void> set_tooltip(Window& window, std::string_view token, std::uint64_t rid, std::string tooltip)
{
    return on_tray(window, token, rid, [&](TrayResource& tray) -> Result<void> {
        tray.set_tooltip(std::move(tooltip));
        return {};
    });
}

Result<void> set_visible(Window& window, std::string_view token, std::uint64_t rid, bool visible)
{
    return on_tray(window, token, rid, [&](TrayResource& tray) -> Result<void> {
        tray.set_visible(visible);
        return {};
    });
}

}  // namespace

std::span<const Operation> tray_operations()
{
    static const std::vector<Operation> operations = {
        operation("new", make_new, ThisWindow{}, ThisDocument{}, OptionalString{"id"}, OptionalCount{"icon"},
                  OptionalCount{"menu"}, OptionalString{"title"}, OptionalString{"tooltip"}),
        operation("set_icon", set_icon, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, OptionalCount{"icon"}),
        operation("set_menu", set_menu, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, OptionalCount{"menu"}),
        operation("set_title", set_title, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, RequiredString{"title"}),
        operation("set_tooltip", set_tooltip, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"},
                  RequiredString{"tooltip"}),
        operation("set_visible", set_visible, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"},
                  RequiredBool{"visible"}),
    };
    return operations;
}

}  // namespace orvek::shell::modules
