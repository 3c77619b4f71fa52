#include "shell/internal.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>

#include "shell/json_text.h"
#include "shell/modules/module.h"
#include "shell/modules/resources.h"

namespace orvek::shell {

namespace {

// Settles a page's promise through the reply WebKit hands the message
// handler. The relay reads the first character: '1' resolves with the JSON
// that follows, '0' rejects with the JSON string that follows.
class ReplyResponder final : public Responder {
public:
    ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(GObjectPtr<JSCContext>::sink(context))
    {
    }
    ~ReplyResponder() override { webkit_script_message_reply_unref(m_reply); }

private:
    void on_resolve(std::string json) override { send('1', std::move(json)); }
    void on_reject(std::string message) override
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
        send('0', std::string(buffer.GetString(), buffer.GetSize()));
    }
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

std::string value_string(JSCValue* value)
{
    if (!value || !jsc_value_is_string(value))
        return {};
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text;
    text.reserve(size + json_padding);
    text.assign(data ? data : "", size);
    return text;
}

// Raw bytes arrive as a string of code points 0 to 255, which reads as
// UTF-8 here: one byte below 0x80, two bytes from 0x80 on.
std::vector<std::uint8_t> latin1_bytes(std::string_view text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            out.push_back(static_cast<std::uint8_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F)));
        }
    }
    return out;
}

}  // namespace

Window::Window(Application& app, std::string label) : m_app(app), m_label(std::move(label)) {}

Window::~Window()
{
    if (m_message_handler && m_content)
        g_signal_handler_disconnect(m_content.get(), m_message_handler);
    if (m_web_view)
        g_signal_handlers_disconnect_by_data(m_web_view, this);
    if (m_window)
        g_signal_handlers_disconnect_by_data(m_window, this);
}

void Window::attach(GtkWindow* window, WebKitWebView* web_view, WebKitUserContentManager* content)
{
    m_window = window;
    m_web_view = web_view;
    m_content = GObjectPtr<WebKitUserContentManager>::sink(content);
    std::string signal = std::string("script-message-with-reply-received::") + bridge_handler;
    m_message_handler = g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

void Window::on_destroy(GtkWidget*, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    release_document_resources(*window);
    // The widgets go with the window; nothing of theirs may call back into
    // this object once it is gone.
    g_signal_handlers_disconnect_by_data(window->m_web_view, window);
    window->m_window = nullptr;
    window->m_web_view = nullptr;
    window->m_app.forget_window(window);
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    // A new document replaces the old one: whatever the old one listened to
    // or made is gone with it.
    if (event == WEBKIT_LOAD_COMMITTED) {
        static_cast<Window*>(self)->m_listeners.clear();
        release_document_resources(*static_cast<Window*>(self));
    }
}

// Every call reaches native code as [origin, token, command, arguments] or,
// for raw bytes, [origin, token, command, bytes, "bytes"], posted by the
// relay in the isolated world of the top frame: `origin` is what that world
// reads as self.origin and `token` names the document.
void Window::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self)
{
    auto& window = *static_cast<Window*>(self);
    ReplyResponder responder(reply, jsc_value_get_context(message));
    if (!jsc_value_is_array(message)) {
        responder.reject("malformed bridge message");
        return;
    }
    g_autoptr(JSCValue) origin_value = jsc_value_object_get_property_at_index(message, 0);
    g_autoptr(JSCValue) token_value = jsc_value_object_get_property_at_index(message, 1);
    g_autoptr(JSCValue) command_value = jsc_value_object_get_property_at_index(message, 2);
    const std::string origin = value_string(origin_value);
    const std::string token = value_string(token_value);
    const std::string command = value_string(command_value);

#ifdef ORVEK_BENCH_HOOKS
    // Benchmark builds only: the bare transport, answered before anything
    // else runs, as the baseline the real calls are measured against.
    if (command == "__bench_raw__") {
        responder.resolve("null");
        return;
    }
    const bool bench_sink = command == "__bench_sink__";
#else
    constexpr bool bench_sink = false;
#endif

    // The access rules have their say before a byte of the arguments is
    // read: a page that may not call gets its refusal and costs nothing more.
    if (!bench_sink && !window.m_app.admit(window, origin, command, responder))
        return;

    InvokeArgs args;
    rapidjson::Document document;
    std::string text;
    std::vector<std::uint8_t> bytes;
    bool parsed = true;
    g_autoptr(JSCValue) payload = jsc_value_object_get_property_at_index(message, 3);
    g_autoptr(JSCValue) kind = jsc_value_object_get_property_at_index(message, 4);
    if (value_string(kind) == "bytes") {
        bytes = latin1_bytes(value_string(payload));
        args.bytes = bytes;
    } else {
        text = value_string(payload);
        replace_lone_surrogate_escapes(text);
        // Parsed in place: the strings of the document point into `text`.
        parsed = parse_call_arguments(text, document);
        args.json = &document;
    }
    if (bench_sink) {
        // Benchmark builds only: the payload carried and parsed, then dropped.
        responder.resolve("null");
        return;
    }
    // The page-side API writes arguments with JSON.stringify, so text that
    // does not parse (or nests past the bound) was not written by it.
    window.m_app.dispatch(window, token, command, parsed ? &args : nullptr, responder);
}

