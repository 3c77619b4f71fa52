/*
 * Carries notifications to the session bus and brings clicks and closes back. Each one travels as
 * a heap Pending from show or announce through dispatch and send to on_reply; a page's then
 * becomes an entry in m_shown under the id the service gave it. Whether the page, the service or
 * the limit on screen closes it, forget takes the entry out before the other side is told, so that
 * one close does not set off another. The state has no lock: it relies on calls and callbacks
 * coming one at a time on the same main loop.
 */
#include "shell/defaults/permissions/notifications.h"

#include <chrono>
#include <memory>

namespace orvek::shell {

namespace {

constexpr char context_key[] = "orvek-desktop-notifications";
// The service's bus name and its interface are spelled alike, so this stands for both in the
// calls.
constexpr char service[] = "org.freedesktop.Notifications";
constexpr char service_path[] = "/org/freedesktop/Notifications";
// Set on the notification object by on_withdrawn while no id is known, and read by on_sent.
constexpr char withdrawn_key[] = "orvek-notification-withdrawn";
// The action the service runs when the notification itself is clicked.
constexpr char default_action[] = "default";

}  // namespace

// A notification on its way to the service: a page's, or the program's own
// when `notification` is null.
struct DesktopNotifications::Pending {
    // Not to be touched after a cancelled call: the owner is deleted by then.
    DesktopNotifications* owner;
    WebKitNotification* notification = nullptr;  // a reference of ours
    // Weak, so that a notification under way does not keep a closed window alive. A GWeakRef is
    // tied to its address, so a Pending must not be copied or moved.
    GWeakRef window;
    // The service's id of the one to replace; 0 asks for a new one.
    std::uint32_t replaces = 0;
    std::string summary;
    std::string body;  // text, not yet escaped
    // Borrowed: it must stay valid until send has run, which may be well after announce returns. A
    // literal does.
    const char* category = nullptr;

