// A tray icon's menu on the bus, as hosts read it: an object of its own
// that speaks the dbusmenu interface, showing the menu resource the icon is
// given and telling hosts when it changes.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

#include "shell/modules/menu.h"

namespace orvek::shell::modules::tray {

class MenuExport final : public MenuObserver {
public:
    // `pick` is told of each item a host says the user picked.
    MenuExport(std::string path, std::function<void(const MenuItem&)> pick);
    MenuExport(const MenuExport&) = delete;
    MenuExport& operator=(const MenuExport&) = delete;
    ~MenuExport() override;

    const std::string& path() const { return m_path; }
    MenuResource* menu() const { return m_menu; }
    // Shows `menu` (null for none) in place of the one shown.
    void set_menu(MenuResource* menu);

    // Puts the object on `connection`; false when it could not be.
    bool export_on(GDBusConnection* connection);
    void unexport();
    // The connection has gone, and the object with it.
    void forget_connection();

    void menu_changed() override;
    void menu_gone() override;

private:
    static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                 gpointer);

    const MenuItem* find(std::int32_t number) const;

    std::string m_path;
    std::function<void(const MenuItem&)> m_pick;
    MenuResource* m_menu = nullptr;
    std::uint32_t m_revision = 1;
    GDBusConnection* m_connection = nullptr;  // while exported on it
    guint m_registration = 0;
};

}  // namespace orvek::shell::modules::tray
