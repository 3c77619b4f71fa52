// The shell's built-in modules: event, app, window, webview and path. Their
// operations are named "module.operation"; the access rules have admitted
// the call before it gets here.
#include "shell/internal.h"
#include "shell/web_view_defaults.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvek::shell {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The members of an arguments object; non-objects and raw bytes have none.
class Args {
public:
    explicit Args(const InvokeArgs& args) : m_args(args) {}

    // Absent and unusable arguments look alike here: bytes, a non-object or an unknown key give
    // null. The byte test must stand first, because `json` is null for such calls and IsObject
    // would dereference it. The pointer reaches into the call's own document, so it is good only
    // as long as that document lives.
    const rapidjson::Value* find(const char* key) const
    {
        if (m_args.is_bytes() || !m_args.json->IsObject())
            return nullptr;
        auto it = m_args.json->FindMember(key);
        return it == m_args.json->MemberEnd() ? nullptr : &it->value;
    }
    // A value of the wrong type counts as absent, so callers report it as a missing argument. The
    // explicit length keeps a string whole when it holds a NUL character.
    std::optional<std::string> string(const char* key) const
    {
        auto* value = find(key);
        if (!value || !value->IsString())
            return std::nullopt;
        return std::string(value->GetString(), value->GetStringLength());
    }
    // Accepts a non-negative integer, or a double that stands for one: 3 and 3.0 both give 3,
    // while 3.5, -1 and "3" give nothing. The range tests run before the cast because converting
    // an out-of-range double to an integer is undefined. The bound is 2^53, beyond which doubles
    // no longer tell neighbouring integers apart.
    std::optional<std::uint64_t> count(const char* key) const
    {
        auto* value = find(key);
        if (value && value->IsUint64())
            return value->GetUint64();
        // Page numbers arrive as JavaScript numbers; accept whole ones.
        if (value && value->IsDouble() && value->GetDouble() >= 0 && value->GetDouble() < 9007199254740992.0 &&
            value->GetDouble() == static_cast<double>(static_cast<std::uint64_t>(value->GetDouble())))
            return static_cast<std::uint64_t>(value->GetDouble());
        return std::nullopt;
    }

private:
    // Held by reference, so an Args must not outlive the InvokeArgs it was made from;
    // dispatch_module keeps both alive for the whole call.
    const InvokeArgs& m_args;
};

// Takes the full "module.operation" name, which is why the modules with required arguments receive
// `command` beside `op`.
std::string missing(std::string_view command, const char* key)
{
    return "command " + std::string(command) + " is missing argument " + key;
}

