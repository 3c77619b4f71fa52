// The engine draws with the GPU unless something says it cannot: the check
// before it starts (no EGL, no driver, a driver that hangs), a note from an
// earlier start, or a look at the window after a load that finds it blank
// while the engine's own snapshot shows the page. What the shell chose is
// logged once; a user who sets the engine's own variables keeps control.
#include "shell/defaults/drawing/drawing.h"

#include <utility>

#include "shell/defaults/drawing/gpu_probe.h"
#include "shell/defaults/pages/shell_pages.h"
#include "shell/defaults/web_view_defaults.h"

namespace orvek::shell {

namespace {

// One DrawingState serves the whole program, made at the first call and handed out by reference.
// What decide() and fall_back() write here is what the next Drawing reads when it is constructed.
DrawingState& state()
{
    static DrawingState instance;
    return instance;
}

// Set by the first prepare_drawing(); later calls get the state as it stands, without waiting for
// the check or deciding again.
bool prepared = false;

// The version of the library loaded at run time, not of the headers this was built with. It goes
// into the key that a fallback note has to match.
std::string engine_version()
{
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
        std::to_string(webkit_get_micro_version());
}

// A file that is absent, unreadable or not understood counts as no note, and so does one whose key
// differs from the present one. The caller must have set both `note_path` and `key` before.
bool note_applies(const DrawingState& drawing)
{
    g_autofree char* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(drawing.note_path.c_str(), &text, &length, nullptr))
        return false;
    const auto note = read_fallback_note(std::string_view(text, length));
    return note && note->key == drawing.key;
}

// Reads what the check found into the state and decides.
void decide(const GpuReport& report)
{
    auto& drawing = state();
    drawing.report = report;
    drawing.key = drawing_key(engine_version(), report);
    // The key above has to be set first, because note_applies() compares against it. The file is
    // read only when the user chose nothing and the check found the GPU ready; in the other cases
    // the note has no say.
    drawing.from_note = !drawing.user_choice && report.outcome == GpuReport::Outcome::Ready && note_applies(drawing);
    drawing.mode = choose_drawing(report, drawing.from_note);
    // The user's variables decide how the engine draws; only where it
    // cannot start at all does the shell still show its message.
    if (drawing.user_choice && drawing.mode == DrawingMode::WithoutGpu)
        drawing.mode = DrawingMode::Gpu;

    const std::string found = describe_gpu_report(report);
    // Tested before the user's choice, since the correction above turns back WithoutGpu and leaves
    // Nothing as it is.
    if (drawing.mode == DrawingMode::Nothing) {
        g_warning("the engine cannot draw on this machine (%s); the window shows a message in place of the panel",
                  found.c_str());
        return;
    }
    if (drawing.user_choice) {
        g_message("drawing as the environment says (%s); %s", drawing.user_choice->c_str(), found.c_str());
        return;
    }
    // A note counts only with a GPU the check found ready, so this path leaves the renderer's
    // variable alone and relies on the policy set for each view.
    if (drawing.from_note) {
        g_message("drawing without the GPU (hardware acceleration policy \"never\"), as on the last start: %s says "
                  "the window stayed blank with it; remove that file to try the GPU again",
                  drawing.note_path.c_str());
        return;
    }
    // Here it is the check itself that rules the GPU out. The FALSE below keeps a value the
    // environment already holds.
    if (drawing.mode == DrawingMode::WithoutGpu) {
        // The engine's renderer for DMA-BUF wants an OpenGL ES context in
        // this process too, which the policy does not turn off: it is the
        // engine's own switch, read when the engine starts.
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
        g_warning("drawing without the GPU (hardware acceleration policy \"never\", WEBKIT_DISABLE_DMABUF_RENDERER=1): "
                  "%s",
                  found.c_str());
        return;
    }
    g_debug("drawing with the GPU: %s", found.c_str());
}

// The policy belongs to the view's settings, not to the program. The constructor therefore sets it
// for a new view, and fall_back() for one that is already running.
void set_policy_never(WebKitWebView* web_view)
{
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(web_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

std::string window_title(GtkWindow* window)
{
    // GTK answers null for a window that was given no title.
    const char* title = window ? gtk_window_get_title(window) : nullptr;
    return title ? title : "";
}

}  // namespace

// Called ahead of prepare_drawing(), so that the check runs while the program does other work. If
// it takes 300 ms and 250 ms pass before the wait, the start is held up for about 50 ms.
void start_drawing_check()
{
    start_gpu_probe();
}

// Blocks until the check has answered. `data_dir` matters in the first call only, which fixes the
// note's path for the rest of the run.
const DrawingState& prepare_drawing(const std::string& data_dir)
{
    if (prepared)
        return state();
    prepared = true;
    auto& drawing = state();
    // The path and the user's choice go in before decide(), which reads both.
    drawing.note_path = data_dir + G_DIR_SEPARATOR_S + fallback_note_file;
    drawing.user_choice = user_drawing_choice(g_getenv);
    // The monotonic clock counts microseconds, hence the division by 1000 for the log.
    const gint64 waited_from = g_get_monotonic_time();
    const GpuReport report = gpu_probe().wait();
    g_debug("the GPU check took %lld ms; the start waited %lld ms for it",
            static_cast<long long>(gpu_probe().took().count()),
            static_cast<long long>((g_get_monotonic_time() - waited_from) / 1000));
    decide(report);
    return drawing;
}

// Decides anew with the note path and user choice that prepare_drawing() stored, so it has to come
// after that call. The shared state is already updated when `done` sees it.
void recheck_drawing(std::function<void(const DrawingState&)> done)
{
    gpu_probe().run_async([done = std::move(done)](GpuReport report) {
        decide(report);
        done(state());
    });
}

void show_engine_unavailable(GtkWindow* window, GtkBox* layout, std::function<void()> start_engine)
{
    // The window owns the message; the check's answer finds it only while
    // the window is there.
    auto holder = std::make_shared<std::unique_ptr<DrawingMessage>>();
    // The holder exists before its message because the message's callback needs a way back to it.
    // A weak reference avoids a cycle: the holder owns the message, and the message owns the
    // callback.
    std::weak_ptr<std::unique_ptr<DrawingMessage>> weak = holder;
    *holder = std::make_unique<DrawingMessage>(window_title(window), [weak, start_engine = std::move(start_engine)] {
        // Fails when the window has gone; an empty holder means an earlier answer has already
        // taken the message down.
        auto message = weak.lock();
        if (!message || !*message)
            return;
        (*message)->set_waiting(true);
        g_message("checking again whether the engine can draw, as asked");
        // Captured by value, because the window and its message may both be gone when the answer
        // comes.
        recheck_drawing([weak, start_engine](const DrawingState& drawing) {
            auto shown = weak.lock();
            if (!shown || !*shown)
                return;
            if (drawing.mode == DrawingMode::Nothing) {
                (*shown)->set_reason(describe_gpu_report(drawing.report));
                (*shown)->set_waiting(false);
                (*shown)->focus();
                return;
            }
            // Destroys the message together with its own copy of `start_engine`. The call below
            // uses the copy this lambda holds, which outlives it.
            shown->reset();
            start_engine();
        });
    });
    (*holder)->set_reason(describe_gpu_report(state().report));
    gtk_box_pack_start(layout, (*holder)->widget(), TRUE, TRUE, 0);
    gtk_widget_show((*holder)->widget());
    (*holder)->focus();
    // The window's data keeps the one lasting strong reference. When the window goes, the holder
    // and message go with it, and the weak references held by pending answers expire.
    g_object_set_data_full(G_OBJECT(window), "orvek-drawing-message",
                           new std::shared_ptr<std::unique_ptr<DrawingMessage>>(std::move(holder)), [](gpointer data) {
                               delete static_cast<std::shared_ptr<std::unique_ptr<DrawingMessage>>*>(data);
                           });
}

Drawing::Drawing(WebViewDefaults& owner) : m_owner(owner)
{
    const auto& drawing = state();
    // Also true after another view fell back, since fall_back() changes the shared mode. Starting
    // with `m_without_gpu` set means that a blank window leads straight to the message, there
    // being no second way to draw.
    if (drawing.mode == DrawingMode::WithoutGpu && !drawing.user_choice) {
        m_without_gpu = true;
        set_policy_never(m_owner.web_view());
    }
}

Drawing::~Drawing()
{
    // Timers and the snapshot callback hold a bare pointer to this object, so none may outlive it
    // undisturbed.
    cancel_look();
    cancel_start_bound();
}

void Drawing::load_asked()
{
    cancel_start_bound();
    // A web process that has committed a page has shown that it can start, so its later loads are
    // not timed.
    if (m_message_shown || m_process_committed)
        return;
    m_start_source = g_timeout_add_seconds(static_cast<guint>(load_start_bound.count()), on_start_bound, this);
}

// Stops the present timer without marking the process as committed: until a page commits, the next
// load is timed again.
void Drawing::web_process_answered()
{
    cancel_start_bound();
}

void Drawing::on_committed(const char* uri)
{
    // A look still pending was meant for the page before this one.
    cancel_look();
    m_process_committed = true;
    // The shell's own pages mark the process as working but are not reported to the restart count,
    // which is about pages from elsewhere.
    if (uri && !is_shell_pages_uri(uri))
        m_restarts.page_committed();
}

void Drawing::on_finished(const char* uri)
{
    if (m_message_shown)
        return;
    // Kept for the log, which names the page if the window turns out blank.
    m_looked_at = uri ? uri : "";
    schedule_look(Look::First);
}

// Answers true when the caller should not start another web process. The next process has
// committed nothing yet, so the flag is cleared and its first load is timed.
bool Drawing::stop_restarting(const std::string& why)
{
    cancel_start_bound();
    m_process_committed = false;
    // With the message up, a process that ends is not counted; on_start_bound() ends one on
    // purpose right after showing it.
    if (m_message_shown)
        return true;
    if (!m_restarts.ended())
        return false;
    show_message(why + ", " + std::to_string(RestartBound::give_up_at) + " times before any page was shown");
    return true;
}

void Drawing::schedule_look(Look look)
{
    cancel_look();
    // confirm() reads this to tell whether a second look is still to come.
    m_next_look = look;
    const auto delay = look == Look::First ? first_look_delay : second_look_delay;
    m_look_source = g_timeout_add(static_cast<guint>(delay.count()), on_look_timer, this);
}

gboolean Drawing::on_look_timer(gpointer self)
{
    auto& drawing = *static_cast<Drawing*>(self);
    // Cleared first, as this source ends on return: a stale number would have cancel_look() remove
    // a source that no longer exists.
    drawing.m_look_source = 0;
    drawing.look();
    return G_SOURCE_REMOVE;
}

// Has GTK paint the widget into an image in memory and tests whether the pixels are all alike.
// This reads what the window would show, as opposed to the engine's snapshot of the page.
bool Drawing::widget_uniform() const
{
    auto* widget = GTK_WIDGET(m_owner.web_view());
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(image);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    // Cairo wants pending drawing flushed before the pixels are read directly.
    cairo_surface_flush(image);
    const bool uniform =
        uniform_pixels(cairo_image_surface_get_data(image), width, height, cairo_image_surface_get_stride(image));
    // The pixels belong to the surface, so it goes only after they were compared.
    cairo_surface_destroy(image);
    return uniform;
}

void Drawing::look()
{
    auto* widget = GTK_WIDGET(m_owner.web_view());
    GtkWindow* window = m_owner.gtk_window();
    // A window that is not on screen shows nothing, rightly.
    if (m_message_shown || !gtk_widget_get_mapped(widget) || !window)
        return;
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        !surface || (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED))
        return;
    // A widget not yet laid out is 1 by 1, and a single pixel is uniform whatever the page holds.
    if (gtk_widget_get_allocated_width(widget) < 2 || gtk_widget_get_allocated_height(widget) < 2)
        return;
    if (!widget_uniform()) {
        // `m_fell_back` is set only after a blank window made the view give up the GPU. Something
        // visible now shows that this helped, which is what the note records.
        if (m_fell_back)
            keep_note();
        return;
    }
    m_snapshot = g_cancellable_new();
    webkit_web_view_get_snapshot(
        m_owner.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, m_snapshot,
        [](GObject* source, GAsyncResult* result, gpointer self) {
            g_autoptr(GError) error = nullptr;
            cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // Tested before `self` is touched: the destructor cancels the snapshot, so the object
            // may be gone by now.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return;
            auto& drawing = *static_cast<Drawing*>(self);
            g_clear_object(&drawing.m_snapshot);
            if (!snapshot)
                return;
            cairo_surface_flush(snapshot);
            // A surface that is not an image has no pixels to read. It counts as uniform, so it is
            // no evidence that the engine drew the page.
            const bool snapshot_uniform = cairo_image_surface_get_format(snapshot) == CAIRO_FORMAT_INVALID ||
                uniform_pixels(cairo_image_surface_get_data(snapshot), cairo_image_surface_get_width(snapshot),
                               cairo_image_surface_get_height(snapshot), cairo_image_surface_get_stride(snapshot));
            cairo_surface_destroy(snapshot);
            drawing.on_snapshot(snapshot_uniform);
        },
        this);
}

void Drawing::on_snapshot(bool snapshot_uniform)
{
    // The first argument is true because look() asks for a snapshot only after finding the widget
    // uniform. Any other verdict ends the look with nothing scheduled.
    if (blank_verdict(true, snapshot_uniform) != BlankVerdict::Blank)
        return;
    // The page is there: the widget is asked again, after the snapshot.
    m_look_source = g_timeout_add(static_cast<guint>(confirm_delay.count()), on_confirm_timer, this);
}

gboolean Drawing::on_confirm_timer(gpointer self)
{
    auto& drawing = *static_cast<Drawing*>(self);
    // Cleared before confirm(), which may store the second look's timer here; clearing afterwards
    // would lose it.
    drawing.m_look_source = 0;
    drawing.confirm();
    return G_SOURCE_REMOVE;
}

void Drawing::confirm()
{
    if (m_message_shown || !gtk_widget_get_mapped(GTK_WIDGET(m_owner.web_view())))
        return;
    if (!widget_uniform()) {
        if (m_fell_back)
            keep_note();
        return;
    }
    // A lasting blank takes two rounds: look, snapshot, confirm, then the same again after the
    // second delay. That makes four readings of the widget and two snapshots before blank() acts.
    if (m_next_look == Look::First) {
        // The frame may be late on a busy machine: one more look first.
        schedule_look(Look::Second);
        return;
    }
    blank(m_looked_at);
}

void Drawing::blank(const std::string& uri)
{
    const auto& drawing = state();
    const std::string what = "the window shows nothing of " + uri + " although the engine drew it";
    if (drawing.user_choice) {
        g_warning("%s; the engine's drawing stays as the environment sets it (%s)", what.c_str(),
                  drawing.user_choice->c_str());
        return;
    }
    // Drawing without the GPU was the only remedy, so a window still blank with it gets the
    // message instead of another reload.
    if (m_without_gpu) {
        show_message("the window stays blank, also when the engine draws without the GPU");
        return;
    }
    // After this the page is loaded again and looked at again: a visible page leads to
    // keep_note(), a blank one to the message above.
    fall_back(what, Remember::Yes);
    g_warning("%s: drawing without the GPU from now on (hardware acceleration policy \"never\"), and loading the "
              "page again",
              what.c_str());
    // The page drawn again, in software this time.
    if (const char* current = webkit_web_view_get_uri(m_owner.web_view()); current && *current)
        m_owner.load(current);
    else
        m_owner.recovery().try_again();
}

void Drawing::fall_back(const std::string& what, Remember remember)
{
    // Nothing here sets this back, so a view falls back at most once, and trying again from the
    // message stays without the GPU.
    m_without_gpu = true;
    // Only a blank window that drawing without the GPU mends is kept for the
    // next start; a web process that did not start says nothing of the GPU.
    if (remember == Remember::Yes)
        m_fell_back = what;
    // Views made from now on start that way too.
    state().mode = DrawingMode::WithoutGpu;
    set_policy_never(m_owner.web_view());
}

void Drawing::keep_note()
{
    // Callers must have checked that there is a reason. Taking it out means that one fallback is
    // noted at most once, even if writing the file fails.
    const std::string reason = *std::exchange(m_fell_back, std::nullopt);
    const auto& drawing = state();
    // The same conditions decide() sets for reading a note, so none is written that the next start
    // would pass over in the same situation.
    if (drawing.user_choice || drawing.report.outcome != GpuReport::Outcome::Ready)
        return;
    g_autofree char* folder = g_path_get_dirname(drawing.note_path.c_str());
    g_mkdir_with_parents(folder, 0700);
    const std::string text = write_fallback_note({drawing.key, reason});
    g_autoptr(GError) error = nullptr;
    if (!g_file_set_contents(drawing.note_path.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error))
        g_warning("cannot keep the note that the GPU left the window blank: %s", error->message);
    else
        g_debug("drawing without the GPU showed the page; %s says so for the next start", drawing.note_path.c_str());
}

void Drawing::show_message(const std::string& reason)
{
    cancel_look();
    cancel_start_bound();
    auto* web_view = GTK_WIDGET(m_owner.web_view());
    // The callback may hold `this`, because the message is owned by this object and does not
    // outlive it.
    if (!m_message)
        m_message = std::make_unique<DrawingMessage>(window_title(m_owner.gtk_window()), [this] { try_again(); });
    // Packed the first time only; later calls find it in the box and merely show it again.
    if (!gtk_widget_get_parent(m_message->widget())) {
        if (auto* box = gtk_widget_get_parent(web_view); box && GTK_IS_BOX(box))
            gtk_box_pack_start(GTK_BOX(box), m_message->widget(), TRUE, TRUE, 0);
    }
    m_message->set_reason(reason);
    m_message->set_waiting(false);
    gtk_widget_hide(web_view);
    gtk_widget_show(m_message->widget());
    m_message->focus();
    // From here on looks, load timers and restarts stand still, until try_again() clears the flag.
    m_message_shown = true;
    g_warning("the window shows its own message in place of the page: %s", reason.c_str());
}

void Drawing::try_again()
{
    g_message("trying the page again, as asked");
    // Cleared before the recovery is asked, since load_asked() and on_finished() do nothing while
    // it is set. The restart count begins anew as well, or the next failure could bring the
    // message straight back.
    m_message_shown = false;
    m_restarts.reset();
    gtk_widget_hide(m_message->widget());
    gtk_widget_show(GTK_WIDGET(m_owner.web_view()));
    // After the view is shown, as a hidden widget cannot take the keyboard focus.
    gtk_widget_grab_focus(GTK_WIDGET(m_owner.web_view()));
    m_owner.recovery().try_again();
}

// The look and confirm timers share one source number, so this stops whichever step is under way.
// A cancelled snapshot still calls back, with an error that makes the callback return at once.
void Drawing::cancel_look()
{
    if (m_look_source)
        g_source_remove(m_look_source);
    m_look_source = 0;
    if (m_snapshot) {
        g_cancellable_cancel(m_snapshot);
        g_clear_object(&m_snapshot);
    }
}

void Drawing::cancel_start_bound()
{
    if (m_start_source)
        g_source_remove(m_start_source);
    m_start_source = 0;
}

// A web process that never begins the load (a driver that hangs it at
// start) leaves the window blank for good.
gboolean Drawing::on_start_bound(gpointer self)
{
    auto& drawing = *static_cast<Drawing*>(self);
    // Cleared first, because show_message() cancels the start timer and would otherwise remove the
    // very source that is running.
    drawing.m_start_source = 0;
    const std::string why =
        "the web process began no load within " + std::to_string(load_start_bound.count()) + " seconds";
    // Either the GPU is already out of use or the user's variables rule, so there is no other way
    // of drawing to try.
    if (drawing.m_without_gpu || state().user_choice) {
        drawing.show_message(why);
    } else {
        // Not remembered: `m_fell_back` stays as it is, so a page that shows afterwards writes no
        // note on account of this.
        drawing.fall_back(why, Remember::No);
        g_warning("%s: drawing without the GPU from now on (hardware acceleration policy \"never\"), in a new web "
                  "process",
                  why.c_str());
    }
    // The process that hangs goes; the shell's recovery starts the next one,
    // unless the message is up.
    webkit_web_view_terminate_web_process(drawing.m_owner.web_view());
    return G_SOURCE_REMOVE;
}

}  // namespace orvek::shell
