// The test program's own entry point: before any test runs, it points the
// system temporary directory and the executable search path at fresh, empty
// directories. Downloads then land where the tests can look at them, and the
// speech commands find no `which` and no `spd-say`, so no test speaks or
// starts an outside program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixture.h"

namespace {

std::filesystem::path g_root;

}  // namespace

namespace orvek::test_support {

std::filesystem::path download_dir()
{
    return g_root / "tmp" / "orvek-update";
}

}  // namespace orvek::test_support

int main(int argc, char** argv)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvek-dispatch-tests-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return EXIT_FAILURE;
    }
    g_root = pattern;
    std::filesystem::create_directory(g_root / "tmp");
    std::filesystem::create_directory(g_root / "empty-path");
    setenv("TMPDIR", (g_root / "tmp").c_str(), 1);
    setenv("PATH", (g_root / "empty-path").c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
    return status;
}
