// Web notifications on the desktop, through the freedesktop notification
// service on the session bus. Without such a service, or without a session
// bus, notifications go nowhere and nothing else changes.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

namespace orvek::shell {

class DesktopNotifications {
public:
    // `app_name` and `icon` (an icon name, also the desktop file's name)
    // name the program on every notification.
    DesktopNotifications(std::string app_name, std::string icon);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Shows a page's notification; clicking it tells the page and raises
    // `window`.
    void show(WebKitNotification* notification, GtkWindow* window);

private:
    struct Shown {
        WebKitNotification* notification;  // a reference of ours
        GWeakRef window;
    };
    struct Pending;

    void send(Pending* pending);
    void on_sent(Pending* pending, std::uint32_t id);
    void on_withdrawn(WebKitNotification* notification);
    void on_signal(const char* signal, GVariant* parameters);
    void forget(std::uint32_t id);
    std::uint32_t id_of(WebKitNotification* notification) const;

    static void on_bus(GObject*, GAsyncResult* result, gpointer pending);
    static void on_reply(GObject* bus, GAsyncResult* result, gpointer pending);
    static void on_closed(WebKitNotification* notification, gpointer self);
    static void on_bus_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                              GVariant* parameters, gpointer self);

    std::string m_app_name;
    std::string m_icon;
    GDBusConnection* m_bus = nullptr;
    bool m_bus_asked = false;
    guint m_subscription = 0;
    std::map<std::uint32_t, Shown> m_shown;  // by the service's id
    GCancellable* m_cancellable;
};

}  // namespace orvek::shell
