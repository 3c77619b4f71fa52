/*
 * Rebuilds the engine's context menu just before it is shown. The signal handler lists the items
 * and, in a second vector of the same length, their MenuActions; kept_menu_items answers with
 * positions that hold for both. The menu is then emptied and filled again in that order, each item
 * as it was or as a copy under a Persian label. Nothing is kept from one menu to the next but the
 * language, found at the first.
 */
#include "shell/defaults/menu/context_menu.h"

#include <array>
#include <string>
#include <vector>

#include "shell/defaults/menu/menu_rules.h"

namespace orvek::shell {

namespace {

struct StockAction {
    WebKitContextMenuAction stock;
    MenuAction action;
};

// A stock action without a row is treated as Other, the same as the engine's custom items, so an
// action must have a row here before the rules can keep it.
constexpr std::array<StockAction, 46> stock_actions{{
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, MenuAction::GoBack},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, MenuAction::GoForward},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, MenuAction::Stop},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, MenuAction::Reload},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, MenuAction::OpenLink},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, MenuAction::OpenLinkInNewWindow},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, MenuAction::DownloadLink},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, MenuAction::CopyLink},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, MenuAction::OpenImageInNewWindow},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, MenuAction::DownloadImage},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, MenuAction::CopyImage},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, MenuAction::CopyImageAddress},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, MenuAction::OpenFrameInNewWindow},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, MenuAction::OpenVideoInNewWindow},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, MenuAction::OpenAudioInNewWindow},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, MenuAction::CopyVideoLink},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, MenuAction::CopyAudioLink},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, MenuAction::DownloadVideo},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, MenuAction::DownloadAudio},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, MenuAction::ToggleMediaControls},
    {WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP, MenuAction::ToggleMediaLoop},
    {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, MenuAction::EnterVideoFullscreen},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, MenuAction::MediaPlay},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE, MenuAction::MediaPause},
    {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE, MenuAction::MediaMute},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, MenuAction::Cut},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, MenuAction::Copy},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, MenuAction::Paste},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, MenuAction::PasteAsPlainText},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, MenuAction::Delete},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, MenuAction::SelectAll},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, MenuAction::InsertEmoji},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, MenuAction::InputMethods},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, MenuAction::UnicodeControlCharacters},
    {WEBKIT_CONTEXT_MENU_ACTION_BOLD, MenuAction::Bold},
    {WEBKIT_CONTEXT_MENU_ACTION_ITALIC, MenuAction::Italic},
    {WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE, MenuAction::Underline},
    {WEBKIT_CONTEXT_MENU_ACTION_OUTLINE, MenuAction::Outline},
    {WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, MenuAction::FontMenu},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, MenuAction::SpellingGuess},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, MenuAction::NoGuessesFound},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, MenuAction::IgnoreSpelling},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, MenuAction::LearnSpelling},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, MenuAction::IgnoreGrammar},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, MenuAction::InspectElement},
    {WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, MenuAction::Other},
}};

MenuAction action_of(WebKitContextMenuItem* item)
{
    // No row stands for a separator: without this test it would come out as Other and be dropped.
    if (webkit_context_menu_item_is_separator(item))
        return MenuAction::Separator;
    const auto stock = webkit_context_menu_item_get_stock_action(item);
    for (const auto& entry : stock_actions) {
        if (entry.stock == stock)
            return entry.action;
    }
    return MenuAction::Other;
}

// The same action under the shell's label, as enabled as the engine made it.
WebKitContextMenuItem* relabelled(WebKitContextMenuItem* item, std::string_view label)
{
    // The C function wants a terminated string, which a string_view does not promise.
    const std::string text(label);
    // The stock action keeps the engine's behaviour behind the new text. Only it and the enabled
    // state reach the copy: a submenu would be left behind.
    auto* copy = webkit_context_menu_item_new_from_stock_action_with_label(
        webkit_context_menu_item_get_stock_action(item), text.c_str());
    GAction* engine_action = webkit_context_menu_item_get_gaction(item);
    GAction* own_action = webkit_context_menu_item_get_gaction(copy);
    // A new item starts out enabled, so a Cut the engine greyed out for want of a selection would
    // look usable again without this.
    if (engine_action && own_action && G_IS_SIMPLE_ACTION(own_action))
        g_simple_action_set_enabled(G_SIMPLE_ACTION(own_action), g_action_get_enabled(engine_action));
    return copy;
}

std::vector<std::string> locale_languages()
{
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); name && *name; ++name)
        names.emplace_back(*name);
    return names;
}

gboolean on_context_menu(WebKitWebView* web_view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    // Worked out at the first menu and kept until the program ends, so a later change of locale
    // has no effect.
    static const MenuLanguage language = menu_language(locale_languages());

    std::vector<WebKitContextMenuItem*> items;
    std::vector<MenuAction> actions;
    for (GList* link = webkit_context_menu_get_items(menu); link; link = link->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
        // The reference keeps the item alive through remove_all below, which drops the menu's own.
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
        actions.push_back(action_of(item));
    }
    const MenuState state{webkit_web_view_can_go_back(web_view) != FALSE,
                          webkit_web_view_can_go_forward(web_view) != FALSE};
    // Back, Reload, a separator and Copy, with no page to go back to, give positions 1, 2 and 3.
    const auto kept = kept_menu_items(actions, state);

    webkit_context_menu_remove_all(menu);
    for (const size_t index : kept) {
        const auto label = persian_label(actions[index]);
        // An empty label means the item keeps its own text, as a suggested word must: the word is
        // all it says.
        if (language == MenuLanguage::Persian && !label.empty())
            webkit_context_menu_append(menu, relabelled(items[index], label));
        else
            webkit_context_menu_append(menu, items[index]);
    }
    // Gives back the references taken above: an appended item lives on in the menu, one dropped or
    // replaced by its copy goes.
    for (auto* item : items)
        g_object_unref(item);
    // An empty menu is not shown at all.
    return kept.empty() ? TRUE : FALSE;
}

}  // namespace

void install_context_menu(WebKitWebView* web_view)
{
    // The handler takes all it needs from its arguments, so no user data is passed and nothing has
    // to be freed with the view.
    g_signal_connect(web_view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace orvek::shell
