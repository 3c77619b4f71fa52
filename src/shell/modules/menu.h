// The menu resource: a tree of items that a page describes, shown as a
// popup, as a window's menu bar, or by a tray icon. The tree is the truth;
// widgets are made from it again whenever it changes (menu_widgets.cpp).
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <rapidjson/document.h>

#include "base/result.h"
#include "shell/bridge/json_write.h"
#include "shell/modules/resources.h"

namespace orvek::shell {

class Application;
class Window;

namespace modules {

struct MenuItem {
    enum class Kind { Normal, Check, Separator, Submenu };
    std::string id;
    std::string text;  // "_" marks the mnemonic; never markup
    Kind kind = Kind::Normal;
    bool enabled = true;
    bool checked = false;
    std::vector<MenuItem> items;  // a submenu's items
    std::int32_t number = 0;  // the item's id over D-Bus, unique in its menu
};

// Told when a menu it shows changes or goes.
class MenuObserver {
public:
    virtual ~MenuObserver() = default;
    virtual void menu_changed() = 0;
    virtual void menu_gone() = 0;
};

inline constexpr char menu_kind[] = "a menu";

// A menu holds at most this many items, its submenus' included, nested at
// most this many levels deep (a top-level item is at the first level).
inline constexpr std::size_t max_menu_items = 1000;
inline constexpr std::size_t max_menu_depth = 32;

// What a menu's items count against its document's byte budget: each one
// this much, and its id and text.
inline constexpr std::size_t menu_item_bytes = 256;

// What reading items checks them against: the ids the menu has already,
// and how many items it holds.
struct MenuTally {
    std::unordered_set<std::string> ids;
    std::size_t items = 0;
    std::size_t bytes = 0;
    std::vector<std::string> added;  // the ids of the latest read, to take back if it fails
};

class MenuResource final : public Resource {
public:
    // `tally` is what read_items counted of `items`; `bytes` holds its bytes.
    MenuResource(Application& app, std::vector<MenuItem> items, MenuTally tally, ByteReservation bytes);
    ~MenuResource() override;

    // Reads a list of items as pages write them at nesting level `depth`,
    // checking every id is new to `tally` and adding it there, with the
    // items and their bytes.
    static Result<std::vector<MenuItem>> read_items(const rapidjson::Value& items, MenuTally& tally,
                                                    std::size_t depth = 1);

    const std::vector<MenuItem>& items() const { return m_items; }
    void write_items(JsonWriter& w) const;
    const MenuItem* find_number(std::int32_t number) const;

    Result<void> append(const rapidjson::Value& item);
    Result<void> remove(std::string_view id);
    Result<void> set_text(std::string_view id, std::string text);
    Result<void> set_enabled(std::string_view id, bool enabled);
    Result<void> set_checked(std::string_view id, bool checked);

    // Pops the menu up over `window`'s web view, at a point of the view or,
    // without one, at the pointer.
    Result<void> popup(Window& window, std::optional<std::int64_t> x, std::optional<std::int64_t> y);
    // Shows the menu as `window`'s menu bar, in place of any other.
    Result<void> show_as_bar(Window& window);

    // What happens when the user picks an item, wherever the menu is shown:
    // a check item flips, and the pages hear of it. `event` is the event name.
    void activate(std::string_view id, std::string_view event, std::string_view payload_json);
    std::string activation_payload(const MenuItem& item) const;

    void add_observer(MenuObserver* observer) { m_observers.push_back(observer); }
    void remove_observer(MenuObserver* observer) { std::erase(m_observers, observer); }

private:
    struct Bar {
        Window* window;
        GtkWidget* widget;
        // The bar's widget of each item, at any depth, so that a change of
        // one item changes one widget.
        std::unordered_map<std::string, GtkWidget*> widgets;
    };

    MenuItem* find(std::string_view id);
    // Brings every view of the menu in line: all of it, or one item.
    void changed();
    void item_changed(const MenuItem& item);
    void fill(GtkMenuShell* shell, const std::vector<MenuItem>& items,
              std::unordered_map<std::string, GtkWidget*>* widgets = nullptr);
    void drop_bar(Window* window);
    void drop_popup();
    void sync_checks(GtkContainer* shell);

    Application& m_app;
    std::vector<MenuItem> m_items;
    MenuTally m_tally;
    std::int32_t m_next_number = 1;
    GtkWidget* m_popup = nullptr;  // a reference of ours
    std::vector<Bar> m_bars;
    std::vector<MenuObserver*> m_observers;
    bool m_quiet = false;  // set while widgets are brought in line
};

}  // namespace modules
}  // namespace orvek::shell
