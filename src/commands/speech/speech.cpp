#include "commands/speech/speech.h"

#include <chrono>
#include <deque>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/speech/rules.h"
#include "system/process.h"

namespace orvek::commands {

namespace process = system::process;

namespace {

// A child that never ends must not leave a command unanswered for good, so
// `which` and the cancel are waited for this long at most; a child still
// running then is killed and counts as failed.
constexpr std::chrono::milliseconds probe_bound{3000};
constexpr std::chrono::milliseconds cancel_bound{3000};

constexpr const char* client_program = "spd-say";

process::Options quiet_options()
{
    process::Options options;
    options.out = process::Stream::Null;
    options.err = process::Stream::Null;
    return options;
}

// `which` with its output and errors on the null device. What it prints is
// never read: the client is later started by name, not by the path found.
Result<std::unique_ptr<process::ChildWatch>> start_probe(process::ChildWatch::OnEnd on_end)
{
    return process::run_and_watch({"which", client_program}, quiet_options(), probe_bound, std::move(on_end));
}

// The cancel, with our own standard streams.
Result<std::unique_ptr<process::ChildWatch>> start_cancel(process::ChildWatch::OnEnd on_end)
{
    return process::run_and_watch({client_program, "-C"}, process::Options{}, cancel_bound, std::move(on_end));
}

}  // namespace

struct SpeechState::Impl {
    // What a speak will do once its probe has found the client, worked out
    // from its arguments when it comes (nothing of it is observable before).
    enum class Plan {
        Speak,  // cancel, then start the speaking process with `argv`
        Nothing,  // nothing left after the cut and the trim: answer null
        BadLanguage,  // refused before anything is cancelled or spoken
    };

    struct Step {
        enum class Kind { Speak, Stop };
        enum class Stage { Fresh, Probed, Cancelled };

        Kind kind = Kind::Stop;
        Plan plan = Plan::Nothing;
        std::vector<std::string> argv;  // the speaking process, for Plan::Speak
        // A speak that will be spoken, if its probe finds the client, and
        // so be cancelled by the next one: a newer one of the same kind may
        // take its place while it waits.
        bool replaceable = false;
        std::function<void(Result<void>)> done;
        Stage stage = Stage::Fresh;
        bool found = false;  // what its probe answered
    };

    // The availability cache. The answer is written before the flag that
    // says it is there.
    bool probed = false;
    bool available = false;
    std::unique_ptr<process::ChildWatch> cache_probe;
    std::vector<Answer<bool>> cache_waiters;

    // The speech steps: the one in flight, the child it waits for (its probe
    // or its cancel), and those that have not started.
    std::optional<Step> current;
    std::unique_ptr<process::ChildWatch> child;
    std::deque<Step> waiting;
    bool advancing = false;

    void settle_cache(bool found)
    {
        available = found;
        probed = true;
        std::vector<Answer<bool>> waiters = std::exchange(cache_waiters, {});
        for (Answer<bool>& waiter : waiters) {
            waiter(available);
        }
    }

    void add(Step step)
    {
        std::vector<std::function<void(Result<void>)>> replaced;
        if (step.replaceable) {
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (it->replaceable) {
                    replaced.push_back(std::move(it->done));
                    it = waiting.erase(it);
                } else {
                    ++it;
                }
            }
        }
        waiting.push_back(std::move(step));
        for (auto& done : replaced) {
            done(Result<void>{});
        }
        advance();
    }

    // Runs steps until one waits for a child or none is left. A child's end
    // comes back here through the main loop; an answer that starts a new
    // call while this runs only adds a step for this loop to pick up.
    void advance()
    {
        if (advancing) {
            return;
        }
        advancing = true;
        while (!child) {
            if (!current) {
                if (waiting.empty()) {
                    break;
                }
                current.emplace(std::move(waiting.front()));
                waiting.pop_front();
            }
            run_current();
        }
        advancing = false;
    }

