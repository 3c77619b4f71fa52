// Downloads come from the panel's origins, or from any origin right after a
// click or key press, a few at a time. They go into the user's download
// folder under the name the page suggests, cleaned and numbered so that no
// file is ever replaced. The engine writes into a private folder of the
// shell's beside it; a download that is whole moves from there to the name
// reserved for it, and a finished or failed one is announced through the
// desktop's notification service.
#include "shell/defaults/downloads/downloads.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "shell/bridge/access.h"
#include "shell/defaults/downloads/download_gate.h"
#include "shell/defaults/downloads/download_name.h"
#include "shell/defaults/web_view_defaults.h"
#include "shell/setup.h"
#include "url/url.h"

namespace orvek::shell {

namespace {

constexpr char data_key[] = "orvek-download";

// What the downloads of the web context share.
struct Downloads {
    std::string identifier;  // the desktop file's name, and the icon's
    std::string product_name;
    std::optional<AccessRules> rules;  // whose origins are the panel's
    DownloadGate gate;
};

struct Download {
    Downloads* shared;
    std::string path;  // the file reserved for it, once decided
    std::string working_folder;  // the private folder the engine writes into
    std::string working_path;  // the engine's destination inside it
    dev_t device = 0;  // of the reserved file, as the shell made it
    ino_t inode = 0;
    bool admitted = false;
    bool failed = false;
};

std::string download_folder()
{
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return folder;
    g_autofree char* folder = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
    return folder;
}

// The title of the window the download came from, which names the program
// to the user; the product name when the window is gone.
std::string window_title(WebKitDownload* download, const Downloads& announcer)
{
    if (auto* web_view = webkit_download_get_web_view(download)) {
        auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(web_view));
        if (GTK_IS_WINDOW(toplevel) && gtk_window_get_title(GTK_WINDOW(toplevel)))
            return gtk_window_get_title(GTK_WINDOW(toplevel));
    }
    return announcer.product_name;
}

struct Notice {
    std::string app_name;
    std::string icon;
    std::string file_name;
    bool failed = false;
};

void on_notified(GObject* bus, GAsyncResult* result, gpointer)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply)
        g_debug("no download notification: %s", error->message);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Notice> notice(static_cast<Notice*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
    if (!bus) {
        g_debug("no session bus for the download notification: %s", error->message);
        return;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notice->icon.c_str()));
    g_variant_builder_add(&hints, "{sv}", "category",
                          g_variant_new_string(notice->failed ? "transfer.error" : "transfer.complete"));
    // Notification bodies may carry markup: the name is text.
    g_autofree char* body = g_markup_escape_text(notice->file_name.c_str(), -1);
    // "The download has finished", "The download failed"
    static constexpr char finished[] = "\u062f\u0627\u0646\u0644\u0648\u062f \u062a\u0645\u0627\u0645 \u0634\u062f";
    static constexpr char failed[] =
        "\u062f\u0627\u0646\u0644\u0648\u062f \u0646\u0627\u0645\u0648\u0641\u0642 \u0628\u0648\u062f";
    const char* summary = notice->failed ? failed : finished;
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", notice->app_name.c_str(), 0u, notice->icon.c_str(), summary,
                                         body, &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified, nullptr);
}

// Asks the notification service, when there is one, to say that the file is
// there; nothing happens without one.
void notify(std::unique_ptr<Notice> notice)
{
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, notice.release());
}

void announce(WebKitDownload* download, const Download& state, bool failed)
{
    g_autofree char* name = g_path_get_basename(state.path.c_str());
    notify(std::make_unique<Notice>(
        Notice{window_title(download, *state.shared), state.shared->identifier, name ? name : "", failed}));
}