// Runs `write` against a fresh writer and returns the text it produced. The callback must write
// exactly one complete value, since the result goes to the page or to listeners as it stands.
template <typename Write>
std::string json(Write&& write)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    write(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Going through the writer adds the quotes and the escapes, so a title such as a"b stays valid
// JSON. Plain text must pass through here before it reaches resolve, which expects JSON.
std::string json_string(std::string_view text)
{
    return json([&](Writer& w) { w.String(text.data(), static_cast<rapidjson::SizeType>(text.size())); });
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

// A null pointer, which is what Args::find gives for an absent key, becomes the JSON null. An
// event sent without a payload thus carries null, just like one sent with an explicit null.
std::string json_value(const rapidjson::Value* value)
{
    if (!value)
        return "null";
    return json([&](Writer& w) { value->Accept(w); });
}

void write_size(Writer& w, int width, int height)
{
    w.StartObject();
    w.Key("width");
    w.Int(width);
    w.Key("height");
    w.Int(height);
    w.EndObject();
}

void write_position(Writer& w, int x, int y)
{
    w.StartObject();
    w.Key("x");
    w.Int(x);
    w.Key("y");
    w.Int(y);
    w.EndObject();
}

// Writes null for a missing monitor, so callers can pass on whatever GDK gave them without a check
// of their own.
void write_monitor(Writer& w, GdkMonitor* monitor)
{
    if (!monitor) {
        w.Null();
        return;
    }
    GdkRectangle area;
    // GDK reports geometry in application pixels, hence the multiplication below: a 1920 by 1080
    // area at scale 2 is answered as 3840 by 2160. The position is scaled the same way.
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    w.StartObject();
    w.Key("name");
    if (const char* model = gdk_monitor_get_model(monitor))
        w.String(model);
    else
        w.Null();
    w.Key("scaleFactor");
    w.Int(scale);
    // Physical pixels, as the geometry getters below report them.
    w.Key("position");
    write_position(w, area.x * scale, area.y * scale);
    w.Key("size");
    write_size(w, area.width * scale, area.height * scale);
    w.EndObject();
}

// Null when the window has no GTK window, and also before the widget is realized, because GTK
// creates the GDK window at that point. Callers must handle both.
GdkWindow* gdk_of(Window& window)
{
    return window.gtk_window() ? gtk_widget_get_window(GTK_WIDGET(window.gtk_window())) : nullptr;
}

// Reads the state bits GDK keeps for the window. Without a GDK window the answer is false, so an
// unrealized window counts as neither minimized nor fullscreen.
bool has_state(Window& window, GdkWindowState flag)
{
    auto* gdk = gdk_of(window);
    return gdk && (gdk_window_get_state(gdk) & flag);
}

// Returns true once the responder is settled, rejections included; false means that the operation
// is unknown and the responder untouched. The other modules follow the same rule, which the
// CommandHandler contract asks for.
bool event_module(Window& window, std::string_view op, std::string_view command, std::string_view token,
                  const Args& args, Responder& responder)
{
    auto& app = window.app();
    if (op == "listen") {
        auto event = args.string("event");
        // The page's own number for its callback. The answer to listen is a different number, the
        // listener id, which unlisten takes back as `id`.
        auto handler = args.count("handler");
        if (!event)
            responder.reject(missing(command, "event"));
        else if (!handler)
            responder.reject(missing(command, "handler"));
        else
            responder.resolve(std::to_string(window.listen(*event, *handler, std::string(token))));
        return true;
    }
    // Resolves with null even when `id` is absent or not a count, so a page can call it during
    // cleanup without handling a rejection.
    if (op == "unlisten") {
        if (auto id = args.count("id"))
            window.unlisten(*id);
        responder.resolve("null");
        return true;
    }
    if (op == "emit" || op == "emit_to") {
        auto event = args.string("event");
        if (!event) {
            responder.reject(missing(command, "event"));
            return true;
        }
        // Turned into text before delivery, so what is passed on no longer depends on the call's
        // JSON document.
        const std::string payload = json_value(args.find("payload"));
        if (op == "emit") {
            app.emit(*event, payload);
        } else {
            auto target = args.string("target");
            if (!target) {
                responder.reject(missing(command, "target"));
                return true;
            }
            // An unknown label is not an error: nothing is delivered and the call still resolves
            // with null.
            if (auto* to = app.find_window(*target))
                to->deliver(*event, payload);
        }
        responder.resolve("null");
        return true;
    }
    return false;
}

// The last branch returns before anything is settled, so an unknown operation leaves the responder
// free for the caller.
bool app_module(Window& window, std::string_view op, Responder& responder)
{
    const auto& config = window.app().config();
    if (op == "name")
        responder.resolve(json_string(config.product_name));
    else if (op == "version")
        responder.resolve(json_string(config.version));
    else if (op == "identifier")
        responder.resolve(json_string(config.identifier));
    else if (op == "shell_version")
        responder.resolve(json_string(shell_version));
    else if (op == "packaging")
        responder.resolve(json_string("unpackaged"));
    else if (op == "supports_multiple_windows")
        responder.resolve(json_bool(true));
    else
        return false;
    return true;
}

bool window_module(Window& window, std::string_view op, Responder& responder)
{
    // Either pointer may be null, `gdk` even when `gtk` is not. Each branch below falls back to a
    // neutral answer such as false, zero or an empty title, and the scale falls back to 1 so that
    // multiplying by it changes nothing.
    auto* gtk = window.gtk_window();
    auto* gdk = gdk_of(window);
    const int scale = gtk ? gtk_widget_get_scale_factor(GTK_WIDGET(gtk)) : 1;
    if (op == "label") {
        responder.resolve(json_string(window.label()));
    } else if (op == "title") {
        responder.resolve(json_string(gtk && gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : ""));
    } else if (op == "list") {
        responder.resolve(json([&](Writer& w) {
            w.StartArray();
            for (const auto& each : window.app().windows())
                w.String(each->label().c_str());
            w.EndArray();
        }));
    } else if (op == "scale_factor") {
        responder.resolve(std::to_string(scale));
    } else if (op == "inner_size" || op == "outer_size") {
        int width = 0;
        int height = 0;
        // The inner size is that of the web view, without the title bar or borders; the outer size
        // comes from the frame extents, which include the window manager's decorations. With no
        // window at all both stay 0 by 0.
        if (op == "inner_size" && gtk) {
            GtkAllocation allocation;
            gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &allocation);
            width = allocation.width;
            height = allocation.height;
        } else if (gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            width = frame.width;
            height = frame.height;
        }
        responder.resolve(json([&](Writer& w) { write_size(w, width * scale, height * scale); }));
    } else if (op == "inner_position" || op == "outer_position") {
        int x = 0;
        int y = 0;
        // The origin is the top left corner of the GDK window itself, while the frame extents
        // start at the corner of its decorations.
        if (gdk && op == "inner_position") {
            gdk_window_get_origin(gdk, &x, &y);
        } else if (gdk) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            x = frame.x;
            y = frame.y;
        }
        responder.resolve(json([&](Writer& w) { write_position(w, x * scale, y * scale); }));
    } else if (op == "is_maximized") {
        responder.resolve(json_bool(gtk && gtk_window_is_maximized(gtk)));
    } else if (op == "is_minimized") {
        responder.resolve(json_bool(has_state(window, GDK_WINDOW_STATE_ICONIFIED)));
    } else if (op == "is_fullscreen") {
        responder.resolve(json_bool(has_state(window, GDK_WINDOW_STATE_FULLSCREEN)));
    } else if (op == "is_focused") {
        responder.resolve(json_bool(gtk && gtk_window_is_active(gtk)));
    } else if (op == "is_visible") {
        responder.resolve(json_bool(gtk && gtk_widget_get_visible(GTK_WIDGET(gtk))));
    } else if (op == "is_decorated") {
        responder.resolve(json_bool(gtk && gtk_window_get_decorated(gtk)));
    } else if (op == "is_resizable") {
        responder.resolve(json_bool(gtk && gtk_window_get_resizable(gtk)));
    } else if (op == "is_closable" || op == "is_minimizable" || op == "is_maximizable") {
        responder.resolve(json_bool(gtk && gtk_window_get_deletable(gtk)));
    } else if (op == "is_always_on_top") {
        responder.resolve(json_bool(has_state(window, GDK_WINDOW_STATE_ABOVE)));
    } else if (op == "theme") {
        // Must be a gboolean, which is int-sized: g_object_get writes through the pointer and
        // would overrun a C++ bool. The answer reflects the application's dark preference, not the
        // colours of the theme in use.
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        responder.resolve(json_string(dark ? "dark" : "light"));
    } else if (op == "current_monitor" || op == "primary_monitor") {
        auto* display = gdk_display_get_default();
        // Stays null when GDK names no primary monitor, or when this window is not realized yet;
        // write_monitor then answers null.
        GdkMonitor* monitor = nullptr;
        if (op == "primary_monitor")
            monitor = gdk_display_get_primary_monitor(display);
        else if (gdk)
            monitor = gdk_display_get_monitor_at_window(display, gdk);
        responder.resolve(json([&](Writer& w) { write_monitor(w, monitor); }));
    } else if (op == "available_monitors") {
        auto* display = gdk_display_get_default();
        responder.resolve(json([&](Writer& w) {
            w.StartArray();
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                write_monitor(w, gdk_display_get_monitor(display, i));
            w.EndArray();
        }));
    } else if (op == "cursor_position") {
        int x = 0;
        int y = 0;
        auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
        // A display may have no seat, and a seat no pointer; the position then stays at 0, 0.
        if (auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        // Scaled by the calling window's factor, like the window positions above, so that the two
        // can be compared.
        responder.resolve(json([&](Writer& w) { write_position(w, x * scale, y * scale); }));
    } else if (op == "toggle_maximize") {
        if (gtk) {
            if (gtk_window_is_maximized(gtk))
                gtk_window_unmaximize(gtk);
            else
                gtk_window_maximize(gtk);
        }
        responder.resolve("null");
    } else {
        return false;
    }
    return true;
}

bool webview_module(Window& window, std::string_view op, Responder& responder)
{
    auto* view = window.web_view();
    const int scale = view ? gtk_widget_get_scale_factor(GTK_WIDGET(view)) : 1;
    if (op == "list") {
        responder.resolve(json([&](Writer& w) {
            w.StartArray();
            // Each window is listed as one web view, and the two share a label.
            for (const auto& each : window.app().windows()) {
                w.StartObject();
                w.Key("label");
                w.String(each->label().c_str());
                w.Key("window");
                w.String(each->label().c_str());
                w.EndObject();
            }
            w.EndArray();
        }));
    } else if (op == "position" || op == "size") {
        // Zeroed because nothing fills it when there is no view; the answer is then 0 for every
        // member.
        GtkAllocation allocation{};
        if (view)
            gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
        responder.resolve(json([&](Writer& w) {
            if (op == "position")
                write_position(w, allocation.x * scale, allocation.y * scale);
            else
                write_size(w, allocation.width * scale, allocation.height * scale);
        }));
    } else if (op == "toggle_devtools") {
        // Opens or closes the inspector where developer extras are on; does
        // nothing elsewhere.
        if (auto* defaults = view ? WebViewDefaults::of(view) : nullptr)
            defaults->toggle_devtools();
        responder.resolve("null");
    } else {
        return false;
    }
    return true;
}

// Gives nothing both for an unknown name and for a directory the system does not define;
// resolve_directory rejects the two alike. The directory is not created or checked for existence.
std::optional<std::string> well_known_directory(std::string_view name, const Config& config)
{
    using Dir = GUserDirectory;
    static const std::unordered_map<std::string_view, Dir> user_dirs = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},   {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD}, {"audio", G_USER_DIRECTORY_MUSIC},
        {"picture", G_USER_DIRECTORY_PICTURES},  {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS},
    };
    const std::string id(config.identifier);
    if (auto it = user_dirs.find(name); it != user_dirs.end()) {
        // Null when the user's configuration sets no such directory, which can happen for any
        // entry in the table.
        const char* dir = g_get_user_special_dir(it->second);
        return dir ? std::optional<std::string>(dir) : std::nullopt;
    }
    // Appends the application's identifier, so a base of /home/u/.config and an identifier of
    // org.example.app give /home/u/.config/org.example.app.
    auto joined = [&](const char* base) { return (std::filesystem::path(base) / id).string(); };
    if (name == "home")
        return g_get_home_dir();
    if (name == "temp")
        return g_get_tmp_dir();
    if (name == "data")
        return g_get_user_data_dir();
    if (name == "config")
        return g_get_user_config_dir();
    if (name == "cache")
        return g_get_user_cache_dir();
    if (name == "runtime")
        return g_get_user_runtime_dir();
    if (name == "app_data" || name == "app_local_data")
        return joined(g_get_user_data_dir());
    if (name == "app_config")
        return joined(g_get_user_config_dir());
    if (name == "app_cache")
        return joined(g_get_user_cache_dir());
    if (name == "executable") {
        // The link names the running binary, and its parent is the answer: /opt/app/bin/app gives
        // /opt/app/bin. A failed read gives null, which becomes no directory.
        g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
        return self ? std::optional<std::string>(std::filesystem::path(self).parent_path().string())
                    : std::nullopt;
    }
    return std::nullopt;
}

