// The speech commands against recording stand-ins for `which` and `spd-say`:
// small shell scripts placed first on PATH that write down every argument
// vector they are started with. The tests are about the argument lists, the
// order of the runs, the bounded waits and the queue of speech steps, not
// about speech itself. The commands wait for their children through the GLib
// main loop, which the tests turn as the program does.
#include <signal.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../support/glib_loop.h"
#include "commands/speech/speech.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvek::Result;
using orvek::commands::SpeechState;

namespace {

using Argv = std::vector<std::string>;  // program name, then its arguments
using Argvs = std::vector<Argv>;

enum class Which { Finds, FindsNothing, Hangs };
enum class Client { Installed, Missing };
// Gated: the cancel waits until the test opens its gate (open_gate).
enum class Cancel { Returns, Hangs, Gated };

const Argv PROBE{"which", "spd-say"};
const Argv CANCEL{"spd-say", "-C"};

// A private directory with the stand-ins, put first on PATH for the life of
// the object. With Client::Missing the directory is the whole of PATH, so the
// real client cannot be found either.
class RecordingStandIns {
public:
    explicit RecordingStandIns(Which which, Client client = Client::Installed, Cancel cancel = Cancel::Returns)
    {
        std::string pattern = (fs::temp_directory_path() / "orvek-speech-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_dir = pattern;
        m_log = (m_dir / "runs").string();
        m_cancel_pid = (m_dir / "cancel.pid").string();

        // One printf, so one write per run; each run ends with a lone 0x1e field.
        const std::string record = "printf '%s\\0' \"${0##*/}\" \"$@\" '\x1e' >> '" + m_log + "'\n";
        m_gate = (m_dir / "gate").string();
        const char* which_end = which == Which::Finds ? "exit 0\n"
            : which == Which::Hangs                   ? "exec sleep 60\n"
                                                      : "exit 1\n";
        install("which", record + which_end);
        if (client == Client::Installed) {
            std::string body = record;
            if (cancel == Cancel::Hangs) {
                body += "if [ \"$1\" = -C ]; then echo $$ > '" + m_cancel_pid + "'; exec sleep 60; fi\n";
            } else if (cancel == Cancel::Gated) {
                body += "if [ \"$1\" = -C ]; then while [ ! -e '" + m_gate + "' ]; do sleep 0.01; done; fi\n";
            }
            install("spd-say", body + "exit 0\n");
        }

        const char* path = getenv("PATH");
        m_old_path = path != nullptr ? path : "/usr/bin:/bin";
        const std::string new_path = client == Client::Missing ? m_dir.string() : m_dir.string() + ":" + m_old_path;
        setenv("PATH", new_path.c_str(), 1);
    }

    ~RecordingStandIns()
    {
        setenv("PATH", m_old_path.c_str(), 1);
        fs::remove_all(m_dir);
    }
    RecordingStandIns(const RecordingStandIns&) = delete;
    RecordingStandIns& operator=(const RecordingStandIns&) = delete;

    // Turns the missing `which` answer into a yes and installs the client, as
    // installing speech-dispatcher would.
    void install_client()
    {
        const std::string record = "printf '%s\\0' \"${0##*/}\" \"$@\" '\x1e' >> '" + m_log + "'\n";
        install("which", record + "exit 0\n");
        install("spd-say", record + "exit 0\n");
    }

    Argvs runs() const
    {
        std::ifstream in(m_log, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string log = text.str();
        Argvs result;
        Argv current;
        std::size_t start = 0;
        for (std::size_t end; (end = log.find('\0', start)) != std::string::npos; start = end + 1) {
            std::string field = log.substr(start, end - start);
            if (field == "\x1e") {
                result.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(std::move(field));
            }
        }
        return result;
    }

    // The speaking process is not waited for, so its record may come a little
    // after the command has returned.
    Argvs runs_once(std::size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        Argvs seen = runs();
        while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            seen = runs();
        }
        return seen;
    }

    std::string cancel_pid_file() const { return m_cancel_pid; }
    void open_gate() const { std::ofstream(m_gate) << "open"; }

private:
    void install(const std::string& name, const std::string& body)
    {
        const std::string path = (m_dir / name).string();
        const std::string temporary = path + ".new";
        std::ofstream(temporary, std::ios::binary) << "#!/bin/sh\n" << body;
        fs::permissions(temporary, fs::perms(0755));
        fs::rename(temporary, path);
    }

    fs::path m_dir;
    std::string m_log;
    std::string m_cancel_pid;
    std::string m_gate;
    std::string m_old_path;
};

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Our children that have ended but have not been reaped.
std::vector<pid_t> zombie_children()
{
    std::vector<pid_t> zombies;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == getpid() && state == "Z") {
            zombies.push_back(std::stoi(name));
        }
    }
    return zombies;
}

