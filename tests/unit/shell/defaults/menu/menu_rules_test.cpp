// What the right-click menu keeps of the engine's items, in which words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/defaults/menu/menu_rules.h"

namespace {

using orvek::shell::kept_menu_items;
using orvek::shell::menu_language;
using orvek::shell::MenuAction;
using orvek::shell::MenuLanguage;
using orvek::shell::MenuState;
using orvek::shell::persian_label;

using A = MenuAction;

TEST(ContextMenu, PersianUnderAPersianOrUnsetLocaleAndTheEnginesWordsOtherwise)
{
    struct Row {
        std::vector<std::string> names;
        MenuLanguage language;
    };
    const Row rows[] = {
        {{"fa_IR.UTF-8", "fa_IR", "fa.UTF-8", "fa", "C"}, MenuLanguage::Persian},
        {{"fa", "C"}, MenuLanguage::Persian},
        {{"fa_AF@latin", "fa_AF", "fa", "C"}, MenuLanguage::Persian},
        {{"C"}, MenuLanguage::Persian},
        {{"C.UTF-8", "C"}, MenuLanguage::Persian},
        {{"POSIX"}, MenuLanguage::Persian},
        {{}, MenuLanguage::Persian},
        {{"en_US.UTF-8", "en_US", "en", "C"}, MenuLanguage::Engine},
        {{"de_DE.UTF-8", "de_DE", "de", "C"}, MenuLanguage::Engine},
        // The first language wanted decides: LANGUAGE=en:fa under fa_IR.
        {{"en", "fa_IR.UTF-8", "fa", "C"}, MenuLanguage::Engine},
        {{"fa", "en_US.UTF-8", "en", "C"}, MenuLanguage::Persian},
        // Not Persian though it begins like it.
        {{"fao_FO", "C"}, MenuLanguage::Engine},
        {{"ff_SN", "C"}, MenuLanguage::Engine},
    };
    for (const auto& row : rows)
        EXPECT_EQ(menu_language(row.names), row.language) << (row.names.empty() ? "(none)" : row.names.front());
}

TEST(ContextMenu, KeepsWhatFitsOneWindowAndDropsTheRest)
{
    struct Row {
        const char* what;
        std::vector<MenuAction> items;
        MenuState state;
        std::vector<size_t> kept;
    };
    const Row rows[] = {
        {"the page, no history", {A::GoBack, A::GoForward, A::Stop, A::Reload}, {}, {3}},
        {"the page, with a page behind it", {A::GoBack, A::GoForward, A::Stop, A::Reload}, {true, false}, {0, 3}},
        {"the page, with pages both ways", {A::GoBack, A::GoForward, A::Stop, A::Reload}, {true, true}, {0, 1, 3}},
        {"a link", {A::OpenLink, A::OpenLinkInNewWindow, A::DownloadLink, A::CopyLink}, {}, {0, 2, 3}},
        {"an image in a link",
         {A::OpenLink, A::OpenLinkInNewWindow, A::DownloadLink, A::CopyLink, A::Separator, A::OpenImageInNewWindow,
          A::DownloadImage, A::CopyImage, A::CopyImageAddress},
         {},
         {0, 2, 3, 4, 6, 7, 8}},
        {"a selection", {A::Copy, A::Separator, A::InspectElement}, {}, {0, 1, 2}},
        {"a text field, the engine's whole menu",
         {A::Cut, A::Copy, A::Paste, A::Delete, A::Separator, A::SelectAll, A::Separator, A::InsertEmoji,
          A::PasteAsPlainText, A::Separator, A::InputMethods, A::UnicodeControlCharacters},
         {},
         {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a misspelled word",
         {A::SpellingGuess, A::SpellingGuess, A::Separator, A::IgnoreSpelling, A::LearnSpelling, A::Separator, A::Cut,
          A::Copy, A::Paste},
         {},
         {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a misspelled word with no suggestion",
         {A::NoGuessesFound, A::Separator, A::IgnoreSpelling, A::LearnSpelling},
         {},
         {0, 1, 2, 3}},
        // Separators: never first, last or two together once items go.
        {"separators around dropped items",
         {A::Separator, A::Stop, A::Separator, A::Copy, A::Separator, A::Separator, A::OpenLinkInNewWindow,
          A::Separator, A::Paste, A::Separator, A::UnicodeControlCharacters},
         {},
         {3, 7, 8}},
        {"nothing kept", {A::Stop, A::Separator, A::OpenLinkInNewWindow, A::Other}, {}, {}},
        {"media",
         {A::MediaPlay, A::MediaMute, A::ToggleMediaControls, A::ToggleMediaLoop, A::EnterVideoFullscreen, A::Separator,
          A::OpenVideoInNewWindow, A::CopyVideoLink, A::DownloadVideo},
         {},
         {0, 1, 4, 5, 7, 8}},
        {"text styles and what the table does not know",
         {A::Bold, A::Italic, A::Underline, A::Outline, A::FontMenu, A::Other, A::Copy},
         {},
         {6}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kept_menu_items(row.items, row.state), row.kept) << row.what;
}

TEST(ContextMenu, EveryKeptItemHasAPersianLabelButSuggestedWordsAndSeparators)
{
    const MenuAction every[] = {
        A::GoBack,
        A::GoForward,
        A::Reload,
        A::OpenLink,
        A::DownloadLink,
        A::CopyLink,
        A::DownloadImage,
        A::CopyImage,
        A::CopyImageAddress,
        A::CopyVideoLink,
        A::CopyAudioLink,
        A::DownloadVideo,
        A::DownloadAudio,
        A::EnterVideoFullscreen,
        A::MediaPlay,
        A::MediaPause,
        A::MediaMute,
        A::Cut,
        A::Copy,
        A::Paste,
        A::PasteAsPlainText,
        A::Delete,
        A::SelectAll,
        A::InsertEmoji,
        A::NoGuessesFound,
        A::IgnoreSpelling,
        A::LearnSpelling,
        A::IgnoreGrammar,
        A::InspectElement,
    };
    for (auto action : every) {
        const std::vector<MenuAction> one{action};
        ASSERT_EQ(kept_menu_items(one, {true, true}).size(), 1u) << static_cast<int>(action);
        const auto label = persian_label(action);
        ASSERT_FALSE(label.empty()) << static_cast<int>(action);
        // Arabic script and spaces, the zero-width non-joiner among them,
        // and never a Latin letter.
        for (const char byte : label)
            EXPECT_FALSE((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) << label;
        EXPECT_EQ(static_cast<unsigned char>(label[0]) & 0xFC, 0xD8) << label;  // U+0600..U+06FF
    }
    EXPECT_TRUE(persian_label(A::SpellingGuess).empty());
    EXPECT_TRUE(persian_label(A::Separator).empty());
}

}  // namespace
