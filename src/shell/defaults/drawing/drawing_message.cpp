/*
 * Builds one card of GTK widgets, centred on a background that fills the window, and keeps it for
 * the life of the object. The constructor assembles the whole tree and takes a reference to its
 * root; after that the methods only change the reason line, whether the button takes clicks, and
 * where the keyboard focus is. A click goes through a static handler to the stored callback. Every
 * widget is styled from one shared CSS provider, built at first use, so the choice of light or
 * dark is made once for the process.
 */
#include "shell/defaults/drawing/drawing_message.h"

#include <cstring>
#include <utility>

namespace orvek::shell {

namespace {

// "The panel is not shown", and "The engine that shows the pages could not
// show the panel on this computer. Press «try again» to try again."
constexpr char heading_text[] = "پنل نمایش داده نمی‌شود";
// The three literals join into one string, so the space that ends the first two is what keeps the
// sentences apart.
constexpr char body_text[] = "موتور نمایش صفحه‌ها روی این رایانه "
                             "نتوانست پنل را نشان دهد. "
                             "برای آزمودن دوباره «تلاش دوباره» را بزنید.";
constexpr char button_text[] = "تلاش دوباره";

// The colours and measures of the shell's pages (pages/shell-page.html).
constexpr char light_css[] = R"css(
.orvek-message { background-color: #f4f5f7; color: #1d2330; }
.orvek-message-card { background-color: #ffffff; border-radius: 12px; padding: 32px 36px;
                      box-shadow: 0 2px 12px rgba(0, 0, 0, 0.08); }
.orvek-message-app { font-size: 16px; opacity: 0.7; }
.orvek-message-heading { font-size: 22px; font-weight: bold; }
.orvek-message-text { font-size: 16px; }
.orvek-message-detail { font-size: 13px; color: #69707d; }
.orvek-message-button { font-size: 16px; padding: 4px 24px; border: 0; border-radius: 8px;
                        background-image: none; background-color: #2563d4; color: #ffffff;
                        box-shadow: none; text-shadow: none; }
.orvek-message-button label { color: #ffffff; }
.orvek-message-button:hover { background-color: #1f55b8; }
.orvek-message-button:focus { outline: 3px solid #9bbcf5; outline-offset: 2px; }
)css";

// Loaded after the light rules, so it replaces only the properties it names: the card keeps its
// rounded corners and padding, and the button stays blue.
constexpr char dark_css[] = R"css(
.orvek-message { background-color: #16181d; color: #e6e8ec; }
.orvek-message-card { background-color: #20232a; box-shadow: 0 2px 12px rgba(0, 0, 0, 0.4); }
.orvek-message-detail { color: #9aa1ad; }
)css";

// Labels and buttons are named too, because a font the theme sets on them directly would win over
// one inherited from the message.
constexpr char font_css[] = R"css(
.orvek-message, .orvek-message label, .orvek-message button {
  font-family: "Vazirmatn", "Noto Sans Arabic", "DejaVu Sans", sans-serif; }
)css";

bool dark_theme()
{
    // The variable is asked first because GTK lets it override the configured theme:
    // "Adwaita:dark" answers yes here without a look at the settings. A value without ":dark"
    // leaves the answer to the settings.
    if (const char* theme = g_getenv("GTK_THEME"); theme && std::strstr(theme, ":dark"))
        return true;
    GtkSettings* settings = gtk_settings_get_default();
    // GTK has no default settings without a screen; the light colours are used then.
    if (!settings)
        return false;
    gboolean prefer_dark = FALSE;
    // g_object_get hands over a copy of the name, which g_autofree releases on return.
    g_autofree char* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    return prefer_dark || (name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, ":dark")));
}

GtkCssProvider* message_style()
{
    // Made on the first call and kept until the process ends. A theme changed later does not
    // change the colours, since dark_theme() is not asked again.
    static GtkCssProvider* provider = [] {
        auto* css = gtk_css_provider_new();
        // The order matters: at equal specificity the later CSS rule wins, so the dark rules must
        // follow the light ones.
        std::string text = std::string(font_css) + light_css + (dark_theme() ? dark_css : "");
        gtk_css_provider_load_from_data(css, text.c_str(), -1, nullptr);
        return css;
    }();
    return provider;
}

// A provider added to a style context works for that widget alone and not for its children, so
// each widget that needs these rules has to pass through here.
void style(GtkWidget* widget, const char* css_class)
{
    auto* context = gtk_widget_get_style_context(widget);
    gtk_style_context_add_class(context, css_class);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(message_style()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* text_label(const char* text, const char* css_class, GtkTextDirection direction)
{
    auto* label = gtk_label_new(text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // Caps the natural width at about 48 characters, so a long reason wraps and does not widen the
    // card.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    // At the start of the line, which GTK puts on the right in a right to
    // left label: Persian lines begin there, the engine's English reason on
    // the left.
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    // The label takes the full width of the card; otherwise the alignment of the text within it
    // would have no room to show.
    gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    gtk_widget_set_direction(label, direction);
    style(label, css_class);
    return label;
}

}  // namespace

DrawingMessage::DrawingMessage(const std::string& title, std::function<void()> try_again)
    : m_try_again(std::move(try_again))
{
    auto* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_direction(card, GTK_TEXT_DIR_RTL);
    gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
    // At least 420 pixels wide; -1 leaves the height to the contents.
    gtk_widget_set_size_request(card, 420, -1);
    gtk_widget_set_margin_start(card, 24);
    gtk_widget_set_margin_end(card, 24);
    style(card, "orvek-message-card");

    gtk_box_pack_start(GTK_BOX(card), text_label(title.c_str(), "orvek-message-app", GTK_TEXT_DIR_RTL), FALSE, FALSE,
                       0);
    gtk_box_pack_start(GTK_BOX(card), text_label(heading_text, "orvek-message-heading", GTK_TEXT_DIR_RTL), FALSE, FALSE,
                       0);
    gtk_box_pack_start(GTK_BOX(card), text_label(body_text, "orvek-message-text", GTK_TEXT_DIR_RTL), FALSE, FALSE, 0);
    m_detail = text_label("", "orvek-message-detail", GTK_TEXT_DIR_LTR);
    gtk_label_set_selectable(GTK_LABEL(m_detail), TRUE);
    // Has to follow the call that makes the text selectable, as that turns focus on. The reason
    // can be marked with the mouse while the keyboard stays with the button.
    gtk_widget_set_can_focus(m_detail, FALSE);
    gtk_box_pack_start(GTK_BOX(card), m_detail, FALSE, FALSE, 0);

    m_button = gtk_button_new_with_label(button_text);
    gtk_widget_set_direction(m_button, GTK_TEXT_DIR_RTL);
    gtk_widget_set_halign(m_button, GTK_ALIGN_START);
    gtk_widget_set_can_default(m_button, TRUE);
    gtk_widget_set_margin_top(m_button, 8);
    style(m_button, "orvek-message-button");
    // The label inside the button is a widget of its own and needs the provider too, or the rule
    // for its white text would not reach it.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(m_button)))
        style(child, "orvek-message-button");
    g_signal_connect(m_button, "clicked", G_CALLBACK(on_clicked), this);
    gtk_box_pack_start(GTK_BOX(card), m_button, FALSE, FALSE, 0);

    // The background fills the window, the card sits in its middle.
    m_root = gtk_event_box_new();
    gtk_widget_set_direction(m_root, GTK_TEXT_DIR_RTL);
    gtk_widget_set_hexpand(m_root, TRUE);
    gtk_widget_set_vexpand(m_root, TRUE);
    style(m_root, "orvek-message");
    gtk_container_add(GTK_CONTAINER(m_root), card);
    // A new widget has only a floating reference. Sinking it here makes it the message's own, so
    // the root outlives its removal from a container until the destructor lets go.
    g_object_ref_sink(m_root);
    gtk_widget_show_all(m_root);
    // Set after show_all, which would otherwise skip the root. From here a show_all on the window
    // stops at the message, so a reason line that set_reason() hid stays hidden.
    gtk_widget_set_no_show_all(m_root, TRUE);
}

DrawingMessage::~DrawingMessage()
{
    // Comes before the destroy, which can free the button: only the root is held by a reference.
    g_signal_handlers_disconnect_by_data(m_button, this);
    // Takes it out of the window, also while the window itself goes.
    gtk_widget_destroy(m_root);
    g_object_unref(m_root);
}

// An empty reason hides the line, so that the card has no gap where it would stand.
void DrawingMessage::set_reason(const std::string& reason)
{
    gtk_label_set_text(GTK_LABEL(m_detail), reason.c_str());
    gtk_widget_set_visible(m_detail, !reason.empty());
}

void DrawingMessage::set_waiting(bool waiting)
{
    // An insensitive button gives no "clicked", so a second attempt cannot be started from here
    // while one runs.
    gtk_widget_set_sensitive(m_button, !waiting);
}

void DrawingMessage::focus()
{
    // GTK keeps the focus per window, so the widget must already be packed into one.
    gtk_widget_grab_focus(m_button);
}

void DrawingMessage::on_clicked(GtkButton*, gpointer self)
{
    auto& message = *static_cast<DrawingMessage*>(self);
    // Calling an empty std::function would throw, so a message made without a callback ignores the
    // click.
    if (message.m_try_again)
        message.m_try_again();
}

}  // namespace orvek::shell