using orvek::test::run_loop_until;

// Whether the hanging cancel has written its pid yet.
bool has_pid(const std::string& path)
{
    std::error_code error;
    return fs::file_size(path, error) > 0 && !error;
}

// The speaking process is the one run nobody waits for, so its record may
// land after those of the runs that follow it; the others keep their order.
bool is_speaker(const Argv& run)
{
    return run.size() > 1 && run[0] == "spd-say" && run[1] == "-r";
}

Argvs waited_runs(const Argvs& runs)
{
    Argvs waited;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(waited),
                 [](const Argv& run) { return !is_speaker(run); });
    return waited;
}

Argvs speakers(const Argvs& runs)
{
    Argvs spoken;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(spoken), is_speaker);
    std::sort(spoken.begin(), spoken.end());
    return spoken;
}

// What one command answered, once the loop has brought the answer.
struct Answered {
    bool came = false;
    std::string text;  // "ok", "true"/"false", or the error text
};

std::string text_of(const Result<void>& result)
{
    return result ? "ok" : result.error().message;
}

// Runs each command to its answer, turning the main loop until it comes.
Result<void> speak(SpeechState& state, const std::string& text, const std::optional<std::string>& lang, float rate)
{
    std::optional<Result<void>> answer;
    orvek::commands::tts_speak(state, text, lang, rate, [&](Result<void> result) { answer = std::move(result); });
    if (!run_loop_until([&] { return answer.has_value(); })) {
        return orvek::make_error("no answer within the test's limit");
    }
    return std::move(*answer);
}

bool stop(SpeechState& state)
{
    bool answered = false;
    orvek::commands::tts_stop(state, [&] { answered = true; });
    return run_loop_until([&] { return answered; });
}

std::optional<bool> available(SpeechState& state)
{
    std::optional<bool> answer;
    orvek::commands::tts_available(state, [&](bool value) { answer = value; });
    run_loop_until([&] { return answer.has_value(); });
    return answer;
}

// ---------------------------------------------------------------------------
// tts_speak