std::optional<std::uint64_t> Window::listen(std::string event, std::uint64_t handler, std::string token,
                                            bool application)
{
    // Every emit walks the listeners, so one document may not make that walk
    // as long as it likes.
    const auto same_document = std::count_if(m_listeners.begin(), m_listeners.end(),
                                             [&](const Listener& l) { return l.token == token; });
    if (same_document >= static_cast<std::ptrdiff_t>(max_listeners_per_document))
        return std::nullopt;
    const auto id = m_next_listener++;
    m_listeners.push_back({id, std::move(event), handler, std::move(token), application});
    return id;
}

void Window::unlisten(std::uint64_t id)
{
    std::erase_if(m_listeners, [id](const Listener& l) { return l.id == id; });
}

void Window::deliver(std::string_view event, std::string_view payload_json, Delivery to)
{
    if (!m_web_view)
        return;
    for (const auto& listener : m_listeners) {
        if (listener.event != event || (listener.application && to == Delivery::ThisWindow))
            continue;
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "token", "s", listener.token.c_str());
        g_variant_dict_insert_value(&arguments, "handler", g_variant_new_double(static_cast<double>(listener.handler)));
        g_variant_dict_insert_value(&arguments, "id", g_variant_new_double(static_cast<double>(listener.id)));
        g_variant_dict_insert_value(&arguments, "event",
                                    g_variant_new_take_string(g_strndup(event.data(), event.size())));
        g_variant_dict_insert_value(&arguments, "payload",
                                    g_variant_new_take_string(g_strndup(payload_json.data(), payload_json.size())));
        // The relay checks the token against its own document, so an event
        // never reaches a document that did not listen.
        static constexpr char body[] = "return __orvekDeliver(token, handler, id, event, payload);";
        webkit_web_view_call_async_javascript_function(m_web_view, body, -1, g_variant_dict_end(&arguments),
                                                       bridge_world, nullptr, nullptr, nullptr, nullptr);
    }
}

bool Application::admit(Window& window, std::string_view origin, std::string_view command, Responder& responder)
{
    switch (m_access.decide(window.label(), origin, command)) {
    case AccessDecision::Refused:
        responder.reject(refusal_text(command));
        return false;
    case AccessDecision::UnknownCommand:
        responder.reject(unknown_command_text(command));
        return false;
    case AccessDecision::Allowed:
        break;
    }
    return true;
}

void Application::dispatch(Window& window, std::string_view token, std::string_view command, const InvokeArgs* args,
                           Responder& responder)
{
    if (!args) {
        responder.reject(std::string("command ") + std::string(command) + " got arguments that are not JSON");
        return;
    }
    InvokeContext context{handle(), m_state, window.label(), window.label()};
    if (dispatch_module(window, command, token, *args, context, responder))
        return;
    if (!m_handler || !m_handler(command, *args, context, responder))
        responder.reject(unknown_command_text(command));
    if (!responder.settled())
        responder.reject(std::string("command ") + std::string(command) + " gave no answer");
}

}  // namespace orvek::shell
