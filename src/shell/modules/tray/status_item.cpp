/*
 * Keeps one tray icon's state and speaks for it on the session bus. Setters store a value and then
 * signal its change; hosts read the value back through property or properties, and their clicks
 * and scrolls arrive in call, which sends them to the pages as JSON events. The tray connection
 * drives the rest: after start it exports the icon, asks for its name and reports what came of it,
 * and signals go out only while the icon is exported and holds that name. A failure is kept and
 * answered by check until a registration clears it.
 */
#include "shell/modules/tray/status_item.h"

#include <unistd.h>

#include "shell/application.h"
#include "shell/modules/tray/connection.h"

namespace orvek::shell::modules::tray {

namespace {

constexpr char tray_event[] = "orvek://tray";
constexpr char menu_path_prefix[] = "/StatusNotifierItem/";
// Process 4321 and icon 7 make the name org.kde.StatusNotifierItem-4321-7, and the icon's menu
// sits at /StatusNotifierItem/7/Menu.
constexpr char name_prefix[] = "org.kde.StatusNotifierItem-";
constexpr char item_interface[] = "org.kde.StatusNotifierItem";

// properties walks this list and property must answer each entry in the type declared here, while
// call unpacks arguments by these signatures. A change here needs its match in those methods.
constexpr char interface_xml[] = R"xml(<node>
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
</node>)xml";

}  // namespace

// Parsed on the first call and never freed, so the pointer returned, which is part of the parsed
// node, stays good for the program's life.
GDBusInterfaceInfo* status_item_interface()
{
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    return g_dbus_node_info_lookup_interface(info, item_interface);
}

// Nothing reaches the bus before start. The menu's callback holds `this`, so the icon must stay at
// one address while it lives.
StatusItem::StatusItem(Application& app, std::shared_ptr<TrayConnection> connection, const Window& window,
                       std::string_view token, std::uint64_t number, TrayOptions options)
    : m_app(app), m_tray(std::move(connection)), m_window(&window), m_token(token), m_number(number),
      // As names of items are made, from the process and a number of its own.
      m_name(name_prefix + std::to_string(getpid()) + "-" + std::to_string(number)), m_id(std::move(options.id)),
      m_title(options.title.value_or("")), m_tooltip(options.tooltip.value_or("")),
      m_menu(menu_path_prefix + std::to_string(number) + "/Menu", [this](const MenuItem& item) { pick(item); })
{}

StatusItem::~StatusItem()
{
    set_menu(nullptr);
    // An icon that could not become a resource was never added to the connection, so there is
    // nothing to take back.
    if (!m_started)
        return;
    if (exported()) {
        // The name's leaving the bus is what tells every watcher and host
        // that the item has gone. A hidden icon has let go of it already.
        m_menu.unexport();
        m_tray->release_name(*this);
        m_connection = nullptr;
    }
    m_tray->remove(*this);
}

void StatusItem::start()
{
    m_started = true;
    m_tray->add(*this);
}

Result<void> StatusItem::check() const
{
    if (m_failure)
        return make_error("tray icon " + std::to_string(m_rid) + " " + *m_failure);
    return {};
}

// The reservation moves to the icon here, so the image handed to a worker no longer carries it.
void StatusItem::set_image(IconImage image)
{
    // The new pixmap's bytes take the place of the old one's.
    hold(std::move(image.bytes));
    // Counted for images exported at once too: if image 3 is still being scaled when a small image
    // 4 is set, the late pixels of 3 do not match 4 and are dropped.
    ++m_image_number;
    if (!image.scaled()) {
        set_pixels(m_image_number, export_pixels(image));
        return;
    }
    // The icon may go, or be given another image, before the pixmap is made.
    export_pixels_in_worker(std::move(image),
                            [tray = std::weak_ptr<TrayConnection>(m_tray), number = m_number,
                             image_number = m_image_number](IconPixels pixels) {
                                // The icon is looked up by number, not kept as a pointer, as it
                                // may be gone by now; a number is never used twice, so no other
                                // icon can get these pixels.
                                const auto connection = tray.lock();
                                if (auto* icon = connection ? connection->find(number) : nullptr)
                                    icon->set_pixels(image_number, std::move(pixels));
                            });
}

void StatusItem::set_pixels(std::uint64_t image_number, IconPixels pixels)
{
    if (image_number != m_image_number)
        return;  // an image given since has taken its place
    m_pixels = std::move(pixels);
    signal("NewIcon");
}

void StatusItem::set_title(std::string title)
{
    m_title = std::move(title);
    // The signal carries no value: hosts read the title back through property.
    signal("NewTitle");
}

void StatusItem::set_tooltip(std::string tooltip)
{
    m_tooltip = std::move(tooltip);
    signal("NewToolTip");
}