TEST(SpeechWithRecordingStandIns, SpeakPassesRateLanguageAndTextInOrder)
{
    const std::string long_text = repeat("\xd8\xa8", 500);  // 500 x U+0628
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> lang;
        float rate;
        Argv spoken;
    } cases[] = {
        // An absent and a null `lang` both arrive as nothing.
        {"no lang", "salam", std::nullopt, 1.0f, {"spd-say", "-r", "0", "--", "salam"}},
        {"empty lang", "salam", "", 1.0f, {"spd-say", "-r", "0", "-l", "", "--", "salam"}},
        {"fa-IR", "salam", "fa-IR", 1.0f, {"spd-say", "-r", "0", "-l", "fa", "--", "salam"}},
        {"en_US", "hello", "en_US", 1.5f, {"spd-say", "-r", "50", "-l", "en", "--", "hello"}},
        {"rate 5", "salam", std::nullopt, 5.0f, {"spd-say", "-r", "100", "--", "salam"}},
        {"rate 0", "salam", std::nullopt, 0.0f, {"spd-say", "-r", "-90", "--", "salam"}},
        {"negative rate", "salam", std::nullopt, -2.5f, {"spd-say", "-r", "-90", "--", "salam"}},
        {"text that looks like options",
         "-C --help -r 9",
         "fa-IR",
         1.0f,
         {"spd-say", "-r", "0", "-l", "fa", "--", "-C --help -r 9"}},
        {"text passed untrimmed",
         "\xe3\x80\x80 hi \n",
         std::nullopt,
         1.0f,
         {"spd-say", "-r", "0", "--", "\xe3\x80\x80 hi \n"}},
        {"text cut to 400 scalars",
         long_text,
         std::nullopt,
         1.0f,
         {"spd-say", "-r", "0", "--", repeat("\xd8\xa8", 400)}},
        {"shell syntax reaches the client as it stands",
         "$(touch x); `id` | 'q\"",
         std::nullopt,
         1.0f,
         {"spd-say", "-r", "0", "--", "$(touch x); `id` | 'q\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingStandIns stand_ins(Which::Finds);
        SpeechState state;
        const auto spoken = speak(state, c.text, c.lang, c.rate);
        ASSERT_TRUE(spoken.ok()) << spoken.error().message;
        EXPECT_EQ(stand_ins.runs_once(3), (Argvs{PROBE, CANCEL, c.spoken}));
    }
}

TEST(SpeechWithRecordingStandIns, EveryUtteranceFollowsItsOwnFinishedCancel)
{
    const RecordingStandIns stand_ins(Which::Finds);
    SpeechState state;
    ASSERT_TRUE(speak(state, "one", std::nullopt, 1.0f).ok());
    ASSERT_EQ(stand_ins.runs_once(3).size(), 3u);
    ASSERT_TRUE(speak(state, "two", "de", 1.0f).ok());
    EXPECT_EQ(stand_ins.runs_once(6),
              (Argvs{PROBE,
                     CANCEL,
                     {"spd-say", "-r", "0", "--", "one"},
                     PROBE,
                     CANCEL,
                     {"spd-say", "-r", "0", "-l", "de", "--", "two"}}));
}

TEST(SpeechWithRecordingStandIns, TextWithNothingToSayRunsOnlyTheProbe)
{
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"ASCII spaces", "   \t\n"},
        {"non-ASCII spaces", "\xe3\x80\x80\xc2\xa0\xe2\x80\xa8\xe2\x80\x89"},
        // Only the first 400 scalars count: the word after them is cut away.
        {"word beyond the cut", repeat(" ", 400) + "word"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingStandIns stand_ins(Which::Finds);
        SpeechState state;
        EXPECT_TRUE(speak(state, c.text, "fa-IR", 1.0f).ok());
        // Nothing else was started, so nothing can arrive later.
        EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE}));
    }
}

TEST(SpeechWithRecordingStandIns, ProbeThatFindsNothingMeansNoBackend)
{
    const RecordingStandIns stand_ins(Which::FindsNothing);
    SpeechState state;
    for (const std::string text : {"salam", "   "}) {
        const auto spoken = speak(state, text, "fa-IR", 1.0f);
        ASSERT_FALSE(spoken.ok());
        EXPECT_EQ(spoken.error().message, "no tts backend");
    }
    EXPECT_TRUE(stop(state));
    EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE, PROBE, PROBE}));
}

TEST(SpeechWithRecordingStandIns, LanguageThatCouldInjectADaemonCommandIsRefused)
{
    for (const std::string lang : {"en\r\nSET all VOLUME -100", "fa IR", "en;x"}) {
        SCOPED_TRACE(testing::PrintToString(lang));
        const RecordingStandIns stand_ins(Which::Finds);
        SpeechState state;
        const auto spoken = speak(state, "salam", lang, 1.0f);
        ASSERT_FALSE(spoken.ok());
        EXPECT_EQ(spoken.error().message, "bad language");
        // Neither the cancel nor the speaking process was started.
        EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE}));
    }
}

TEST(SpeechWithRecordingStandIns, ClientThatCannotStartGivesTheOsErrorText)
{
    // `which` says yes but no spd-say is anywhere on PATH: the cancel fails
    // to start and is ignored, the speaking process fails and is reported.
    const RecordingStandIns stand_ins(Which::Finds, Client::Missing);
    SpeechState state;
    const auto spoken = speak(state, "salam", "fa-IR", 1.0f);
    ASSERT_FALSE(spoken.ok());
    EXPECT_EQ(spoken.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE}));
}

