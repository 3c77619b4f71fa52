#include "shell/modules/module.h"

#include <algorithm>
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

bool names_unknown_operation(std::string_view command)
{
    const auto dot = command.find('.');
    if (dot == std::string_view::npos)
        return false;
    const auto module_name = command.substr(0, dot);
    const auto operation_name = command.substr(dot + 1);
    for (const auto& module : module_table()) {
        if (module.name == module_name)
            return std::none_of(module.operations.begin(), module.operations.end(),
                                [&](const Operation& operation) { return operation.name == operation_name; });
    }
    return false;
}

}  // namespace modules

bool dispatch_module(Window& window, std::string_view command, std::string_view token, const InvokeArgs& args,
                     InvokeContext& context, Responder& responder)
{
    const auto dot = command.find('.');
    if (dot == std::string_view::npos)
        return false;
    const auto module_name = command.substr(0, dot);
    const auto operation_name = command.substr(dot + 1);
    for (const auto& module : modules::module_table()) {
        if (module.name != module_name)
            continue;
        for (const auto& operation : module.operations) {
            if (operation.name != operation_name)
                continue;
            const modules::ModuleCall call{{command, args, context}, window, token};
            operation.run(call, responder);
            return true;
        }
        return false;
    }
    return false;
}

}  // namespace orvek::shell
