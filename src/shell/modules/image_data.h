// Images as the image module holds them: 8-bit straight-alpha RGBA pixbufs,
// made from pixels, from encoded bytes or from a file, within bounds that
// keep any one image's time and memory small. GdkPixbuf only, no GTK, so the
// bounds are tested without a display.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/gobject_ptr.h"

namespace orvek::shell::modules {

// No side longer than this, and no more pixels than this in all: 64 Mi
// pixels are 256 MiB of RGBA.
inline constexpr std::uint64_t max_image_side = 16384;
inline constexpr std::uint64_t max_image_pixels = 64ull * 1024 * 1024;
// Encoded images (bytes or a file) may be at most this long.
inline constexpr std::size_t max_encoded_image_bytes = 64ull * 1024 * 1024;

using Pixbuf = GObjectPtr<GdkPixbuf>;

// Checks a size against the bounds: "empty image" or "image too large".
Result<void> check_image_size(std::uint64_t width, std::uint64_t height);

// An image from straight-alpha RGBA rows, top row first, with no padding.
Result<Pixbuf> image_from_rgba(std::span<const std::uint8_t> rgba, std::uint64_t width, std::uint64_t height);

// Decodes PNG, JPEG, ICO, GIF and whatever else GdkPixbuf reads. The size
// is checked as soon as the decoder knows it, before it allocates pixels,
// and an image whose data stops short is refused rather than shown part
// blank.
Result<Pixbuf> decode_image(std::span<const std::uint8_t> bytes);

// Reads an image file: `path` must be absolute and name a regular file of at
// most max_encoded_image_bytes. It is opened without blocking, so that a
// FIFO or a device is refused rather than waited on.
Result<std::vector<std::uint8_t>> read_image_file(const std::string& path);

// The pixels as straight-alpha RGBA rows, top row first.
std::vector<std::uint8_t> image_rgba(GdkPixbuf* pixbuf);

}  // namespace orvek::shell::modules
