// Downloads go into the user's download folder under the name the page
// suggests, cleaned and numbered so that no file is ever replaced, and a
// finished one is announced through the desktop's notification service.
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/defaults/download_name.h"
#include "shell/defaults/web_view_defaults.h"

namespace orvek::shell {

namespace {

constexpr char data_key[] = "orvek-download";

struct Announcer {
    std::string identifier;  // the desktop file's name, and the icon's
    std::string product_name;
};

struct Download {
    const Announcer* announcer;
    std::string path;  // the file reserved for it, once decided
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
std::string window_title(WebKitDownload* download, const Announcer& announcer)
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
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("transfer.complete"));
    // Notification bodies may carry markup: the name is text.
    g_autofree char* body = g_markup_escape_text(notice->file_name.c_str(), -1);
    // "The download has finished"
    static constexpr char summary[] = "\u062f\u0627\u0646\u0644\u0648\u062f \u062a\u0645\u0627\u0645 \u0634\u062f";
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

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data)
{
    auto& state = *static_cast<Download*>(data);
    const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string folder = download_folder();
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
        g_warning("cannot save the download of %s: cannot make %s: %s", source, folder.c_str(), g_strerror(errno));
        webkit_download_cancel(download);
        return TRUE;
    }
    auto path = reserve_download_file(folder, clean_download_name(suggested ? suggested : ""));
    if (!path) {
        g_warning("cannot save the download of %s in %s: %s", source, folder.c_str(), path.error().message.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    state.path = *path;
    // The file is ours: it was made empty just now so that no other download
    // can take the name. The engine may write over that empty file.
    webkit_download_set_allow_overwrite(download, TRUE);
    g_autofree char* uri = g_filename_to_uri(state.path.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_message("downloading %s into %s", source, state.path.c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data)
{
    auto& state = *static_cast<Download*>(data);
    state.failed = true;
    const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
    g_warning("the download of %s failed: %s", source, error->message);
    // Only the empty file the shell made for it goes; anything else at that
    // name is left alone.
    GStatBuf info;
    if (!state.path.empty() && g_lstat(state.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        g_unlink(state.path.c_str());
}

void on_finished(WebKitDownload* download, gpointer data)
{
    auto& state = *static_cast<Download*>(data);
    if (state.failed || state.path.empty())
        return;
    g_message("downloaded %s", state.path.c_str());
    g_autofree char* name = g_path_get_basename(state.path.c_str());
    notify(
        std::make_unique<Notice>(Notice{window_title(download, *state.announcer), state.announcer->identifier, name}));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto* state = new Download{static_cast<const Announcer*>(data)};
    g_object_set_data_full(G_OBJECT(download), data_key, state, [](gpointer p) { delete static_cast<Download*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void install_download_defaults(WebKitWebContext* context, const Config& config)
{
    auto* announcer = new Announcer{std::string(config.identifier), std::string(config.product_name)};
    g_object_set_data_full(G_OBJECT(context), data_key, announcer,
                           [](gpointer p) { delete static_cast<Announcer*>(p); });
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), announcer);
}

}  // namespace orvek::shell
