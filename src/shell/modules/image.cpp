// The image module: images made from pixels, from encoded bytes or from a
// file, and their size and pixels read back. Each image is a resource.
// Encoded images are decoded on worker threads, each within a time budget,
// so that no decode holds the main loop.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "shell/application.h"
#include "shell/modules/image.h"
#include "shell/modules/module.h"
#include "shell/modules/work_queue.h"

namespace orvek::shell::modules {

namespace {

// How long one decode may take, from the call to its answer.
constexpr std::chrono::milliseconds decode_budget{5000};
// How many decodes run at once in the program, and how many more may wait.
constexpr std::size_t decode_threads = 4;
constexpr std::size_t decodes_waiting = 64;
// The most pixels one image.rgba answer carries: 16 MiB of samples, which
// its JSON text writes in about 64 MiB.
constexpr std::uint64_t max_rgba_answer_pixels = 4ull * 1024 * 1024;

// The worker threads of the application's decodes.
struct Decoders {
    WorkQueue queue{decode_threads, decodes_waiting};
};

WorkQueue& decoders_of(Application& app)
{
    return app.state().get_or_create<Decoders>().queue;
}

std::size_t pixel_bytes(std::uint64_t width, std::uint64_t height)
{
    return static_cast<std::size_t>(width * height * 4);
}

Result<std::uint64_t> make_new(Window& window, std::string_view token, std::vector<std::uint8_t> rgba,
                               std::uint64_t width, std::uint64_t height)
{
    if (auto checked = check_image_size(width, height); !checked)
        return std::move(checked).take_error();
    auto& resources = resources_of(window.app());
    auto bytes = resources.reserve(window, token, pixel_bytes(width, height));
    if (!bytes)
        return std::move(bytes).take_error();
    auto made = image_from_rgba(rgba, width, height);
    if (!made)
        return std::move(made).take_error();
    return resources.add(window, token, std::make_unique<ImageResource>(std::move(*made), std::move(*bytes)));
}

using Made = Answer<Result<std::uint64_t>>;

// One decode, shared by its work on a worker thread and its end on the
// main loop. The worker writes `pixbuf` and `pixels`; the main loop reads
// them only after the worker is done with them.
struct Decode {
    Application* app;
    Window* window;  // reached only while the document's budget is not gone
    std::string token;
    std::shared_ptr<ByteBudget> budget;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> path;  // read on the worker, when given
    ByteReservation input;  // the encoded bytes while they wait
    std::optional<Result<Pixbuf>> pixbuf;
    ByteReservation pixels;
    Made answer;
};

void decode_off_the_main_loop(const std::shared_ptr<Decode>& decode, const std::atomic<bool>& stop)
{
    const auto deadline = std::chrono::steady_clock::now() + decode_budget;
    DecodeLimits limits;
    limits.stop = [&] { return stop.load() || std::chrono::steady_clock::now() >= deadline; };
    limits.reserve = [&](std::uint64_t width, std::uint64_t height) -> Result<void> {
        auto reserved = ByteReservation::make(decode->budget, pixel_bytes(width, height));
        if (!reserved)
            return std::move(reserved).take_error();
        decode->pixels = std::move(*reserved);
        return {};
    };
    if (decode->path) {
        auto read = read_image_file(*decode->path);
        if (!read) {
            decode->pixbuf = std::move(read).take_error();
            return;
        }
        auto held = ByteReservation::make(decode->budget, read->size());
        if (!held) {
            decode->pixbuf = std::move(held).take_error();
            return;
        }
        decode->bytes = std::move(*read);
        decode->input = std::move(*held);
    }
    decode->pixbuf = decode_image(decode->bytes, limits);
    // The encoded bytes go as soon as they are decoded.
    decode->bytes = {};
    decode->input.release();
    if (!*decode->pixbuf)
        decode->pixels.release();
}

void finish_decode(Decode& decode)
{
    // A document that has gone hears nothing: its page is gone too.
    if (decode.budget->gone())
        return;
    auto& made = *decode.pixbuf;
    if (!made) {
        decode.answer(std::move(made).take_error());
        return;
    }
    decode.answer(resources_of(*decode.app)
                      .add(*decode.window, decode.token,
                           std::make_unique<ImageResource>(std::move(*made), std::move(decode.pixels))));
}

void start_decode(std::shared_ptr<Decode> decode)
{
    WorkQueue::Job job;
    job.work = [decode](const std::atomic<bool>& stop) { decode_off_the_main_loop(decode, stop); };
    job.finish = [decode] { finish_decode(*decode); };
    job.expire = [decode] {
        if (!decode->budget->gone())
            decode->answer(make_error(decode_timeout_text));
    };
    auto& queue = decoders_of(*decode->app);
    if (!queue.submit(std::move(job), decode_budget))
        decode->answer(make_error("too many images are being decoded"));
}

std::shared_ptr<Decode> new_decode(Window& window, std::string token, Made answer)
{
    auto decode = std::make_shared<Decode>();
    decode->app = &window.app();
    decode->window = &window;
    decode->budget = resources_of(window.app()).budget(window, token);
    decode->token = std::move(token);
    decode->answer = std::move(answer);
    return decode;
}

void from_bytes(Window& window, std::string token, std::vector<std::uint8_t> bytes, Made answer)
{
    if (bytes.size() > max_encoded_image_bytes) {
        answer(make_error("image too large"));
        return;
    }
    auto decode = new_decode(window, std::move(token), std::move(answer));
    auto held = ByteReservation::make(decode->budget, bytes.size());
    if (!held) {
        decode->answer(std::move(held).take_error());
        return;
    }
    decode->input = std::move(*held);
    decode->bytes = std::move(bytes);
    start_decode(std::move(decode));
}

void from_path(Window& window, std::string token, std::string path, Made answer)
{
    auto decode = new_decode(window, std::move(token), std::move(answer));
    decode->path = std::move(path);
    start_decode(std::move(decode));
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

Result<Json> rgba(Window& window, std::string_view token, std::uint64_t rid, std::optional<std::uint64_t> x,
                  std::optional<std::uint64_t> y, std::optional<std::uint64_t> width,
                  std::optional<std::uint64_t> height)
{
    auto image = resources_of(window.app()).find<ImageResource>(window, token, rid, image_kind);
    if (!image)
        return std::move(image).take_error();
    GdkPixbuf* pixbuf = image->get().pixbuf();
    const auto image_width = static_cast<std::uint64_t>(gdk_pixbuf_get_width(pixbuf));
    const auto image_height = static_cast<std::uint64_t>(gdk_pixbuf_get_height(pixbuf));
    // A part of the image: by default from the point asked for (or the
    // top left) to the image's right and bottom edges.
    const auto left = x.value_or(0);
    const auto top = y.value_or(0);
    if (left >= image_width || top >= image_height)
        return make_error("the part asked for lies outside the image");
    const auto part_width = width.value_or(image_width - left);
    const auto part_height = height.value_or(image_height - top);
    if (part_width == 0 || part_height == 0 || part_width > image_width - left || part_height > image_height - top)
        return make_error("the part asked for lies outside the image");
    if (part_width * part_height > max_rgba_answer_pixels) {
        return make_error("image.rgba answers at most " + std::to_string(max_rgba_answer_pixels) +
                          " pixels: ask for a part with x, y, width and height");
    }
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const auto* pixels = gdk_pixbuf_read_pixels(pixbuf);
    return Json{write_json([&](JsonWriter& w) {
        w.start_array();
        for (std::uint64_t row = top; row < top + part_height; ++row) {
            const auto* line = pixels + row * stride + left * 4;
            for (std::uint64_t i = 0; i < part_width * 4; ++i)
                w.count(line[i]);
        }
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
        deferred_operation<Result<std::uint64_t>>("from_bytes", from_bytes, ThisWindow{}, ThisDocumentToken{},
                                                  RequiredByteArray{"bytes", max_encoded_image_bytes}),
        deferred_operation<Result<std::uint64_t>>("from_path", from_path, ThisWindow{}, ThisDocumentToken{},
                                                  RequiredString{"path"}),
        operation("size", size, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}),
        operation("rgba", rgba, ThisWindow{}, ThisDocument{}, RequiredCount{"rid"}, OptionalCount{"x"},
                  OptionalCount{"y"}, OptionalCount{"width"}, OptionalCount{"height"}),
    };
    return operations;
}

}  // namespace orvek::shell::modules
