#include "shell/application.h"

#include "shell/defaults/downloads/downloads.h"
#include "shell/defaults/drawing/drawing.h"
#include "shell/defaults/menu/spelling.h"
#include "shell/defaults/network/proxies.h"
#include "shell/defaults/permissions/permissions.h"
#include "shell/defaults/right_to_left.h"
#include "shell/defaults/sandbox/sandbox.h"
#include "shell/defaults/web_view_defaults.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvek::shell {

struct Application::Launch {
    explicit Launch(GApplicationCommandLine* line)
        : command_line(line ? GObjectPtr<GApplicationCommandLine>::adopt(G_APPLICATION_COMMAND_LINE(g_object_ref(line)))
                            : GObjectPtr<GApplicationCommandLine>())
    {}
    ~Launch() { end(); }
    // The last of its windows closed, or the process ends: a launch that
    // handed its window over ends now, with status 0, or 1 when no window
    // could be opened for it.
    void end()
    {
        if (command_line)
            g_application_command_line_set_exit_status(command_line.get(), opened ? 0 : 1);
        command_line = GObjectPtr<GApplicationCommandLine>();
    }
    GObjectPtr<GApplicationCommandLine> command_line;
    bool opened = false;
};

namespace {

// What the running program answers a launch whose site data lives in another
// folder: that launch runs on its own.
constexpr int other_site_data = 75;

// The site-data folder of a launch, from its environment as GLib reads the
// user's data folder from its own.
std::string launch_data_home(GApplicationCommandLine* line)
{
    const char* data_home = g_application_command_line_getenv(line, "XDG_DATA_HOME");
    if (data_home && g_path_is_absolute(data_home))
        return data_home;
    const char* home = g_application_command_line_getenv(line, "HOME");
    if (!home || !*home)
        return {};
    g_autofree char* folder = g_build_filename(home, ".local", "share", nullptr);
    return folder;
}

bool same_folder(const std::string& a, const char* b)
{
    if (a.empty() || !b)
        return false;
    g_autofree char* first = g_canonicalize_filename(a.c_str(), "/");
    g_autofree char* second = g_canonicalize_filename(b, "/");
    return std::strcmp(first, second) == 0;
}

// Takes the lock that says this process keeps the site data in `folder`:
// false when another process holds it. A folder where no lock can be made
// is used as it always was.
bool lock_site_data(const char* folder, system::UniqueFd& lock)
{
    g_autofree char* path = g_build_filename(folder, ".site-data.lock", nullptr);
    system::UniqueFd fd(open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        g_warning("cannot make the site data's lock %s: %s", path, g_strerror(errno));
        return true;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        g_warning("cannot take the site data's lock %s: %s", path, g_strerror(errno));
        return true;
    }
    lock = std::move(fd);
    return true;
}

// Above the web view of a window whose site data is not kept.
GtkWidget* unkept_site_data_notice()
{
    // "The program is open in another window as well. What is stored in this
    // window is not kept after it closes."
    auto* label = gtk_label_new("برنامه در پنجرهٔ دیگری هم باز است. آنچه در این پنجره ذخیره شود، پس از بستن آن "
                                "نگه داشته نمی‌شود.");
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_hexpand(label, TRUE);
    auto* bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
    g_signal_connect(bar, "response", G_CALLBACK(gtk_widget_hide), nullptr);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
    set_right_to_left(bar, nullptr);
    return bar;
}

}  // namespace

Application::Application(const Config& config, OperationTables tables, DocumentEnd document_end, SetupHook setup,
                         AccessRules rules)
    : m_config(config), m_document_end(document_end), m_setup(std::move(setup)), m_access(std::move(rules)),
      m_router(m_access, tables, m_state)
{}

Application::~Application()
{
    if (m_icon)
        g_object_unref(m_icon);
}