TEST(SpeechWithRecordingStandIns, TextWithANulByteCannotBePassedAndSaysSo)
{
    const RecordingStandIns stand_ins(Which::Finds);
    SpeechState state;
    const auto spoken = speak(state, std::string("sa\0lam", 6), std::nullopt, 1.0f);
    ASSERT_FALSE(spoken.ok());
    EXPECT_EQ(spoken.error().message, "Invalid argument (os error 22)");
    EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE, CANCEL}));
}

TEST(SpeechWithRecordingStandIns, HangingCancelIsCutShortKilledAndReapedWhileTheLoopGoesOn)
{
    const RecordingStandIns stand_ins(Which::Finds, Client::Installed, Cancel::Hangs);
    SpeechState state;
    const auto started = std::chrono::steady_clock::now();
    std::optional<Result<void>> spoken;
    orvek::commands::tts_speak(state, "salam", std::nullopt, 1.0f, [&](Result<void> r) { spoken = std::move(r); });
    ASSERT_TRUE(run_loop_until([&] { return has_pid(stand_ins.cancel_pid_file()); }));
    // The speak waits for its cancel through the loop, so other work of the
    // loop (here the availability probe) goes on meanwhile.
    const auto answer = available(state);
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_FALSE(spoken.has_value()) << "the speak was answered before its cancel's bound";

    ASSERT_TRUE(run_loop_until([&] { return spoken.has_value(); }));
    // Not a timing figure: only "long before the stand-in's 60 s sleep ends".
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ASSERT_TRUE(spoken->ok()) << spoken->error().message;
    EXPECT_EQ(waited_runs(stand_ins.runs_once(4)), (Argvs{PROBE, CANCEL, PROBE}));
    EXPECT_EQ(speakers(stand_ins.runs_once(4)), (Argvs{{"spd-say", "-r", "0", "--", "salam"}}));

    std::ifstream pid_file(stand_ins.cancel_pid_file());
    pid_t cancel = 0;
    ASSERT_TRUE(pid_file >> cancel);
    // Gone altogether: killed, and reaped rather than left as a zombie.
    EXPECT_TRUE(kill(cancel, 0) < 0 && errno == ESRCH) << "cancel " << cancel << " is still there";

    EXPECT_TRUE(stop(state));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(stand_ins.runs_once(6).size(), 6u);
}

TEST(SpeechWithRecordingStandIns, HangingProbeIsCutShortAndFindsNothing)
{
    const RecordingStandIns stand_ins(Which::Hangs);
    SpeechState state;
    const auto spoken = speak(state, "salam", std::nullopt, 1.0f);
    ASSERT_FALSE(spoken.ok());
    EXPECT_EQ(spoken.error().message, "no tts backend");
    EXPECT_EQ(available(state), std::optional<bool>(false));
    EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE, PROBE}));
    EXPECT_TRUE(run_loop_until([] { return zombie_children().empty(); }));
}

TEST(SpeechWithRecordingStandIns, FinishedSpeakingProcessesLeaveNoZombies)
{
    const RecordingStandIns stand_ins(Which::Finds);
    SpeechState state;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(speak(state, "salam " + std::to_string(i), std::nullopt, 1.0f).ok());
    }
    ASSERT_EQ(stand_ins.runs_once(15).size(), 15u);
    // The program's main loop runs the background reaping; here the test drives it.
    EXPECT_TRUE(run_loop_until([] { return zombie_children().empty(); }))
        << zombie_children().size() << " speaking processes were left as zombies";
}

// ---------------------------------------------------------------------------
// The queue of speech steps

