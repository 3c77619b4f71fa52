// The shell's own widgets (the find bar, the password dialog, notices over
// the page) are Persian whatever language the desktop has.
#pragma once

#include <gtk/gtk.h>

namespace orvek::shell {

// Right to left, down to the widgets a container makes for itself: a widget
// that says nothing takes the program's default direction, not its parent's.
inline void set_right_to_left(GtkWidget* widget, gpointer = nullptr)
{
    gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), set_right_to_left, nullptr);
}

}  // namespace orvek::shell
