// Test support: a test that cannot run because a package is missing. On a
// developer's machine it is skipped, so that a partial set-up still runs
// what it can; under CI (the variable CI set, as .ci/run sets it) it fails
// and names the package, since the set-up script installs every package the
// tests need. A skip for a reason no package changes stays a GTEST_SKIP.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace orvek::test {

inline bool under_ci()
{
    const char* value = std::getenv("CI");
    if (!value)
        return false;
    const std::string_view text(value);
    return !(text.empty() || text == "0" || text == "false" || text == "no");
}

}  // namespace orvek::test

// Ends the current test for a missing package: a failure under CI, a skip
// elsewhere. `what` says what is missing, `package` the package that brings it.
#define ORVEK_MISSING_PACKAGE(what, package)                                                                           \
    if (::orvek::test::under_ci())                                                                                     \
        GTEST_FAIL() << "missing " << (what) << " (package " << (package)                                              \
                     << "): CI installs every package the tests need (scripts/setup.sh test)";                         \
    else                                                                                                               \
        GTEST_SKIP() << "missing " << (what) << " (package " << (package) << ")"
