// Which dictionaries the pages' text fields are checked against: the
// languages of the user's locale, with Persian and English always among
// them where a dictionary of theirs is installed. No display and no
// spelling library here: the dictionaries come in as their tags.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::shell {

// `language_names` are the locale's languages, most wanted first, in
// GLib's form ("fa_IR.UTF-8", "fa_IR", "fa", "C"); `installed` the tags of
// the installed dictionaries ("fa_IR", "fa", "en_US"). The answer is at most
// one installed tag for each language, the locale's first, then Persian,
// then English.
std::vector<std::string> spelling_languages(std::span<const std::string> language_names,
                                            std::span<const std::string> installed);

}  // namespace orvek::shell
