#include "shell/modules/image_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "system/process.h"
#include "system/unique_fd.h"

namespace orvek::shell::modules {

namespace {

constexpr char too_large_text[] = "image too large";
constexpr char damaged_text[] = "bad image data";

bool within_bounds(std::uint64_t width, std::uint64_t height)
{
    return width <= max_image_side && height <= max_image_side && width * height <= max_image_pixels;
}

// What the decoder tells while it reads, and what it is checked against.
struct Progress {
    std::span<const std::uint8_t> bytes;
    const DecodeLimits* limits = nullptr;
    std::optional<std::string> refusal;  // the first reason to stop, if any
    std::vector<bool> rows;  // the rows it has filled in
};

std::string format_name(GdkPixbufLoader* loader)
{
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    g_autofree char* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    return name ? name : "";
}

bool ascii_alnum(std::uint32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The start tags of an SVG text: a raw "<" before a letter begins one.
std::uint64_t svg_elements(std::string_view text)
{
    std::uint64_t elements = 0;
    for (auto at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (at + 1 < text.size() && ascii_alnum(static_cast<unsigned char>(text[at + 1])))
            ++elements;
    }
    return elements;
}

// The checks of a size the decoder has just found, before it allocates.
std::optional<std::string> size_refusal(GdkPixbufLoader* loader, const Progress& progress, std::uint64_t width,
                                        std::uint64_t height)
{
    if (!within_bounds(width, height))
        return too_large_text;
    const auto format = format_name(loader);
    if (format == "svg") {
        if (width * height > max_svg_pixels)
            return too_large_text;
        const std::string_view text(reinterpret_cast<const char*>(progress.bytes.data()), progress.bytes.size());
        if (auto refused = svg_refusal(text))
            return refused;
        // Each element may cost the whole area to draw, and hold it while
        // its children are drawn.
        if (svg_elements(text) * width * height > max_svg_element_pixels)
            return std::string("SVG has too many elements for its size");
    }
    if (format == "jpeg") {
        const auto scans = count_jpeg_scans(progress.bytes);
        if (scans > max_jpeg_scans || scans * width * height > max_jpeg_scan_pixels)
            return std::string("too many JPEG scans");
    }
    if (progress.limits && progress.limits->reserve) {
        if (auto reserved = progress.limits->reserve(width, height); !reserved)
            return std::move(reserved).take_error().message;
    }
    return std::nullopt;
}

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data)
{
    auto& progress = *static_cast<Progress*>(data);
    if (width > 0 && height > 0 && !progress.refusal)
        progress.refusal =
            size_refusal(loader, progress, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    if (width <= 0 || height <= 0 || progress.refusal) {
        // A size of nothing makes the decoders stop before they allocate.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    progress.rows.assign(static_cast<std::size_t>(height), false);
}

void on_area_updated(GdkPixbufLoader*, int, int y, int, int height, gpointer data)
{
    auto& rows = static_cast<Progress*>(data)->rows;
    const auto first = static_cast<std::size_t>(std::max(y, 0));
    const auto end = std::min(rows.size(), static_cast<std::size_t>(std::max(y + height, 0)));
    for (auto row = first; row < end; ++row)
        rows[row] = true;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains_folded(std::string_view text, std::string_view needle)
{
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return lower(a) == b; }) != text.end();
}

// The code point of the character reference at `at` ("&#...;"), if it is one.
std::optional<std::uint32_t> character_reference(std::string_view text, std::size_t at)
{
    std::size_t i = at + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex)
        ++i;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && digits < 8; ++i, ++digits) {
        const char c = lower(text[i]);
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            break;
        value = value * (hex ? 16 : 10) + digit;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

bool contains(std::span<const std::uint8_t> bytes, std::string_view needle)
{
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    return std::string_view(data, bytes.size()).find(needle) != std::string_view::npos;
}

std::uint32_t little_endian32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
        static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The PNG, JPEG and ICO decoders fill in what they were given and count a
// file cut short as whole, leaving the rest of the picture blank (the last
// rows of a PNG, the colours of a JPEG's last scan, an icon's mask). Each of
// these formats says where it ends; this checks that the end was reached.
bool reached_the_end(std::string_view format, std::span<const std::uint8_t> bytes)
{
    if (format == "png") {
        // The IEND chunk with its CRC: no compressed data holds these twelve
        // bytes by chance.
        return contains(bytes, std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    }
    if (format == "jpeg") {
        // Entropy-coded data stuffs every 0xFF with a zero, so after the last
        // start of scan the first marker that can appear is the end of image.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const auto scan = text.rfind("\xFF\xDA");
        return scan != std::string_view::npos && text.find("\xFF\xD9", scan + 2) != std::string_view::npos;
    }
    if (format == "ico") {
        // Each entry of the directory gives the length and place of its image.
        if (bytes.size() < 6)
            return false;
        const std::size_t count = bytes[4] | static_cast<std::size_t>(bytes[5]) << 8;
        if (bytes.size() < 6 + count * 16)
            return false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t length = little_endian32(bytes, 6 + i * 16 + 8);
            const std::uint64_t offset = little_endian32(bytes, 6 + i * 16 + 12);
            if (offset + length > bytes.size())
                return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> svg_refusal(std::string_view text)
{
    // Only plain UTF-8 text is looked into: a document in another encoding
    // (UTF-16, EBCDIC) or compressed could spell anything below unseen.
    std::string_view body = text;
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    const auto first = body.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || body[first] != '<' || body.find('\0') != std::string_view::npos)
        return std::string("SVG must be plain UTF-8 text");
    const auto declaration = body.substr(first, body.find("?>", first) - first);
    if (declaration.starts_with("<?xml") && contains_folded(declaration, "encoding") &&
        !contains_folded(declaration, "utf-8"))
        return std::string("SVG must be plain UTF-8 text");
    // A filter costs its area for each of its primitives, some of which
    // (turbulence, blur) cost many times their area on their own. Masks,
    // markers, patterns and use elements draw other elements again for each
    // place they are used, so what they cost is not what the text holds;
    // image and include elements bring in documents this text does not show.
    for (const auto* word : {"filter", "mask", "marker", "pattern", "<use", "<image", "include"}) {
        if (contains_folded(body, word))
            return std::string(svg_features_text);
    }
    // Entities, character references and CSS escapes could write "filter"
    // so that the text above does not show it.
    constexpr char hidden[] = "SVG entities and escaped letters are not supported";
    if (contains_folded(body, "<!entity"))
        return std::string(hidden);
    for (auto at = body.find('\\'); at != std::string_view::npos; at = body.find('\\', at + 1)) {
        if (at + 1 < body.size() && ascii_alnum(static_cast<unsigned char>(body[at + 1])))
            return std::string(hidden);
    }
    for (auto at = body.find("&#"); at != std::string_view::npos; at = body.find("&#", at + 1)) {
        const auto value = character_reference(body, at);
        if (!value || ascii_alnum(*value))
            return std::string(hidden);
    }
    return std::nullopt;
}

std::uint64_t count_jpeg_scans(std::span<const std::uint8_t> bytes)
{
    const auto size = bytes.size();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return 0;
    const auto next_ff = [&](std::size_t from) {
        const void* found = from < size ? std::memchr(bytes.data() + from, 0xFF, size - from) : nullptr;
        return found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data()) : size;
    };
    std::uint64_t scans = 0;
    std::size_t at = 2;
    while (at + 1 < size) {
        // The decoder skips whatever stands before a marker, and so does
        // this count.
        if (bytes[at] != 0xFF) {
            at = next_ff(at);
            continue;
        }
        const auto marker = bytes[at + 1];
        if (marker == 0xFF || marker == 0x00) {
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0xD9)
            break;
        // Markers without a length: TEM and the restarts.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (at + 1 >= size)
            break;
        const std::size_t length = static_cast<std::size_t>(bytes[at]) << 8 | bytes[at + 1];
        at += length;
        if (marker != 0xDA)
            continue;
        ++scans;
        // The entropy-coded data ends at the first marker that is neither a
        // stuffed zero nor a restart.
        for (at = next_ff(at); at + 1 < size; at = next_ff(at + 1)) {
            const auto after = bytes[at + 1];
            if (after != 0x00 && !(after >= 0xD0 && after <= 0xD7))
                break;
        }
    }
    return scans;
}

Result<void> check_image_size(std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0)
        return make_error("empty image");
    if (!within_bounds(width, height))
        return make_error(too_large_text);
    return {};
}

Result<Pixbuf> image_from_rgba(std::span<const std::uint8_t> rgba, std::uint64_t width, std::uint64_t height)
{
    if (auto checked = check_image_size(width, height); !checked)
        return std::move(checked).take_error();
    if (rgba.size() != width * height * 4) {
        return make_error("rgba length " + std::to_string(rgba.size()) + " does not match " + std::to_string(width) +
                          " x " + std::to_string(height) + " x 4");
    }
    auto pixbuf =
        Pixbuf::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width), static_cast<int>(height)));
    if (!pixbuf)
        return make_error("out of memory");
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
    auto* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    const std::size_t row = width * 4;
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(pixels + y * stride, rgba.data() + y * row, row);
    return pixbuf;
}

