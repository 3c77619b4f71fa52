// One page call as the shell hands it to an operation, free of GTK and
// WebKit so that command tables can be tested and fuzzed without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "shell/app_handle.h"
#include "shell/bridge/errors.h"
#include "shell/state.h"

namespace orvek::shell {

class CallArguments;

// The arguments of a call: a parsed JSON value, or raw bytes when the page
// passed an ArrayBuffer or a typed array.
struct InvokeArgs {
    const rapidjson::Value* json = nullptr;  // null exactly when the call carries bytes
    std::span<const std::uint8_t> bytes;
    // Where the shell's reader parsed `json` (json_text.h), which may hold
    // byte arrays as bytes: every argument is then read through it. Null for
    // a document parsed elsewhere, whose arrays are all JSON.
    const CallArguments* arguments = nullptr;

    bool is_bytes() const { return json == nullptr; }
};

class DeferredReply;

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

    // For a command whose answer comes later, from the main loop: hands the
    // settlement over to a heap object that outlives the call. This
    // responder counts as settled from then on, and the page is answered
    // through the returned object instead. Null when this responder has
    // been settled already.
    std::unique_ptr<DeferredReply> defer(std::string_view command);

protected:
    virtual void on_resolve(std::string json) = 0;
    virtual void on_reject(std::string message) = 0;
    // A responder on the heap that settles the same promise as this one.
    virtual std::unique_ptr<Responder> on_defer() = 0;

private:
    bool m_settled = false;
};

// The settlement of a call whose answer comes later. It answers exactly
// once: with what it is settled with, or, when it goes away unsettled (the
// state that held it went first), with a rejection that says the command
// gave no answer. When the page or its window has gone in the meantime, the
// shell drops the answer.
class DeferredReply {
public:
    DeferredReply(std::unique_ptr<Responder> target, std::string_view command)
        : m_target(std::move(target)), m_command(command)
    {}
    ~DeferredReply()
    {
        if (!m_target->settled())
            m_target->reject(rejection_text(Rejection::NoAnswer, m_command));
    }
    DeferredReply(const DeferredReply&) = delete;
    DeferredReply& operator=(const DeferredReply&) = delete;

    void resolve(std::string json) { m_target->resolve(std::move(json)); }
    void reject(std::string message) { m_target->reject(std::move(message)); }
    bool settled() const { return m_target->settled(); }

private:
    std::unique_ptr<Responder> m_target;
    std::string m_command;
};

inline std::unique_ptr<DeferredReply> Responder::defer(std::string_view command)
{
    if (m_settled)
        return nullptr;
    auto deferred = std::make_unique<DeferredReply>(on_defer(), command);
    m_settled = true;
    return deferred;
}

// What a handler reaches through the calling web view.
struct InvokeContext {
    AppHandle app;
    StateRegistry& state;
};

}  // namespace orvek::shell
