// Whether the engine can draw here, decided before it starts, and whether
// the window shows what it drew, looked at after each load. What is chosen
// holds for the whole process; a fallback that showed the page is kept in a
// note for the next start.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/defaults/drawing/drawing_message.h"
#include "shell/defaults/drawing/drawing_rules.h"

namespace orvek::shell {

class WebViewDefaults;

// What the engine is asked for, for the whole process.
struct DrawingState {
    DrawingMode mode = DrawingMode::Gpu;
    GpuReport report;
    std::optional<std::string> user_choice;  // an engine variable the user set, as NAME=value
    std::string note_path;  // where the fallback note lives
    DrawingKey key;
    bool from_note = false;  // the mode came from the note of an earlier start
};

// Starts the GPU check, so that it runs while the program starts.
void start_drawing_check();
// Decides, once and before any web view exists, what the engine draws with:
// waits for the GPU check, reads the note kept in `data_dir`, and sets the
// engine's own switches where the policy alone is not enough. Logs what it
// chose when that is not the engine's default.
const DrawingState& prepare_drawing(const std::string& data_dir);
// Checks again (the message's button) and calls `done` from the main loop
// with the new state.
void recheck_drawing(std::function<void(const DrawingState&)> done);

// For a window whose engine cannot start: shows the message in `layout`
// instead of a web view; once the check passes on "try again", takes the
// message away and calls `start_engine`.
void show_engine_unavailable(GtkWindow* window, GtkBox* layout, std::function<void()> start_engine);

// One web view's side of it: the policy it is made with, the look at the
// window after each load, the bound on a load that never starts, and the
// message when the engine cannot show anything.
class Drawing {
public:
    explicit Drawing(WebViewDefaults& owner);
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    // The shell asked the view to load something.
    void load_asked();
    // The web process answered for a load: a policy decision or a load event.
    void web_process_answered();
    void on_committed(const char* uri);
    void on_finished(const char* uri);
    // A web process ended (why, in words): true when no new one may be
    // started for now, in which case the message is shown.
    bool stop_restarting(const std::string& why);
    bool message_shown() const { return m_message_shown; }

private:
    enum class Look { First, Second };
    enum class Remember { Yes, No };

    void schedule_look(Look look);
    void look();
    // Whether the web view's widget, drawn into an image now, is one colour.
    bool widget_uniform() const;
    void on_snapshot(bool snapshot_uniform);
    void confirm();
    void blank(const std::string& uri);
    void fall_back(const std::string& what, Remember remember);
    void keep_note();
    void show_message(const std::string& reason);
    void try_again();
    void cancel_look();
    void cancel_start_bound();
    static gboolean on_look_timer(gpointer self);
    static gboolean on_confirm_timer(gpointer self);
    static gboolean on_start_bound(gpointer self);

    WebViewDefaults& m_owner;
    std::unique_ptr<DrawingMessage> m_message;
    bool m_message_shown = false;
    RestartBound m_restarts;
    bool m_without_gpu = false;  // this view draws without the GPU
    bool m_process_committed = false;  // the web process of now has committed a page
    std::optional<std::string> m_fell_back;  // what made it fall back here, until a look shows the page drawn
    Look m_next_look = Look::First;
    std::string m_looked_at;  // the address the look is for
    guint m_look_source = 0;
    guint m_start_source = 0;
    GCancellable* m_snapshot = nullptr;  // the snapshot under way
};

}  // namespace orvek::shell
