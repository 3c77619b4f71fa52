// The tray's one connection to the session bus, shared by every icon of the
// program, and what the bus carries.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/gobject_ptr.h"

namespace orvek::shell {

class Application;
class Window;

namespace modules::tray {

class StatusItem;

// The longest title, tooltip and id a page may give an icon, in bytes, and
// the longest menu label exported (a longer one is cut at a character).
inline constexpr std::size_t max_text_bytes = 4096;

// Text as the bus carries it: valid UTF-8 (a bus drops a connection that
// sends anything else) with no NUL (a bus string ends at one), at most
// `limit` bytes, cut before a character.
std::string bus_text(std::string_view text, std::size_t limit = max_text_bytes);

// The connection is made when the first icon is, in a worker thread
// (finding the bus's address may start a bus; the handshake waits as long
// as the bus does), and closed when the last icon goes. Icons hold it;
// callbacks that may come after it has gone hold it weakly. Nothing here
// waits on the bus: every call to it is answered in a callback.
class TrayConnection final : public std::enable_shared_from_this<TrayConnection> {
public:
    TrayConnection() = default;
    TrayConnection(const TrayConnection&) = delete;
    TrayConnection& operator=(const TrayConnection&) = delete;
    ~TrayConnection() { close(); }

    // An icon comes, and is exported and registered as soon as there is a
    // connection and a watcher; or goes.
    void add(StatusItem& icon);
    void remove(StatusItem& icon);
    std::size_t icons_of(const Window& window, std::string_view token) const;

    StatusItem* find(std::uint64_t number) const;
    // Asks the bus for the icon's name, and registers the icon by it once
    // given; or lets go of the name, which takes the icon from every watcher
    // and host. Each does nothing when the icon has asked already, or has
    // not.
    void request_name(StatusItem& icon);
    void release_name(StatusItem& icon);

private:
    static void connect_in_thread(GTask* task, gpointer, gpointer, GCancellable* cancellable);
    static void on_connected(GObject*, GAsyncResult* result, gpointer);
    static void on_closed(GDBusConnection*, gboolean, GError*, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer pending);
    static void on_name_requested(GObject* source, GAsyncResult* result, gpointer pending);
    static void on_item_call(GDBusConnection*, const char*, const char* path, const char* interface, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    void connect();
    void export_icon(StatusItem& icon);
    void register_icon(StatusItem& icon);
    void connected(GObjectPtr<GDBusConnection> connection);
    void lost();
    void close();

    std::map<std::uint64_t, StatusItem*> m_icons;  // by their numbers, in the order made
    std::map<std::string, StatusItem*, std::less<>> m_named;  // the same, by their names
    GObjectPtr<GCancellable> m_connecting;  // while a connection is being made
    GObjectPtr<GDBusConnection> m_connection;
    gulong m_closed_handler = 0;
    guint m_items = 0;  // the registration of /StatusNotifierItem, which every icon answers
    guint m_watch = 0;
    bool m_watcher_present = false;
};

// The program's tray connection, kept in the application's state.
std::shared_ptr<TrayConnection> tray_connection(Application& app);

}  // namespace modules::tray
}  // namespace orvek::shell
