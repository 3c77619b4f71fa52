/*
 * Turns a page's image into the ARGB bytes that hosts read. The export size is settled and its
 * bytes reserved first, on the caller's side; the pixels are made later from the IconImage that
 * carries both. The conversion uses nothing but that IconImage, so it runs either directly or as a
 * task in a worker thread, whose result comes back through the main loop.
 */
#include "shell/modules/tray/pixels.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shell/application.h"

namespace orvek::shell::modules::tray {

// The longer side becomes 256 and the other follows, rounded: 1024 × 512 gives 256 × 128. For 2000
// × 3 the short side comes to 0.38 and rounds to 0, so it is raised to 1. Small images are not
// enlarged.
std::pair<int, int> exported_size(int width, int height)
{
    if (width <= max_icon_side && height <= max_icon_side)
        return {width, height};
    const auto scaled = [](int side, int longer) {
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * max_icon_side / longer)));
    };
    if (width >= height)
        return {max_icon_side, scaled(height, width)};
    return {scaled(width, height), max_icon_side};
}

Result<IconImage> icon_image(Window& window, std::string_view token, GdkPixbuf* image)
{
    if (!image)
        return IconImage{};
    const auto [width, height] = exported_size(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image));
    const auto bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    auto reserved = resources_of(window.app()).reserve(window, token, bytes);
    if (!reserved)
        return std::move(reserved).take_error();
    // A reference of its own keeps the image alive for a worker, even if the page closes the image
    // meanwhile.
    return IconImage{GObjectPtr<GdkPixbuf>::adopt(GDK_PIXBUF(g_object_ref(image))), width, height,
                     std::move(*reserved)};
}

IconPixels export_pixels(const IconImage& icon)
{
    if (!icon.image)
        return {};
    GObjectPtr<GdkPixbuf> scaled;
    if (icon.scaled()) {
        // Scaled through a view of the image's pixels of this thread's own,
        // as GdkPixbuf may change how an image holds its pixels when asked
        // for them as writable, which another thread could be reading.
        GdkPixbuf* image = icon.image.get();
        // The view neither copies nor frees the pixels, so `icon` must hold the image until the
        // scaling is done.
        const auto view = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_new_from_data(gdk_pixbuf_read_pixels(image), GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(image),
                                     8, gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image),
                                     gdk_pixbuf_get_rowstride(image), nullptr, nullptr));
        scaled = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_scale_simple(view.get(), icon.width, icon.height, GDK_INTERP_BILINEAR));
    }
    GdkPixbuf* source = scaled ? scaled.get() : icon.image.get();
    const auto width = static_cast<std::size_t>(icon.width);
    const auto height = static_cast<std::size_t>(icon.height);
    const auto* pixels = gdk_pixbuf_read_pixels(source);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(source));
    const auto channels = static_cast<std::size_t>(gdk_pixbuf_get_n_channels(source));
    auto* argb = static_cast<std::uint8_t*>(g_malloc(width * height * 4));
    for (std::size_t y = 0; y < height; ++y) {
        // Rows are found by the stride, as GdkPixbuf may pad them beyond width × channels.
        const auto* row = pixels + y * stride;
        auto* out = argb + y * width * 4;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            const auto* pixel = row + x * channels;
            // GdkPixbuf stores R, G, B and perhaps A: the bytes 10 20 30 80 go out as 80 10 20 30,
            // whatever the machine's byte order. Without alpha the pixel is opaque.
            out[0] = channels == 4 ? pixel[3] : 0xFF;
            out[1] = pixel[0];
            out[2] = pixel[1];
            out[3] = pixel[2];
        }
    }
    // GBytes takes the buffer over and frees it with g_free, hence g_malloc above.
    return IconPixels{icon.width, icon.height, BytesPtr(g_bytes_new_take(argb, width * height * 4))};
}

namespace {

// An image being made into a pixmap, and who is told when it is done.
struct PixelsJob {
    IconImage image;
    std::function<void(IconPixels)> done;
};

void on_exported(GObject*, GAsyncResult* result, gpointer)
{
    auto* task = G_TASK(result);
    auto& job = *static_cast<PixelsJob*>(g_task_get_task_data(task));
    const std::unique_ptr<IconPixels> pixels(static_cast<IconPixels*>(g_task_propagate_pointer(task, nullptr)));
    if (pixels)
        job.done(std::move(*pixels));
}

}  // namespace

void export_pixels_in_worker(IconImage icon, std::function<void(IconPixels)> done)
{
    GTask* task = g_task_new(nullptr, nullptr, on_exported, nullptr);
    g_task_set_task_data(task, new PixelsJob{std::move(icon), std::move(done)},
                         [](gpointer job) { delete static_cast<PixelsJob*>(job); });
    g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer job, GCancellable*) {
        g_task_return_pointer(running, new IconPixels(export_pixels(static_cast<PixelsJob*>(job)->image)),
                              [](gpointer pixels) { delete static_cast<IconPixels*>(pixels); });
    });
    // The running task holds its own reference, so the job lives until on_exported has returned.
    g_object_unref(task);
}

}  // namespace orvek::shell::modules::tray
