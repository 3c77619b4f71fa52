/*
 * Puts off loading the dictionaries with a Pending record hung on the context under pending_key.
 * The timer and the first finished page both lead to start_pending, which takes the record off the
 * context, so whichever comes first starts the checking and a later call finds nothing to do. The
 * languages are then chosen by spelling_languages from the locale's names and enchant's tags.
 */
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
            // The tag is copied because enchant's string is not ours to keep after the call.
            static_cast<std::vector<std::string>*>(data)->emplace_back(tag);
        },
        &tags);
    enchant_broker_free(broker);
    return tags;
}

constexpr char pending_key[] = "orvek-spell-checking-pending";
// The longest the dictionaries wait for a first page.
constexpr guint latest_start_seconds = 5;

void start_spell_checking(WebKitWebContext* context)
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
    // Both the engine and g_strjoinv read up to this null; the pointers before it lean on
    // languages, which must outlive the list.
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    g_autofree char* joined = g_strjoinv(", ", const_cast<char**>(list.data()));
    g_debug("checking spelling in %s", joined);
}

// Holds the context weakly: the timer may outlive it.
struct Pending {
    GWeakRef context;
    guint timer = 0;
};

void start_pending(WebKitWebContext* context)
{
    auto* pending = static_cast<Pending*>(g_object_steal_data(G_OBJECT(context), pending_key));
    if (!pending)
        return;
    // Zero when the timer itself is calling, as its source ends by its return value; otherwise the
    // source must go before it can fire on the deleted record.
    if (pending->timer)
        g_source_remove(pending->timer);
    g_weak_ref_clear(&pending->context);
    delete pending;
    start_spell_checking(context);
}

}  // namespace

void install_spell_checking(WebKitWebContext* context)
{
    auto* pending = new Pending;
    g_weak_ref_init(&pending->context, context);
    pending->timer = g_timeout_add_seconds(
        latest_start_seconds,
        [](gpointer data) {
            auto* waiting = static_cast<Pending*>(data);
            waiting->timer = 0;
            if (auto* owner = static_cast<WebKitWebContext*>(g_weak_ref_get(&waiting->context))) {
                // This deletes the record, so waiting must not be touched afterwards.
                start_pending(owner);
                g_object_unref(owner);
            } else {
                // The context went first, and with it the pointer to this.
                g_weak_ref_clear(&waiting->context);
                delete waiting;
            }
            return G_SOURCE_REMOVE;
        },
        pending);
    // No destroy function is given: a context that goes first leaves the record to the timer,
    // which frees it.
    g_object_set_data(G_OBJECT(context), pending_key, pending);
}

void spell_checking_page_loaded(WebKitWebContext* context)
{
    start_pending(context);
}

}  // namespace orvek::shell
