// Downloads come from the panel's origins, or from another origin when the
// engine credits the navigation that started it to a person's click or key
// press, one download for each. A few run at once, and one that receives
// nothing for a while is cancelled. They go into the user's download folder
// under the name the page suggests, cleaned and numbered so that no file is
// ever replaced. The engine writes into a private folder of the shell's
// beside the user's files; only a download that is whole moves from there
// to its name, so that nothing lies under a download's name unless it
// finished. What a program that ended mid-download left behind is removed
// at the next start. Finished and failed downloads are announced through
// the desktop's notification service, failures once a minute for each kind.
#include "shell/defaults/downloads/downloads.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shell/bridge/access.h"
#include "shell/defaults/downloads/download_gate.h"
#include "shell/defaults/downloads/download_name.h"
#include "shell/defaults/downloads/download_notices.h"
#include "shell/defaults/downloads/working_folder.h"
#include "shell/defaults/permissions/notifications.h"
#include "shell/defaults/web_view_defaults.h"
#include "shell/setup.h"
#include "url/url.h"

namespace orvek::shell {

namespace {

constexpr char data_key[] = "orvek-download";

struct Download;

// What the downloads of the web context share.
struct Downloads {
    std::optional<AccessRules> rules;  // whose origins are the panel's
    DownloadGate gate;
    FailureNotices notices;
    DesktopNotifications* notifications;  // the context's
    std::set<Download*> live;  // admitted and not yet finished and tidied up
};

// The context's downloads, for what the program does as it ends.
Downloads* the_downloads = nullptr;

struct Download {
    Downloads* shared;
    DownloadProgress progress;
    std::string source;  // the address, for the log
    std::string name;  // the cleaned suggested name, once decided
    std::string folder;  // the download folder it goes into
    std::optional<WorkingFolder> working;  // where the engine writes it
    std::string working_path;  // the engine's destination inside it
    std::optional<DownloadFailure> cancelled;  // why the shell cancelled it
    guint watch = 0;  // the stall check
    bool admitted = false;  // holds one of the gate's places
    bool failed = false;

    Download(Downloads* s, DownloadProgress::Time now) : shared(s), progress(now) {}
    ~Download()
    {
        stop();
        if (working)
            working->remove();
        shared->live.erase(this);
    }

