// The tray module: tray icons as StatusNotifierItems, spoken over D-Bus
// directly. Every icon of the program shares one session-bus connection:
// each is an object of its own (/StatusNotifierItem/N, with its menu at
// /StatusNotifierItem/N/Menu) and registers with the watcher by that path,
// which watchers pair with the connection's unique name. So an icon costs no
// descriptor, and a page making many costs the program one connection in all.
// The connection is made off the main loop, so a stalled bus holds up
// nothing: an icon exists at once, whether or not there is a bus or a tray
// host, and is exported and registered once both are there. Its menu is
// exported with the dbusmenu interface that hosts read. Clicks and menu picks
// send "orvek://tray" to the pages.
#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "shell/application.h"
#include "shell/modules/image.h"
#include "shell/modules/menu.h"
#include "shell/modules/module.h"

namespace orvek::shell::modules {

namespace {

constexpr char tray_event[] = "orvek://tray";
constexpr char item_path_prefix[] = "/StatusNotifierItem/";
constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";
constexpr char item_interface[] = "org.kde.StatusNotifierItem";
constexpr char menu_interface[] = "com.canonical.dbusmenu";
constexpr char tray_kind[] = "a tray icon";

// How many tray icons one document may hold at a time.
constexpr std::size_t max_tray_icons_per_document = 256;
// The largest pixmap exported, on either side; larger images are scaled
// down to it, keeping their shape.
constexpr int max_icon_side = 256;
// The longest title, tooltip and id a page may give an icon, in bytes, and
// the longest menu label exported (a longer one is cut at a character).
constexpr std::size_t max_text_bytes = 4096;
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

// Text as the bus carries it: valid UTF-8 (a bus drops a connection that
// sends anything else), at most `limit` bytes, cut before a character.
std::string bus_text(std::string_view text, std::size_t limit = max_text_bytes)
{
    std::string valid(text);
    if (!g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr)) {
        g_autofree char* mended = g_utf8_make_valid(valid.data(), static_cast<gssize>(valid.size()));
        valid = mended;
    }
    if (valid.size() <= limit)
        return valid;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80)
        --end;
    valid.resize(end);
    return valid;
}

struct BytesFree {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesFree>;

// An icon's pixmap as hosts read it: ARGB, 32 bits a pixel, in network byte
// order, rows from the top.
struct IconPixels {
    int width = 0;
    int height = 0;
    BytesPtr argb;
};

// The size an image is exported at: as it is when it fits, else scaled to
// max_icon_side on its longer side, keeping its shape.
std::pair<int, int> exported_size(int width, int height)
{
    if (width <= max_icon_side && height <= max_icon_side)
        return {width, height};
    const auto scaled = [](int side, int longer) {
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * max_icon_side / longer)));
    };
    if (width >= height)
        return {max_icon_side, scaled(height, width)};
    return {scaled(width, height), max_icon_side};
}

// An image as an icon exports it: the image, and the size it is exported at.
struct IconImage {
    GObjectPtr<GdkPixbuf> image;  // null for no icon
    int width = 0;
    int height = 0;
    ByteReservation bytes;  // the pixmap's bytes, from its document's budget

    bool scaled() const
    {
        return image && (width != gdk_pixbuf_get_width(image.get()) || height != gdk_pixbuf_get_height(image.get()));
    }
};

// The one place where the pixel bytes an icon holds are known: the pixmap it
// exports, width × height × 4 bytes (at most 256 KiB, whatever the image's
// size), which the icon holds until it is given another image or goes. They
// are charged to the document's byte budget here, before any pixel is made,
// so a call that would pass the budget is refused before anything changes.
Result<IconImage> icon_image(Window& window, std::string_view token, GdkPixbuf* image)
{
    if (!image)
        return IconImage{};
    const auto [width, height] = exported_size(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image));
    const auto bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    auto reserved = resources_of(window.app()).reserve(window, token, bytes);
    if (!reserved)
        return std::move(reserved).take_error();
    return IconImage{GObjectPtr<GdkPixbuf>::adopt(GDK_PIXBUF(g_object_ref(image))), width, height,
                     std::move(*reserved)};
}

