// The window module: the window's state and geometry, the list of windows,
// and the maximise toggle. Sizes and positions are in physical pixels.
#include <vector>

#include "shell/application.h"
#include "shell/modules/geometry.h"
#include "shell/modules/module.h"

namespace orvek::shell::modules {

namespace {

// Writes one monitor as an object, or JSON null when there is none, so callers can pass on what
// GDK gave them unchecked.
void write_monitor(JsonWriter& w, GdkMonitor* monitor)
{
    if (!monitor) {
        w.null();
        return;
    }
    GdkRectangle area;
    // GDK gives the geometry in logical units, so the monitor's own scale has to be applied: a
    // 1920 by 1080 area at scale 2 is written as 3840 by 2160.
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    w.start_object();
    w.key("name");
    // The model may be null; the key is then written with null rather than left out, so the object
    // keeps the same shape.
    if (const char* model = gdk_monitor_get_model(monitor))
        w.string(model);
    else
        w.null();
    w.key("scaleFactor");
    w.integer(scale);
    // Physical pixels, as the geometry getters below report them.
    w.key("position");
    write_position(w, area.x * scale, area.y * scale);
    w.key("size");
    write_size(w, area.width * scale, area.height * scale);
    w.end_object();
}

// Null both when the GTK window is gone and when it has not been realised yet, because GTK creates
// the GdkWindow only on realisation. Callers must check for it.
GdkWindow* gdk_of(Window& window)
{
    return window.gtk_window() ? gtk_widget_get_window(GTK_WIDGET(window.gtk_window())) : nullptr;
}

bool has_state(Window& window, GdkWindowState flag)
{
    auto* gdk = gdk_of(window);
    // The state is a bit mask. A window that is fullscreen (16) and above (32) has state 48, so
    // testing for either flag gives true and testing for iconified (2) gives false.
    return gdk && (gdk_window_get_state(gdk) & flag);
}

// Falls back to 1 without a window, which keeps the multiplications in the getters harmless.
int scale_of(Window& window)
{
    auto* gtk = window.gtk_window();
    return gtk ? gtk_widget_get_scale_factor(GTK_WIDGET(gtk)) : 1;
}

std::string title(Window& window)
{
    auto* gtk = window.gtk_window();
    // GTK returns null for a title that was never set, and a std::string must not be built from
    // null, hence the check before the second call.
    return gtk && gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : "";
}

Json list(Window& window)
{
    return {write_json([&](JsonWriter& w) {
        w.start_array();
        for (const auto& each : window.app().windows())
            w.string(each->label());
        w.end_array();
    })};
}

// Measures the web view rather than the GTK window. The allocation starts zeroed, so without the
// widgets the answer is 0 by 0.
Json inner_size(Window& window)
{
    GtkAllocation allocation{};
    if (window.gtk_window() && window.web_view())
        gtk_widget_get_allocation(GTK_WIDGET(window.web_view()), &allocation);
    const int scale = scale_of(window);
    return {write_json([&](JsonWriter& w) { write_size(w, allocation.width * scale, allocation.height * scale); })};
}

// The frame extents include the borders and title bar the window manager adds, if any; without a
// GdkWindow the size stays 0 by 0.
Json outer_size(Window& window)
{
    GdkRectangle frame{};
    if (auto* gdk = gdk_of(window))
        gdk_window_get_frame_extents(gdk, &frame);
    const int scale = scale_of(window);
    return {write_json([&](JsonWriter& w) { write_size(w, frame.width * scale, frame.height * scale); })};
}

// The origin is that of the GdkWindow itself, without window manager decorations, whereas
// outer_position starts from the corner of the frame.
Json inner_position(Window& window)
{
    int x = 0;
    int y = 0;
    if (auto* gdk = gdk_of(window))
        gdk_window_get_origin(gdk, &x, &y);
    const int scale = scale_of(window);
    return {write_json([&](JsonWriter& w) { write_position(w, x * scale, y * scale); })};
}

Json outer_position(Window& window)
{
    GdkRectangle frame{};
    if (auto* gdk = gdk_of(window))
        gdk_window_get_frame_extents(gdk, &frame);
    const int scale = scale_of(window);
    return {write_json([&](JsonWriter& w) { write_position(w, frame.x * scale, frame.y * scale); })};
}

// A flag of the GTK window, false when the window is gone.
template <gboolean (*Get)(GtkWindow*)>
bool window_flag(Window& window)
{
    return window.gtk_window() && Get(window.gtk_window());
}

// Taking the flag as a template argument gives each state its own function with the plain Window&
// signature that the operation table uses.
template <GdkWindowState Flag>
bool state_flag(Window& window)
{
    return has_state(window, Flag);
}

bool is_visible(Window& window)
{
    return window.gtk_window() && gtk_widget_get_visible(GTK_WIDGET(window.gtk_window()));
}

std::string theme()
{
    // Must be a gboolean: g_object_get writes an int-sized value through the pointer, more than a
    // C++ bool holds. The null at the end closes the variable argument list.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
}

Json current_monitor(Window& window)
{
    // Stays null when the window has no GdkWindow, and write_monitor turns that into JSON null.
    GdkMonitor* monitor = nullptr;
    if (auto* gdk = gdk_of(window))
        monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
    return {write_json([&](JsonWriter& w) { write_monitor(w, monitor); })};
}

Json primary_monitor()
{
    return {write_json(
        [&](JsonWriter& w) { write_monitor(w, gdk_display_get_primary_monitor(gdk_display_get_default())); })};
}

Json available_monitors()
{
    auto* display = gdk_display_get_default();
    return {write_json([&](JsonWriter& w) {
        w.start_array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            write_monitor(w, gdk_display_get_monitor(display, i));
        w.end_array();
    })};
}

// The pointer's position on the whole display, not within the window; the window only supplies the
// scale. At scale 2, a pointer at 100, 50 is reported as 200, 100. Without a seat or pointer the
// answer is 0, 0.
Json cursor_position(Window& window)
{
    int x = 0;
    int y = 0;
    auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
    if (auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
        gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = scale_of(window);
    return {write_json([&](JsonWriter& w) { write_position(w, x * scale, y * scale); })};
}

// Only asks the window manager for the change, which may come later or be refused, so is_maximized
// can still report the old state right afterwards.
void toggle_maximize(Window& window)
{
    auto* gtk = window.gtk_window();
    if (!gtk)
        return;
    if (gtk_window_is_maximized(gtk))
        gtk_window_unmaximize(gtk);
    else
        gtk_window_maximize(gtk);
}

}  // namespace

std::span<const Operation> window_operations()
{
    // Static because the returned span only points into the vector; it is built on the first call
    // and lives until the program exits.
    static const std::vector<Operation> operations = {
        operation(
            "label", [](Window& w) { return w.label(); }, ThisWindow{}),
        operation("title", title, ThisWindow{}),
        operation("list", list, ThisWindow{}),
        operation(
            "scale_factor", [](Window& w) { return static_cast<std::uint64_t>(scale_of(w)); }, ThisWindow{}),
        operation("inner_size", inner_size, ThisWindow{}),
        operation("outer_size", outer_size, ThisWindow{}),
        operation("inner_position", inner_position, ThisWindow{}),
        operation("outer_position", outer_position, ThisWindow{}),
        operation("is_maximized", window_flag<gtk_window_is_maximized>, ThisWindow{}),
        operation("is_minimized", state_flag<GDK_WINDOW_STATE_ICONIFIED>, ThisWindow{}),
        operation("is_fullscreen", state_flag<GDK_WINDOW_STATE_FULLSCREEN>, ThisWindow{}),
        operation("is_focused", window_flag<gtk_window_is_active>, ThisWindow{}),
        operation("is_visible", is_visible, ThisWindow{}),
        operation("is_decorated", window_flag<gtk_window_get_decorated>, ThisWindow{}),
        operation("is_resizable", window_flag<gtk_window_get_resizable>, ThisWindow{}),
        // GTK 3 has one switch for the three: whether the window may be closed.
        operation("is_closable", window_flag<gtk_window_get_deletable>, ThisWindow{}),
        operation("is_minimizable", window_flag<gtk_window_get_deletable>, ThisWindow{}),
        operation("is_maximizable", window_flag<gtk_window_get_deletable>, ThisWindow{}),
        operation("is_always_on_top", state_flag<GDK_WINDOW_STATE_ABOVE>, ThisWindow{}),
        operation("theme", theme),
        operation("current_monitor", current_monitor, ThisWindow{}),
        operation("primary_monitor", primary_monitor),
        operation("available_monitors", available_monitors),
        operation("cursor_position", cursor_position, ThisWindow{}),
        operation("toggle_maximize", toggle_maximize, ThisWindow{}),
    };
    return operations;
}

}  // namespace orvek::shell::modules
