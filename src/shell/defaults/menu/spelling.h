// Spell checking in the pages' text fields, through the engine's checker and
// the dictionaries installed for enchant.
#pragma once

#include <webkit2/webkit2.h>

namespace orvek::shell {

// Turns checking on for the context's pages, in the languages of the user's
// locale and in Persian and English, where their dictionaries are installed.
// Loading the dictionaries holds the main loop for a tenth of a second or so
// (the Persian one alone is 7 MB of words), so it waits for the first page
// of any view to finish loading, or for a few seconds, whichever comes
// first: the panel's first load never waits for it.
void install_spell_checking(WebKitWebContext* context);
// A view of the context finished loading a page.
void spell_checking_page_loaded(WebKitWebContext* context);

}  // namespace orvek::shell
