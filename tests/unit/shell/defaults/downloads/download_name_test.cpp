// Download names: cleaning what a page suggests, and numbering past files
// that are there, on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/defaults/downloads/download_name.h"

namespace {

using orvek::shell::clean_download_name;
using orvek::shell::numbered_download_name;
using orvek::shell::reserve_download_file;

TEST(CleanDownloadName, KeepsOnlyAPlainFileName)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"/tmp/x/report.pdf", "report.pdf"},
        {"..\\..\\Windows\\report.pdf", "report.pdf"},
        {"dir/", "download"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {".bashrc", "bashrc"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {"trailing dots...", "trailing dots"},
        {"tab\there\nnew", "tab_here_new"},
        {"\u06af\u0632\u0627\u0631\u0634.pdf", "\u06af\u0632\u0627\u0631\u0634.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_download_name(c.in), c.out) << c.in;
}

TEST(CleanDownloadName, ShortensLongNamesKeepingTheExtensionAndWholeCharacters)
{
    const std::string long_ascii = std::string(400, 'a') + ".pdf";
    const auto ascii = clean_download_name(long_ascii);
    EXPECT_EQ(ascii.size(), orvek::shell::max_download_name);
    EXPECT_TRUE(ascii.ends_with(".pdf"));

    std::string persian;
    for (int i = 0; i < 200; ++i)
        persian += "\u067e";  // two bytes each
    const auto cut = clean_download_name(persian + ".txt");
    EXPECT_LE(cut.size(), orvek::shell::max_download_name);
    EXPECT_TRUE(cut.ends_with(".txt"));
    EXPECT_EQ((cut.size() - 4) % 2, 0u) << "a character was cut in half";
}

TEST(NumberedDownloadName, PutsTheNumberBeforeTheExtension)
{
    struct Case {
        const char* in;
        unsigned number;
        const char* out;
    } cases[] = {
        {"report.pdf", 2, "report (2).pdf"},         {"report", 2, "report (2)"},
        {"archive.tar.gz", 3, "archive (3).tar.gz"}, {"archive.TAR.XZ", 2, "archive (2).TAR.XZ"},
        {"photo.jpeg.gz", 2, "photo.jpeg (2).gz"},   {"v1.2.zip", 10, "v1.2 (10).zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbered_download_name(c.in, c.number), c.out) << c.in;
}

class ReserveDownloadFile : public testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/orvek-downloads-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    void touch(const std::string& name, const std::string& content = "there before")
    {
        std::ofstream(m_folder + "/" + name) << content;
    }

    std::string m_folder;
};

TEST_F(ReserveDownloadFile, TakesTheFirstFreeNameAndNeverOpensAnExistingFile)
{
    auto first = reserve_download_file(m_folder, "report.pdf");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, m_folder + "/report.pdf");
    auto second = reserve_download_file(m_folder, "report.pdf");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, m_folder + "/report (2).pdf");

    touch("notes.txt");
    touch("notes (2).txt");
    auto third = reserve_download_file(m_folder, "notes.txt");
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, m_folder + "/notes (3).txt");
    std::ifstream kept(m_folder + "/notes.txt");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "there before");
    EXPECT_EQ(std::filesystem::file_size(*third), 0u);
}

TEST_F(ReserveDownloadFile, ASymlinkAtTheNameIsNotFollowed)
{
    const std::string target = m_folder + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), (m_folder + "/report.pdf").c_str()), 0);
    auto path = reserve_download_file(m_folder, "report.pdf");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, m_folder + "/report (2).pdf");
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(ReserveDownloadFile, AFolderThatCannotBeWrittenGivesTheSystemsError)
{
    auto path = reserve_download_file(m_folder + "/missing", "report.pdf");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message, "No such file or directory (os error 2)");
}

}  // namespace
