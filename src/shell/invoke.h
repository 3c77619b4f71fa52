// One page call as the shell hands it to a command handler, free of GTK and
// WebKit so that command tables can be tested and fuzzed without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "shell/app_handle.h"
#include "shell/state.h"

namespace orvek::shell {

// The arguments of a call: a parsed JSON value, or raw bytes when the page
// passed an ArrayBuffer or a typed array.
struct InvokeArgs {
    const rapidjson::Value* json = nullptr;  // null exactly when the call carries bytes
    std::span<const std::uint8_t> bytes;

    bool is_bytes() const { return json == nullptr; }
};

// Settles the page's promise. The first settlement wins; later ones are
// dropped, so a call can never be answered twice.
class Responder {
public:
    virtual ~Responder() = default;

    // `json` is the compact JSON text of the result.
    void resolve(std::string json)
    {
        if (!m_settled) {
            m_settled = true;
            on_resolve(std::move(json));
        }
    }
    // `message` reaches the page as a plain string.
    void reject(std::string message)
    {
        if (!m_settled) {
            m_settled = true;
            on_reject(std::move(message));
        }
    }
    bool settled() const { return m_settled; }

protected:
    virtual void on_resolve(std::string json) = 0;
    virtual void on_reject(std::string message) = 0;

private:
    bool m_settled = false;
};

// What a handler reaches through the calling web view.
struct InvokeContext {
    AppHandle app;
    StateRegistry& state;
    std::string_view window_label;
    std::string_view webview_label;
};

// Answers whether it handled the call; when it did, it has settled the
// responder before returning. When it did not, it left the responder alone.
using CommandHandler = std::function<bool(std::string_view command, const InvokeArgs& args,
                                          InvokeContext& context, Responder& responder)>;

}  // namespace orvek::shell
