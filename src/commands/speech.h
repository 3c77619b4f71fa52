// The speech commands: spoken output through speech-dispatcher's client.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace orvek::commands {

// Whether native speech can be used. Probes once per process and keeps the answer.
bool tts_available();
// Speaks `text` (cut to 400 scalar values) after cancelling current speech.
Result<void> tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate);
// Silences speech when the client is there.
void tts_stop();
// "spd-say" when `which` finds the client, nothing otherwise.
std::optional<std::string> find_spd_say();

}  // namespace orvek::commands
