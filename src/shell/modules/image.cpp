// The image module: images made from pixels, from encoded bytes or from a
// file, and their size and pixels read back. Each image is a resource.
#include <vector>

#include "shell/internal.h"
#include "shell/modules/image.h"
#include "shell/modules/module.h"

namespace orvek::shell::modules {

namespace {

Result<std::uint64_t> keep(Window& window, std::string_view token, Result<Pixbuf> made)
{
    if (!made)
        return std::move(made).take_error();
    return resources_of(window.app()).add(window, token, std::make_unique<ImageResource>(std::move(*made)));
}

Result<std::uint64_t> make_new(Window& window, std::string_view token, std::vector<std::uint8_t> rgba,
                               std::uint64_t width, std::uint64_t height)
{
    return keep(window, token, image_from_rgba(rgba, width, height));
}

Result<std::uint64_t> from_bytes(Window& window, std::string_view token, std::vector<std::uint8_t> bytes)
{
    return keep(window, token, decode_image(bytes));
}

Result<std::uint64_t> from_path(Window& window, std::string_view token, std::string path)
{
    auto bytes = read_image_file(path);
    if (!bytes)
        return std::move(bytes).take_error();
    return keep(window, token, decode_image(*bytes));
}

Result<Json> size(Window& window, std::string_view token, std::uint64_t rid)
{
    auto image = resources_of(window.app()).find<ImageResource>(window, token, rid, image_kind);
    if (!image)
        return std::move(image).take_error();
    GdkPixbuf* pixbuf = image->get().pixbuf();
    return Json{write_json([&](JsonWriter& w) {
        w.start_object();
        w.key("width");
        w.integer(gdk_pixbuf_get_width(pixbuf));
        w.key("height");
        w.integer(gdk_pixbuf_get_height(pixbuf));
        w.end_object();
    })};
}

Result<Json> rgba(Window& window, std::string_view token, std::uint64_t rid)
{
    auto image = resources_of(window.app()).find<ImageResource>(window, token, rid, image_kind);
    if (!image)
        return std::move(image).take_error();
    const auto pixels = image_rgba(image->get().pixbuf());
    return Json{write_json([&](JsonWriter& w) {
        w.start_array();
        for (const auto byte : pixels)
            w.count(byte);
        w.end_array();
    })};
}

// The pixels of image.new may be as many as the largest image holds.
constexpr std::size_t max_rgba_bytes = max_image_pixels * 4;

}  // namespace

std::span<const Operation> image_operations()
{
    static const std::vector<Operation> operations = {
        operation("new", make_new, ThisWindow{}, ThisDocument{}, RequiredByteArray{"rgba", max_rgba_bytes},
                  RequiredCount{"width"}, RequiredCount{"height"}),
        operation("from_bytes", from_bytes, ThisWindow{}, ThisDocument{},
                  RequiredByteArray{"bytes", max_encoded_image_bytes}),
        operation("from_path", from_path, ThisWindow{}, ThisDocument{}, RequiredString{"path"}),
        operation("size", size, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}),
        operation("rgba", rgba, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}),
    };
    return operations;
}

}  // namespace orvek::shell::modules
