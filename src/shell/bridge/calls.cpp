// The command bridge's message path on the engine's side, in the order a
// call takes it: the message the relay posts, read as the router asks for
// its parts, and the reply that settles the page's promise.
#include "shell/bridge/calls.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/json_write.h"
#include "shell/gobject_ptr.h"

namespace orvek::shell {

namespace {

// Settles a page's promise through the reply WebKit hands the message
// handler. The relay reads the first character: '1' resolves with the JSON
// that follows, '0' rejects with the JSON string that follows. Each one holds
// a reference on the reply and on the context its value is made in, so a
// deferred one may answer after the handler has returned; WebKit drops the
// answer when the page or its web view has gone by then.
class ReplyResponder final : public Responder {
public:
    ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(GObjectPtr<JSCContext>::sink(context))
    {}
    ~ReplyResponder() override { webkit_script_message_reply_unref(m_reply); }

private:
    void on_resolve(std::string json) override { send('1', std::move(json)); }
    std::unique_ptr<Responder> on_defer() override
    {
        return std::make_unique<ReplyResponder>(m_reply, m_context.get());
    }
    void on_reject(std::string message) override { send('0', json_string(message)); }
    void send(char kind, std::string body)
    {
        body.insert(body.begin(), kind);
        // JSON text carries no raw NUL: the writer escapes it inside strings.
        auto* value = jsc_value_new_string(m_context.get(), body.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

    WebKitScriptMessageReply* m_reply;
    GObjectPtr<JSCContext> m_context;
};

// A property of a JavaScript object, held.
GObjectPtr<JSCValue> property(JSCValue* object, const char* name)
{
    return GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
}

// A C string of GLib's, freed with g_free.
struct GFree {
    void operator()(char* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<char, GFree>;

// Every call reaches native code as one string, posted by the relay in the
// isolated world of the top frame: the head the relay wrote (with the origin
// that world reads as self.origin and the token that names the document),
// a newline, and the arguments the page handed over.
//
// The arguments of a large call are most of what it costs. The engine holds
// the string; ours is its UTF-8 text, parsed where it stands. Past a few MiB
// the relay posts the same string cut into pieces instead, as an object
// {pieces: [...]} with the head in the first piece, and those are read one at
// a time. Bytes (raw bytes, or byte arrays among the arguments) come in the
// same object as strings of code points 0 to 255, {pieces, bytes: [...]}:
// a byte a character, where the same bytes as JSON text would take three or
// four. An object reads as "[object Object]", which holds no head, so a
// string costs nothing more for it.
class EngineMessage final : public PostedMessage {
public:
    explicit EngineMessage(JSCValue* message) : m_message(message)
    {
        // Only the relays post here; one read of the string takes the
        // engine's lock once. JSON text carries no raw NUL (JSON.stringify
        // escapes it, in the head as in the arguments), so the C string is
        // the whole message.
        hold(jsc_value_to_string(message));
        if (text() == "[object Object]" && jsc_value_is_object(message)) {
            m_pieces = property(message, "pieces");
            if (jsc_value_is_array(m_pieces.get())) {
                const int count = jsc_value_to_int32(property(m_pieces.get(), "length").get());
                m_count = count > 0 ? static_cast<std::size_t>(count) : 0;
                const auto first =
                    GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(m_pieces.get(), 0));
                hold(jsc_value_is_string(first.get()) ? jsc_value_to_string(first.get()) : nullptr);
            } else {
                m_pieces = {};
            }
        }
    }

    std::string_view text() const override { return {m_text ? m_text.get() : "", m_size}; }
    std::size_t pieces() const override { return m_count; }
    char* pad_text(std::size_t padding) override
    {
        m_text.reset(static_cast<char*>(g_realloc(m_text.release(), m_size + padding)));
        return m_text.get();
    }
    void release_text() override
    {
        m_text.reset();
        m_size = 0;
    }
    void append_piece(std::size_t index, std::string& json) override
    {
        const auto piece = GObjectPtr<JSCValue>::adopt(
            jsc_value_object_get_property_at_index(m_pieces.get(), static_cast<unsigned>(index)));
        const OwnedText piece_text(jsc_value_to_string(piece.get()));
        if (piece_text)
            json.append(piece_text.get());
    }
    std::optional<std::uint64_t> bytes_available() override
    {
        const auto list = property(m_message, "bytes");
        if (!jsc_value_is_array(list.get()))
            return std::nullopt;
        const int count = jsc_value_to_int32(property(list.get(), "length").get());
        m_bytes.clear();
        m_bytes.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        // A string's length is its count of code points here, each one byte.
        std::uint64_t available = 0;
        for (int i = 0; i < count; ++i) {
            auto item = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(list.get(), i));
            if (!jsc_value_is_string(item.get()))
                return std::nullopt;
            available += static_cast<std::uint64_t>(jsc_value_to_double(property(item.get(), "length").get()));
            m_bytes.push_back(std::move(item));
        }
        return available;
    }
    bool read_bytes(ByteSection& section) override
    {
        for (auto& item : m_bytes) {
            // The bytes may hold NULs, which a C string would end at.
            g_autoptr(GBytes) text = jsc_value_to_string_as_bytes(item.get());
            item = {};
            gsize size = 0;
            const auto* data = text ? static_cast<const char*>(g_bytes_get_data(text, &size)) : nullptr;
            if (!section.append(std::string_view(data ? data : "", size)))
                return false;
        }
        m_bytes.clear();
        return true;
    }

private:
    void hold(char* text)
    {
        m_text.reset(text);
        m_size = text ? std::strlen(text) : 0;
    }

    JSCValue* m_message;
    OwnedText m_text;
    std::size_t m_size = 0;
    GObjectPtr<JSCValue> m_pieces;
    std::size_t m_count = 0;
    std::vector<GObjectPtr<JSCValue>> m_bytes;
};

}  // namespace

void handle_call_message(const Router& router, CallSink& window, JSCValue* message, WebKitScriptMessageReply* reply)
{
    ReplyResponder responder(reply, jsc_value_get_context(message));
    EngineMessage posted(message);
    router.route(window, posted, responder);
}

}  // namespace orvek::shell
