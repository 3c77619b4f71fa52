/*
 * Turns findings about the GPU and the window into decisions, working on plain values without
 * calling GTK, EGL or the engine. The GPU report and the remembered fallback give the drawing
 * mode; two answers about uniform images give the verdict on a blank window. The fallback travels
 * between starts as lines of "key=value" text, and the writer and the reader here must agree on
 * its keys and format. Only the count of ended web processes is state; the rest depends on the
 * arguments alone.
 */
#include "shell/defaults/drawing/drawing_rules.h"

#include <cstring>
#include <string>

namespace orvek::shell {

namespace {

// A value on one line: line breaks and other controls would start a line of
// their own in the file.
std::string one_line(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    // Through unsigned char, because where char is signed the bytes of UTF-8 letters are negative
    // and would pass for controls. A value "a", line break, "format=2" becomes "a format=2" and
    // cannot pose as a field.
    for (const char c : value)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    return out;
}

// Calls `take` with each "key=value" line of `text`; lines without "=" and
// comments ("#") are passed over.
template <typename Take>
void for_each_field(std::string_view text, Take take)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line break is still read: substr took all that was left, and the
        // empty rest ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A file saved with CRLF line ends reads the same.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The first "=" divides the line, so a value may hold more of them: "reason=a=b" gives
        // "reason" and "a=b".
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
            continue;
        take(line.substr(0, equals), line.substr(equals + 1));
    }
}

// Written into each note and demanded on reading; a new value here makes existing notes count as
// none.
constexpr std::string_view note_format = "1";

}  // namespace

std::string describe_gpu_report(const GpuReport& report)
{
    const auto with_detail = [&](std::string text) {
        return report.detail.empty() ? text : text + ": " + report.detail;
    };
    switch (report.outcome) {
    case GpuReport::Outcome::Ready:
        return "EGL works (" + report.renderer + ", " + report.version + ")";
    case GpuReport::Outcome::NoDisplay:
        return with_detail("no EGL display could be opened");
    case GpuReport::Outcome::NoInitialize:
        return with_detail("EGL could not be initialised");
    case GpuReport::Outcome::NoContext:
        return with_detail("EGL works but gives no OpenGL ES context");
    case GpuReport::Outcome::NoAnswer:
        return with_detail("EGL did not answer");
    case GpuReport::Outcome::Failed:
        // Leaves the switch for the return below, which also serves a value outside the enum.
        break;
    }
    return with_detail("the check of the GPU failed");
}

const char* drawing_mode_name(DrawingMode mode)
{
    switch (mode) {
    case DrawingMode::Gpu:
        return "with the GPU";
    case DrawingMode::WithoutGpu:
        return "without the GPU";
    case DrawingMode::Nothing:
        return "not at all";
    }
    return "";
}

DrawingMode choose_drawing(const GpuReport& report, bool remembered_fallback)
{
    switch (report.outcome) {
    case GpuReport::Outcome::Ready:
        // The note matters only here, where the GPU seems to work: the check can pass and the
        // window still stay empty.
        return remembered_fallback ? DrawingMode::WithoutGpu : DrawingMode::Gpu;
    case GpuReport::Outcome::NoContext:
        // The display did initialise, so the engine can start; what is missing is the context for
        // drawing with the GPU.
        return DrawingMode::WithoutGpu;
    case GpuReport::Outcome::NoDisplay:
    case GpuReport::Outcome::NoInitialize:
    case GpuReport::Outcome::NoAnswer:
    case GpuReport::Outcome::Failed:
        // The engine opens an EGL display in every web process, whatever it
        // is asked to draw with: where none opens, it ends at start (or
        // hangs with the driver).
        break;
    }
    return DrawingMode::Nothing;
}

std::optional<std::string> user_drawing_choice(const std::function<const char*(const char*)>& lookup)
{
    for (const char* name : engine_drawing_variables) {
        // Only a null pointer counts as unset: a variable set to nothing is still the user's
        // choice. With several set, the order of the array decides which one is reported.
        if (const char* value = lookup(name))
            return std::string(name) + "=" + value;
    }
    return std::nullopt;
}

DrawingKey drawing_key(std::string engine_version, const GpuReport& report)
{
    // The GL strings are filled in only for a report that is Ready; for other outcomes they are
    // empty and the key tells no driver apart.
    return {std::move(engine_version), report.vendor, report.renderer, report.version};
}

std::string write_fallback_note(const FallbackNote& note)
{
    // The reader skips these "#" lines; they are for whoever opens the file.
    return "# The engine showed nothing when it drew with the GPU on this machine, so the program\n"
           "# starts it without the GPU while these values stay the same. Remove this file to\n"
           "# try the GPU again.\n"
           "format=" +
        std::string(note_format) + "\nengine=" + one_line(note.key.engine) + "\nvendor=" + one_line(note.key.vendor) +
        "\nrenderer=" + one_line(note.key.renderer) + "\nversion=" + one_line(note.key.version) +
        "\nreason=" + one_line(note.reason) + "\n";
}

std::optional<FallbackNote> read_fallback_note(std::string_view text)
{
    FallbackNote note;
    bool format = false;
    bool engine = false;
    // Fields may come in any order, the last of a repeated key wins, and unknown keys are passed
    // over. A missing vendor, renderer or version stays empty, so the key differs from that of a
    // driver that names them.
    for_each_field(text, [&](std::string_view key, std::string_view value) {
        if (key == "format") {
            format = value == note_format;
        } else if (key == "engine") {
            note.key.engine = value;
            engine = true;
        } else if (key == "vendor") {
            note.key.vendor = value;
        } else if (key == "renderer") {
            note.key.renderer = value;
        } else if (key == "version") {
            note.key.version = value;
        } else if (key == "reason") {
            note.reason = value;
        }
    });
    // A note of another format, or one without the engine's version, keys nothing.
    if (!format || !engine || note.key.engine.empty())
        return std::nullopt;
    return note;
}

bool uniform_pixels(const std::uint8_t* data, int width, int height, int stride)
{
    // An image without pixels counts as uniform, so it is never taken as proof that something was
    // drawn.
    if (!data || width <= 0 || height <= 0)
        return true;
    std::uint32_t first;
    // Copied with memcpy, since the bytes need not be aligned for a 32-bit read.
    std::memcpy(&first, data, sizeof first);
    for (int y = 0; y < height; ++y) {
        // Rows are found by stride, which may exceed width * 4: with width 3 and stride 16, bytes
        // 0 to 11 are compared and 12 to 15 skipped. The cast comes before the product, which
        // could overflow an int in a large image.
        const std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof pixel);
            if (pixel != first)
                return false;
        }
    }
    return true;
}

BlankVerdict blank_verdict(bool widget_uniform, std::optional<bool> snapshot_uniform)
{
    if (!widget_uniform)
        return BlankVerdict::Drawn;
    // No snapshot is no evidence, just like a snapshot of one colour. Blank needs both a uniform
    // widget and a snapshot known to show more.
    if (!snapshot_uniform || *snapshot_uniform)
        return BlankVerdict::Undecided;
    return BlankVerdict::Blank;
}

bool RestartBound::ended()
{
    // Counted before the comparison, so the first two ends in a row give false and the third true.
    // Further ends stay true until page_committed() or reset() sets the count to zero.
    ++m_ends;
    return m_ends >= give_up_at;
}

}  // namespace orvek::shell
