// The shell's own message in the window, made of GTK widgets, for when the
// engine cannot show anything: its pages need the engine, this does not. In
// Persian, right to left, with the look of the shell's pages: what happened,
// the reason in a small second line, and a button to try again.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace orvek::shell {

class DrawingMessage {
public:
    // A message for a window titled `title`; `try_again` runs on the button.
    DrawingMessage(const std::string& title, std::function<void()> try_again);
    ~DrawingMessage();
    DrawingMessage(const DrawingMessage&) = delete;
    DrawingMessage& operator=(const DrawingMessage&) = delete;

    // The widget, to be packed into the window; it holds a reference of its own.
    GtkWidget* widget() const { return m_root; }
    void set_reason(const std::string& reason);
    // While an attempt is under way, the button waits.
    void set_waiting(bool waiting);
    // Keys go to the button: Enter or space tries again.
    void focus();

private:
    static void on_clicked(GtkButton*, gpointer self);

    GtkWidget* m_root = nullptr;
    GtkWidget* m_detail = nullptr;
    GtkWidget* m_button = nullptr;
    std::function<void()> m_try_again;
};

}  // namespace orvek::shell
