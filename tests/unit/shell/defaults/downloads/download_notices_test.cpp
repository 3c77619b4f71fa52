// What the user is told of failed downloads, and how often.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "shell/defaults/downloads/download_notices.h"

namespace {

using namespace std::chrono_literals;
using orvek::shell::DownloadFailure;
using orvek::shell::FailureNotices;

// Asks for failure notices at made-up times and checks that repeats of one kind are held back
// without silencing the others, then compares the texts of the kinds with each other. Both tests
// walk this list, so a kind that is not in it goes untested.
constexpr DownloadFailure every_kind[] = {DownloadFailure::NotAsked, DownloadFailure::TooMany,
                                          DownloadFailure::TooOften, DownloadFailure::CannotSave,
                                          DownloadFailure::Stalled,  DownloadFailure::Broken};

TEST(FailureNotices, EachKindIsToldAtMostOnceAMinute)
{
    FailureNotices notices;
    const FailureNotices::Time start{};
    // A name taken 10,000 times, once every millisecond, and the other kinds
    // beside it.
    int told = 0;
    // Asks from 0 to 9999 ms; the one at 0 is told and the rest fall within its minute.
    for (int i = 0; i < 10000; ++i)
        told += notices.take(DownloadFailure::CannotSave, start + std::chrono::milliseconds(i)) ? 1 : 0;
    EXPECT_EQ(told, 1);
    for (const auto kind : every_kind) {
        if (kind != DownloadFailure::CannotSave) {
            // One second after CannotSave was told the other kinds still get through, so each has
            // a time of its own.
            EXPECT_TRUE(notices.take(kind, start + 1s)) << static_cast<int>(kind);
        }
    }
    EXPECT_FALSE(notices.take(DownloadFailure::CannotSave, start + 59s));
    // The minute runs from the last notice told, not from the last ask: the refusal at 59 s does
    // not push it back. The next one then runs from 60 s, so 119 s is one second short.
    EXPECT_TRUE(notices.take(DownloadFailure::CannotSave, start + 60s));
    EXPECT_FALSE(notices.take(DownloadFailure::CannotSave, start + 119s));
}

TEST(FailureNotices, EveryKindSaysWhyInWordsOfItsOwn)
{
    std::set<std::string> bodies;
    for (const auto kind : every_kind) {
        const auto body = orvek::shell::download_failure_body("report.pdf", kind);
        EXPECT_TRUE(body.starts_with("report.pdf: ")) << body;
        EXPECT_GT(body.size(), std::string("report.pdf: ").size());
        EXPECT_TRUE(orvek::is_valid_utf8(body));
        bodies.insert(body);
    }
    // Equal texts would fall together in the set and make it smaller than the list.
    EXPECT_EQ(bodies.size(), std::size(every_kind));
    EXPECT_NE(orvek::shell::download_failed_summary(), orvek::shell::download_finished_summary());
}

}  // namespace
