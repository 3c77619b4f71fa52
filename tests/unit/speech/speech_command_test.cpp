// The speech commands against recording stand-ins for `which` and `spd-say`:
// small shell scripts placed first on PATH that write down every argument
// vector they are started with. The tests are about the argument lists, the
// order of the runs and the bounded waits, not about speech itself.
#include <signal.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/speech.h"
#include "../support/glib_loop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvek::commands::tts_available;
using orvek::commands::tts_speak;
using orvek::commands::tts_stop;

namespace {

using Argv = std::vector<std::string>;  // program name, then its arguments
using Argvs = std::vector<Argv>;

enum class Which { Finds, FindsNothing };
enum class Client { Installed, Missing };
enum class Cancel { Returns, Hangs };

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
        install("which", record + (which == Which::Finds ? "exit 0\n" : "exit 1\n"));
        if (client == Client::Installed) {
            std::string body = record;
            if (cancel == Cancel::Hangs) {
                body += "if [ \"$1\" = -C ]; then echo $$ > '" + m_cancel_pid + "'; exec sleep 60; fi\n";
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
        {"text that looks like options", "-C --help -r 9", "fa-IR", 1.0f,
         {"spd-say", "-r", "0", "-l", "fa", "--", "-C --help -r 9"}},
        {"text passed untrimmed", "\xe3\x80\x80 hi \n", std::nullopt, 1.0f,
         {"spd-say", "-r", "0", "--", "\xe3\x80\x80 hi \n"}},
        {"text cut to 400 scalars", long_text, std::nullopt, 1.0f,
         {"spd-say", "-r", "0", "--", repeat("\xd8\xa8", 400)}},
        {"shell syntax reaches the client as it stands", "$(touch x); `id` | 'q\"", std::nullopt, 1.0f,
         {"spd-say", "-r", "0", "--", "$(touch x); `id` | 'q\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingStandIns stand_ins(Which::Finds);
        const auto spoken = tts_speak(c.text, c.lang, c.rate);
        ASSERT_TRUE(spoken.ok()) << spoken.error().message;
        EXPECT_EQ(stand_ins.runs_once(3), (Argvs{PROBE, CANCEL, c.spoken}));
    }
}

TEST(SpeechWithRecordingStandIns, EveryUtteranceFollowsItsOwnFinishedCancel)
{
    const RecordingStandIns stand_ins(Which::Finds);
    ASSERT_TRUE(tts_speak("one", std::nullopt, 1.0f).ok());
    ASSERT_EQ(stand_ins.runs_once(3).size(), 3u);
    ASSERT_TRUE(tts_speak("two", "de", 1.0f).ok());
    EXPECT_EQ(stand_ins.runs_once(6), (Argvs{PROBE, CANCEL, {"spd-say", "-r", "0", "--", "one"}, PROBE, CANCEL,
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
        EXPECT_TRUE(tts_speak(c.text, "fa-IR", 1.0f).ok());
        // Nothing else was started, so nothing can arrive later.
        EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE}));
    }
}

TEST(SpeechWithRecordingStandIns, ProbeThatFindsNothingMeansNoBackend)
{
    const RecordingStandIns stand_ins(Which::FindsNothing);
    for (const std::string text : {"salam", "   "}) {
        const auto spoken = tts_speak(text, "fa-IR", 1.0f);
        ASSERT_FALSE(spoken.ok());
        EXPECT_EQ(spoken.error().message, "no tts backend");
    }
    tts_stop();
    EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE, PROBE, PROBE}));
}

TEST(SpeechWithRecordingStandIns, LanguageThatCouldInjectADaemonCommandIsRefused)
{
    for (const std::string lang : {"en\r\nSET all VOLUME -100", "fa IR", "en;x"}) {
        SCOPED_TRACE(testing::PrintToString(lang));
        const RecordingStandIns stand_ins(Which::Finds);
        const auto spoken = tts_speak("salam", lang, 1.0f);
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
    const auto spoken = tts_speak("salam", "fa-IR", 1.0f);
    ASSERT_FALSE(spoken.ok());
    EXPECT_EQ(spoken.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE}));
}

