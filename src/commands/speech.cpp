#include "commands/speech.h"

namespace orvek::commands {

bool tts_available() { return false; }
Result<void> tts_speak(const std::string&, const std::optional<std::string>&, float) { return make_error("no tts backend"); }
void tts_stop() {}
std::optional<std::string> find_spd_say() { return std::nullopt; }

}  // namespace orvek::commands
