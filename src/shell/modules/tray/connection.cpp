// Every shown icon is a well-known name of its own on the one connection,
// with its menu at /StatusNotifierItem/N/Menu, and registers with the
// watcher by that name. So an icon costs no descriptor, and a page making
// many costs the program one connection in all. The connection is made off
// the main loop, so a stalled bus holds up nothing: an icon exists at once,
// whether or not there is a bus or a tray host, and is exported, named and
// registered once both are there.
//
// Hosts hear an item's signals from the sender and path they read it at,
// and every icon's is this connection at /StatusNotifierItem: a host showing
// several of the program's icons hears each one's signals for all of them.
// So the icons send only those that say something changed (NewTitle,
// NewIcon, NewToolTip), which make such a host read every icon again and
// show each as it is, and never NewStatus, whose status it could take for
// all of them. A hidden icon gives back its name instead, which takes that
// one icon from every watcher and host as a closed one is taken, keeps the
// rest, and asks for the name again when shown: an icon on the bus is
// always Active.
//
// Names are asked for and given back by calls that wait for nothing (GLib's
// own name owning waits on the bus to give a name back). The bus takes a
// connection's calls in the order sent, so each request and release is a
// turn of the icon's, and an answer to a turn that a later one has followed
// tells nothing of the name now.
#include "shell/modules/tray/connection.h"

#include <algorithm>

#include "base/utf8.h"
#include "shell/application.h"
#include "shell/modules/tray/status_item.h"

namespace orvek::shell::modules::tray {

namespace {

constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";
constexpr char bus_name[] = "org.freedesktop.DBus";
constexpr char bus_path[] = "/org/freedesktop/DBus";
constexpr char properties_interface[] = "org.freedesktop.DBus.Properties";

// RequestName's flag and answers.
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;
constexpr guint32 already_owner = 4;

// Holds the program's tray connection in the application's state.
struct ConnectionHolder {
    std::shared_ptr<TrayConnection> connection = std::make_shared<TrayConnection>();
};

// A registration waiting for the watcher's answer, or a name for the bus's,
// asked in the icon's turn `turn`.
struct PendingRegistration {
    std::weak_ptr<TrayConnection> connection;
    std::uint64_t number;
    std::uint64_t turn;
};

}  // namespace

std::string bus_text(std::string_view text, std::size_t limit)
{
    std::string valid = to_utf8_lossy(text);
    std::string::size_type nul = 0;
    while ((nul = valid.find('\0', nul)) != std::string::npos)
        valid.replace(nul, 1, replacement_character);
    valid.resize(utf8_prefix_length(valid, limit));
    return valid;
}

std::shared_ptr<TrayConnection> tray_connection(Application& app)
{
    return app.state().get_or_create<ConnectionHolder>().connection;
}

void TrayConnection::add(StatusItem& icon)
{
    m_icons.emplace(icon.number(), &icon);
    m_named.emplace(icon.name(), &icon);
    if (m_connection)
        export_icon(icon);
    else if (!m_connecting)
        connect();
}

void TrayConnection::remove(StatusItem& icon)
{
    m_icons.erase(icon.number());
    m_named.erase(icon.name());
    if (m_icons.empty())
        close();
}

void TrayConnection::export_icon(StatusItem& icon)
{
    if (!icon.export_on(m_connection.get()))
        return;
    if (icon.visible())
        request_name(icon);
}

void TrayConnection::request_name(StatusItem& icon)
{
    if (!m_connection || icon.name_asked())
        return;
    const auto turn = icon.name_requested();
    // Not queued behind another owner: a name someone else holds is one the
    // icon cannot have.
    g_dbus_connection_call(m_connection.get(), bus_name, bus_path, bus_name, "RequestName",
                           g_variant_new("(su)", icon.name().c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_name_requested,
                           new PendingRegistration{weak_from_this(), icon.number(), turn});
}

void TrayConnection::on_name_requested(GObject* source, GAsyncResult* result, gpointer pending)
{
    const std::unique_ptr<PendingRegistration> request(static_cast<PendingRegistration*>(pending));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const auto connection = request->connection.lock();
    auto* icon = connection ? connection->find(request->number) : nullptr;
    // An icon that has gone, or been hidden, since let go of the name after
    // asking for it, and the bus takes the two in that order: whatever the
    // answer, the icon holds no name now. One shown again has asked anew.
    if (!icon || !icon->exported() || icon->name_turn() != request->turn)
        return;
    if (!reply) {
        // A connection that closed is seen to on its own.
        if (!g_dbus_connection_is_closed(G_DBUS_CONNECTION(source))) {
            g_dbus_error_strip_remote_error(error);
            icon->unnamed(error->message);
        }
        return;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    if (answer != primary_owner && answer != already_owner) {
        icon->unnamed("another program holds " + icon->name());
        return;
    }
    icon->named();
    connection->register_icon(*icon);
}

void TrayConnection::release_name(StatusItem& icon)
{
    if (!icon.name_asked())
        return;
    icon.name_released();
    // Without a callback the call asks for no answer, and waits for none.
    if (m_connection)
        g_dbus_connection_call(m_connection.get(), bus_name, bus_path, bus_name, "ReleaseName",
                               g_variant_new("(s)", icon.name().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
}

// A call to /StatusNotifierItem, answered by the icon it was sent to by
// name. Its properties come here too, as the object has no property getter:
// a getter is not told which name a call was sent to.
void TrayConnection::on_item_call(GDBusConnection*, const char*, const char* path, const char* interface,
                                  const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                  gpointer self)
{
    const auto& connection = *static_cast<TrayConnection*>(self);
    const char* destination = g_dbus_message_get_destination(g_dbus_method_invocation_get_message(invocation));
    const auto named = destination ? connection.m_named.find(std::string_view(destination)) : connection.m_named.end();
    auto* icon = named != connection.m_named.end() && named->second->has_name() ? named->second : nullptr;
    if (!icon) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                              "no tray icon at %s of %s", path, destination ? destination : "");
        return;
    }
    if (g_strcmp0(interface, properties_interface) != 0) {
        icon->call(method, parameters, invocation);
        return;
    }
    const std::string_view call(method);
    if (call == "Get") {
        const char* property = "";
        g_variant_get(parameters, "(&s&s)", nullptr, &property);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", icon->property(property)));
    } else if (call == "GetAll") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{sv})", icon->properties()));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY,
                                              "the properties of a tray icon are read only");
    }
}