    Pending(DesktopNotifications* o, WebKitNotification* n, GtkWindow* w)
        : owner(o), notification(n ? WEBKIT_NOTIFICATION(g_object_ref(n)) : nullptr)
    {
        g_weak_ref_init(&window, w);
    }
    ~Pending()
    {
        g_weak_ref_clear(&window);
        if (notification)
            g_object_unref(notification);
    }
};

DesktopNotifications& DesktopNotifications::of(WebKitWebContext* context, const std::string& app_name,
                                               const std::string& icon)
{
    if (auto* existing = static_cast<DesktopNotifications*>(g_object_get_data(G_OBJECT(context), context_key)))
        return *existing;
    auto* made = new DesktopNotifications(app_name, icon);
    g_object_set_data_full(G_OBJECT(context), context_key, made,
                           [](gpointer p) { delete static_cast<DesktopNotifications*>(p); });
    return *made;
}

DesktopNotifications::DesktopNotifications(std::string app_name, std::string icon)
    : m_app_name(std::move(app_name)), m_icon(std::move(icon)), m_cancellable(g_cancellable_new())
{}

DesktopNotifications::~DesktopNotifications()
{
    // First, so that on_bus and on_reply, which may still run after this object is gone, get a
    // cancelled error and leave it alone.
    g_cancellable_cancel(m_cancellable);
    g_object_unref(m_cancellable);
    for (const auto& pending : m_waiting) {
        if (pending->notification)
            g_signal_handlers_disconnect_by_data(pending->notification, this);
    }
    for (auto& [id, shown] : m_shown) {
        g_signal_handlers_disconnect_by_data(shown.notification, this);
        g_object_unref(shown.notification);
        g_weak_ref_clear(&shown.window);
    }
    if (m_bus) {
        if (m_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
        g_object_unref(m_bus);
    }
}

void DesktopNotifications::show(WebKitNotification* notification, GtkWindow* window)
{
    // Over the budget, the page hears it closed at once, and the engine lets
    // go of it.
    if (!m_budget.take(std::chrono::steady_clock::now())) {
        // The "closed" handler is not connected yet, so this does not lead to on_withdrawn.
        webkit_notification_close(notification);
        return;
    }
    auto* pending = new Pending(this, notification, window);
    // A notification with the tag of one on screen takes its place.
    if (const char* tag = webkit_notification_get_tag(notification); tag && *tag) {
        // Only those in m_shown have an id to replace; one still waiting for the bus or a reply is
        // not found here.
        for (const auto& [id, shown] : m_shown) {
            const char* other = webkit_notification_get_tag(shown.notification);
            if (other && g_str_equal(tag, other)) {
                pending->replaces = id;
                break;
            }
        }
    }
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    pending->summary = cut_notification_text(title ? title : "", max_notification_title);
    pending->body = cut_notification_text(body ? body : "", max_notification_body);
    // Connected before dispatch, so that a page closing it while it waits for the bus or the reply
    // is still heard.
    g_signal_connect(notification, "closed", G_CALLBACK(on_closed), this);
    dispatch(pending);
}

// Spends no budget and, having no WebKitNotification, gets no entry in m_shown, so it does not
// count towards the limit on screen.
void DesktopNotifications::announce(std::string_view summary, std::string_view body, const char* category)
{
    auto* pending = new Pending(this, nullptr, nullptr);
    pending->summary = cut_notification_text(summary, max_notification_title);
    pending->body = cut_notification_text(body, max_notification_body);
    pending->category = category;
    dispatch(pending);
}

// Takes over `pending`: m_waiting owns it until the bus answers, and send passes it to on_reply,
// which frees it.
void DesktopNotifications::dispatch(Pending* pending)
{
    if (m_bus) {
        send(pending);
        return;
    }
    // Each g_bus_get of its own would answer in no set order.
    m_waiting.emplace_back(pending);
    // One request serves the whole queue: of three notifications made before the answer, the first
    // starts it and the other two wait.
    if (!m_connecting) {
        m_connecting = true;
        g_bus_get(G_BUS_TYPE_SESSION, m_cancellable, on_bus, this);
    }
}

void DesktopNotifications::on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    g_autoptr(GError) error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    // Cancelled only when the notifications have gone.
    if (!bus && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;
    auto& self = *static_cast<DesktopNotifications*>(data);
    // Reset on failure too, so that the next notification tries the bus again.
    self.m_connecting = false;
    // Moved to a local, so that on failure the queue is freed on return, after the handlers are
    // off.
    auto waiting = std::move(self.m_waiting);
    self.m_waiting.clear();
    if (!bus) {
        g_debug("no session bus for %zu notifications: %s", waiting.size(), error->message);
        for (const auto& pending : waiting) {
            if (pending->notification)
                g_signal_handlers_disconnect_by_data(pending->notification, &self);
        }
        return;
    }
    self.m_bus = bus;
    // Clicks and closes come as signals of the service, for every program
    // that uses it: only the ids this program holds are read.
    self.m_subscription = g_dbus_connection_signal_subscribe(bus, service, service, nullptr, service_path, nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE, on_bus_signal, &self, nullptr);
    // After the subscription, so that an early click or close is not missed.
    for (auto& pending : waiting)
        self.send(pending.release());
}

void DesktopNotifications::send(Pending* pending)
{
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // A page's notification, clicked, goes back to the page.
    if (pending->notification) {
        // Actions go as pairs of key and label, hence two strings for one action.
        g_variant_builder_add(&actions, "s", default_action);
        g_variant_builder_add(&actions, "s", "");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_icon.c_str()));
    if (pending->category)
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(pending->category));
    // The body may carry markup for the service: what it says is text.
    g_autofree char* escaped = g_markup_escape_text(pending->body.c_str(), -1);
    // The call consumes both builders, and the last -1 in the tuple leaves expiry to the service.
    // The body was escaped after it was cut, so the limit holds for the text and not for what is
    // sent: 1000 ampersands go out as 5000 bytes. A reply of any type but (u) comes back as an
    // error, so on_reply can unpack it unchecked.
    g_dbus_connection_call(m_bus, service, service_path, service, "Notify",
                           g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), pending->replaces, m_icon.c_str(),
                                         pending->summary.c_str(), escaped, &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable, on_reply, pending);
}

void DesktopNotifications::on_reply(GObject* bus, GAsyncResult* result, gpointer data)
{
    // Owned from here, so that every return frees it along with its references.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_debug("a notification was not shown: %s", error->message);
            if (pending->notification)
                g_signal_handlers_disconnect_by_data(pending->notification, pending->owner);
        }
        return;
    }
    // The program's own notices are the service's to expire.
    if (!pending->notification)
        return;
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    pending->owner->on_sent(pending.get(), id);
}

