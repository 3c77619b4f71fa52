// Which dictionaries the text fields are checked against.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/defaults/menu/spelling_rules.h"

namespace {

using orvek::shell::spelling_languages;

using Tags = std::vector<std::string>;

TEST(SpellingLanguages, TheLocalesLanguagesThenPersianThenEnglishWhereInstalled)
{
    // What Debian's myspell-fa and hunspell-en-us install, and more.
    const Tags debian{"en_US", "fa", "fa_IR"};
    const Tags many{"de_AT", "de_DE", "en_AU", "en_GB", "en_US", "fa", "fa_IR", "fr"};
    struct Row {
        Tags names;
        Tags installed;
        Tags chosen;
    };
    const Row rows[] = {
        {{"fa_IR.UTF-8", "fa_IR", "fa.UTF-8", "fa", "C"}, debian, {"fa_IR", "en_US"}},
        {{"C"}, debian, {"fa_IR", "en_US"}},
        {{}, debian, {"fa_IR", "en_US"}},
        {{"en_US.UTF-8", "en_US", "en", "C"}, debian, {"en_US", "fa_IR"}},
        // A region with no dictionary of its own gets its language's.
        {{"en_GB.UTF-8", "en_GB", "en", "C"}, debian, {"en_US", "fa_IR"}},
        {{"en_GB.UTF-8", "en_GB", "en", "C"}, many, {"en_GB", "fa_IR"}},
        {{"en_IN", "en", "C"}, {"en_GB", "en_AU"}, {"en_AU"}},
        {{"en", "C"}, many, {"en_US", "fa_IR"}},
        {{"de_CH.UTF-8", "de_CH", "de", "C"}, many, {"de_DE", "fa_IR", "en_US"}},
        {{"de_CH.UTF-8", "de_CH", "de", "C"}, {"de_AT", "de_LU"}, {"de_AT"}},
        {{"fr_CA.UTF-8@euro", "fr_CA", "fr", "C"}, many, {"fr", "fa_IR", "en_US"}},
        // LANGUAGE=de:fr names two languages before the locale's.
        {{"de", "fr", "fa_IR.UTF-8", "fa_IR", "fa", "C"}, many, {"de_DE", "fr", "fa_IR", "en_US"}},
        // A locale whose language has no dictionary at all.
        {{"ja_JP.UTF-8", "ja_JP", "ja", "C"}, debian, {"fa_IR", "en_US"}},
        // Only one of the two, or neither.
        {{"fa_IR.UTF-8", "fa_IR", "fa", "C"}, {"en_US"}, {"en_US"}},
        {{"fa_IR.UTF-8", "fa_IR", "fa", "C"}, {"fa"}, {"fa"}},
        {{"fa_IR.UTF-8", "fa_IR", "fa", "C"}, {}, {}},
        {{"en_US.UTF-8", "C"}, {"de_DE"}, {}},
        // Persian from Afghanistan, where its dictionary is there.
        {{"fa_AF.UTF-8", "fa_AF", "fa", "C"}, {"fa_AF", "fa_IR", "en_US"}, {"fa_AF", "en_US"}},
        // Tags written with a hyphen are the same tags.
        {{"en_US.UTF-8", "C"}, {"en-US", "fa-IR"}, {"en-US", "fa-IR"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(spelling_languages(row.names, row.installed), row.chosen)
            << (row.names.empty() ? "(none)" : row.names.front()) << " with " << row.installed.size()
            << " dictionaries";
}

}  // namespace
