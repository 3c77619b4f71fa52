// The engine's working folders, on real files: what a running download
// holds stays, what an ended program left goes at the next start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/defaults/downloads/working_folder.h"

namespace {

namespace fs = std::filesystem;
using orvek::shell::sweep_working_folders;
using orvek::shell::WorkingFolder;

// Makes working folders in a new temporary folder and checks what is left after remove(), after
// the holder is gone, and after a sweep. A WorkingFolder object stands for a running download:
// while it lives its folder is held, and once it is destroyed without remove() the folder is there
// for a sweep to take. Names are compared as a sorted listing, so an entry too many shows as well
// as one missing.
class WorkingFolders : public testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/orvek-working-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // A working folder with the engine's files in it.
    WorkingFolder made()
    {
        auto working = WorkingFolder::create(m_folder);
        EXPECT_TRUE(working) << working.error().message;
        std::ofstream(working->path() + "/report.pdf.wkdownload") << "half a report";
        // Moved out of the result, so the hold on the folder passes to the caller.
        return std::move(*working);
    }
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename());
        // The directory iterator gives entries in no set order.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_folder;
};

TEST_F(WorkingFolders, APrivateFolderOfItsOwnRemovedWithWhatIsInIt)
{
    auto working = made();
    const std::string path = working.path();
    EXPECT_TRUE(fs::path(path).filename().string().starts_with(".orvek-download-"));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    working.remove();
    EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(WorkingFolders, TheSweepRemovesOnlyWhatNoRunningDownloadHolds)
{
    // An ended program's: its lock went with it, its files stayed.
    std::string abandoned;
    {
        // The object ends with this block and remove() is not called, so the folder and its file
        // stay behind with nobody holding them.
        auto gone = made();
        abandoned = gone.path();
    }
    auto running = made();
    // Differs from the prefix .orvek-download- in one place, an s where the hyphen would be, so it
    // is not the sweep's to remove.
    fs::create_directory(m_folder + "/.orvek-downloads of the user");
    fs::create_directory(m_folder + "/elsewhere");
    std::ofstream(m_folder + "/elsewhere/keep") << "the user's";
    // Has the prefix but is a link: neither it nor the folder it points to may be touched.
    fs::create_directory_symlink(m_folder + "/elsewhere", m_folder + "/.orvek-download-link");
    std::ofstream(m_folder + "/.orvek-download-file") << "a file, not a folder";

    // Just made, a folder may not hold its lock yet: it is left alone.
    EXPECT_EQ(sweep_working_folders(m_folder), 0u);
    EXPECT_TRUE(fs::exists(abandoned));

    // With an age bound of zero a new folder is no longer spared for its age. The one removed is
    // the abandoned folder; the running one stays because it is held.
    EXPECT_EQ(sweep_working_folders(m_folder, std::chrono::seconds(0)), 1u);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(running.path() + "/report.pdf.wkdownload"));
    EXPECT_TRUE(fs::exists(m_folder + "/elsewhere/keep"));
    const std::string running_name = fs::path(running.path()).filename();
    std::vector<std::string> left = {".orvek-download-file", ".orvek-download-link", ".orvek-downloads of the user",
                                     running_name, "elsewhere"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(listing(), left);
    running.remove();
}

TEST_F(WorkingFolders, AFolderThatIsNotThereIsNothingToSweep)
{
    // For the sweep a missing folder is simply a count of zero, while create reports failure.
    EXPECT_EQ(sweep_working_folders(m_folder + "/missing", std::chrono::seconds(0)), 0u);
    EXPECT_FALSE(WorkingFolder::create(m_folder + "/missing"));
}

}  // namespace
