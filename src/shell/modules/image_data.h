// Images as the image module holds them: 8-bit straight-alpha RGBA pixbufs,
// made from pixels, from encoded bytes or from a file, within bounds that
// keep any one image's time and memory small. GdkPixbuf only, no GTK, so the
// bounds are tested without a display.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// An SVG is drawn at its own size, which may be at most this many pixels:
// drawing costs its area once for every element.
inline constexpr std::uint64_t max_svg_pixels = 16ull * 1024 * 1024;
// An SVG's elements times its pixels: 1,024 elements at 256 x 256, 64 at
// 1,024 x 1,024.
inline constexpr std::uint64_t max_svg_element_pixels = 64ull * 1024 * 1024;
inline constexpr char svg_features_text[] =
    "SVG filters, masks, markers, patterns, images and use elements are not supported";
// A JPEG's decoder makes the whole picture again after every scan, so the
// scans times the pixels are bounded, and the scans on their own.
inline constexpr std::uint64_t max_jpeg_scans = 64;
inline constexpr std::uint64_t max_jpeg_scan_pixels = 1ull << 30;
// The error text of a decode stopped at its time budget.
inline constexpr char decode_timeout_text[] = "image decoding took too long";

using Pixbuf = GObjectPtr<GdkPixbuf>;

// What a decode may ask of its caller while it runs, on whatever thread it
// runs on.
struct DecodeLimits {
    // Told the size as soon as the decoder knows it and before it allocates
    // pixels; an error refuses the image with its text.
    std::function<Result<void>(std::uint64_t width, std::uint64_t height)> reserve;
    // Asked between slices of the input: true stops the decode with
    // decode_timeout_text.
    std::function<bool()> stop;
};

// Checks a size against the bounds: "empty image" or "image too large".
Result<void> check_image_size(std::uint64_t width, std::uint64_t height);

// An image from straight-alpha RGBA rows, top row first, with no padding.
Result<Pixbuf> image_from_rgba(std::span<const std::uint8_t> rgba, std::uint64_t width, std::uint64_t height);

// Decodes PNG, JPEG, ICO, GIF and whatever else GdkPixbuf reads. The size
// is checked as soon as the decoder knows it, before it allocates pixels,
// and an image whose data stops short is refused rather than shown part
// blank.
//
// SVG and JPEG have bounds of their own: an SVG of more than max_svg_pixels
// is "image too large", one with more elements times pixels than
// max_svg_element_pixels is refused, so is one with filters and the like or
// with what could hide them (entities, letters written as escapes; see
// svg_refusal), and a
// JPEG of more than max_jpeg_scans scans, or more scans times pixels than
// max_jpeg_scan_pixels, is "too many JPEG scans".
Result<Pixbuf> decode_image(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {});

// Why an SVG document is refused before it is drawn, if it is.
std::optional<std::string> svg_refusal(std::string_view text);

// The start-of-scan markers of a JPEG stream, found by walking its segments
// and skipping its entropy-coded data.
std::uint64_t count_jpeg_scans(std::span<const std::uint8_t> bytes);

// Reads an image file: `path` must be absolute and name a regular file of at
// most max_encoded_image_bytes. It is opened without blocking, so that a
// FIFO or a device is refused rather than waited on.
Result<std::vector<std::uint8_t>> read_image_file(const std::string& path);

// The pixels as straight-alpha RGBA rows, top row first.
std::vector<std::uint8_t> image_rgba(GdkPixbuf* pixbuf);

}  // namespace orvek::shell::modules
