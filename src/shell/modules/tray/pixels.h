// A tray icon's pixels: the image a page gives it, charged to the page's
// byte budget, and the pixmap hosts read, made from it (scaled down when it
// is large, off the main loop).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "shell/gobject_ptr.h"
#include "shell/modules/resources.h"

namespace orvek::shell {

class Window;

namespace modules::tray {

// The largest pixmap exported, on either side; larger images are scaled
// down to it, keeping their shape.
inline constexpr int max_icon_side = 256;

struct BytesFree {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesFree>;

// An icon's pixmap as hosts read it: ARGB, 32 bits a pixel, in network byte
// order, rows from the top.
struct IconPixels {
    int width = 0;
    int height = 0;
    BytesPtr argb;
};

// An image as an icon exports it: the image, and the size it is exported at.
struct IconImage {
    GObjectPtr<GdkPixbuf> image;  // null for no icon
    int width = 0;
    int height = 0;
    ByteReservation bytes;  // the pixmap's bytes, from its document's budget

    bool scaled() const
    {
        return image && (width != gdk_pixbuf_get_width(image.get()) || height != gdk_pixbuf_get_height(image.get()));
    }
};

// The size an image is exported at: as it is when it fits, else scaled to
// max_icon_side on its longer side, keeping its shape.
std::pair<int, int> exported_size(int width, int height);

// The one place where the pixel bytes an icon holds are known: the pixmap it
// exports, width × height × 4 bytes (at most 256 KiB, whatever the image's
// size), which the icon holds until it is given another image or goes. They
// are charged to the document's byte budget here, before any pixel is made,
// so a call that would pass the budget is refused before anything changes.
// A null image is no icon, and costs nothing.
Result<IconImage> icon_image(Window& window, std::string_view token, GdkPixbuf* image);

// Makes the pixmap. Images are never changed once made, so this may run in
// a worker thread while the image is in use elsewhere.
IconPixels export_pixels(const IconImage& icon);

// Makes the pixmap in a worker thread (the largest takes a good part of a
// second) and hands it to `done` on the main loop.
void export_pixels_in_worker(IconImage icon, std::function<void(IconPixels)> done);

}  // namespace modules::tray
}  // namespace orvek::shell
