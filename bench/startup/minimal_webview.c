/*
 * The yardstick for the start-up benchmark: the least a WebKitGTK 4.1 program
 * can do to show a page. It opens one GtkWindow holding one WebKitWebView on
 * the address given as its first argument, and ends when the window is closed.
 * With "--sandbox" after it, the engine's web-process sandbox is on, as it is
 * in the shell, so that the shell's own cost can be told from the sandbox's.
 *
 * It deliberately sets nothing else (no context, no settings, no scripts, no
 * handlers), so that whatever the shell costs on top of the engine shows up
 * as the difference between the two programs.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        fputs("minimal-webview: cannot open a display\n", stderr);
        return 1;
    }
    const gboolean sandbox = argc == 3 && g_str_equal(argv[2], "--sandbox");
    if (argc != 2 && !sandbox) {
        fputs("usage: minimal-webview URL [--sandbox]\n", stderr);
        return 2;
    }
    if (sandbox)
        webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
