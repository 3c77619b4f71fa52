// Whether and how the engine draws: what the GPU check found and the choice
// it leads to, the note that remembers a fallback from one start to the
// next, the verdict on a window that shows nothing, and the bounds on a web
// process that keeps ending or never starts a load. Plain values, so that
// the rules are tested without a display or a driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::shell {

// What the check of the GPU found, made before the engine starts: an EGL
// display of the surfaceless platform, its initialisation and an OpenGL ES 2
// context made current, as the engine needs them.
struct GpuReport {
    enum class Outcome {
        Ready,  // a context was made current
        NoDisplay,  // no EGL display for the surfaceless platform (no EGL at all, or no such platform)
        NoInitialize,  // eglInitialize failed (no driver)
        NoContext,  // EGL works but no OpenGL ES 2 context could be made
        NoAnswer,  // the check did not end within its bound (a driver that hangs)
        Failed,  // the check itself could not run
    };
    Outcome outcome = Outcome::Failed;
    std::string detail;  // why not, in EGL's words
    // Of the context, when one was made: what the remembered fallback is keyed by.
    std::string vendor;
    std::string renderer;
    std::string version;
};

// One line for the log and the message's second line.
std::string describe_gpu_report(const GpuReport& report);

enum class DrawingMode {
    Gpu,  // the engine's default: it draws with the GPU
    WithoutGpu,  // the engine draws in software (hardware acceleration policy "never")
    Nothing,  // the engine cannot start here: the window shows the shell's own message instead
};

const char* drawing_mode_name(DrawingMode mode);

// What the engine can be asked for, from the check and from whether a note
// says that drawing with the GPU showed nothing on this machine before.
DrawingMode choose_drawing(const GpuReport& report, bool remembered_fallback);

// The engine's own variables. A user who sets any of them has chosen: the
// shell changes nothing of the engine's drawing and remembers nothing.
inline constexpr const char* engine_drawing_variables[] = {
    "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_DISABLE_DMABUF_RENDERER",
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
};
// The first of them set, or nothing; `lookup` reads the environment.
std::optional<std::string> user_drawing_choice(const std::function<const char*(const char*)>& lookup);

// What can change whether drawing with the GPU works: the engine's version
// and the GL driver with its renderer and version.
struct DrawingKey {
    std::string engine;
    std::string vendor;
    std::string renderer;
    std::string version;
    bool operator==(const DrawingKey&) const = default;
};
DrawingKey drawing_key(std::string engine_version, const GpuReport& report);

// The note kept with the program's data once drawing without the GPU was
// needed, so that the next start begins with it. A changed driver or engine
// makes the key differ, and the GPU is tried again.
struct FallbackNote {
    DrawingKey key;
    std::string reason;  // what was seen, for whoever reads the file
};
inline constexpr char fallback_note_file[] = "drawing-fallback";
std::string write_fallback_note(const FallbackNote& note);
std::optional<FallbackNote> read_fallback_note(std::string_view text);

// Whether every pixel of an image is the same, given as 32-bit pixels in
// rows of `stride` bytes.
bool uniform_pixels(const std::uint8_t* data, int width, int height, int stride);

// What the window shows after a load: the web view's widget drawn into an
// image, and the engine's own snapshot of the page. A uniform widget over a
// snapshot that is not uniform means the engine drew and nothing reached the
// window. A page that is one colour says nothing either way.
enum class BlankVerdict { Drawn, Blank, Undecided };
BlankVerdict blank_verdict(bool widget_uniform, std::optional<bool> snapshot_uniform);

// After a load has finished, the first frame reaches the widget within some
// tens of milliseconds; a look before that sees a false blank. A blank look
// is taken again once before anything is changed.
inline constexpr std::chrono::milliseconds first_look_delay{500};
inline constexpr std::chrono::milliseconds second_look_delay{1500};
// A snapshot that shows the page is checked against a widget drawn after it,
// so that a page that changed between the two looks is no false blank.
inline constexpr std::chrono::milliseconds confirm_delay{300};

// A load the shell asked for that a new web process, which has committed no
// page yet, has not begun within this bound is a web process that cannot
// start. (One that has shown pages and stops answering is a page's matter.)
inline constexpr std::chrono::seconds load_start_bound{6};

// Web processes that end before any page commits: after give_up_at of them
// in a row the shell starts none until the user asks, so that a machine on
// which the engine cannot start sees a handful of web processes, not a loop.
class RestartBound {
public:
    static constexpr unsigned give_up_at = 3;

    // A web process ended: true when no new one may be started for now.
    bool ended();
    // A page of the window's committed: the web process works.
    void page_committed() { m_ends = 0; }
    // The user asked to try again.
    void reset() { m_ends = 0; }
    unsigned ends() const { return m_ends; }

private:
    unsigned m_ends = 0;
};

}  // namespace orvek::shell