    // Gives its place back, once.
    void stop()
    {
        if (watch)
            g_source_remove(watch);
        watch = 0;
        if (admitted) {
            admitted = false;
            shared->gate.ended();
        }
    }
};

std::string download_folder()
{
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return folder;
    g_autofree char* folder = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
    return folder;
}

const char* source_of(WebKitDownload* download)
{
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    return uri ? uri : "";
}

// The name a download goes by before it has one: the server's suggestion
// when it made one, else the address.
std::string name_for_the_user(WebKitDownload* download)
{
    if (auto* response = webkit_download_get_response(download)) {
        if (const char* suggested = webkit_uri_response_get_suggested_filename(response); suggested && *suggested)
            return clean_download_name(suggested);
    }
    return source_of(download);
}

void announce_finished(const Download& state, const std::string& path)
{
    g_autofree char* name = g_path_get_basename(path.c_str());
    state.shared->notifications->announce(download_finished_summary(), name ? name : "", "transfer.complete");
}

// Tells the user of a failure, unless one of its kind was told within the
// minute.
void announce_failed(Downloads& shared, const std::string& name, DownloadFailure failure)
{
    if (!shared.notices.take(failure, std::chrono::steady_clock::now()))
        return;
    shared.notifications->announce(download_failed_summary(), download_failure_body(name, failure), "transfer.error");
}

// Cancels a download for a reason of the shell's, which the log has said;
// the engine's own words for it ("cancelled by the user") are not repeated.
void cancel(WebKitDownload* download, Download& state, DownloadFailure why)
{
    state.cancelled = why;
    state.stop();
    webkit_download_cancel(download);
}

gboolean check_progress(gpointer data)
{
    auto* download = WEBKIT_DOWNLOAD(data);
    auto& state = *static_cast<Download*>(g_object_get_data(G_OBJECT(download), data_key));
    if (!state.progress.stalled(std::chrono::steady_clock::now()))
        return G_SOURCE_CONTINUE;
    state.watch = 0;
    g_warning("the download of %s failed: nothing came for %d s", state.source.c_str(),
              static_cast<int>(DownloadProgress::stall_bound.count()));
    cancel(download, state, DownloadFailure::Stalled);
    return G_SOURCE_REMOVE;
}

void on_received_data(WebKitDownload* download, guint64, gpointer data)
{
    static_cast<Download*>(data)->progress.received(webkit_download_get_received_data_length(download),
                                                    std::chrono::steady_clock::now());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data)
{
    auto& state = *static_cast<Download*>(data);
    if (!state.admitted)
        return TRUE;
    const char* source = state.source.c_str();
    state.folder = download_folder();
    state.name = clean_download_name(suggested ? suggested : "");
    if (g_mkdir_with_parents(state.folder.c_str(), 0755) != 0) {
        g_warning("cannot save the download of %s: cannot make %s: %s", source, state.folder.c_str(),
                  g_strerror(errno));
        cancel(download, state, DownloadFailure::CannotSave);
        return TRUE;
    }
    // A name that could never be placed stops the download before it starts.
    if (auto free = free_download_name(state.folder, state.name); !free) {
        g_warning("cannot save the download of %s in %s: %s", source, state.folder.c_str(),
                  free.error().message.c_str());
        cancel(download, state, DownloadFailure::CannotSave);
        return TRUE;
    }
    // The engine writes beside its destination under a working name of its
    // own and opens that name whatever is there. In a folder that only the
    // shell made, and only its user may enter, nothing is there.
    auto working = WorkingFolder::create(state.folder);
    if (!working) {
        g_warning("cannot save the download of %s in %s: %s", source, state.folder.c_str(),
                  working.error().message.c_str());
        cancel(download, state, DownloadFailure::CannotSave);
        return TRUE;
    }
    state.working = std::move(*working);
    state.working_path = state.working->path() + "/" + state.name;
    webkit_download_set_allow_overwrite(download, FALSE);
    g_autofree char* uri = g_filename_to_uri(state.working_path.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_message("downloading %s as %s into %s", source, state.name.c_str(), state.folder.c_str());
    return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data)
{
    auto& state = *static_cast<Download*>(data);
    state.failed = true;
    if (state.admitted)
        g_warning("the download of %s failed: %s", state.source.c_str(), error->message);
}

// The length the server announced for the body as it is saved, if it did.
std::optional<std::uint64_t> announced_length(WebKitDownload* download)
{
    auto* response = webkit_download_get_response(download);
    if (!response)
        return std::nullopt;
    auto* headers = webkit_uri_response_get_http_headers(response);
    if (!headers)
        return std::nullopt;
    // An encoded body is announced at its length on the wire, not the file's.
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0)
        return std::nullopt;
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH)
        return std::nullopt;
    return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

// Why a finished download is not whole and cannot be kept, or nothing.
std::string problem_of(WebKitDownload* download, const Download& state)
{
    GStatBuf written;
    if (g_lstat(state.working_path.c_str(), &written) != 0 || !S_ISREG(written.st_mode))
        return "the engine left no file";
    const std::uint64_t received = webkit_download_get_received_data_length(download);
    const auto announced = announced_length(download);
    if (!download_is_whole(received, announced) || static_cast<std::uint64_t>(written.st_size) != received)
        return "the server sent " + std::to_string(written.st_size) + " of " +
            std::to_string(announced.value_or(received)) + " bytes";
    return {};
}

void on_finished(WebKitDownload* download, gpointer data)
{
    auto& state = *static_cast<Download*>(data);
    const bool counted = state.admitted;
    state.stop();
    const auto cancelled = state.cancelled;
    if (!counted && !cancelled)
        return;  // refused before it began
    state.shared->live.erase(&state);
    const std::string name = state.name.empty() ? name_for_the_user(download) : state.name;
    auto failure = cancelled;
    if (!failure && (state.failed || !state.working))
        failure = DownloadFailure::Broken;
    if (!failure) {
        if (const auto problem = problem_of(download, state); !problem.empty()) {
            g_warning("the download of %s failed: %s", state.source.c_str(), problem.c_str());
            failure = DownloadFailure::Broken;
        }
    }
    if (!failure) {
        auto placed = place_download_file(state.working_path, state.folder, state.name);
        if (placed) {
            state.working->remove();
            state.working.reset();
            g_message("downloaded %s", placed->c_str());
            announce_finished(state, *placed);
            return;
        }
        g_warning("the download of %s failed: cannot move it into %s: %s", state.source.c_str(), state.folder.c_str(),
                  placed.error().message.c_str());
        failure = DownloadFailure::CannotSave;
    }
    if (state.working) {
        state.working->remove();
        state.working.reset();
    }
    announce_failed(*state.shared, name, *failure);
}

bool from_panel(const Downloads& shared, const char* source)
{
    const auto url = url::parse(source);
    if (!url || !shared.rules)
        return false;
    const auto origin = url->origin();
    return !origin.is_opaque() && shared.rules->decide("main", origin.serialize(), "") != AccessDecision::Refused;
}

DownloadFailure failure_of(DownloadGate::Verdict verdict)
{
    switch (verdict) {
    case DownloadGate::Verdict::TooMany:
        return DownloadFailure::TooMany;
    case DownloadGate::Verdict::TooOften:
        return DownloadFailure::TooOften;
    case DownloadGate::Verdict::NoGesture:
    case DownloadGate::Verdict::Admitted:
        break;
    }
    return DownloadFailure::NotAsked;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto& shared = *static_cast<Downloads*>(data);
    const auto now = std::chrono::steady_clock::now();
    auto* state = new Download{&shared, now};
    state->source = source_of(download);
    g_object_set_data_full(G_OBJECT(download), data_key, state, [](gpointer p) { delete static_cast<Download*>(p); });
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);

