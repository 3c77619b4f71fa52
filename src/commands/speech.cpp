#include "commands/speech.h"

#include <chrono>
#include <vector>

#include "system/process.h"
#include "commands/speech_rules.h"

namespace orvek::commands {

namespace process = system::process;

namespace {

// The commands run on the window's thread, so a child that never ends would
// freeze the window. `which` and the cancel are waited for this long at most;
// a child still running then is killed and counts as failed.
constexpr std::chrono::milliseconds PROBE_BOUND{3000};
constexpr std::chrono::milliseconds CANCEL_BOUND{3000};

constexpr const char* CLIENT = "spd-say";

// The availability cache. Only tts_available writes it, on the window's
// thread, so it needs no lock.
bool s_probed = false;
bool s_available = false;

// Runs "spd-say -C" with our own standard streams and waits for it. Whatever
// becomes of it is ignored: a failed cancel must not keep the next
// utterance from being spoken.
void cancel_speech()
{
    (void)process::run_and_wait({CLIENT, "-C"}, process::Options{}, CANCEL_BOUND);
}

}  // namespace

std::optional<std::string> find_spd_say()
{
    process::Options options;
    options.out = process::Stream::Null;
    options.err = process::Stream::Null;
    const Result<process::Waited> waited = process::run_and_wait({"which", CLIENT}, options, PROBE_BOUND);
    if (waited && waited->succeeded()) {
        // The client is started by name later on, not by the path `which` found.
        return std::string(CLIENT);
    }
    return std::nullopt;
}

bool tts_available()
{
    if (!s_probed) {
        // The answer is written before the flag that says it is there.
        s_available = find_spd_say().has_value();
        s_probed = true;
    }
    return s_available;
}

Result<void> tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate)
{
    // A fresh probe on every call, so speech works as soon as the client is
    // installed, whatever the availability cache says.
    const std::optional<std::string> client = find_spd_say();
    if (!client) {
        return make_error("no tts backend");
    }

    const std::string_view cut = cut_to_scalars(text, MAX_SPOKEN_SCALARS);
    if (trim_white_space(cut).empty()) {
        return {};
    }

    // The language value is checked here, after the probe and the emptiness
    // test and before anything is cancelled or spoken: a refused language
    // changes nothing else about the call, and nothing reaches the daemon.
    std::vector<std::string> argv{*client, "-r", rate_value(rate)};
    if (lang) {
        const std::string_view value = language_value(*lang);
        if (!is_safe_language_value(value)) {
            return make_error("bad language");
        }
        argv.emplace_back("-l");
        argv.emplace_back(value);
    }
    // The text comes from a page: after the end-of-options marker it is never
    // read as an option, whatever it starts with.
    argv.emplace_back("--");
    argv.emplace_back(cut);

    cancel_speech();

    process::Options options;
    options.out = process::Stream::Null;
    options.err = process::Stream::Null;
    // The speaking process is not waited for; it is reaped in the background
    // when it ends.
    return process::spawn_detached(argv, options);
}

void tts_stop()
{
    if (find_spd_say()) {
        cancel_speech();
    }
}

}  // namespace orvek::commands