// While one speak is in flight, each newer speak takes the place of the
// speaks waiting behind it, which are answered null at once; a stop keeps
// its place. A flood thus costs one speech step at a time and two utterances.
TEST(SpeechQueueWithRecordingStandIns, NewerSpeakReplacesTheWaitingOnes)
{
    const RecordingStandIns stand_ins(Which::Finds, Client::Installed, Cancel::Gated);
    SpeechState state;
    std::vector<std::string> answers;
    const auto speak_later = [&](const std::string& text) {
        orvek::commands::tts_speak(state, text, "en", 1.0f,
                                   [&answers, text](Result<void> r) { answers.push_back(text + " " + text_of(r)); });
    };
    speak_later("one");
    speak_later("two");
    speak_later("three");
    orvek::commands::tts_stop(state, [&] { answers.push_back("stop"); });
    for (int i = 0; i < 100; ++i) {
        speak_later("flood " + std::to_string(i));
    }
    speak_later("last");
    // Each newer speak answered the one it replaced at once: all but the one
    // in flight and the last one.
    EXPECT_EQ(answers.size(), 102u);

    // The first speak's cancel waits at its gate: no second child meanwhile.
    ASSERT_TRUE(run_loop_until([&] { return stand_ins.runs().size() >= 2; }));
    EXPECT_FALSE(run_loop_until([&] { return stand_ins.runs().size() > 2; }, 300ms));
    stand_ins.open_gate();
    ASSERT_TRUE(run_loop_until([&] { return answers.size() == 105; }));

    std::vector<std::string> expected = {"two ok", "three ok"};
    for (int i = 0; i < 100; ++i) {
        expected.push_back("flood " + std::to_string(i) + " ok");
    }
    expected.insert(expected.end(), {"one ok", "stop", "last ok"});
    EXPECT_EQ(answers, expected);

    const Argvs runs = stand_ins.runs_once(8);
    EXPECT_EQ(waited_runs(runs), (Argvs{PROBE, CANCEL, PROBE, CANCEL, PROBE, CANCEL}));
    EXPECT_EQ(
        speakers(runs),
        (Argvs{{"spd-say", "-r", "0", "-l", "en", "--", "last"}, {"spd-say", "-r", "0", "-l", "en", "--", "one"}}));
}

// A speak that will not be spoken answers with what its own step finds
// (null for nothing to say, the error for a refused language), so it is never
// replaced, and does not replace the speaks before it either.
TEST(SpeechQueueWithRecordingStandIns, SpeaksThatWillNotBeSpokenKeepTheirPlace)
{
    const RecordingStandIns stand_ins(Which::Finds, Client::Installed, Cancel::Gated);
    SpeechState state;
    std::vector<std::string> answers;
    const auto speak_later = [&](const std::string& text, const std::string& lang) {
        orvek::commands::tts_speak(state, text, lang, 1.0f,
                                   [&answers, text](Result<void> r) { answers.push_back(text + " " + text_of(r)); });
    };
    speak_later("one", "en");
    speak_later("two", "en");
    speak_later("   ", "en");
    speak_later("bad", "e n");
    EXPECT_TRUE(answers.empty());
    speak_later("three", "en");
    EXPECT_EQ(answers, (std::vector<std::string>{"two ok"}));

    stand_ins.open_gate();
    ASSERT_TRUE(run_loop_until([&] { return answers.size() == 5; }));
    EXPECT_EQ(answers, (std::vector<std::string>{"two ok", "one ok", "    ok", "bad bad language", "three ok"}));
    EXPECT_EQ(waited_runs(stand_ins.runs_once(8)), (Argvs{PROBE, CANCEL, PROBE, PROBE, PROBE, CANCEL}));
}

// An answer may start the next call straight away; it joins the queue like
// any other.
TEST(SpeechQueueWithRecordingStandIns, AnswerThatSpeaksAgainJoinsTheQueue)
{
    const RecordingStandIns stand_ins(Which::Finds);
    SpeechState state;
    int answered = 0;
    std::function<void(Result<void>)> again = [&](Result<void> r) {
        EXPECT_TRUE(r.ok());
        if (++answered < 3) {
            orvek::commands::tts_speak(state, "again " + std::to_string(answered), std::nullopt, 1.0f, again);
        }
    };
    orvek::commands::tts_speak(state, "again 0", std::nullopt, 1.0f, again);
    ASSERT_TRUE(run_loop_until([&] { return answered == 3; }));
    const Argvs runs = stand_ins.runs_once(9);
    EXPECT_EQ(waited_runs(runs), (Argvs{PROBE, CANCEL, PROBE, CANCEL, PROBE, CANCEL}));
    EXPECT_EQ(speakers(runs).size(), 3u);
}

