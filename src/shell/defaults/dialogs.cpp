// alert, confirm, prompt and the leave-page question, as dialogs of the
// window under the program's title. The engine's own dialogs carry the
// page's address as their title.
#include "shell/defaults/dialogs.h"

#include "shell/defaults/web_view_defaults.h"

namespace orvek::shell {

namespace {

// One dialog on screen, answering one script dialog of the engine.
struct OpenDialog {
    WebKitScriptDialog* script;
    GtkEntry* entry = nullptr;  // prompt only
    bool answered = false;
};

// GTK's own translations of its button labels, so that they follow the
// user's language as GTK's dialogs do.
const char* gtk_text(const char* text)
{
    return g_dgettext("gtk30", text);
}

void answer(GtkDialog* widget, gint response, gpointer data)
{
    auto& dialog = *static_cast<OpenDialog*>(data);
    const bool accepted = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(dialog.script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog.script, accepted);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Without a text the page's prompt() answers null, as for Cancel.
        if (accepted && dialog.entry)
            webkit_script_dialog_prompt_set_text(dialog.script, gtk_entry_get_text(dialog.entry));
        break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    dialog.answered = true;
    webkit_script_dialog_close(dialog.script);
    gtk_widget_destroy(GTK_WIDGET(widget));
}

void forget(GtkWidget*, gpointer data)
{
    auto* dialog = static_cast<OpenDialog*>(data);
    // Destroyed with its window before the user answered: the page's call
    // returns as if cancelled.
    if (!dialog->answered)
        webkit_script_dialog_close(dialog->script);
    webkit_script_dialog_unref(dialog->script);
    delete dialog;
}

}  // namespace

gboolean run_script_dialog(WebKitWebView* web_view, WebKitScriptDialog* script, gpointer)
{
    auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(web_view));
    auto* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    const auto type = webkit_script_dialog_get_dialog_type(script);
    auto* widget =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(script));
    auto* dialog = GTK_DIALOG(widget);
    if (parent && gtk_window_get_title(parent))
        gtk_window_set_title(GTK_WINDOW(widget), gtk_window_get_title(parent));
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
        gtk_dialog_add_button(dialog, gtk_text("_Cancel"), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(dialog, gtk_text("_OK"), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);

    auto* open = new OpenDialog{webkit_script_dialog_ref(script)};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        auto* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))), entry, FALSE,
                           FALSE, 0);
        open->entry = GTK_ENTRY(entry);
    }
    g_signal_connect(widget, "response", G_CALLBACK(answer), open);
    g_signal_connect(widget, "destroy", G_CALLBACK(forget), open);
    gtk_widget_show_all(widget);
    if (open->entry)
        gtk_widget_grab_focus(GTK_WIDGET(open->entry));
    return TRUE;
}

}  // namespace orvek::shell