BuildFailure Application::run(int, char**)
{
    // One process keeps the site data, which the engine's local storage
    // cannot share between processes: a launch while the program runs on the
    // same session bus hands its window over to the running process, which
    // opens the launch a window of its own. The launch waits for that window
    // and ends, with status 0, when it closes. Without a session bus every
    // launch is a process of its own, and the site data's lock tells a later
    // one that what it stores is not kept (web_context). A launch whose
    // site data lives in another folder (another XDG_DATA_HOME or home) is
    // sent back, and runs as a process of its own on its own folder.
    const std::string identifier(m_config.identifier);
    const char* id = g_application_id_is_valid(identifier.c_str()) ? identifier.c_str() : nullptr;
    m_router.serve(weak_from_this());
    int status = 0;
    for (auto flags : {G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT,
                       G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE}) {
        m_gtk_app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(id, GApplicationFlags(flags)));
        if (!m_gtk_app)
            return {BuildFailure::Stage::Other, "cannot create the application object"};
        g_signal_connect(m_gtk_app.get(), "command-line", G_CALLBACK(on_command_line), this);
        // A desktop's activation without a command line gets a window too.
        g_signal_connect(m_gtk_app.get(), "activate", G_CALLBACK(on_activate), this);
        g_signal_connect(m_gtk_app.get(), "shutdown", G_CALLBACK(on_shutdown), this);

        // The arguments were GTK's to read; GApplication would only reject
        // the rest as files it cannot open.
        status = g_application_run(G_APPLICATION(m_gtk_app.get()), 0, nullptr);
        // Only a launch that handed over, and so never ran the setup, is
        // sent back.
        if (!(status == other_site_data && m_setup))
            break;
    }
    if (m_failure)
        return std::move(*m_failure);
    if (status == 0)
        status = m_exit_code;
    std::fflush(stdout);
    std::exit(status);
}

int Application::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self)
{
    if (g_application_command_line_get_is_remote(command_line) &&
        !same_folder(launch_data_home(command_line), g_get_user_data_dir())) {
        g_message("another launch of the program, on other site data: it runs on its own");
        return other_site_data;
    }
    // A launch that got no window ends at once, with status 1.
    return static_cast<Application*>(self)->open_launch(command_line) ? 0 : 1;
}

void Application::on_activate(GApplication*, gpointer self)
{
    static_cast<Application*>(self)->open_launch(nullptr);
}

bool Application::open_launch(GApplicationCommandLine* command_line)
{
    m_opening = std::make_shared<Launch>(command_line);
    std::erase_if(m_launches, [](const auto& launch) { return launch.expired(); });
    m_launches.push_back(m_opening);
    // The configuration declares no windows of its own; the setup hook
    // creates what the program needs, and each later launch gets the same.
    if (m_setup) {
        auto setup = std::move(m_setup);
        m_in_setup = true;
        auto result = setup(*this);
        m_in_setup = false;
        if (!result) {
            // The program reports it once the loop has ended.
            m_failure = BuildFailure{BuildFailure::Stage::Setup, std::move(result).take_error().message};
            g_application_quit(G_APPLICATION(m_gtk_app.get()));
        }
    } else {
        g_message("another launch of the program: opening its window here");
        for (const auto& description : m_launch_windows) {
            if (auto opened = open_window(description); !opened)
                g_warning("cannot open a window for another launch: %s", opened.error().message.c_str());
            else
                m_opening->opened = true;
        }
    }
    const bool opened = m_opening->opened;
    m_opening.reset();
    return opened;
}

void Application::on_shutdown(GApplication*, gpointer self)
{
    static_cast<Application*>(self)->end_launches();
}

