// The command bridge's path through the shell, in the order a call takes
// it: the message the relay posts, the access check made before anything of
// the call is read, the bounded parse of its arguments, and the reply that
// settles the page's promise. The window behind the sink decides and runs.
#include "shell/bridge/calls.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/bridge/call_message.h"
#include "shell/bridge/json_text.h"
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

// The strings of the array `list` as the bytes they stand for (ByteSection),
// cut into arrays of `lengths`, or into one array of them all when
// `lengths` is empty. Nothing when the list holds anything but strings or
// the lengths do not fit them.
std::optional<std::vector<std::vector<std::uint8_t>>> read_byte_strings(JSCValue* list,
                                                                        std::vector<std::uint64_t> lengths)
{
    if (!jsc_value_is_array(list))
        return std::nullopt;
    const int count = jsc_value_to_int32(property(list, "length").get());
    std::vector<GObjectPtr<JSCValue>> strings;
    strings.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    // A string's length is its count of code points here, each one byte.
    std::uint64_t available = 0;
    for (int i = 0; i < count; ++i) {
        auto item = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(list, i));
        if (!jsc_value_is_string(item.get()))
            return std::nullopt;
        available += static_cast<std::uint64_t>(jsc_value_to_double(property(item.get(), "length").get()));
        strings.push_back(std::move(item));
    }
    if (lengths.empty())
        lengths.push_back(available);
    ByteSection section(lengths, available);
    for (auto& item : strings) {
        // The bytes may hold NULs, which a C string would end at.
        g_autoptr(GBytes) text = jsc_value_to_string_as_bytes(item.get());
        item = {};
        gsize size = 0;
        const auto* data = text ? static_cast<const char*>(g_bytes_get_data(text, &size)) : nullptr;
        if (!section.append(std::string_view(data ? data : "", size)))
            return std::nullopt;
    }
    return std::move(section).finish();
}

// A C string of GLib's, freed with g_free.
struct GFree {
    void operator()(char* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<char, GFree>;

}  // namespace

// Every call reaches native code as one string, posted by the relay in the
// isolated world of the top frame: the head the relay wrote (with the origin
// that world reads as self.origin and the token that names the document),
// a newline, and the arguments the page handed over. The head is all that is
// read before the access check.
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
void handle_call_message(CallSink& sink, JSCValue* message, WebKitScriptMessageReply* reply)
{
    ReplyResponder responder(reply, jsc_value_get_context(message));
    // Only the relays post here; one read of the string takes the engine's
    // lock once. JSON text carries no raw NUL (JSON.stringify escapes it, in
    // the head as in the arguments), so the C string is the whole message.
    OwnedText owned(jsc_value_to_string(message));
    std::size_t size = owned ? std::strlen(owned.get()) : 0;
    std::string_view text(owned ? owned.get() : "", size);

#ifdef ORVEK_BENCH_HOOKS
    // Benchmark builds only: the bare relay's fixed message, answered before
    // anything else is read, as the baseline the real calls are measured
    // against.
    if (text == "__bench_raw__") {
        responder.resolve("null");
        return;
    }
#endif
    // The head's strings are copied out; the body is a view into `owned`.
    auto call = read_call_message(text);
    GObjectPtr<JSCValue> pieces;
    int count = 0;
    if (!call && text == "[object Object]" && jsc_value_is_object(message)) {
        pieces = property(message, "pieces");
        if (jsc_value_is_array(pieces.get())) {
            count = jsc_value_to_int32(property(pieces.get(), "length").get());
            const auto first = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(pieces.get(), 0));
            owned.reset(jsc_value_is_string(first.get()) ? jsc_value_to_string(first.get()) : nullptr);
            size = owned ? std::strlen(owned.get()) : 0;
            text = std::string_view(owned ? owned.get() : "", size);
            call = read_call_message(text);
        }
    }
    if (!call) {
        responder.reject("malformed bridge message");
        return;
    }

#ifdef ORVEK_BENCH_HOOKS
    // Benchmark builds only: the same answer through the page-side API and
    // the relay, and a call whose arguments are carried and parsed, then
    // dropped.
    if (call->command == "__bench_raw__") {
        responder.resolve("null");
        return;
    }
    const bool bench_sink = call->command == "__bench_sink__";
#else
    constexpr bool bench_sink = false;
#endif

    // The access rules have their say before a byte of the arguments is
    // read: a page that may not call gets its refusal and costs nothing more.
    if (!bench_sink && !sink.admit(call->origin, call->command, responder))
        return;

    const auto body_at = static_cast<std::size_t>(call->body.data() - text.data());
    const bool has_body = !call->body.empty();
    call->body = {};

    // Bytes cross only beside the text, as strings of their own: the relay
    // posts such a call as an object, whose `bytes` it reads here. Raw bytes
    // come with no text at all.
    std::optional<std::vector<std::vector<std::uint8_t>>> arrays;
    if (call->kind != CallBody::Json) {
        if (!pieces || (call->kind == CallBody::Bytes && (count != 1 || has_body))) {
            responder.reject("malformed bridge message");
            return;
        }
        std::vector<std::uint64_t> lengths;
        for (const auto& member : call->packed)
            lengths.push_back(member.length);
        arrays = read_byte_strings(property(message, "bytes").get(), std::move(lengths));
        if (!arrays) {
            responder.reject("malformed bridge message");
            return;
        }
    }

    InvokeArgs args;
    CallArguments document;
    std::vector<std::uint8_t> raw;
    bool parsed = true;
    if (call->kind == CallBody::Bytes) {
        owned.reset();
        raw = std::move(arrays->front());
        args.bytes = raw;
    } else if (pieces) {
        // The document keeps copies of its strings, so each piece goes once
        // it is read.
        int next = 1;
        parsed = parse_call_arguments(
            [&](std::string& json) {
                if (owned) {
                    json.append(owned.get() + body_at, size - body_at);
                    owned.reset();
                    return true;
                }
                if (next >= count)
                    return false;
                const auto piece =
                    GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(pieces.get(), next++));
                const OwnedText piece_text(jsc_value_to_string(piece.get()));
                if (piece_text)
                    json.append(piece_text.get());
                return true;
            },
            document);
        // The arrays beside the text join it as the members they were; the
        // relay never names one the text has too.
        for (std::size_t i = 0; parsed && i < call->packed.size(); ++i) {
            if (!document.add_packed(call->packed[i].key, std::move((*arrays)[i]))) {
                responder.reject("malformed bridge message");
                return;
            }
        }
        args.json = &document.root();
        args.arguments = &document;
    } else {
        // The text grows by the reader's padding where it stands (the engine
        // allocated room for the longest UTF-8 it could have been, so this
        // is a shrink in place nearly always), and is parsed there: the
        // strings of the document point into it.
        owned.reset(static_cast<char*>(g_realloc(owned.release(), size + json_padding)));
        const std::span<char> body(owned.get() + body_at, size - body_at);
        replace_lone_surrogate_escapes(body);
        parsed = parse_call_arguments(body.data(), body.size(), document);
        args.json = &document.root();
        args.arguments = &document;
    }
    if (bench_sink) {
        responder.resolve("null");
        return;
    }
    // The page-side API writes arguments with JSON.stringify, so text that
    // does not parse (or nests past the bound) was not written by it.
    sink.dispatch(call->token, call->command, parsed ? &args : nullptr, responder);
}

}  // namespace orvek::shell