void DesktopNotifications::on_sent(Pending* pending, std::uint32_t id)
{
    // What this id showed before, if the service reused it, is gone.
    if (id != pending->replaces)
        forget(pending->replaces);
    // Needed when the service kept the id: filling m_shown[id] over an old entry would leak its
    // reference. If 7 was replaced and the reply is 7, this drops it; if the reply is 9, the line
    // above has dropped 7.
    forget(id);
    auto& shown = m_shown[id];
    shown.notification = WEBKIT_NOTIFICATION(g_object_ref(pending->notification));
    // A replacement gets a new number as well, so it counts as the newest.
    shown.sequence = ++m_sequence;
    g_autoptr(GObject) window = G_OBJECT(g_weak_ref_get(&pending->window));
    // Set up inside the map's node, which does not move. A window closed meanwhile leaves it null.
    g_weak_ref_init(&shown.window, window);
    // The page took it back while the service was still answering.
    if (g_object_get_data(G_OBJECT(pending->notification), withdrawn_key))
        on_withdrawn(pending->notification);
    // on_withdrawn may have erased the entry, so `shown` must not be used from here on.
    close_oldest_beyond_limit();
}

void DesktopNotifications::close_oldest_beyond_limit()
{
    while (m_shown.size() > max_notifications_shown) {
        auto oldest = m_shown.begin();
        // The map is ordered by id, which does not tell age. With ids 1 to 5 shown, 1 replaced
        // under its own id and then 6 added, the sequences are 6 for id 1 and 7 for id 6, so id 2
        // is the oldest.
        for (auto each = m_shown.begin(); each != m_shown.end(); ++each) {
            if (each->second.sequence < oldest->second.sequence)
                oldest = each;
        }
        const auto id = oldest->first;
        // forget drops the map's reference; this one keeps the object for the close below.
        g_autoptr(WebKitNotification) notification = WEBKIT_NOTIFICATION(g_object_ref(oldest->second.notification));
        // Takes the handler off first, or webkit_notification_close would reach on_withdrawn. The
        // service's own NotificationClosed then finds no entry and is ignored.
        forget(id);
        g_dbus_connection_call(m_bus, service, service_path, service, "CloseNotification", g_variant_new("(u)", id),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        // The page hears it closed, as when the user closes it.
        webkit_notification_close(notification);
    }
}

// Clears this side alone; telling the page or the service is left to the callers. An id that is
// not held is ignored, which on_sent relies on when nothing was replaced.
void DesktopNotifications::forget(std::uint32_t id)
{
    auto found = m_shown.find(id);
    if (found == m_shown.end())
        return;
    g_signal_handlers_disconnect_by_data(found->second.notification, this);
    g_object_unref(found->second.notification);
    g_weak_ref_clear(&found->second.window);
    m_shown.erase(found);
}

// 0 means not on screen, as the service does not give 0 as an id.
std::uint32_t DesktopNotifications::id_of(WebKitNotification* notification) const
{
    for (const auto& [id, shown] : m_shown) {
        if (shown.notification == notification)
            return id;
    }
    return 0;
}

void DesktopNotifications::on_closed(WebKitNotification* notification, gpointer self)
{
    static_cast<DesktopNotifications*>(self)->on_withdrawn(notification);
}

void DesktopNotifications::on_withdrawn(WebKitNotification* notification)
{
    const auto id = id_of(notification);
    if (!id) {
        // Still waiting for the bus or the reply: on_sent sees the mark and closes it once there
        // is an id to close.
        g_object_set_data(G_OBJECT(notification), withdrawn_key, GINT_TO_POINTER(1));
        return;
    }
    forget(id);
    if (m_bus)
        g_dbus_connection_call(m_bus, service, service_path, service, "CloseNotification", g_variant_new("(u)", id),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void DesktopNotifications::on_bus_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                         GVariant* parameters, gpointer self)
{
    static_cast<DesktopNotifications*>(self)->on_signal(signal, parameters);
}

void DesktopNotifications::on_signal(const char* signal, GVariant* parameters)
{
    // The type is checked before unpacking, since g_variant_get needs a format that matches; a
    // signal of another shape is ignored.
    if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto found = m_shown.find(id);
        if (found == m_shown.end() || !g_str_equal(action, default_action))
            return;
        // Taken before the page is told, so that the entry is not read again after that call. Null
        // when the window has gone; the page still hears the click.
        g_autoptr(GObject) window = G_OBJECT(g_weak_ref_get(&found->second.window));
        // The page hears of the click first, then the window comes up.
        webkit_notification_clicked(found->second.notification);
        if (window)
            gtk_window_present(GTK_WINDOW(window));
    } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        auto found = m_shown.find(id);
        if (found == m_shown.end())
            return;
        // Closed on the desktop: the page hears of it, and it is gone.
        g_autoptr(WebKitNotification) notification = WEBKIT_NOTIFICATION(g_object_ref(found->second.notification));
        // Off the map and without its handler first, so that the close below does not ask the
        // service to close an id it has already dropped.
        forget(id);
        webkit_notification_close(notification);
    }
}

}  // namespace orvek::shell
