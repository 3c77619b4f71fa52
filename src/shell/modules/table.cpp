/*
 * Pairs each module name with the operations that module offers. The table is built on the first
 * call and then kept, so the returned span stays valid between calls.
 */
#include "shell/modules/module.h"

#include <vector>

namespace orvek::shell {

namespace modules {

std::span<const Module> module_table()
{
    static const std::vector<Module> table = {
        {"event", event_operations()},     {"app", app_operations()},   {"window", window_operations()},
        {"webview", webview_operations()}, {"path", path_operations()}, {"resources", resources_operations()},
        {"image", image_operations()},     {"menu", menu_operations()}, {"tray", tray_operations()},
    };
    return table;
}

}  // namespace modules

}  // namespace orvek::shell