// Makes the pixmap. Images are never changed once made, so this may run in
// a worker thread while the image is in use elsewhere.
IconPixels export_pixels(const IconImage& icon)
{
    if (!icon.image)
        return {};
    GObjectPtr<GdkPixbuf> scaled;
    if (icon.scaled()) {
        // Scaled through a view of the image's pixels of this thread's own,
        // as GdkPixbuf may change how an image holds its pixels when asked
        // for them as writable, which another thread could be reading.
        GdkPixbuf* image = icon.image.get();
        const auto view = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_new_from_data(gdk_pixbuf_read_pixels(image), GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(image),
                                     8, gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image),
                                     gdk_pixbuf_get_rowstride(image), nullptr, nullptr));
        scaled = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_scale_simple(view.get(), icon.width, icon.height, GDK_INTERP_BILINEAR));
    }
    GdkPixbuf* source = scaled ? scaled.get() : icon.image.get();
    const auto width = static_cast<std::size_t>(icon.width);
    const auto height = static_cast<std::size_t>(icon.height);
    const auto* pixels = gdk_pixbuf_read_pixels(source);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(source));
    const auto channels = static_cast<std::size_t>(gdk_pixbuf_get_n_channels(source));
    auto* argb = static_cast<std::uint8_t*>(g_malloc(width * height * 4));
    for (std::size_t y = 0; y < height; ++y) {
        const auto* row = pixels + y * stride;
        auto* out = argb + y * width * 4;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            const auto* pixel = row + x * channels;
            out[0] = channels == 4 ? pixel[3] : 0xFF;
            out[1] = pixel[0];
            out[2] = pixel[1];
            out[3] = pixel[2];
        }
    }
    return IconPixels{icon.width, icon.height, BytesPtr(g_bytes_new_take(argb, width * height * 4))};
}

struct TrayOptions {
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
};

class TrayResource;

// The tray's one connection to the session bus, shared by every icon of the
// program, and the icons on it. It is made when the first icon is, in a
// worker thread (finding the bus's address may start a bus; the handshake
// waits as long as the bus does), and closed when the last icon goes, which
// tells the watcher that all of them are gone. Icons hold it; callbacks that
// may come after it has gone hold it weakly.
class TrayBus final : public std::enable_shared_from_this<TrayBus> {
public:
    TrayBus() = default;
    TrayBus(const TrayBus&) = delete;
    TrayBus& operator=(const TrayBus&) = delete;
    ~TrayBus() { close(); }

    void add(TrayResource& icon);
    void remove(TrayResource& icon);
    std::size_t icons_of(const Window& window, std::string_view token) const;

    TrayResource* find(std::uint64_t number) const;
    void register_icon(TrayResource& icon);

private:
    static void connect_in_thread(GTask* task, gpointer, gpointer, GCancellable* cancellable);
    static void on_connected(GObject*, GAsyncResult* result, gpointer);
    static void on_closed(GDBusConnection*, gboolean, GError*, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer pending);

    void connect();
    void connected(GObjectPtr<GDBusConnection> connection);
    void lost();
    void close();

    std::map<std::uint64_t, TrayResource*> m_icons;  // by their numbers, in the order made
    GObjectPtr<GCancellable> m_connecting;  // while a connection is being made
    GObjectPtr<GDBusConnection> m_connection;
    gulong m_closed_handler = 0;
    guint m_watch = 0;
    bool m_watcher_present = false;
};

// Holds the program's tray bus in the application's state.
struct TrayBusHolder {
    std::shared_ptr<TrayBus> bus = std::make_shared<TrayBus>();
};

std::shared_ptr<TrayBus> tray_bus(Application& app)
{
    auto& state = app.state();
    if (!state.try_get<TrayBusHolder>())
        state.manage(std::make_unique<TrayBusHolder>());
    return state.try_get<TrayBusHolder>()->bus;
}

class TrayResource final : public Resource, public MenuObserver {
public:
    TrayResource(Application& app, std::shared_ptr<TrayBus> bus, const Window& window, std::string_view token,
                 std::uint64_t number, TrayOptions options)
        : m_app(app), m_bus(std::move(bus)), m_window(&window), m_token(token), m_number(number),
          m_path(item_path_prefix + std::to_string(number)), m_menu_path(m_path + "/Menu"), m_id(std::move(options.id)),
          m_title(options.title.value_or("")), m_tooltip(options.tooltip.value_or(""))
    {}

    ~TrayResource() override
    {
        set_menu(nullptr);
        if (!m_started)
            return;
        if (exported()) {
            // Hosts hide a passive item; the one that reads it again finds
            // it gone. The last icon's going closes the connection, which
            // tells every host.
            m_visible = false;
            signal_item("NewStatus", g_variant_new("(s)", status()));
            unexport();
        }
        m_bus->remove(*this);
    }

