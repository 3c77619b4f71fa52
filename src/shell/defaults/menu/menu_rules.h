// What the page's right-click menu holds: which of the engine's own items
// the program keeps, which it drops because they make no sense in a
// program of one window, and the Persian labels of the kept ones. No
// display here: the engine's items come in as the actions below.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::shell {

// The engine's stock actions, by what they do. Other stands for anything
// the table below does not know, an action of a newer engine among them.
enum class MenuAction {
    Separator,
    // navigation
    GoBack,
    GoForward,
    Stop,
    Reload,
    // links, images and media
    OpenLink,
    OpenLinkInNewWindow,
    DownloadLink,
    CopyLink,
    OpenImageInNewWindow,
    DownloadImage,
    CopyImage,
    CopyImageAddress,
    OpenFrameInNewWindow,
    OpenVideoInNewWindow,
    OpenAudioInNewWindow,
    CopyVideoLink,
    CopyAudioLink,
    DownloadVideo,
    DownloadAudio,
    ToggleMediaControls,
    ToggleMediaLoop,
    EnterVideoFullscreen,
    MediaPlay,
    MediaPause,
    MediaMute,
    // editing
    Cut,
    Copy,
    Paste,
    PasteAsPlainText,
    Delete,
    SelectAll,
    InsertEmoji,
    InputMethods,
    UnicodeControlCharacters,
    Bold,
    Italic,
    Underline,
    Outline,
    FontMenu,
    // spelling
    SpellingGuess,  // a suggested word, labelled with the word itself
    NoGuessesFound,
    IgnoreSpelling,
    LearnSpelling,
    IgnoreGrammar,
    // developer tools
    InspectElement,
    Other,
};

// Whose words the menu speaks.
enum class MenuLanguage {
    Persian,  // the shell's own labels
    Engine,  // the engine's, in the locale's language where it has them
};

// Persian under a Persian or unset locale, as the shell's own pages are;
// the engine's own labels under any other. `language_names` are the
// locale's languages, most wanted first, in GLib's form ("fa_IR.UTF-8").
MenuLanguage menu_language(std::span<const std::string> language_names);

// What the window may do about the menu's page.
struct MenuState {
    bool can_go_back = false;
    bool can_go_forward = false;
};

// The Persian label of a kept item; empty for a suggested word, which keeps
// its own, and for a separator.
std::string_view persian_label(MenuAction action);

// The positions in `items` of those the menu keeps, in their order:
// separators only between kept items and never two together.
std::vector<size_t> kept_menu_items(std::span<const MenuAction> items, const MenuState& state);

}  // namespace orvek::shell
