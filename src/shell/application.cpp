#include "shell/application.h"

#include "shell/defaults/downloads/downloads.h"
#include "shell/defaults/network/proxies.h"
#include "shell/defaults/permissions/permissions.h"
#include "shell/defaults/sandbox/sandbox.h"
#include "shell/defaults/web_view_defaults.h"
#include "shell/modules/module.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvek::shell {

Application::Application(const Config& config, CommandHandler handler, SetupHook setup, AccessRules rules)
    : m_config(config), m_handler(std::move(handler)), m_setup(std::move(setup)), m_access(std::move(rules))
{}

Application::~Application()
{
    if (m_icon)
        g_object_unref(m_icon);
}

BuildFailure Application::run(int, char**)
{
    // No application identifier: no single instance is enforced, so every
    // launch is a process of its own with a window of its own.
    m_gtk_app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
    if (!m_gtk_app)
        return {BuildFailure::Stage::Other, "cannot create the application object"};
    g_signal_connect(m_gtk_app.get(), "activate", G_CALLBACK(on_activate), this);

    // The arguments were GTK's to read; GApplication would only reject the
    // rest as files it cannot open.
    int status = g_application_run(G_APPLICATION(m_gtk_app.get()), 0, nullptr);
    if (status == 0)
        status = m_exit_code;
    std::fflush(stdout);
    std::exit(status);
}

void Application::on_activate(GApplication*, gpointer self)
{
    auto& app = *static_cast<Application*>(self);
    // The configuration declares no windows of its own; the setup hook
    // creates what the program needs.
    if (app.m_setup) {
        auto setup = std::move(app.m_setup);
        auto result = setup(app);
        if (!result) {
            std::fprintf(stderr, "Failed to setup app: %s\n", result.error().message.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
}

bool Application::request_exit(int code)
{
    struct Request {
        std::weak_ptr<Application> app;
        int code;
    };
    // g_idle_add is safe from any thread; the loop runs the quit itself.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* request = static_cast<Request*>(data);
            if (auto app = request->app.lock()) {
                app->m_exit_code = request->code;
                g_application_quit(G_APPLICATION(app->m_gtk_app.get()));
            }
            return G_SOURCE_REMOVE;
        },
        new Request{weak_from_this(), code}, [](gpointer data) { delete static_cast<Request*>(data); });
    return true;
}

void Application::cleanup_and_exit(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

void Application::emit(std::string_view event, std::string_view payload_json)
{
    for (auto& window : m_windows)
        window->deliver(event, payload_json);
}

Window* Application::find_window(std::string_view label) const
{
    for (auto& window : m_windows) {
        if (window->label() == label)
            return window.get();
    }
    return nullptr;
}

void Application::forget_window(Window* window)
{
    std::erase_if(m_windows, [window](const auto& w) { return w.get() == window; });
}

WebKitWebContext* Application::web_context()
{
    if (m_context)
        return m_context.get();

    // Site data (cookies, local storage and the rest) lives in a directory
    // named after the application identifier, so it survives a restart.
    std::string identifier(m_config.identifier);
    g_autofree char* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    g_autofree char* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    g_mkdir_with_parents(data_dir, 0700);
    auto* manager =
        webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    m_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager));
    // Without persistent storage set on the cookie manager, cookies stay in
    // memory even with a data directory.
    g_autofree char* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), cookies,
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    install_network_defaults(manager);
    g_object_unref(manager);

    webkit_web_context_register_uri_scheme(m_context.get(), app_scheme, serve_page, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(m_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
    install_download_defaults(m_context.get(), m_config);
    install_sandbox(m_context.get());
    install_permission_defaults(m_context.get(), m_config, m_access);
    return m_context.get();
}

Result<void> Application::create_window(const WindowDescription& description)
{
    if (find_window(description.label))
        return make_error("a window labelled \"" + description.label + "\" already exists");

    std::string address = description.address;
    if (description.address_kind == WindowDescription::AddressKind::CompiledPage) {
        std::string path = address.starts_with('/') ? address : "/" + address;
        address = std::string(app_scheme) + "://" + app_host + path;
    }

    auto* content = webkit_user_content_manager_new();
    // The shell's own scripts come first: the relay in its isolated world,
    // then the page-side API in the page's world, so both are in place before
    // any script the page brings.
    auto add_script = [content](std::string_view source, PageScript::Frames frames, const char* world) {
        std::string text(source);
        auto injected = frames == PageScript::Frames::TopOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                              : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
        auto* script = world
            ? webkit_user_script_new_for_world(text.c_str(), injected, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               world, nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), injected, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                     nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add_script(relay_script(), PageScript::Frames::TopOnly, calls_world);
#ifdef ORVEK_BENCH_HOOKS
    add_script(bench_relay_script(), PageScript::Frames::TopOnly, calls_world);
#endif
    add_script(page_api_script(), PageScript::Frames::TopOnly, nullptr);
    for (const auto& script : description.scripts)
        add_script(script.source, script.frames, nullptr);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, calls_handler, calls_world)) {
        g_object_unref(content);
        return make_error("cannot register the command bridge");
    }

    auto* web_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content, nullptr));
    auto* window = GTK_WINDOW(gtk_application_window_new(m_gtk_app.get()));
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    gtk_window_set_title(window, description.title.c_str());
    gtk_window_set_role(window, description.label.c_str());
    gtk_window_set_default_size(window, description.width, description.height);
    if (description.min_width > 0 || description.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = description.min_width;
        hints.min_height = description.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, TRUE);
    gtk_window_set_resizable(window, TRUE);
    if (!m_icon && m_config.window_icon_size > 0 &&
        m_config.window_icon_rgba.size() ==
            static_cast<size_t>(m_config.window_icon_size) * static_cast<size_t>(m_config.window_icon_size) * 4) {
        // GdkPixbuf keeps straight alpha, as the compiled-in pixels are.
        m_icon = gdk_pixbuf_new_from_data(m_config.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                          m_config.window_icon_size, m_config.window_icon_size,
                                          m_config.window_icon_size * 4, nullptr, nullptr);
    }
    if (m_icon)
        gtk_window_set_icon(window, m_icon);
    if (description.maximized)
        gtk_window_maximize(window);
    // A vertical box, so that a menu bar can go above the web view.
    auto* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(layout), GTK_WIDGET(web_view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), layout);

    auto owned = std::make_unique<Window>(*this, description.label);
    owned->attach(window, web_view, content);
    WebViewDefaults::install(owned->gtk_window(), owned->web_view(), address);
    install_web_view_permissions(owned->web_view(), owned->gtk_window(), description.label);
    g_object_unref(content);
    m_windows.push_back(std::move(owned));

    // Loading before the window is shown keeps the web view from painting
    // (and holding the buffers of) an empty page first.
    webkit_web_view_load_uri(web_view, address.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    return {};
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
    // A granted module's operation that does not exist costs no more than a
    // name that no rule grants.
    if (modules::names_unknown_operation(command)) {
        responder.reject(unknown_command_text(command));
        return false;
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
    InvokeContext context{handle(), m_state};
    if (dispatch_module(window, command, token, *args, context, responder))
        return;
    if (!m_handler || !m_handler(command, *args, context, responder))
        responder.reject(unknown_command_text(command));
    if (!responder.settled())
        responder.reject(std::string("command ") + std::string(command) + " gave no answer");
}

}  // namespace orvek::shell
