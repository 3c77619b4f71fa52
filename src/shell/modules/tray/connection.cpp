// Every icon is an object of its own on the one connection
// (/StatusNotifierItem/N, with its menu at /StatusNotifierItem/N/Menu) and
// registers with the watcher by that path, which watchers pair with the
// connection's unique name. So an icon costs no descriptor, and a page making
// many costs the program one connection in all. The connection is made off
// the main loop, so a stalled bus holds up nothing: an icon exists at once,
// whether or not there is a bus or a tray host, and is exported and
// registered once both are there.
#include "shell/modules/tray/connection.h"

#include <algorithm>

#include "base/utf8.h"
#include "shell/application.h"
#include "shell/modules/tray/status_item.h"

namespace orvek::shell::modules::tray {

namespace {

constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";

// Holds the program's tray connection in the application's state.
struct ConnectionHolder {
    std::shared_ptr<TrayConnection> connection = std::make_shared<TrayConnection>();
};

// A registration waiting for the watcher's answer.
struct PendingRegistration {
    std::weak_ptr<TrayConnection> connection;
    std::uint64_t number;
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
    if (m_connection) {
        icon.export_on(m_connection.get());
        register_icon(icon);
    } else if (!m_connecting) {
        connect();
    }
}

void TrayConnection::remove(StatusItem& icon)
{
    m_icons.erase(icon.number());
    if (m_icons.empty())
        close();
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
    m_connection = std::move(connection);
    for (const auto& [number, icon] : m_icons) {
        if (icon->may_export())
            icon->export_on(m_connection.get());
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
    if (!m_watcher_present || !icon.exported())
        return;
    // Given a path, the watcher takes the item to be that object of the
    // connection that calls.
    g_dbus_connection_call(m_connection.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", icon.path().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_registered, new PendingRegistration{weak_from_this(), icon.number()});
}

void TrayConnection::on_registered(GObject* source, GAsyncResult* result, gpointer pending)
{
    const std::unique_ptr<PendingRegistration> registration(static_cast<PendingRegistration*>(pending));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const auto connection = registration->connection.lock();
    auto* icon = connection ? connection->find(registration->number) : nullptr;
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

}  // namespace orvek::shell::modules::tray
