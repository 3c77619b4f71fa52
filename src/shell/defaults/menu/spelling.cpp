#include "shell/defaults/menu/spelling.h"

#include <enchant.h>

#include <string>
#include <vector>

#include "shell/defaults/menu/spelling_rules.h"

namespace orvek::shell {

namespace {

// The tags of the dictionaries enchant finds, through the same providers
// and folders the engine's checker asks.
std::vector<std::string> installed_dictionaries()
{
    std::vector<std::string> tags;
    EnchantBroker* broker = enchant_broker_init();
    if (!broker)
        return tags;
    enchant_broker_list_dicts(
        broker,
        [](const char* tag, const char*, const char*, const char*, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(tag);
        },
        &tags);
    enchant_broker_free(broker);
    return tags;
}

}  // namespace

void install_spell_checking(WebKitWebContext* context)
{
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); name && *name; ++name)
        names.emplace_back(*name);
    const auto installed = installed_dictionaries();
    const auto languages = spelling_languages(names, installed);
    if (languages.empty()) {
        g_debug("no spelling dictionary is installed for the locale, Persian or English: text is not checked");
        return;
    }
    std::vector<const char*> list;
    for (const auto& language : languages)
        list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    g_autofree char* joined = g_strjoinv(", ", const_cast<char**>(list.data()));
    g_debug("checking spelling in %s", joined);
}

}  // namespace orvek::shell