Result<Pixbuf> decode_image(std::span<const std::uint8_t> bytes, const DecodeLimits& limits)
{
    if (bytes.size() > max_encoded_image_bytes)
        return make_error(too_large_text);
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    Progress progress;
    progress.bytes = bytes;
    progress.limits = &limits;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &progress);
    g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &progress);

    // Fed in slices, so that a size found too large stops the reading early
    // even in a decoder that would go on past it, and so that the caller is
    // asked often whether to go on.
    constexpr std::size_t slice = 16 * 1024;
    GError* error = nullptr;
    bool ok = true;
    bool stopped = false;
    for (std::size_t at = 0; ok && at < bytes.size() && !progress.refusal; at += slice) {
        if (limits.stop && limits.stop()) {
            stopped = true;
            break;
        }
        const auto length = std::min(slice, bytes.size() - at);
        ok = gdk_pixbuf_loader_write(loader.get(), bytes.data() + at, length, &error);
    }
    stopped = stopped || (!progress.refusal && limits.stop && limits.stop());
    // Closing always, even after a failure, is what the loader asks for. A
    // decode stopped early closes with an error of its own, which is dropped.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), ok && !stopped ? &error : nullptr);
    const bool unknown_format =
        error && error->domain == GDK_PIXBUF_ERROR && error->code == GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    g_clear_error(&error);
    g_signal_handlers_disconnect_by_data(loader.get(), &progress);
    if (progress.refusal)
        return make_error(*progress.refusal);
    if (stopped)
        return make_error(decode_timeout_text);
    if (unknown_format || (bytes.empty()))
        return make_error("unknown image format");
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!ok || !closed || !decoded)
        return make_error(damaged_text);

    const int width = gdk_pixbuf_get_width(decoded);
    const int height = gdk_pixbuf_get_height(decoded);
    if (auto checked = check_image_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
        !checked)
        return std::move(checked).take_error();
    // A decoder that never told its size, or did not fill in every row,
    // stopped short.
    if (progress.rows.size() != static_cast<std::size_t>(height) ||
        !std::all_of(progress.rows.begin(), progress.rows.end(), [](bool filled) { return filled; }))
        return make_error(damaged_text);
    if (!reached_the_end(format_name(loader.get()), bytes))
        return make_error(damaged_text);
    if (gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(decoded) != 8)
        return make_error("unsupported image format");
    if (!gdk_pixbuf_get_has_alpha(decoded))
        return Pixbuf::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    return Pixbuf::sink(decoded);
}

Result<std::vector<std::uint8_t>> read_image_file(const std::string& path)
{
    if (!path.starts_with('/'))
        return make_error("image path must be absolute");
    // Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
    system::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return make_error(system::process::os_error_text(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return make_error(system::process::os_error_text(errno));
    if (!S_ISREG(status.st_mode))
        return make_error("not a regular file");
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > max_encoded_image_bytes)
        return make_error(too_large_text);
    // The file may grow while it is read; one byte past the bound tells.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return make_error(system::process::os_error_text(errno));
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
        if (filled == bytes.size() && filled <= max_encoded_image_bytes)
            bytes.resize(std::min(bytes.size() * 2, max_encoded_image_bytes + 1));
    }
    if (filled > max_encoded_image_bytes)
        return make_error(too_large_text);
    bytes.resize(filled);
    return bytes;
}

std::vector<std::uint8_t> image_rgba(GdkPixbuf* pixbuf)
{
    const auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
    const auto height = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const auto* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<std::uint8_t> rgba(width * height * 4);
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(rgba.data() + y * width * 4, pixels + y * stride, width * 4);
    return rgba;
}

}  // namespace orvek::shell::modules
