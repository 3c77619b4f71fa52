// Notifications on the desktop, through the freedesktop notification
// service on the session bus: the pages' web notifications and the
// program's own notices (finished and failed downloads), on one connection
// and under one name and icon. Without such a service, or without a session
// bus, notifications go nowhere and nothing else changes.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/defaults/permissions/notification_limits.h"

namespace orvek::shell {

class DesktopNotifications {
public:
    // The notifications of a web context, made on first use and kept as
    // long as the context. `app_name` and `icon` (an icon name, also the
    // desktop file's name) name the program on every notification; the
    // first caller's are kept.
    static DesktopNotifications& of(WebKitWebContext* context, const std::string& app_name, const std::string& icon);

    DesktopNotifications(std::string app_name, std::string icon);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Shows a page's notification; clicking it tells the page and raises
    // `window`. Beyond the pages' budget it is closed at once instead, and
    // beyond the few on screen the oldest is closed.
    void show(WebKitNotification* notification, GtkWindow* window);
    // A notice of the program's own; `category` is the freedesktop hint
    // ("transfer.complete"). The callers bound how often they speak.
    void announce(std::string_view summary, std::string_view body, const char* category);

private:
    struct Shown {
        WebKitNotification* notification;  // a reference of ours
        GWeakRef window;
        std::uint64_t sequence;  // the order they were shown in
    };
    struct Pending;

    // Sends it, or, until the session bus is there, queues it, so that
    // notifications reach the service in the order they were shown.
    void dispatch(Pending* pending);
    void send(Pending* pending);
    void on_sent(Pending* pending, std::uint32_t id);
    void on_withdrawn(WebKitNotification* notification);
    void on_signal(const char* signal, GVariant* parameters);
    void forget(std::uint32_t id);
    void close_oldest_beyond_limit();
    std::uint32_t id_of(WebKitNotification* notification) const;

    static void on_bus(GObject*, GAsyncResult* result, gpointer self);
    static void on_reply(GObject* bus, GAsyncResult* result, gpointer pending);
    static void on_closed(WebKitNotification* notification, gpointer self);
    static void on_bus_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                              GVariant* parameters, gpointer self);

    std::string m_app_name;
    std::string m_icon;
    GDBusConnection* m_bus = nullptr;
    guint m_subscription = 0;
    std::map<std::uint32_t, Shown> m_shown;  // the pages', by the service's id
    std::uint64_t m_sequence = 0;
    NotificationBudget m_budget;  // the pages'
    std::vector<std::unique_ptr<Pending>> m_waiting;  // shown before the bus was there
    bool m_connecting = false;
    GCancellable* m_cancellable;
};

}  // namespace orvek::shell
