// A tray icon: a StatusNotifierItem that a page makes, on the program's one
// tray connection, with its pixmap, its texts and its menu. Clicks, scrolls
// and menu picks in a host send "orvek://tray" to the pages.
//
// Each shown icon owns a well-known name of its own on the connection and
// registers with the watcher by that name. Watchers and hosts drop an item
// when its name leaves the bus, so an icon that goes releases its name and
// is gone from all of them at once, while the other icons stay; an icon
// that is hidden releases it too, keeping all else, and asks for it again
// when shown. A watcher reads an item registered by name at
// /StatusNotifierItem of that name: the connection serves that one object
// for all its icons, each call answered by the icon whose name it was sent
// to.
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

// Where a watcher and hosts find an item registered by its name.
inline constexpr char item_path[] = "/StatusNotifierItem";

// The StatusNotifierItem interface as the icons speak it.
GDBusInterfaceInfo* status_item_interface();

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
    // The icon's own well-known name, which the program holds while the icon
    // is on the bus and shown.
    const std::string& name() const { return m_name; }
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
    // A hidden icon gives back its name, which takes it from every watcher
    // and host as a closed one is taken, and keeps its state and its objects
    // on the bus; shown again, it asks for the name anew and registers.
    void set_visible(bool visible);

    // Called by the connection. An icon whose connection was lost stays off
    // the bus for good; a page sees why and may make a new one.
    bool may_export() const { return !exported() && !m_lost; }
    // Puts the icon's menu on `connection`; the connection asks the bus for
    // the icon's name if it is shown. False when the menu could not be
    // exported.
    bool export_on(GDBusConnection* connection);
    bool exported() const { return m_connection != nullptr; }
    bool visible() const { return m_visible; }
    // The connection asks the bus for the icon's name, or lets go of it.
    // Each request and release is a turn of its own: the bus takes them in
    // the order sent, so an answer to a turn that a later one has followed
    // tells nothing of the name now. A release follows a request only.
    std::uint64_t name_requested();
    void name_released();
    bool name_asked() const { return m_asked; }
    std::uint64_t name_turn() const { return m_turn; }
    void named() { m_named = true; }
    bool has_name() const { return m_named; }
    void registered() { m_failure.reset(); }
    void refused(std::string reason) { m_failure = "was refused by the tray host: " + std::move(reason); }
    void unnamed(std::string reason) { m_failure = "could not own its name on the session bus: " + std::move(reason); }
    void lose_connection();

    // A host's call to the icon, which the connection routes to it by name:
    // a property, all of them (an a{sv}), or a method.
    GVariant* property(std::string_view name) const;
    GVariant* properties() const;
    void call(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation);

private:
    void set_pixels(std::uint64_t image_number, IconPixels pixels);
    // Tells hosts that something of the icon changed, which they read.
    void signal(const char* name);
    // What the pages hear of an action on the icon: the icon's id and rid,
    // the action, and what `more` adds.
    std::string payload(std::string_view action, const std::function<void(JsonWriter&)>& more) const;
    void send(std::string_view action, const std::function<void(JsonWriter&)>& more);
    void pick(const MenuItem& item);
    GVariant* pixmaps() const;

    Application& m_app;
    std::shared_ptr<TrayConnection> m_tray;
    const Window* m_window;
    std::string m_token;
    std::uint64_t m_number;
    std::string m_name;
    std::optional<std::string> m_id;
    std::string m_title;
    std::string m_tooltip;
    bool m_visible = true;  // as the page last set it
    std::uint64_t m_rid = 0;
    IconPixels m_pixels;
    std::uint64_t m_image_number = 0;  // of the image given last
    MenuExport m_menu;
    bool m_started = false;
    GDBusConnection* m_connection = nullptr;  // the tray connection's, while exported on it
    bool m_asked = false;  // the name was asked for, and not released since
    bool m_named = false;  // the bus has given the icon its name, and it holds it
    std::uint64_t m_turn = 0;  // of the name's last request or release
    bool m_lost = false;
    std::optional<std::string> m_failure;
};

}  // namespace modules::tray
}  // namespace orvek::shell