    std::uint64_t number() const { return m_number; }
    const std::string& path() const { return m_path; }
    bool is_of(const Window& window, std::string_view token) const { return m_window == &window && m_token == token; }

    void set_rid(std::uint64_t rid) { m_rid = rid; }

    // Puts the icon on the bus, now or once there is one. Called once the
    // icon is a resource, so a call that fails shows no host anything.
    void start()
    {
        m_started = true;
        m_bus->add(*this);
    }

    // Why a host cannot show the icon, if it cannot: every later call on the
    // icon answers that.
    Result<void> check() const
    {
        if (m_failure)
            return make_error("tray icon " + std::to_string(m_rid) + " " + *m_failure);
        return {};
    }

    // An image that is exported as it is becomes the icon's pixmap at once;
    // one that must be scaled is scaled in a worker thread (the largest takes
    // a good part of a second), and the icon keeps its old pixmap till then.
    void set_image(IconImage image)
    {
        // The new pixmap's bytes take the place of the old one's.
        hold(std::move(image.bytes));
        ++m_image_number;
        if (!image.scaled()) {
            set_pixels(m_image_number, export_pixels(image));
            return;
        }
        GTask* task = g_task_new(nullptr, nullptr, on_scaled, nullptr);
        g_task_set_task_data(task, new ScaleJob{m_bus, m_number, m_image_number, std::move(image)},
                             [](gpointer job) { delete static_cast<ScaleJob*>(job); });
        g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer job, GCancellable*) {
            g_task_return_pointer(running, new IconPixels(export_pixels(static_cast<ScaleJob*>(job)->image)),
                                  [](gpointer pixels) { delete static_cast<IconPixels*>(pixels); });
        });
        g_object_unref(task);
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
        if (exported())
            g_dbus_connection_emit_signal(m_connection, nullptr, m_menu_path.c_str(), menu_interface, "LayoutUpdated",
                                          g_variant_new("(ui)", m_revision, 0), nullptr);
    }

    void menu_gone() override
    {
        m_menu = nullptr;
        menu_changed();
    }

    // Called by the bus. An icon whose connection was lost stays off the
    // bus for good; a page sees why and may make a new one.
    bool may_export() const { return !exported() && !m_lost; }

    void export_on(GDBusConnection* connection)
    {
        static const GDBusInterfaceVTable item_vtable = {on_item_method, on_item_property, nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable = {on_menu_method, on_menu_property, nullptr, {}};
        // The objects' calls come on this thread, in idle callbacks that
        // GDBus drops once an object is unregistered, so `this` may be
        // handed over as it is.
        m_item_registration = g_dbus_connection_register_object(
            connection, m_path.c_str(), g_dbus_node_info_lookup_interface(interfaces(), item_interface), &item_vtable,
            this, nullptr, nullptr);
        m_menu_registration = g_dbus_connection_register_object(
            connection, m_menu_path.c_str(), g_dbus_node_info_lookup_interface(interfaces(), menu_interface),
            &menu_vtable, this, nullptr, nullptr);
        if (m_item_registration && m_menu_registration) {
            m_connection = connection;
            return;
        }
        for (const auto registration : {m_item_registration, m_menu_registration}) {
            if (registration)
                g_dbus_connection_unregister_object(connection, registration);
        }
        m_item_registration = m_menu_registration = 0;
    }

    bool exported() const { return m_connection != nullptr; }

    void registered() { m_failure.reset(); }

    void refused(std::string reason) { m_failure = "was refused by the tray host: " + std::move(reason); }

    void lose_connection()
    {
        m_connection = nullptr;
        m_item_registration = m_menu_registration = 0;
        m_lost = true;
        m_failure = "lost its connection to the session bus";
    }

private:
    // An image being scaled for the icon; the icon may go, or be given
    // another image, before it is done.
    struct ScaleJob {
        std::weak_ptr<TrayBus> bus;
        std::uint64_t icon;
        std::uint64_t image_number;
        IconImage image;
    };

    static void on_scaled(GObject*, GAsyncResult* result, gpointer)
    {
        auto* task = G_TASK(result);
        const auto& job = *static_cast<ScaleJob*>(g_task_get_task_data(task));
        const std::unique_ptr<IconPixels> pixels(static_cast<IconPixels*>(g_task_propagate_pointer(task, nullptr)));
        const auto bus = job.bus.lock();
        if (auto* icon = bus ? bus->find(job.icon) : nullptr; icon && pixels)
            icon->set_pixels(job.image_number, std::move(*pixels));
    }

    void set_pixels(std::uint64_t image_number, IconPixels pixels)
    {
        if (image_number != m_image_number)
            return;  // an image given since has taken its place
        m_pixels = std::move(pixels);
        signal_item("NewIcon", nullptr);
    }

    const char* status() const { return m_visible ? "Active" : "Passive"; }

    void unexport()
    {
        for (const auto registration : {m_item_registration, m_menu_registration})
            g_dbus_connection_unregister_object(m_connection, registration);
        m_item_registration = m_menu_registration = 0;
        m_connection = nullptr;
    }

    void signal_item(const char* name, GVariant* parameters)
    {
        if (exported())
            g_dbus_connection_emit_signal(m_connection, nullptr, m_path.c_str(), item_interface, name, parameters,
                                          nullptr);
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
        if (m_pixels.argb) {
            GVariant* bytes = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, m_pixels.argb.get(), TRUE);
            g_variant_builder_add(&list, "(ii@ay)", m_pixels.width, m_pixels.height, bytes);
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
            return g_variant_new_string(tray.m_id ? bus_text(*tray.m_id).c_str()
                                                  : bus_text(tray.m_app.config().identifier).c_str());
        if (property == "Title")
            return g_variant_new_string(bus_text(tray.m_title).c_str());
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
                                 bus_text(tray.m_tooltip).c_str(), "");
        if (property == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (property == "Menu")
            return g_variant_new_object_path(tray.m_menu_path.c_str());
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

    // What a reply has room for yet: items that do not fit are left out.
    struct ReplyRoom {
        std::size_t left = max_reply_bytes;

        bool take(const MenuItem* item)
        {
            const auto cost = item_reply_bytes + (item ? std::min(item->text.size(), max_text_bytes) : 0);
            if (cost > left)
                return false;
            left -= cost;
            return true;
        }
    };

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

    // `levels` is how many levels below `item` the reply reaches yet; a
    // submenu at the last level is sent with no children, as hosts that
    // read a menu a level at a time expect, and they ask for it in turn.
    static GVariant* layout(const MenuItem* item, const std::vector<MenuItem>& children, int levels, GVariant* names,
                            ReplyRoom& room)
    {
        GVariantBuilder below;
        g_variant_builder_init(&below, G_VARIANT_TYPE("av"));
        if (levels > 0) {
            for (const auto& child : children) {
                if (!room.take(&child))
                    break;
                g_variant_builder_add(&below, "v", layout(&child, child.items, levels - 1, names, room));
            }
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
            ReplyRoom room;
            room.take(root);
            const int levels = depth < 0 ? max_layout_levels : std::min(depth, max_layout_levels);
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(u@(ia{sv}av))", tray.m_revision,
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
                const MenuItem* item = numbers[i] == 0 ? nullptr : find(numbers[i]);
                if (numbers[i] != 0 && !item)
                    continue;
                if (!room.take(item))
                    break;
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
    std::shared_ptr<TrayBus> m_bus;
    const Window* m_window;
    std::string m_token;
    std::uint64_t m_number;
    std::string m_path;
    std::string m_menu_path;
    std::optional<std::string> m_id;
    std::string m_title;
    std::string m_tooltip;
    bool m_visible = true;
    std::uint64_t m_rid = 0;
    IconPixels m_pixels;
    std::uint64_t m_image_number = 0;  // of the image given last
    MenuResource* m_menu = nullptr;
    bool m_started = false;
    GDBusConnection* m_connection = nullptr;  // the bus's, while exported on it
    guint m_item_registration = 0;
    guint m_menu_registration = 0;
    bool m_lost = false;
    std::optional<std::string> m_failure;
    std::uint32_t m_revision = 1;
};

void TrayBus::add(TrayResource& icon)
{
    m_icons.emplace(icon.number(), &icon);
    if (m_connection) {
        icon.export_on(m_connection.get());
        register_icon(icon);
    } else if (!m_connecting) {
        connect();
    }
}

void TrayBus::remove(TrayResource& icon)
{
    m_icons.erase(icon.number());
    if (m_icons.empty())
        close();
}

std::size_t TrayBus::icons_of(const Window& window, std::string_view token) const
{
    return static_cast<std::size_t>(std::count_if(
        m_icons.begin(), m_icons.end(), [&](const auto& entry) { return entry.second->is_of(window, token); }));
}

TrayResource* TrayBus::find(std::uint64_t number) const
{
    const auto it = m_icons.find(number);
    return it == m_icons.end() ? nullptr : it->second;
}

void TrayBus::connect()
{
    m_connecting = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    GTask* task = g_task_new(nullptr, m_connecting.get(), on_connected, nullptr);
    g_task_set_task_data(task, new std::weak_ptr<TrayBus>(weak_from_this()),
                         [](gpointer bus) { delete static_cast<std::weak_ptr<TrayBus>*>(bus); });
    g_task_run_in_thread(task, connect_in_thread);
    g_object_unref(task);
}

void TrayBus::connect_in_thread(GTask* task, gpointer, gpointer, GCancellable* cancellable)
{
    g_autoptr(GError) error = nullptr;
    g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    GDBusConnection* connection = address
        ? g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, cancellable, &error)
        : nullptr;
    if (connection)
        g_task_return_pointer(task, connection, g_object_unref);
    else
        g_task_return_error(task, g_steal_pointer(&error));
}

void TrayBus::on_connected(GObject*, GAsyncResult* result, gpointer)
{
    auto* task = G_TASK(result);
    const auto bus = static_cast<std::weak_ptr<TrayBus>*>(g_task_get_task_data(task))->lock();
    g_autoptr(GError) error = nullptr;
    auto connection =
        GObjectPtr<GDBusConnection>::adopt(static_cast<GDBusConnection*>(g_task_propagate_pointer(task, &error)));
    // A cancelled attempt belongs to icons that have all gone since.
    if (!bus || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        if (connection)
            g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
        return;
    }
    bus->m_connecting.reset();
    if (!connection)
        return;  // no session bus: the icons exist, and nobody sees them; the next icon tries again
    bus->connected(std::move(connection));
}

void TrayBus::connected(GObjectPtr<GDBusConnection> connection)
{
    if (m_icons.empty()) {
        g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
        return;
    }
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    m_closed_handler = g_signal_connect(connection.get(), "closed", G_CALLBACK(on_closed), this);
    // Closed already, before there was anyone to tell: as good as none.
    if (g_dbus_connection_is_closed(connection.get())) {
        g_signal_handler_disconnect(connection.get(), m_closed_handler);
        m_closed_handler = 0;
        return;
    }
    m_connection = std::move(connection);
    for (const auto& [number, icon] : m_icons) {
        if (icon->may_export())
            icon->export_on(m_connection.get());
    }
    m_watch = g_bus_watch_name_on_connection(m_connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

void TrayBus::on_closed(GDBusConnection*, gboolean, GError*, gpointer self)
{
    static_cast<TrayBus*>(self)->lost();
}

// The bus dropped the connection, or went: the icons on it are gone from
// every host, and say so. Icons made from now on get a connection anew.
void TrayBus::lost()
{
    for (const auto& [number, icon] : m_icons) {
        if (icon->exported())
            icon->lose_connection();
    }
    close();
}

void TrayBus::close()
{
    if (m_connecting) {
        g_cancellable_cancel(m_connecting.get());
        m_connecting.reset();
    }
    if (m_watch) {
        g_bus_unwatch_name(m_watch);
        m_watch = 0;
    }
    m_watcher_present = false;
    if (m_connection) {
        g_signal_handler_disconnect(m_connection.get(), m_closed_handler);
        m_closed_handler = 0;
        // Sent after what is queued already, such as the last icon's going.
        g_dbus_connection_close(m_connection.get(), nullptr, nullptr, nullptr);
        m_connection.reset();
    }
}

void TrayBus::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self)
{
    auto& bus = *static_cast<TrayBus*>(self);
    bus.m_watcher_present = true;
    for (const auto& [number, icon] : bus.m_icons)
        bus.register_icon(*icon);
}

void TrayBus::on_watcher_vanished(GDBusConnection*, const char*, gpointer self)
{
    static_cast<TrayBus*>(self)->m_watcher_present = false;
}

// A registration waiting for the watcher's answer.
struct PendingRegistration {
    std::weak_ptr<TrayBus> bus;
    std::uint64_t number;
};

void TrayBus::register_icon(TrayResource& icon)
{
    if (!m_watcher_present || !icon.exported())
        return;
    // Given a path, the watcher takes the item to be that object of the
    // connection that calls.
    g_dbus_connection_call(m_connection.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", icon.path().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_registered, new PendingRegistration{weak_from_this(), icon.number()});
}

void TrayBus::on_registered(GObject* source, GAsyncResult* result, gpointer pending)
{
    const std::unique_ptr<PendingRegistration> registration(static_cast<PendingRegistration*>(pending));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const auto bus = registration->bus.lock();
    auto* icon = bus ? bus->find(registration->number) : nullptr;
    if (!icon)
        return;
    if (reply) {
        icon->registered();
        return;
    }
    // Only the watcher's own answer is a refusal. A watcher that went before
    // answering, or never answers, refuses nothing (the next one is asked),
    // and a connection that closed is seen to on its own.
    if (!g_dbus_error_is_remote_error(error))
        return;
    g_autofree char* name = g_dbus_error_get_remote_error(error);
    for (const char* not_refused : {"org.freedesktop.DBus.Error.ServiceUnknown",
                                    "org.freedesktop.DBus.Error.NameHasNoOwner", "org.freedesktop.DBus.Error.NoReply",
                                    "org.freedesktop.DBus.Error.Timeout", "org.freedesktop.DBus.Error.TimedOut"}) {
        if (g_strcmp0(name, not_refused) == 0)
            return;
    }
    g_dbus_error_strip_remote_error(error);
    icon->refused(error->message);
}

Result<std::reference_wrapper<TrayResource>> find_tray(Window& window, std::string_view token, std::uint64_t rid)
{
    auto tray = resources_of(window.app()).find<TrayResource>(window, token, rid, tray_kind);
    if (!tray)
        return tray;
    if (auto failure = tray->get().check(); !failure)
        return std::move(failure).take_error();
    return tray;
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

// A title, tooltip or id fits on the bus.
Result<void> check_text(std::string_view text, std::string_view what)
{
    if (text.size() > max_text_bytes)
        return make_error("tray " + std::string(what) + " too long");
    return {};
}

Result<std::uint64_t> make_new(Window& window, std::string_view token, std::optional<std::string> id,
                               std::optional<std::uint64_t> icon_rid, std::optional<std::uint64_t> menu_rid,
                               std::optional<std::string> title, std::optional<std::string> tooltip)
{
    // Everything is checked before the icon is made, so a bad call makes none.
    for (const auto& [text, what] :
         {std::pair{&id, "id"}, std::pair{&title, "title"}, std::pair{&tooltip, "tooltip"}}) {
        if (*text) {
            if (auto fits = check_text(**text, what); !fits)
                return std::move(fits).take_error();
        }
    }
    auto icon = icon_of(window, token, icon_rid);
    if (!icon)
        return std::move(icon).take_error();
    auto menu = menu_of(window, token, menu_rid);
    if (!menu)
        return std::move(menu).take_error();
    auto bus = tray_bus(window.app());
    if (bus->icons_of(window, token) >= max_tray_icons_per_document)
        return make_error("too many tray icons");
    auto image = icon_image(window, token, *icon);
    if (!image)
        return std::move(image).take_error();
    static std::uint64_t made = 0;
    auto tray = std::make_unique<TrayResource>(window.app(), bus, window, token, ++made,
                                               TrayOptions{std::move(id), std::move(title), std::move(tooltip)});
    auto* raw = tray.get();
    raw->set_image(std::move(*image));
    raw->set_menu(*menu);
    auto rid = resources_of(window.app()).add(window, token, std::move(tray));
    if (rid) {
        raw->set_rid(*rid);
        raw->start();
    }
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
        auto found = icon_of(window, token, icon);
        if (!found)
            return std::move(found).take_error();
        auto image = icon_image(window, token, *found);
        if (!image)
            return std::move(image).take_error();
        tray.set_image(std::move(*image));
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
        if (auto fits = check_text(title, "title"); !fits)
            return fits;
        tray.set_title(std::move(title));
        return {};
    });
}

Result<void> set_tooltip(Window& window, std::string_view token, std::uint64_t rid, std::string tooltip)
{
    return on_tray(window, token, rid, [&](TrayResource& tray) -> Result<void> {
        if (auto fits = check_text(tooltip, "tooltip"); !fits)
            return fits;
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