// Apart from resolve_directory, these operations work on the text of the path alone: they follow
// no links and do not ask whether anything exists.
bool path_module(Window& window, std::string_view op, std::string_view command, const Args& args,
                 Responder& responder)
{
    namespace fs = std::filesystem;
    if (op == "resolve_directory") {
        auto name = args.string("directory");
        if (!name) {
            responder.reject(missing(command, "directory"));
        } else if (auto dir = well_known_directory(*name, window.app().config())) {
            responder.resolve(json_string(*dir));
        } else {
            responder.reject("unknown directory " + *name);
        }
        return true;
    }
    if (op == "join") {
        auto* paths = args.find("paths");
        if (!paths || !paths->IsArray()) {
            responder.reject(missing(command, "paths"));
            return true;
        }
        fs::path joined;
        // Parts that are not strings are skipped. Joining follows std::filesystem: "a" and "b"
        // give a/b, but an absolute part replaces what came before, so "a" and "/b" give /b.
        for (const auto& part : paths->GetArray()) {
            if (part.IsString())
                joined /= fs::path(std::string(part.GetString(), part.GetStringLength()));
        }
        responder.resolve(json_string(joined.lexically_normal().string()));
        return true;
    }
    auto path = args.string("path");
    // The name is checked before the argument, so an unknown operation returns false instead of
    // being rejected for a missing path.
    if (op != "normalize" && op != "dirname" && op != "basename" && op != "extname" && op != "is_absolute")
        return false;
    if (!path) {
        responder.reject(missing(command, "path"));
        return true;
    }
    const fs::path p(*path);
    if (op == "normalize") {
        // lexically_normal keeps a trailing slash, so a/./b/ becomes a/b/ and then a/b. The size
        // test spares the root, which would otherwise become empty.
        std::string normal = p.lexically_normal().string();
        if (normal.size() > 1 && normal.back() == '/')
            normal.pop_back();
        responder.resolve(json_string(normal.empty() ? "." : normal));
    } else if (op == "dirname") {
        fs::path trimmed = p;
        // A trailing slash leaves the filename empty, so it is dropped first: a/b/ has the dirname
        // a, not a/b. The root has no relative part and is left as it is.
        if (trimmed.has_relative_path() && !trimmed.has_filename())
            trimmed = trimmed.parent_path();
        auto parent = trimmed.parent_path().string();
        responder.resolve(json_string(parent.empty() ? "." : parent));
    } else if (op == "basename") {
        fs::path trimmed = p;
        if (trimmed.has_relative_path() && !trimmed.has_filename())
            trimmed = trimmed.parent_path();
        std::string name = trimmed.filename().string();
        // Removes `ext` as a plain suffix, so it must include the dot: report.txt with .txt gives
        // report. The strict size comparison keeps a name that consists of the suffix alone, so
        // .txt stays .txt.
        if (auto ext = args.string("ext"); ext && name.size() > ext->size() && name.ends_with(*ext))
            name.resize(name.size() - ext->size());
        responder.resolve(json_string(name));
    } else if (op == "extname") {
        // Takes the last extension with its dot, which substr then drops: a.tar.gz gives gz. A
        // leading dot does not start an extension, so .bashrc is rejected, while "file." resolves
        // to an empty string.
        auto ext = p.filename().extension().string();
        if (ext.empty())
            responder.reject("path " + *path + " has no extension");
        else
            responder.resolve(json_string(ext.substr(1)));
    } else {
        // Only is_absolute is left here, since the test above turned away every other name.
        responder.resolve(json_bool(p.is_absolute()));
    }
    return true;
}

}  // namespace

// Returns false with the responder untouched when the name has no dot or names an unknown module
// or operation, so the caller can still answer the call.
bool dispatch_module(Window& window, std::string_view command, std::string_view token, const InvokeArgs& invoke_args,
                     Responder& responder)
{
    // Splits at the first dot: event.emit_to gives the module event and the operation emit_to. Any
    // further dot stays in the operation, which then matches nothing.
    const auto dot = command.find('.');
    if (dot == std::string_view::npos)
        return false;
    const auto module = command.substr(0, dot);
    const auto op = command.substr(dot + 1);
    const Args args(invoke_args);
    if (module == "event")
        return event_module(window, op, command, token, args, responder);
    if (module == "app")
        return app_module(window, op, responder);
    if (module == "window")
        return window_module(window, op, responder);
    if (module == "webview")
        return webview_module(window, op, responder);
    if (module == "path")
        return path_module(window, op, command, args, responder);
    return false;
}

}  // namespace orvek::shell