// State that goes away mid-step (the registry is torn down) ends its child
// and owes nothing: the answers are dropped, never called.
TEST(SpeechQueueWithRecordingStandIns, DroppedStateKillsItsChildAndCallsNoAnswer)
{
    const RecordingStandIns stand_ins(Which::Finds, Client::Installed, Cancel::Hangs);
    int answers = 0;
    {
        SpeechState state;
        orvek::commands::tts_speak(state, "salam", std::nullopt, 1.0f, [&](Result<void>) { ++answers; });
        orvek::commands::tts_speak(state, "later", std::nullopt, 1.0f, [&](Result<void>) { ++answers; });
        ASSERT_TRUE(run_loop_until([&] { return has_pid(stand_ins.cancel_pid_file()); }));
    }
    std::ifstream pid_file(stand_ins.cancel_pid_file());
    pid_t cancel = 0;
    ASSERT_TRUE(pid_file >> cancel);
    EXPECT_TRUE(run_loop_until([&] { return kill(cancel, 0) < 0 && errno == ESRCH; }))
        << "cancel " << cancel << " is still there";
    EXPECT_EQ(answers, 0);
}

// ---------------------------------------------------------------------------
// tts_stop

TEST(SpeechWithRecordingStandIns, StopCancelsOnlyWhenTheClientIsFound)
{
    {
        const RecordingStandIns stand_ins(Which::Finds);
        SpeechState state;
        EXPECT_TRUE(stop(state));
        EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE, CANCEL}));
    }
    {
        const RecordingStandIns stand_ins(Which::FindsNothing);
        SpeechState state;
        EXPECT_TRUE(stop(state));
        EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE}));
    }
}

// ---------------------------------------------------------------------------
// tts_available: its cache lives as long as the speech state, which the
// program keeps for the life of the process.

TEST(SpeechAvailabilityWithRecordingStandIns, NoAnswerStaysAfterTheClientIsInstalled)
{
    RecordingStandIns stand_ins(Which::FindsNothing, Client::Missing);
    SpeechState state;
    EXPECT_EQ(available(state), std::optional<bool>(false));
    stand_ins.install_client();
    EXPECT_EQ(available(state), std::optional<bool>(false));
    EXPECT_EQ(available(state), std::optional<bool>(false));
    // tts_speak probes for itself, so it already works.
    EXPECT_TRUE(speak(state, "salam", std::nullopt, 1.0f).ok());
    EXPECT_EQ(stand_ins.runs_once(4), (Argvs{PROBE, PROBE, CANCEL, {"spd-say", "-r", "0", "--", "salam"}}));
}

TEST(SpeechAvailabilityWithRecordingStandIns, CallersWhileTheProbeRunsShareItAndLaterOnesAreAnsweredAtOnce)
{
    const RecordingStandIns stand_ins(Which::Finds);
    SpeechState state;
    std::vector<bool> answers;
    for (int i = 0; i < 3; ++i) {
        orvek::commands::tts_available(state, [&](bool value) { answers.push_back(value); });
    }
    EXPECT_TRUE(answers.empty()) << "answered before the probe ended";
    ASSERT_TRUE(run_loop_until([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (std::vector<bool>{true, true, true}));

    // From the cache, without the loop: no further probe.
    orvek::commands::tts_available(state, [&](bool value) { answers.push_back(value); });
    EXPECT_EQ(answers.size(), 4u);
    EXPECT_TRUE(answers.back());
    EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE}));
}

// The cache's probe is its own: a speak waiting for a slow cancel does not
// hold it up, and the speak's own probe does not fill the cache.
TEST(SpeechAvailabilityWithRecordingStandIns, CacheIsNeitherHeldUpNorFilledBySpeechSteps)
{
    RecordingStandIns stand_ins(Which::Finds, Client::Installed, Cancel::Gated);
    SpeechState state;
    bool spoken = false;
    orvek::commands::tts_speak(state, "salam", std::nullopt, 1.0f, [&](Result<void>) { spoken = true; });
    ASSERT_TRUE(run_loop_until([&] { return stand_ins.runs().size() >= 2; }));
    EXPECT_EQ(available(state), std::optional<bool>(true));
    EXPECT_FALSE(spoken);
    stand_ins.open_gate();
    ASSERT_TRUE(run_loop_until([&] { return spoken; }));
    EXPECT_EQ(waited_runs(stand_ins.runs_once(4)), (Argvs{PROBE, CANCEL, PROBE}));
}

}  // namespace
