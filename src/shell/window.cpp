// The window with its one web view: its lifetime, and the listeners of the
// document it shows, which events are delivered to.
#include "shell/window.h"

#include <algorithm>
#include <string>
#include <vector>

#include "shell/bridge/calls.h"
#include "shell/bridge/json_write.h"

namespace orvek::shell {

Window::Window(Application& app, WindowHost& host, const Router& router, std::string label)
    : CallSink(std::move(label)), m_app(app), m_host(host), m_router(router)
{}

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
    std::string signal = std::string("script-message-with-reply-received::") + calls_handler;
    m_message_handler = g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

void Window::on_destroy(GtkWidget*, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    window->m_host.document_ended(*window);
    // The widgets go with the window; nothing of theirs may call back into
    // this object once it is gone.
    g_signal_handlers_disconnect_by_data(window->m_web_view, window);
    window->m_window = nullptr;
    window->m_web_view = nullptr;
    window->m_host.window_closed(*window);
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    // A new document replaces the old one: whatever the old one listened to
    // or made is gone with it.
    if (event == WEBKIT_LOAD_COMMITTED) {
        auto* window = static_cast<Window*>(self);
        window->m_listeners.clear();
        window->m_host.document_ended(*window);
    }
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self)
{
    // The reply is the responder's to send, now or later: the message is
    // handled, and no other handler is asked.
    auto* window = static_cast<Window*>(self);
    handle_call_message(window->m_router, *window, message, reply);
    return TRUE;
}

std::optional<std::uint64_t> Window::listen(std::string event, std::uint64_t handler, std::string token,
                                            bool application)
{
    // Every emit walks the listeners, so one document may not make that walk
    // as long as it likes.
    const auto same_document =
        std::count_if(m_listeners.begin(), m_listeners.end(), [&](const Listener& l) { return l.token == token; });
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
    const auto hears = [&](const Listener& listener) {
        return listener.event == event && !(listener.application && to == Delivery::ThisWindow);
    };
    // The documents that listen, in the order they first did: each gets the
    // payload once, with the list of its handlers, however many there are.
    std::vector<std::string_view> documents;
    for (const auto& listener : m_listeners) {
        if (hears(listener) && std::find(documents.begin(), documents.end(), listener.token) == documents.end())
            documents.push_back(listener.token);
    }
    for (const auto token : documents) {
        // [callback, listener id] pairs, in the order they were registered.
        const std::string handlers = write_json([&](JsonWriter& w) {
            w.start_array();
            for (const auto& listener : m_listeners) {
                if (!hears(listener) || listener.token != token)
                    continue;
                w.start_array();
                w.count(listener.handler);
                w.count(listener.id);
                w.end_array();
            }
            w.end_array();
        });
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert_value(&arguments, "token",
                                    g_variant_new_take_string(g_strndup(token.data(), token.size())));
        g_variant_dict_insert_value(&arguments, "handlers",
                                    g_variant_new_take_string(g_strndup(handlers.data(), handlers.size())));
        g_variant_dict_insert_value(&arguments, "event",
                                    g_variant_new_take_string(g_strndup(event.data(), event.size())));
        g_variant_dict_insert_value(&arguments, "payload",
                                    g_variant_new_take_string(g_strndup(payload_json.data(), payload_json.size())));
        // WebKit only reads the arguments and takes no reference of its own,
        // so the floating one g_variant_dict_end gives is sunk here and
        // dropped once the call has been handed over (it is serialised for
        // the web process before the call returns).
        g_autoptr(GVariant) sunk = g_variant_ref_sink(g_variant_dict_end(&arguments));
        // The relay checks the token against its own document, so an event
        // never reaches a document that did not listen.
        static constexpr char body[] = "return __orvekDeliver(token, handlers, event, payload);";
        webkit_web_view_call_async_javascript_function(m_web_view, body, -1, sunk, calls_world, nullptr, nullptr,
                                                       nullptr, nullptr);
    }
}

}  // namespace orvek::shell
