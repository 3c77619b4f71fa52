// The tray module's operations: what a page may do with its tray icons.
// Everything a call names is checked before anything changes, so a call
// that fails leaves the icons as they were.
#include <memory>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/modules/image.h"
#include "shell/modules/menu.h"
#include "shell/modules/module.h"
#include "shell/modules/tray/connection.h"
#include "shell/modules/tray/status_item.h"

namespace orvek::shell::modules {

namespace {

using tray::StatusItem;

// How many tray icons one document may hold at a time.
constexpr std::size_t max_tray_icons_per_document = 256;

// Beyond the lookup, the icon itself is asked: one that was refused, got no name or lost its
// connection answers each later call with that reason, though its rid is still found.
Result<std::reference_wrapper<StatusItem>> find_tray(Window& window, std::string_view token, std::uint64_t rid)
{
    auto tray = resources_of(window.app()).find<StatusItem>(window, token, rid, tray::tray_kind);
    if (!tray)
        return tray;
    if (auto failure = tray->get().check(); !failure)
        return std::move(failure).take_error();
    return tray;
}

// The icon or menu a tray call names, if it names one; null is none.
Result<GdkPixbuf*> icon_of(Window& window, std::string_view token, std::optional<std::uint64_t> rid)
{
    if (!rid)
        return static_cast<GdkPixbuf*>(nullptr);
    auto image = resources_of(window.app()).find<ImageResource>(window, token, *rid, image_kind);
    if (!image)
        return std::move(image).take_error();
    return image->get().pixbuf();
}

// The pointer returned stays the resources' own. A rid not given succeeds with null, which takes
// the icon's menu away, while a rid that is not found is an error.
Result<MenuResource*> menu_of(Window& window, std::string_view token, std::optional<std::uint64_t> rid)
{
    if (!rid)
        return static_cast<MenuResource*>(nullptr);
    auto menu = resources_of(window.app()).find<MenuResource>(window, token, *rid, menu_kind);
    if (!menu)
        return std::move(menu).take_error();
    return &menu->get();
}

// A title, tooltip or id fits on the bus.
Result<void> check_text(std::string_view text, std::string_view what)
{
    // Counted in bytes, not characters; a text of exactly max_text_bytes passes.
    if (text.size() > tray::max_text_bytes)
        return make_error("tray " + std::string(what) + " too long");
    return {};
}

// Up to the image, each step may fail and leaves no icon behind. After that the icon is built,
// filled, handed to the resources and only then started, so a new check belongs in the first half.
Result<std::uint64_t> make_new(Window& window, std::string_view token, std::optional<std::string> id,
                               std::optional<std::uint64_t> icon_rid, std::optional<std::uint64_t> menu_rid,
                               std::optional<std::string> title, std::optional<std::string> tooltip)
{
    for (const auto& [text, what] :
         {std::pair{&id, "id"}, std::pair{&title, "title"}, std::pair{&tooltip, "tooltip"}}) {
        if (*text) {
            if (auto fits = check_text(**text, what); !fits)
                return std::move(fits).take_error();
        }
    }
    auto icon = icon_of(window, token, icon_rid);
    if (!icon)
        return std::move(icon).take_error();
    auto menu = menu_of(window, token, menu_rid);
    if (!menu)
        return std::move(menu).take_error();
    auto connection = tray::tray_connection(window.app());
    // The new icon is not among those counted: a document with 255 may make one more, and one with
    // 256 is refused.
    if (connection->icons_of(window, token) >= max_tray_icons_per_document)
        return make_error("too many tray icons");
    auto image = tray::icon_image(window, token, *icon);
    if (!image)
        return std::move(image).take_error();
    // The number goes into the icon's bus name, so the counter is the whole program's, not one
    // document's. It moves on only past the checks, and no number is given back.
    static std::uint64_t made = 0;
    auto item = std::make_unique<StatusItem>(window.app(), connection, window, token, ++made,
                                             tray::TrayOptions{std::move(id), std::move(title), std::move(tooltip)});
    auto* raw = item.get();
    // The icon is not exported yet, so filling it signals no host.
    raw->set_image(std::move(*image));
    raw->set_menu(*menu);
    auto rid = resources_of(window.app()).add(window, token, std::move(item));
    // The icon was given away with `item`, so `raw` is touched only when add succeeded. The rid is
    // set before start, as the events and errors of a started icon carry it.
    if (rid) {
        raw->set_rid(*rid);
        raw->start();
    }
    return rid;
}

// Shared by the setters: `change` runs only on an icon that was found and has no failure standing,
// and makes its own checks before it touches the icon.
template <typename Change>
Result<void> on_tray(Window& window, std::string_view token, std::uint64_t rid, const Change& change)
{
    auto tray = find_tray(window, token, rid);
    if (!tray)
        return std::move(tray).take_error();
    return change(tray->get());
}

Result<void> set_icon(Window& window, std::string_view token, std::uint64_t rid, std::optional<std::uint64_t> icon)
{
    return on_tray(window, token, rid, [&](StatusItem& tray) -> Result<void> {
        auto found = icon_of(window, token, icon);
        if (!found)
            return std::move(found).take_error();
        // Reserved while the icon still holds the old pixmap's bytes, which it gives up in
        // set_image: from one 256 × 256 icon to another, 262144 bytes are held twice for a moment.
        auto image = tray::icon_image(window, token, *found);
        if (!image)
            return std::move(image).take_error();
        tray.set_image(std::move(*image));
        return {};
    });
}

Result<void> set_menu(Window& window, std::string_view token, std::uint64_t rid, std::optional<std::uint64_t> menu)
{
    return on_tray(window, token, rid, [&](StatusItem& tray) -> Result<void> {
        auto found = menu_of(window, token, menu);
        if (!found)
            return std::move(found).take_error();
        tray.set_menu(*found);
        return {};
    });
}

Result<void> set_title(Window& window, std::string_view token, std::uint64_t rid, std::string title)
{
    return on_tray(window, token, rid, [&](StatusItem& tray) -> Result<void> {
        if (auto fits = check_text(title, "title"); !fits)
            return fits;
        tray.set_title(std::move(title));
        return {};
    });
}

Result<void> set_tooltip(Window& window, std::string_view token, std::uint64_t rid, std::string tooltip)
{
    return on_tray(window, token, rid, [&](StatusItem& tray) -> Result<void> {
        if (auto fits = check_text(tooltip, "tooltip"); !fits)
            return fits;
        tray.set_tooltip(std::move(tooltip));
        return {};
    });
}

Result<void> set_visible(Window& window, std::string_view token, std::uint64_t rid, bool visible)
{
    return on_tray(window, token, rid, [&](StatusItem& tray) -> Result<void> {
        tray.set_visible(visible);
        return {};
    });
}

}  // namespace

std::span<const Operation> tray_operations()
{
    // Built once and kept for the program's life, as the span returned points into it. Descriptors
    // stand in the order of the function's parameters, so one moved in make_new must move here
    // too.
    static const std::vector<Operation> operations = {
        operation("new", make_new, ThisWindow{}, ThisDocument{}, OptionalString{"id"}, OptionalCount{"icon"},
                  OptionalCount{"menu"}, OptionalString{"title"}, OptionalString{"tooltip"}),
        operation("set_icon", set_icon, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, OptionalCount{"icon"}),
        operation("set_menu", set_menu, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, OptionalCount{"menu"}),
        operation("set_title", set_title, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, RequiredString{"title"}),
        operation("set_tooltip", set_tooltip, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"},
                  RequiredString{"tooltip"}),
        operation("set_visible", set_visible, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"},
                  RequiredBool{"visible"}),
    };
    return operations;
}

}  // namespace orvek::shell::modules