const char* source_of(WebKitDownload* download)
{
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    return uri ? uri : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data)
{
    auto& state = *static_cast<Download*>(data);
    const char* source = source_of(download);
    const std::string folder = download_folder();
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
        g_warning("cannot save the download of %s: cannot make %s: %s", source, folder.c_str(), g_strerror(errno));
        webkit_download_cancel(download);
        return TRUE;
    }
    const std::string name = clean_download_name(suggested ? suggested : "");
    auto path = reserve_download_file(folder, name);
    if (!path) {
        g_warning("cannot save the download of %s in %s: %s", source, folder.c_str(), path.error().message.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    state.path = *path;
    GStatBuf reserved;
    if (g_lstat(state.path.c_str(), &reserved) == 0) {
        state.device = reserved.st_dev;
        state.inode = reserved.st_ino;
    }
    // The engine writes beside its destination under a working name of its
    // own and opens that name whatever is there. In a folder that only the
    // shell made, and only its user may enter, nothing is there.
    std::string working = folder + "/.orvek-download-XXXXXX";
    if (!g_mkdtemp_full(working.data(), 0700)) {
        g_warning("cannot save the download of %s in %s: %s", source, folder.c_str(), g_strerror(errno));
        g_unlink(state.path.c_str());
        state.path.clear();
        webkit_download_cancel(download);
        return TRUE;
    }
    state.working_folder = working;
    state.working_path = working + "/" + name;
    webkit_download_set_allow_overwrite(download, FALSE);
    g_autofree char* uri = g_filename_to_uri(state.working_path.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_message("downloading %s into %s", source, state.path.c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data)
{
    auto& state = *static_cast<Download*>(data);
    state.failed = true;
    if (state.admitted)
        g_warning("the download of %s failed: %s", source_of(download), error->message);
}

// Whether the reserved name still holds the empty file the shell made.
bool still_reserved(const Download& state)
{
    GStatBuf info;
    return !state.path.empty() && g_lstat(state.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size == 0 && info.st_dev == state.device && info.st_ino == state.inode;
}

// Removes what the shell made for a download: the private folder with what
// the engine left in it, and the reserved name when it is still the shell's
// empty file.
void clean_up(Download& state, bool keep_reserved)
{
    if (!state.working_folder.empty()) {
        for (const auto& left : {state.working_path, state.working_path + ".wkdownload"})
            g_unlink(left.c_str());
        g_rmdir(state.working_folder.c_str());
        state.working_folder.clear();
    }
    if (!keep_reserved && still_reserved(state))
        g_unlink(state.path.c_str());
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

void on_finished(WebKitDownload* download, gpointer data)
{
    auto& state = *static_cast<Download*>(data);
    if (!state.admitted)
        return;
    state.admitted = false;
    state.shared->gate.ended();
    const char* source = source_of(download);
    if (state.failed || state.path.empty()) {
        clean_up(state, false);
        if (!state.path.empty())
            announce(download, state, true);
        return;
    }
    // Finished, as the engine says; whole only when it has every byte the
    // server announced.
    GStatBuf written;
    const bool saved = g_lstat(state.working_path.c_str(), &written) == 0 && S_ISREG(written.st_mode);
    const std::uint64_t received = webkit_download_get_received_data_length(download);
    const auto announced = announced_length(download);
    std::string problem;
    if (!saved)
        problem = "the engine left no file";
    else if (!download_is_whole(received, announced) || static_cast<std::uint64_t>(written.st_size) != received)
        problem = "the server sent " + std::to_string(written.st_size) + " of " +
            std::to_string(announced.value_or(received)) + " bytes";
    else if (!still_reserved(state))
        problem = "its name " + state.path + " was taken meanwhile";
    else if (g_rename(state.working_path.c_str(), state.path.c_str()) != 0)
        problem = std::string("cannot move it into place: ") + g_strerror(errno);
    if (!problem.empty()) {
        g_warning("the download of %s failed: %s", source, problem.c_str());
        clean_up(state, false);
        announce(download, state, true);
        return;
    }
    clean_up(state, true);
    g_message("downloaded %s", state.path.c_str());
    announce(download, state, false);
}

bool from_panel(const Downloads& shared, const char* source)
{
    const auto url = url::parse(source);
    if (!url || !shared.rules)
        return false;
    const auto origin = url->origin();
    return !origin.is_opaque() && shared.rules->decide("main", origin.serialize(), "") != AccessDecision::Refused;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto& shared = *static_cast<Downloads*>(data);
    auto* state = new Download{&shared};
    g_object_set_data_full(G_OBJECT(download), data_key, state, [](gpointer p) { delete static_cast<Download*>(p); });
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);

    const char* source = source_of(download);
    auto* web_view = webkit_download_get_web_view(download);
    auto* defaults = web_view ? WebViewDefaults::of(web_view) : nullptr;
    const auto now = std::chrono::steady_clock::now();
    const bool gesture = defaults && defaults->gestures().recent(now);
    const auto verdict = shared.gate.admit(from_panel(shared, source), gesture, now);
    if (verdict != DownloadGate::Verdict::Admitted) {
        g_message("not downloading %s: %s", source, verdict_text(verdict));
        webkit_download_cancel(download);
        return;
    }
    state->admitted = true;
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
}

}  // namespace

void install_download_defaults(WebKitWebContext* context, const Config& config)
{
    auto* shared = new Downloads{std::string(config.identifier), std::string(config.product_name), std::nullopt, {}};
    if (auto rules = AccessRules::load(config.access_rules_json, config.panel_url, config.product_domain))
        shared->rules = std::move(*rules);
    g_object_set_data_full(G_OBJECT(context), data_key, shared, [](gpointer p) { delete static_cast<Downloads*>(p); });
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), shared);
}

}  // namespace orvek::shell