std::size_t TrayConnection::icons_of(const Window& window, std::string_view token) const
{
    return static_cast<std::size_t>(std::count_if(
        m_icons.begin(), m_icons.end(), [&](const auto& entry) { return entry.second->is_of(window, token); }));
}

StatusItem* TrayConnection::find(std::uint64_t number) const
{
    const auto it = m_icons.find(number);
    return it == m_icons.end() ? nullptr : it->second;
}

void TrayConnection::connect()
{
    m_connecting = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    GTask* task = g_task_new(nullptr, m_connecting.get(), on_connected, nullptr);
    g_task_set_task_data(task, new std::weak_ptr<TrayConnection>(weak_from_this()),
                         [](gpointer connection) { delete static_cast<std::weak_ptr<TrayConnection>*>(connection); });
    g_task_run_in_thread(task, connect_in_thread);
    g_object_unref(task);
}

void TrayConnection::connect_in_thread(GTask* task, gpointer, gpointer, GCancellable* cancellable)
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

void TrayConnection::on_connected(GObject*, GAsyncResult* result, gpointer)
{
    auto* task = G_TASK(result);
    const auto self = static_cast<std::weak_ptr<TrayConnection>*>(g_task_get_task_data(task))->lock();
    g_autoptr(GError) error = nullptr;
    auto connection =
        GObjectPtr<GDBusConnection>::adopt(static_cast<GDBusConnection*>(g_task_propagate_pointer(task, &error)));
    // A cancelled attempt belongs to icons that have all gone since.
    if (!self || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        if (connection)
            g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
        return;
    }
    self->m_connecting.reset();
    if (!connection)
        return;  // no session bus: the icons exist, and nobody sees them; the next icon tries again
    self->connected(std::move(connection));
}

void TrayConnection::connected(GObjectPtr<GDBusConnection> connection)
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
    static const GDBusInterfaceVTable vtable = {on_item_call, nullptr, nullptr, {}};
    // The object's calls come on this thread, in idle callbacks that GDBus
    // drops once the object is unregistered, which close() does before the
    // connection goes: `this` may be handed over as it is.
    m_items = g_dbus_connection_register_object(connection.get(), item_path, status_item_interface(), &vtable, this,
                                                nullptr, nullptr);
    m_connection = std::move(connection);
    for (const auto& [number, icon] : m_icons) {
        if (icon->may_export())
            export_icon(*icon);
    }
    m_watch = g_bus_watch_name_on_connection(m_connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

void TrayConnection::on_closed(GDBusConnection*, gboolean, GError*, gpointer self)
{
    static_cast<TrayConnection*>(self)->lost();
}

// The bus dropped the connection, or went: the icons on it are gone from
// every host, and say so. Icons made from now on get a connection anew.
void TrayConnection::lost()
{
    for (const auto& [number, icon] : m_icons) {
        if (icon->exported())
            icon->lose_connection();
    }
    close();
}

void TrayConnection::close()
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
        if (m_items)
            g_dbus_connection_unregister_object(m_connection.get(), m_items);
        m_items = 0;
        g_signal_handler_disconnect(m_connection.get(), m_closed_handler);
        m_closed_handler = 0;
        // Sent after what is queued already, such as the last icon's going.
        g_dbus_connection_close(m_connection.get(), nullptr, nullptr, nullptr);
        m_connection.reset();
    }
}

void TrayConnection::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self)
{
    auto& connection = *static_cast<TrayConnection*>(self);
    connection.m_watcher_present = true;
    for (const auto& [number, icon] : connection.m_icons)
        connection.register_icon(*icon);
}

void TrayConnection::on_watcher_vanished(GDBusConnection*, const char*, gpointer self)
{
    static_cast<TrayConnection*>(self)->m_watcher_present = false;
}

void TrayConnection::register_icon(StatusItem& icon)
{
    if (!m_watcher_present || !icon.exported() || !icon.has_name())
        return;
    // Given a name, the watcher takes the item to be /StatusNotifierItem of
    // whoever holds it, and keeps it while the name is held.
    g_dbus_connection_call(m_connection.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", icon.name().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_registered, new PendingRegistration{weak_from_this(), icon.number(), icon.name_turn()});
}

void TrayConnection::on_registered(GObject* source, GAsyncResult* result, gpointer pending)
{
    const std::unique_ptr<PendingRegistration> registration(static_cast<PendingRegistration*>(pending));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const auto connection = registration->connection.lock();
    auto* icon = connection ? connection->find(registration->number) : nullptr;
    // An answer for a name the icon has given back since is of an item that
    // is no more: a watcher may well refuse a name that left the bus before
    // it could read it.
    if (!icon || icon->name_turn() != registration->turn)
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

}  // namespace orvek::shell::modules::tray
