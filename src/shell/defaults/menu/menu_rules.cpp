/*
 * Settles what the menu keeps and how it is labelled from one table, with no state between calls.
 * kept_menu_items goes through the caller's list once, asks kept about each item other than a
 * separator, and adds a separator only when a kept item follows it. It answers with positions
 * rather than actions, so the caller can find the engine's item, and its label through
 * persian_label, by the same number. menu_language stands apart and looks at the locale alone.
 */
#include "shell/defaults/menu/menu_rules.h"

#include <array>

namespace orvek::shell {

namespace {

// Keep and Drop hold for every menu alike; the other two are settled anew from the MenuState the
// caller passes.
enum class Fate {
    Keep,
    Drop,
    KeepWithHistoryBack,  // only where there is a page to go back to
    KeepWithHistoryForward,
};

struct Entry {
    MenuAction action;
    Fate fate;
    // Empty on dropped rows and on kept ones that have no Persian text of the shell's.
    std::string_view persian;
};

// Dropped: what opens a second window, which the program never makes; Stop,
// which a page that loads in the background needs from nobody; the input
// method and control character submenus and the text styles, which are the
// toolkit's own and would stay in its language; and anything unknown.
constexpr std::array<Entry, 48> entries{{
    {MenuAction::Separator, Fate::Keep, ""},
    {MenuAction::GoBack, Fate::KeepWithHistoryBack, "صفحه‌ی قبلی"},
    {MenuAction::GoForward, Fate::KeepWithHistoryForward, "صفحه‌ی بعدی"},
    {MenuAction::Stop, Fate::Drop, ""},
    {MenuAction::Reload, Fate::Keep, "بارگذاری دوباره"},
    {MenuAction::OpenLink, Fate::Keep, "باز کردن پیوند"},
    {MenuAction::OpenLinkInNewWindow, Fate::Drop, ""},
    {MenuAction::DownloadLink, Fate::Keep, "بارگیری پیوند"},
    {MenuAction::CopyLink, Fate::Keep, "رونوشت نشانی پیوند"},
    {MenuAction::OpenImageInNewWindow, Fate::Drop, ""},
    {MenuAction::DownloadImage, Fate::Keep, "بارگیری تصویر"},
    {MenuAction::CopyImage, Fate::Keep, "رونوشت تصویر"},
    {MenuAction::CopyImageAddress, Fate::Keep, "رونوشت نشانی تصویر"},
    {MenuAction::OpenFrameInNewWindow, Fate::Drop, ""},
    {MenuAction::OpenVideoInNewWindow, Fate::Drop, ""},
    {MenuAction::OpenAudioInNewWindow, Fate::Drop, ""},
    {MenuAction::CopyVideoLink, Fate::Keep, "رونوشت نشانی ویدیو"},
    {MenuAction::CopyAudioLink, Fate::Keep, "رونوشت نشانی صدا"},
    {MenuAction::DownloadVideo, Fate::Keep, "بارگیری ویدیو"},
    {MenuAction::DownloadAudio, Fate::Keep, "بارگیری صدا"},
    // The engine shows these two with a check mark, which an item the
    // program labels itself cannot carry.
    {MenuAction::ToggleMediaControls, Fate::Drop, ""},
    {MenuAction::ToggleMediaLoop, Fate::Drop, ""},
    {MenuAction::EnterVideoFullscreen, Fate::Keep, "تمام‌صفحه"},
    {MenuAction::MediaPlay, Fate::Keep, "پخش"},
    {MenuAction::MediaPause, Fate::Keep, "مکث"},
    {MenuAction::MediaMute, Fate::Keep, "قطع و وصل صدا"},
    {MenuAction::Cut, Fate::Keep, "برش"},
    {MenuAction::Copy, Fate::Keep, "رونوشت"},
    {MenuAction::Paste, Fate::Keep, "چسباندن"},
    {MenuAction::PasteAsPlainText, Fate::Keep, "چسباندن به صورت متن ساده"},
    {MenuAction::Delete, Fate::Keep, "حذف"},
    {MenuAction::SelectAll, Fate::Keep, "انتخاب همه"},
    {MenuAction::InsertEmoji, Fate::Keep, "درج شکلک"},
    {MenuAction::InputMethods, Fate::Drop, ""},
    {MenuAction::UnicodeControlCharacters, Fate::Drop, ""},
    {MenuAction::Bold, Fate::Drop, ""},
    {MenuAction::Italic, Fate::Drop, ""},
    {MenuAction::Underline, Fate::Drop, ""},
    {MenuAction::Outline, Fate::Drop, ""},
    {MenuAction::FontMenu, Fate::Drop, ""},
    {MenuAction::SpellingGuess, Fate::Keep, ""},
    {MenuAction::NoGuessesFound, Fate::Keep, "پیشنهادی پیدا نشد"},
    {MenuAction::IgnoreSpelling, Fate::Keep, "نادیده گرفتن این واژه"},
    {MenuAction::LearnSpelling, Fate::Keep, "افزودن به واژه‌نامه"},
    {MenuAction::IgnoreGrammar, Fate::Keep, "نادیده گرفتن دستور زبان"},
    {MenuAction::InspectElement, Fate::Keep, "بازرسی عنصر"},
    {MenuAction::Other, Fate::Drop, ""},
}};

const Entry& entry_of(MenuAction action)
{
    for (const auto& entry : entries) {
        if (entry.action == action)
            return entry;
    }
    return entries.back();
}

bool kept(MenuAction action, const MenuState& state)
{
    // There is no default case, so a compiler can warn when a new Fate is not handled; the return
    // after the switch covers a value outside the enum.
    switch (entry_of(action).fate) {
    case Fate::Keep:
        return true;
    case Fate::KeepWithHistoryBack:
        return state.can_go_back;
    case Fate::KeepWithHistoryForward:
        return state.can_go_forward;
    case Fate::Drop:
        return false;
    }
    return false;
}

}  // namespace

MenuLanguage menu_language(std::span<const std::string> language_names)
{
    if (language_names.empty())
        return MenuLanguage::Persian;
    // Only the most wanted language counts: with German first and Persian second the engine's
    // labels stay.
    const std::string_view first = language_names.front();
    // fa_IR.UTF-8 loses its code set to give fa_IR, then its region to give fa; C.UTF-8 gives C.
    // Where no such mark is found, substr takes npos as the rest and the text stays whole.
    const std::string_view tag = first.substr(0, first.find_first_of(".@"));
    const std::string_view language = tag.substr(0, tag.find_first_of("_-"));
    if (language.empty() || language == "C" || language == "POSIX" || language == "fa")
        return MenuLanguage::Persian;
    return MenuLanguage::Engine;
}

std::string_view persian_label(MenuAction action)
{
    // The view points at a string literal, so it stays valid for the whole run.
    return entry_of(action).persian;
}

std::vector<size_t> kept_menu_items(std::span<const MenuAction> items, const MenuState& state)
{
    std::vector<size_t> kept_items;
    bool separator_pending = false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == MenuAction::Separator) {
            // A separator before the first kept item is forgotten here; one after the last stays
            // pending and is never added.
            separator_pending = !kept_items.empty();
            continue;
        }
        if (!kept(items[i], state))
            continue;
        if (separator_pending) {
            // The separator that stood last before this item.
            size_t separator = i;
            // The flag is set only at a separator before i, so this stops there at the latest and
            // cannot run below 0. In Copy, separator, Stop, separator, Reload it goes from 4 to 3,
            // and the answer is 0, 3, 4.
            while (items[separator] != MenuAction::Separator)
                --separator;
            kept_items.push_back(separator);
            separator_pending = false;
        }
        kept_items.push_back(i);
    }
    return kept_items;
}

}  // namespace orvek::shell
