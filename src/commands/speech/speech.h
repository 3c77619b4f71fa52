// The speech commands: spoken output through speech-dispatcher's client.
//
// They wait for `which` and for the client's cancel through the main loop,
// never by blocking it, and answer once their work has finished. Each
// command takes the speech state that the shell's registry holds.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/bridge/answer.h"

namespace orvek::commands {

using shell::Answer;

// What the speech commands keep between calls: the availability cache, and
// the speech steps (a speak, a stop) that run one at a time, in the order
// they came. Destroying it kills the children it is waiting for and drops
// the answers still owed, unsettled.
class SpeechState {
public:
    SpeechState();
    ~SpeechState();
    SpeechState(const SpeechState&) = delete;
    SpeechState& operator=(const SpeechState&) = delete;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// Whether native speech can be used. Probes once per process and keeps the
// answer; calls that come while that probe runs share it.
void tts_available(SpeechState& state, Answer<bool> answer);

// Speaks `text` (cut to 400 scalar values) after cancelling current speech.
// While a speech step is in flight, a speak that has something to say
// replaces the waiting ones that have something to say: they are answered
// with null at once, as if spoken and cancelled straight away.
void tts_speak(SpeechState& state, std::string text, std::optional<std::string> lang, float rate,
               Answer<Result<void>> answer);

// Silences speech when the client is there.
void tts_stop(SpeechState& state, Answer<void> answer);

}  // namespace orvek::commands