void StatusItem::set_visible(bool visible)
{
    // Not by NewStatus: hosts hear every icon's signals from the one sender
    // and path, and may take one icon's status for all of them. A name that
    // leaves the bus is that one icon's alone.
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (!exported())
        return;  // an icon shown by then asks for its name once exported
    if (visible)
        m_tray->request_name(*this);
    else
        m_tray->release_name(*this);
}

// The turn returned lets the answer be matched with its request. Shown, hidden and shown again, an
// icon is at turn 3, so a late answer to turn 1 says nothing of the name now.
std::uint64_t StatusItem::name_requested()
{
    m_asked = true;
    m_named = false;
    return ++m_turn;
}

void StatusItem::name_released()
{
    m_asked = false;
    m_named = false;
    ++m_turn;
}

// The menu goes first: if it fails, m_connection stays null and the icon still counts as not
// exported. The connection is borrowed, with no reference taken.
bool StatusItem::export_on(GDBusConnection* connection)
{
    if (!m_menu.export_on(connection))
        return false;
    m_connection = connection;
    return true;
}

// Nothing is unexported or released, as the bus objects went with the connection. m_lost keeps
// may_export false from now on, and the destructor skips its bus steps but still removes the icon
// from the tray connection.
void StatusItem::lose_connection()
{
    m_connection = nullptr;
    m_asked = false;
    m_named = false;
    m_menu.forget_connection();
    m_lost = true;
    m_failure = "lost its connection to the session bus";
}

// Sent without arguments, so `name` must be a signal declared with none, which NewStatus is not.
void StatusItem::signal(const char* name)
{
    // An icon without its name is on no host, which reads it all when the
    // icon registers.
    if (exported() && has_name())
        g_dbus_connection_emit_signal(m_connection, nullptr, item_path, item_interface, name, nullptr, nullptr);
}

// `more` adds its keys while the object is still open, so a scroll reads
// {"id":"mail","rid":12,"action":"scroll","delta":120,"orientation":"vertical"}. An icon made
// without an id sends null here, though its Id property falls back to the program's identifier.
std::string StatusItem::payload(std::string_view action, const std::function<void(JsonWriter&)>& more) const
{
    return write_json([&](JsonWriter& w) {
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
    });
}

void StatusItem::send(std::string_view action, const std::function<void(JsonWriter&)>& more)
{
    m_app.emit(tray_event, payload(action, more));
}

void StatusItem::pick(const MenuItem& item)
{
    // Copied, so that the id holds even if activating it changes the menu's items.
    const std::string id = item.id;
    const std::string payload = this->payload("menu", [&](JsonWriter& w) {
        w.key("item");
        w.string(id);
    });
    m_menu.menu()->activate(id, tray_event, payload);
}

GVariant* StatusItem::pixmaps() const
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (m_pixels.argb) {
        // The variant holds its own reference to the bytes, so a reply being sent survives a new
        // pixmap. With no icon the array is empty.
        GVariant* bytes = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, m_pixels.argb.get(), TRUE);
        g_variant_builder_add(&list, "(ii@ay)", m_pixels.width, m_pixels.height, bytes);
    }
    return g_variant_builder_end(&list);
}

GVariant* StatusItem::properties() const
{
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
    for (auto** info = status_item_interface()->properties; *info; ++info)
        g_variant_builder_add(&all, "{sv}", (*info)->name, property((*info)->name));
    return g_variant_builder_end(&all);
}

// Each value is returned floating, for the caller to take over.
GVariant* StatusItem::property(std::string_view property) const
{
    const auto& tray = *this;
    if (property == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (property == "Id")
        return g_variant_new_string(tray.m_id ? bus_text(*tray.m_id).c_str()
                                              : bus_text(tray.m_app.config().identifier).c_str());
    if (property == "Title")
        return g_variant_new_string(bus_text(tray.m_title).c_str());
    if (property == "Status")
        return g_variant_new_string("Active");  // a hidden icon is off the bus, not passive
    if (property == "WindowId")
        return g_variant_new_int32(0);
    if (property == "IconPixmap")
        return tray.pixmaps();
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    // The fields are icon name, icon pixmaps, title and text; the tooltip goes in as the title.
    if (property == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             bus_text(tray.m_tooltip).c_str(), "");
    if (property == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    // Given even when no menu is set, as set_menu changes what is shown at the path, not the path.
    if (property == "Menu")
        return g_variant_new_object_path(tray.m_menu.path().c_str());
    // A new property that is not a string needs a branch above, or it gets the wrong type here.
    return g_variant_new_string("");  // the icon, overlay and attention names, the theme path
}

void StatusItem::call(std::string_view name, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    auto& tray = *this;
    if (name == "Scroll") {
        gint32 delta = 0;
        const char* orientation = "";
        g_variant_get(parameters, "(i&s)", &delta, &orientation);
        // The orientation points into `parameters`, so it is copied.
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
        // A name that is neither of these two counts as ContextMenu, so a new method needs its own
        // case.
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
    // Both branches end here, as each call must be answered once; the host does not wait for what
    // a page does with the event.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace orvek::shell::modules::tray
