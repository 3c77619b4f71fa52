// A tray icon: a StatusNotifierItem that a page makes, on the program's one
// tray connection, with its pixmap, its texts and its menu. Clicks, scrolls
// and menu picks in a host send "orvek://tray" to the pages.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/bridge/json_write.h"
#include "shell/modules/resources.h"
#include "shell/modules/tray/menu_export.h"
#include "shell/modules/tray/pixels.h"

namespace orvek::shell {

class Application;
class Window;

namespace modules::tray {

class TrayConnection;

inline constexpr char tray_kind[] = "a tray icon";

struct TrayOptions {
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
};

class StatusItem final : public Resource {
public:
    // `number` is the icon's own in the program, never given twice.
    StatusItem(Application& app, std::shared_ptr<TrayConnection> connection, const Window& window,
               std::string_view token, std::uint64_t number, TrayOptions options);
    ~StatusItem() override;

    std::uint64_t number() const { return m_number; }
    const std::string& path() const { return m_path; }
    bool is_of(const Window& window, std::string_view token) const { return m_window == &window && m_token == token; }

    void set_rid(std::uint64_t rid) { m_rid = rid; }

    // Puts the icon on the bus, now or once there is one. Called once the
    // icon is a resource, so a call that fails shows no host anything.
    void start();

    // Why a host cannot show the icon, if it cannot: every later call on the
    // icon answers that.
    Result<void> check() const;

    // An image that is exported as it is becomes the icon's pixmap at once;
    // one that must be scaled is scaled in a worker thread, and the icon
    // keeps its old pixmap till then.
    void set_image(IconImage image);
    void set_menu(MenuResource* menu) { m_menu.set_menu(menu); }
    void set_title(std::string title);
    void set_tooltip(std::string tooltip);
    void set_visible(bool visible);

    // Called by the connection. An icon whose connection was lost stays off
    // the bus for good; a page sees why and may make a new one.
    bool may_export() const { return !exported() && !m_lost; }
    void export_on(GDBusConnection* connection);
    bool exported() const { return m_connection != nullptr; }
    void registered() { m_failure.reset(); }
    void refused(std::string reason) { m_failure = "was refused by the tray host: " + std::move(reason); }
    void lose_connection();

private:
    static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                 gpointer self);
    static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    void set_pixels(std::uint64_t image_number, IconPixels pixels);
    const char* status() const { return m_visible ? "Active" : "Passive"; }
    void unexport();
    void signal(const char* name, GVariant* parameters);
    void send(std::string_view action, const std::function<void(JsonWriter&)>& more);
    void pick(const MenuItem& item);
    GVariant* pixmaps() const;

    Application& m_app;
    std::shared_ptr<TrayConnection> m_tray;
    const Window* m_window;
    std::string m_token;
    std::uint64_t m_number;
    std::string m_path;
    std::optional<std::string> m_id;
    std::string m_title;
    std::string m_tooltip;
    bool m_visible = true;
    std::uint64_t m_rid = 0;
    IconPixels m_pixels;
    std::uint64_t m_image_number = 0;  // of the image given last
    MenuExport m_menu;
    bool m_started = false;
    GDBusConnection* m_connection = nullptr;  // the tray connection's, while exported on it
    guint m_registration = 0;
    bool m_lost = false;
    std::optional<std::string> m_failure;
};

}  // namespace modules::tray
}  // namespace orvek::shell
