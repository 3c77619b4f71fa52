// Spell checking in the pages' text fields, through the engine's checker and
// the dictionaries installed for enchant.
#pragma once

#include <webkit2/webkit2.h>

namespace orvek::shell {

// Turns checking on for the context's pages, in the languages of the user's
// locale and in Persian and English, where their dictionaries are installed.
void install_spell_checking(WebKitWebContext* context);

}  // namespace orvek::shell
