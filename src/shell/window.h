// A window of the application with its one web view: the listeners of its
// documents, the events sent to them, and the calls its pages make, which it
// hands to the router.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/calls.h"
#include "shell/gobject_ptr.h"

namespace orvek::shell {

class Application;
class Window;

// What a window asks of the application that keeps it.
class WindowHost {
public:
    // The window's document was replaced, or the window went: whatever the
    // document made goes with it.
    virtual void document_ended(Window& window) = 0;
    // The window went; the host lets go of it, and of this object.
    virtual void window_closed(Window& window) = 0;

protected:
    ~WindowHost() = default;
};

// How many listeners one document may have at a time.
inline constexpr std::size_t max_listeners_per_document = 1000;

// A page listening to an event, for one document of a web view.
struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;  // the page's callback number
    std::string token;  // the document it was registered from
    // An application-level listener hears only what is sent to the whole
    // application, not what is sent to this window alone.
    bool application = false;
};

// Whom an event is sent to: every window of the application, or one.
enum class Delivery { Application, ThisWindow };

class Window final : public CallSink {
public:
    // `app` is the host too; `router` routes the calls of the window's pages.
    Window(Application& app, WindowHost& host, const Router& router, std::string label);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Application& app() { return m_app; }
    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_web_view; }

    // Sends an event to the listeners of the current document.
    void deliver(std::string_view event, std::string_view payload_json, Delivery to = Delivery::Application);
    // Returns the new listener's id, or nothing when the document already
    // has max_listeners_per_document of them.
    std::optional<std::uint64_t> listen(std::string event, std::uint64_t handler, std::string token,
                                        bool application = false);
    void unlisten(std::uint64_t id);

    void attach(GtkWindow* window, WebKitWebView* web_view, WebKitUserContentManager* content);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    Application& m_app;
    WindowHost& m_host;
    const Router& m_router;
    GtkWindow* m_window = nullptr;  // owned by GTK's list of top-level windows
    WebKitWebView* m_web_view = nullptr;  // owned by the window
    GObjectPtr<WebKitUserContentManager> m_content;
    gulong m_message_handler = 0;
    std::vector<Listener> m_listeners;
    std::uint64_t m_next_listener = 1;
};

}  // namespace orvek::shell
