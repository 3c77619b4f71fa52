// The webview module: the list of web views, their place in the window, and
// the developer-tools toggle.
#include <vector>

#include "shell/application.h"
#include "shell/defaults/web_view_defaults.h"
#include "shell/modules/geometry.h"
#include "shell/modules/module.h"

namespace orvek::shell::modules {

namespace {

Json list(Window& window)
{
    return {write_json([&](JsonWriter& w) {
        w.start_array();
        for (const auto& each : window.app().windows()) {
            w.start_object();
            w.key("label");
            w.string(each->label());
            w.key("window");
            w.string(each->label());
            w.end_object();
        }
        w.end_array();
    })};
}

// The web view's allocation in the window, in physical pixels.
GtkAllocation allocation_of(Window& window, int& scale)
{
    GtkAllocation allocation{};
    scale = 1;
    if (auto* view = window.web_view()) {
        scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
        gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
    }
    return allocation;
}

Json position(Window& window)
{
    int scale = 1;
    const auto allocation = allocation_of(window, scale);
    return {write_json([&](JsonWriter& w) { write_position(w, allocation.x * scale, allocation.y * scale); })};
}

Json size(Window& window)
{
    int scale = 1;
    const auto allocation = allocation_of(window, scale);
    return {write_json([&](JsonWriter& w) { write_size(w, allocation.width * scale, allocation.height * scale); })};
}

// Opens or closes the inspector where developer extras are on; does nothing
// elsewhere.
void toggle_devtools(Window& window)
{
    if (auto* defaults = window.web_view() ? WebViewDefaults::of(window.web_view()) : nullptr)
        defaults->toggle_devtools();
}

}  // namespace

std::span<const Operation> webview_operations()
{
    static const std::vector<Operation> operations = {
        operation("list", list, ThisWindow{}),
        operation("position", position, ThisWindow{}),
        operation("size", size, ThisWindow{}),
        operation("toggle_devtools", toggle_devtools, ThisWindow{}),
    };
    return operations;
}

}  // namespace orvek::shell::modules