void Application::end_launches()
{
    for (auto& launch : std::exchange(m_launches, {})) {
        if (auto held = launch.lock())
            held->end();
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
    // The launches that handed their windows over end with this process.
    end_launches();
    if (auto* bus = m_gtk_app ? g_application_get_dbus_connection(G_APPLICATION(m_gtk_app.get())) : nullptr)
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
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

void Application::document_ended(Window& window)
{
    if (m_document_end)
        m_document_end(window);
}

void Application::window_closed(Window& window)
{
    std::erase_if(m_windows, [&window](const auto& w) { return w.get() == &window; });
}

std::string Application::data_directory() const
{
    // Named after the application identifier, so that it survives a restart.
    g_autofree char* folder =
        g_build_filename(g_get_user_data_dir(), std::string(m_config.identifier).c_str(), nullptr);
    return folder;
}

WebKitWebContext* Application::web_context()
{
    if (m_context)
        return m_context.get();

    // What the engine draws with is settled before the engine starts.
    prepare_drawing(data_directory());
    // Site data (cookies, local storage and the rest) lives in the program's
    // data directory.
    std::string identifier(m_config.identifier);
    const std::string data_dir = data_directory();
    g_autofree char* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    // A second process on the same folder would read the local storage empty
    // and lose what it writes there. One that finds the folder kept by
    // another (it could not hand its window over) keeps its site data in
    // memory, and its windows say so, rather than lose it silently or put
    // the other's at risk.
    m_keeps_site_data = lock_site_data(data_dir.c_str(), m_site_data_lock);
    WebKitWebsiteDataManager* manager = nullptr;
    if (m_keeps_site_data) {
        manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                  cache_dir, nullptr);
        // Without persistent storage set on the cookie manager, cookies stay
        // in memory even with a data directory.
        g_autofree char* cookies = g_build_filename(data_dir.c_str(), "cookies.sqlite", nullptr);
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), cookies,
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        g_warning("another process of the program keeps the site data in %s: what this one stores is not kept",
                  data_dir.c_str());
        manager = webkit_website_data_manager_new_ephemeral();
    }
    m_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager));
    install_network_defaults(manager);
    g_object_unref(manager);

    webkit_web_context_register_uri_scheme(m_context.get(), app_scheme, serve_page, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(m_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
    install_download_defaults(m_context.get(), m_config);
    install_sandbox(m_context.get());
    install_permission_defaults(m_context.get(), m_config, m_access);
    install_spell_checking(m_context.get());
    return m_context.get();
}

Result<void> Application::create_window(const WindowDescription& description)
{
    if (find_window(description.label))
        return make_error("a window labelled \"" + description.label + "\" already exists");
    auto opened = open_window(description);
    if (opened && m_in_setup)
        m_launch_windows.push_back(description);
    if (opened && m_opening)
        m_opening->opened = true;
    return opened;
}

// A window of the current launch. Each launch's windows have the labels the
// setup gave the first launch's, since the access rules name windows by
// label.
Result<void> Application::open_window(const WindowDescription& description)
{
    std::string address = description.address;
    if (description.address_kind == WindowDescription::AddressKind::CompiledPage) {
        std::string path = address.starts_with('/') ? address : "/" + address;
        address = std::string(app_scheme) + "://" + app_host + path;
    }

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
    gtk_container_add(GTK_CONTAINER(window), layout);
    if (m_opening) {
        // The launch lasts as long as the window.
        g_signal_connect_data(
            window, "destroy",
            G_CALLBACK(+[](GtkWidget*, gpointer held) { static_cast<std::shared_ptr<Launch>*>(held)->reset(); }),
            new std::shared_ptr<Launch>(m_opening),
            [](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<Launch>*>(held); }, GConnectFlags(0));
    }

    // Where the engine cannot start at all, making a web view would end the
    // program (or hang it): the window shows why, and makes its web view
    // once a check on "try again" passes.
    if (prepare_drawing(data_directory()).mode == DrawingMode::Nothing) {
        show_engine_unavailable(window, GTK_BOX(layout), [this, description, address, window, layout] {
            if (auto made = add_web_view(window, GTK_BOX(layout), description, address); !made)
                g_warning("cannot make the window's web view: %s", made.error().message.c_str());
        });
        gtk_widget_show_all(GTK_WIDGET(window));
        return {};
    }
    auto made = add_web_view(window, GTK_BOX(layout), description, address);
    if (!made)
        gtk_widget_destroy(GTK_WIDGET(window));
    return made;
}

Result<void> Application::add_web_view(GtkWindow* window, GtkBox* layout, const WindowDescription& description,
                                       const std::string& address)
{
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
    gtk_box_pack_end(layout, GTK_WIDGET(web_view), TRUE, TRUE, 0);
    if (!m_keeps_site_data)
        gtk_box_pack_end(layout, unkept_site_data_notice(), FALSE, FALSE, 0);

    auto owned = std::make_unique<Window>(*this, *this, m_router, description.label);
    owned->attach(window, web_view, content);
    WebViewDefaults::install(owned->gtk_window(), owned->web_view(), address, PanelPages{&m_access, description.label});
    install_web_view_permissions(owned->web_view(), owned->gtk_window(), description.label);
    g_object_unref(content);
    m_windows.push_back(std::move(owned));

    // Loading before the window is shown keeps the web view from painting
    // (and holding the buffers of) an empty page first.
    webkit_web_view_load_uri(web_view, address.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    return {};
}

}  // namespace orvek::shell