    // One stage of the step in flight: starts the child it waits for, or
    // finishes the step.
    void run_current()
    {
        Step& step = *current;
        switch (step.stage) {
        case Step::Stage::Fresh: {
            // A fresh probe for every step: the availability cache is
            // neither read nor written.
            auto probe = start_probe([this](process::Waited waited) {
                child.reset();
                current->found = waited.succeeded();
                current->stage = Step::Stage::Probed;
                advance();
            });
            if (probe) {
                child = std::move(*probe);
            } else {
                step.found = false;
                step.stage = Step::Stage::Probed;
            }
            return;
        }
        case Step::Stage::Probed:
            if (!step.found) {
                finish(step.kind == Step::Kind::Speak ? Result<void>(make_error("no tts backend")) : Result<void>{});
                return;
            }
            if (step.kind == Step::Kind::Speak && step.plan == Plan::Nothing) {
                finish({});
                return;
            }
            if (step.kind == Step::Kind::Speak && step.plan == Plan::BadLanguage) {
                finish(make_error("bad language"));
                return;
            }
            {
                // Whatever becomes of the cancel is ignored: a failed one must
                // not keep the utterance from being spoken.
                auto cancel = start_cancel([this](process::Waited) {
                    child.reset();
                    current->stage = Step::Stage::Cancelled;
                    advance();
                });
                if (cancel) {
                    child = std::move(*cancel);
                } else {
                    step.stage = Step::Stage::Cancelled;
                }
            }
            return;
        case Step::Stage::Cancelled:
            if (step.kind == Step::Kind::Stop) {
                finish({});
                return;
            }
            // The speaking process is not waited for; it is reaped in the
            // background when it ends.
            finish(process::spawn_detached(step.argv, quiet_options()));
            return;
        }
    }

    void finish(Result<void> result)
    {
        auto done = std::move(current->done);
        current.reset();
        done(std::move(result));
    }
};

SpeechState::SpeechState() : m_impl(std::make_unique<Impl>()) {}

SpeechState::~SpeechState() = default;

void tts_available(SpeechState& state, Answer<bool> answer)
{
    SpeechState::Impl& speech = state.impl();
    if (speech.probed) {
        answer(speech.available);
        return;
    }
    speech.cache_waiters.push_back(std::move(answer));
    if (speech.cache_probe) {
        return;
    }
    auto probe = start_probe([&speech](process::Waited waited) {
        speech.cache_probe.reset();
        speech.settle_cache(waited.succeeded());
    });
    if (probe) {
        speech.cache_probe = std::move(*probe);
    } else {
        speech.settle_cache(false);
    }
}

void tts_speak(SpeechState& state, std::string text, std::optional<std::string> lang, float rate,
               Answer<Result<void>> answer)
{
    using Step = SpeechState::Impl::Step;
    using Plan = SpeechState::Impl::Plan;
    Step step;
    step.kind = Step::Kind::Speak;
    step.done = std::move(answer);

    const std::string_view cut = cut_to_scalars(text, max_spoken_scalars);
    if (trim_white_space(cut).empty()) {
        step.plan = Plan::Nothing;
    } else {
        // The language value is looked at now but refused only when the step
        // runs, after the probe and before anything is cancelled or spoken: a
        // refused language changes nothing else about the call, and nothing
        // reaches the daemon.
        step.argv = {client_program, "-r", rate_value(rate)};
        step.plan = Plan::Speak;
        if (lang) {
            const std::string_view value = language_value(*lang);
            if (is_safe_language_value(value)) {
                step.argv.emplace_back("-l");
                step.argv.emplace_back(value);
            } else {
                step.plan = Plan::BadLanguage;
                step.argv.clear();
            }
        }
        if (step.plan == Plan::Speak) {
            // The text comes from a page: after the end-of-options marker it
            // is never read as an option, whatever it starts with. It is
            // passed as cut, untrimmed.
            step.argv.emplace_back("--");
            step.argv.emplace_back(cut);
            // A text with a NUL byte cannot be passed, so its speak ends in
            // an error rather than speech, and is never replaced.
            step.replaceable = cut.find('\0') == std::string_view::npos;
        }
    }
    state.impl().add(std::move(step));
}

void tts_stop(SpeechState& state, Answer<void> answer)
{
    SpeechState::Impl::Step step;
    step.kind = SpeechState::Impl::Step::Kind::Stop;
    step.done = [answer = std::move(answer)](Result<void>) { answer(); };
    state.impl().add(std::move(step));
}

}  // namespace orvek::commands
