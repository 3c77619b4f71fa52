// The event module: pages listen to events, stop listening, and send events
// to every page or to one window's pages.
#include <vector>

#include "shell/application.h"
#include "shell/modules/module.h"

namespace orvek::shell::modules {

namespace {

Result<std::uint64_t> listen(Window& window, std::string_view token, std::string event, std::uint64_t handler)
{
    if (auto id = window.listen(std::move(event), handler, std::string(token)))
        return *id;
    return make_error("too many event listeners");
}

void unlisten(Window& window, std::uint64_t id)
{
    window.unlisten(id);
}

void emit(Window& window, const std::string& event, const rapidjson::Value* payload)
{
    window.app().emit(event, payload ? write_json([&](JsonWriter& w) { w.value(*payload); }) : json_null());
}

void emit_to(Window& window, const std::string& event, const std::string& target, const rapidjson::Value* payload)
{
    // A target that names no window is no error: nobody listens there. Each
    // launch's windows carry the labels its setup gave them, so one label may
    // name a window of every launch: each of them hears it.
    std::string payload_json;
    for (const auto& to : window.app().windows()) {
        if (to->label() != target)
            continue;
        if (payload_json.empty())
            payload_json = payload ? write_json([&](JsonWriter& w) { w.value(*payload); }) : json_null();
        to->deliver(event, payload_json, Delivery::ThisWindow);
    }
}

}  // namespace

std::span<const Operation> event_operations()
{
    static const std::vector<Operation> operations = {
        operation("listen", listen, ThisWindow{}, ThisDocument{}, RequiredString{"event"}, RequiredCount{"handler"}),
        operation("unlisten", unlisten, ThisWindow{}, RequiredCount{"id"}),
        operation("emit", emit, ThisWindow{}, RequiredString{"event"}, OptionalValue{"payload"}),
        operation("emit_to", emit_to, ThisWindow{}, RequiredString{"event"}, RequiredString{"target"},
                  OptionalValue{"payload"}),
    };
    return operations;
}

}  // namespace orvek::shell::modules