TEST(SpeechWithRecordingStandIns, TextWithANulByteCannotBePassedAndSaysSo)
{
    const RecordingStandIns stand_ins(Which::Finds);
    const auto spoken = tts_speak(std::string("sa\0lam", 6), std::nullopt, 1.0f);
    ASSERT_FALSE(spoken.ok());
    EXPECT_EQ(spoken.error().message, "Invalid argument (os error 22)");
    EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE, CANCEL}));
}

TEST(SpeechWithRecordingStandIns, HangingCancelIsCutShortKilledAndReaped)
{
    const RecordingStandIns stand_ins(Which::Finds, Client::Installed, Cancel::Hangs);
    const auto started = std::chrono::steady_clock::now();
    const auto spoken = tts_speak("salam", std::nullopt, 1.0f);
    // Not a timing figure: only "long before the stand-in's 60 s sleep ends".
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ASSERT_TRUE(spoken.ok()) << spoken.error().message;
    EXPECT_EQ(stand_ins.runs_once(3), (Argvs{PROBE, CANCEL, {"spd-say", "-r", "0", "--", "salam"}}));

    std::ifstream pid_file(stand_ins.cancel_pid_file());
    pid_t cancel = 0;
    ASSERT_TRUE(pid_file >> cancel);
    // Gone altogether: killed, and reaped rather than left as a zombie.
    EXPECT_TRUE(kill(cancel, 0) < 0 && errno == ESRCH) << "cancel " << cancel << " is still there";

    tts_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(stand_ins.runs_once(5).size(), 5u);
}

TEST(SpeechWithRecordingStandIns, FinishedSpeakingProcessesLeaveNoZombies)
{
    const RecordingStandIns stand_ins(Which::Finds);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(tts_speak("salam " + std::to_string(i), std::nullopt, 1.0f).ok());
    }
    ASSERT_EQ(stand_ins.runs_once(15).size(), 15u);
    // The program's main loop runs the background reaping; here the test drives it.
    EXPECT_TRUE(run_loop_until([] { return zombie_children().empty(); }))
        << zombie_children().size() << " speaking processes were left as zombies";
}

// ---------------------------------------------------------------------------
// tts_stop

TEST(SpeechWithRecordingStandIns, StopCancelsOnlyWhenTheClientIsFound)
{
    {
        const RecordingStandIns stand_ins(Which::Finds);
        tts_stop();
        EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE, CANCEL}));
    }
    {
        const RecordingStandIns stand_ins(Which::FindsNothing);
        tts_stop();
        EXPECT_EQ(stand_ins.runs(), (Argvs{PROBE}));
    }
}

// ---------------------------------------------------------------------------
// tts_available: its cache lives as long as the process, so each case runs in
// a process of its own (a death-test child that ends with status 0 when all
// went well and names the fault on standard error otherwise).

void expect_in_fresh_process(const std::function<std::string()>& scenario)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string fault = scenario();
            std::fputs(fault.c_str(), stderr);
            std::_Exit(fault.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST(SpeechAvailabilityWithRecordingStandIns, NoAnswerStaysAfterTheClientIsInstalled)
{
    expect_in_fresh_process([]() -> std::string {
        RecordingStandIns stand_ins(Which::FindsNothing, Client::Missing);
        if (tts_available()) {
            return "first answer was true";
        }
        stand_ins.install_client();
        if (tts_available() || tts_available()) {
            return "answer changed after the client was installed";
        }
        // tts_speak probes for itself, so it already works.
        if (!tts_speak("salam", std::nullopt, 1.0f).ok()) {
            return "tts_speak did not find the installed client";
        }
        const Argvs runs = stand_ins.runs_once(4);
        if (runs != Argvs{PROBE, PROBE, CANCEL, {"spd-say", "-r", "0", "--", "salam"}}) {
            return "unexpected runs: the cache probed more than once or tts_speak did not probe";
        }
        return "";
    });
}

TEST(SpeechAvailabilityWithRecordingStandIns, YesAnswerIsProbedOnceAndKept)
{
    expect_in_fresh_process([]() -> std::string {
        const RecordingStandIns stand_ins(Which::Finds);
        for (int i = 0; i < 3; ++i) {
            if (!tts_available()) {
                return "answer was false";
            }
        }
        if (stand_ins.runs() != Argvs{PROBE}) {
            return "the probe ran more than once";
        }
        return "";
    });
}

}  // namespace