    // From another origin, the engine must credit the navigation that
    // started the download to a gesture, and that gesture must have a
    // download left: a click on the panel is no click on a frame in it, and
    // one click is one download.
    auto* web_view = webkit_download_get_web_view(download);
    auto* defaults = web_view ? WebViewDefaults::of(web_view) : nullptr;
    const bool panel = from_panel(shared, state->source.c_str());
    const bool gesture = !panel && defaults && defaults->gestures().may_download(state->source, now);
    const auto verdict = shared.gate.admit(panel, gesture, now);
    if (verdict != DownloadGate::Verdict::Admitted) {
        g_message("not downloading %s: %s", state->source.c_str(), verdict_text(verdict));
        webkit_download_cancel(download);
        announce_failed(shared, name_for_the_user(download), failure_of(verdict));
        return;
    }
    if (gesture)
        defaults->gestures().take_download();
    state->admitted = true;
    shared.live.insert(state);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), state);
    // The download holds no reference of the check's: the check goes first.
    state->watch = g_timeout_add_seconds(1, check_progress, download);
}

// The program ends with downloads running: what they wrote goes with it.
void remove_running_downloads()
{
    if (!the_downloads)
        return;
    for (auto* state : the_downloads->live) {
        if (state->working)
            state->working->remove();
    }
}

}  // namespace

void install_download_defaults(WebKitWebContext* context, const Config& config)
{
    auto* shared = new Downloads{};
    if (auto rules = AccessRules::load(config.access_rules_json, config.panel_url, config.product_domain))
        shared->rules = std::move(*rules);
    shared->notifications =
        &DesktopNotifications::of(context, std::string(config.product_name), std::string(config.identifier));
    g_object_set_data_full(G_OBJECT(context), data_key, shared, [](gpointer p) {
        if (the_downloads == p)
            the_downloads = nullptr;
        delete static_cast<Downloads*>(p);
    });
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), shared);
    if (!the_downloads) {
        the_downloads = shared;
        std::atexit(remove_running_downloads);
    }
    // What downloads of a program that ended without tidying up (killed,
    // or its machine down) left in the download folder, once the window is
    // up.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            const std::string folder = download_folder();
            if (const auto removed = sweep_working_folders(folder))
                g_message("removed %zu unfinished downloads left in %s", removed, folder.c_str());
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

}  // namespace orvek::shell
