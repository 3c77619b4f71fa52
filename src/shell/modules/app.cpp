// The app module: what a page may know of the application.
#include <vector>

#include "shell/internal.h"
#include "shell/modules/module.h"

namespace orvek::shell::modules {

namespace {

const Config& config_of(const Window& window)
{
    return const_cast<Window&>(window).app().config();
}

}  // namespace

std::span<const Operation> app_operations()
{
    static const std::vector<Operation> operations = {
        operation("name", [](Window& w) { return std::string(config_of(w).product_name); }, ThisWindow{}),
        operation("version", [](Window& w) { return std::string(config_of(w).version); }, ThisWindow{}),
        operation("identifier", [](Window& w) { return std::string(config_of(w).identifier); }, ThisWindow{}),
        operation("shell_version", [] { return std::string(shell_version); }),
        operation("packaging", [](Window& w) { return std::string(config_of(w).packaging); }, ThisWindow{}),
        operation("supports_multiple_windows", [] { return true; }),
    };
    return operations;
}

}  // namespace orvek::shell::modules
