// Download names: cleaning what a page suggests, and placing a finished
// file past the files that are there, on real files.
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

// Follows a download's name from what was suggested to where the file lands: it is reduced to one
// plain file name of bounded length, given a number when that name is taken, and used to move the
// finished file. The naming rules are checked as pairs of input and result. Placing runs in a new
// temporary folder for each test, with the finished files waiting in its work subfolder.
TEST(CleanDownloadName, KeepsOnlyAPlainFileName)
{
    // Both kinds of slash end a folder part, and what follows the last one is kept. If nothing
    // usable is left, as with dir/ or .., the name is download. A leading dot goes, so the file is
    // not hidden, and a tab or newline becomes an underscore.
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
    // 404 bytes in all. One-byte characters can be cut anywhere, so the result must fill the limit
    // exactly.
    const std::string long_ascii = std::string(400, 'a') + ".pdf";
    const auto ascii = clean_download_name(long_ascii);
    EXPECT_EQ(ascii.size(), orvek::shell::max_download_name);
    EXPECT_TRUE(ascii.ends_with(".pdf"));

    std::string persian;
    for (int i = 0; i < 200; ++i)
        persian += "\u067e";  // two bytes each
    const auto cut = clean_download_name(persian + ".txt");
    // At most the limit, not equal to it: where the limit falls inside a two-byte letter, the
    // whole letter has to go.
    EXPECT_LE(cut.size(), orvek::shell::max_download_name);
    EXPECT_TRUE(cut.ends_with(".txt"));
    // Without the four bytes of .txt only two-byte letters remain, so an odd count means half a
    // letter.
    EXPECT_EQ((cut.size() - 4) % 2, 0u) << "a character was cut in half";
}

TEST(NumberedDownloadName, PutsTheNumberBeforeTheExtension)
{
    // Of several dots only the last starts the extension, so v1.2.zip becomes v1.2 (10).zip. A
    // .tar before the compression suffix stays with it, in either case, but .jpeg before .gz does
    // not.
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

class DownloadFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp puts the real name over the X characters in place.
        char folder[] = "/tmp/orvek-downloads-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        std::filesystem::create_directory(m_folder + "/work");
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    void touch(const std::string& path, const std::string& content = "there before")
    {
        // The temporary stream closes at the end of the statement, so the content is in the file
        // before the next step looks.
        std::ofstream(m_folder + "/" + path) << content;
    }
    // Takes a full path, unlike touch, and returns just the first line.
    std::string read(const std::string& path)
    {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        return text;
    }

    std::string m_folder;
};

TEST_F(DownloadFolder, AFinishedFileTakesTheFirstFreeNameAndReplacesNothing)
{
    // (what holds the name and its first numbered names, the name asked for, where the file lands)
    touch("notes.txt");
    touch("notes (2).txt");
    // A link whose target does not exist. A check that follows links would call this name free,
    // yet it is taken.
    ASSERT_EQ(symlink((m_folder + "/elsewhere").c_str(), (m_folder + "/report.pdf").c_str()), 0);
    std::filesystem::create_directory(m_folder + "/data.bin");
    // The rows build on each other: the first fresh.pdf takes the plain name, so the second lands
    // at fresh (2).pdf.
    struct Case {
        const char* name;
        const char* lands;
    } cases[] = {
        {"fresh.pdf", "fresh.pdf"},       {"fresh.pdf", "fresh (2).pdf"}, {"notes.txt", "notes (3).txt"},
        {"report.pdf", "report (2).pdf"}, {"data.bin", "data (2).bin"},
    };
    for (const auto& c : cases) {
        const std::string from = m_folder + "/work/" + c.name;
        touch(std::string("work/") + c.name, "downloaded");
        auto free = orvek::shell::free_download_name(m_folder, c.name);
        ASSERT_TRUE(free) << free.error().message;
        EXPECT_EQ(*free, m_folder + "/" + c.lands) << c.name;
        EXPECT_FALSE(std::filesystem::exists(*free)) << "asking made a file";
        auto placed = orvek::shell::place_download_file(from, m_folder, c.name);
        ASSERT_TRUE(placed) << placed.error().message;
        EXPECT_EQ(*placed, m_folder + "/" + c.lands);
        EXPECT_EQ(read(*placed), "downloaded");
        // The file was moved, not copied.
        EXPECT_FALSE(std::filesystem::exists(from));
    }
    EXPECT_EQ(read(m_folder + "/notes.txt"), "there before");
    EXPECT_EQ(read(m_folder + "/notes (2).txt"), "there before");
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder + "/report.pdf"));
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/elsewhere")) << "the link was followed";
    EXPECT_TRUE(std::filesystem::is_directory(m_folder + "/data.bin"));
}

TEST_F(DownloadFolder, EveryNameTakenIsAnErrorThatLeavesTheFileWhereItWas)
{
    touch("x");
    // With x itself this fills 9999 names, up to the last number that is tried.
    for (unsigned n = 2; n <= 9999; ++n)
        touch(orvek::shell::numbered_download_name("x", n));
    touch("work/x", "downloaded");
    const char* expected = "no free name: x and its numbered names up to 9999 are taken";
    auto free = orvek::shell::free_download_name(m_folder, "x");
    ASSERT_FALSE(free);
    EXPECT_EQ(free.error().message, expected);
    auto placed = orvek::shell::place_download_file(m_folder + "/work/x", m_folder, "x");
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, expected);
    // A failed placing must not lose the download: the source still has its content.
    EXPECT_EQ(read(m_folder + "/work/x"), "downloaded");
    EXPECT_EQ(read(m_folder + "/x (9999)"), "there before");
}

TEST_F(DownloadFolder, AFolderThatIsNotThereGivesTheSystemsError)
{
    touch("work/report.pdf");
    auto placed = orvek::shell::place_download_file(m_folder + "/work/report.pdf", m_folder + "/missing", "report.pdf");
    ASSERT_FALSE(placed);
    // A missing folder is reported as such and not as a lack of free names.
    EXPECT_EQ(placed.error().message, "No such file or directory (os error 2)");
    EXPECT_TRUE(std::filesystem::exists(m_folder + "/work/report.pdf"));
}

}  // namespace
