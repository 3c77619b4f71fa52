// The minisign check, against signatures made by the real minisign program
// with keys generated for this run.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/signature.h"
#include "minisign_keys.h"
#include "test_support.h"

namespace orvek::commands {
namespace {

using test::MinisignKeys;

// One set of generated keys serves the whole suite, while each test gets its own directory and
// payload. Tests sign the payload through s_keys, then pass a file, the signature text and a key
// list to verify_file, which hands an open descriptor to verify_minisign.
class SignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the program s_keys stays null, which SetUp takes as the sign to skip.
        if (MinisignKeys::available()) {
            s_keys = std::make_unique<MinisignKeys>();
        }
    }
    static void TearDownTestSuite() { s_keys.reset(); }

    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies dereference s_keys
        // without a check of their own.
        if (!s_keys) {
            GTEST_SKIP() << "the minisign program is not installed, so no test keys can be made";
        }
        m_file = m_dir / "payload.bin";
        // That is 307207 bytes, an odd length, so the payload never fills a whole number of
        // even-sized blocks.
        test::write_file(m_file, test::random_bytes(300 * 1024 + 7, 11));
    }

    Result<void> verify_file(const std::string& path, const std::string& signature, std::string_view keys)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // An ASSERT macro returns without a value and would not compile in this function, so after
        // a failed open the check still runs, with -1.
        EXPECT_GE(fd, 0);
        auto checked = verify_minisign(fd, signature, keys);
        ::close(fd);
        return checked;
    }

    // Released in TearDownTestSuite rather than left to static destruction at exit.
    static inline std::unique_ptr<MinisignKeys> s_keys;
    test::TempDir m_dir;
    std::string m_file;
};

TEST_F(SignatureTest, AcceptsBothFormsFromTheRightKey)
{
    for (const auto form : {MinisignKeys::Form::Prehashed, MinisignKeys::Form::Legacy}) {
        const std::string signature = s_keys->sign(m_file, MinisignKeys::Signer::First, form);
        const auto checked = verify_file(m_file, signature, s_keys->first_public());
        // The streamed operands are evaluated only when the expectation fails, so error() is not
        // called on a success.
        EXPECT_TRUE(checked.ok()) << checked.error().message << "\n" << signature;
    }
}

TEST_F(SignatureTest, RefusesTamperingAndStrangers)
{
    const std::string prehashed = s_keys->sign(m_file, MinisignKeys::Signer::First, MinisignKeys::Form::Prehashed);
    const std::string legacy = s_keys->sign(m_file, MinisignKeys::Signer::First, MinisignKeys::Form::Legacy);
    const std::string by_second = s_keys->sign(m_file, MinisignKeys::Signer::Second, MinisignKeys::Form::Prehashed);

    std::string content = *test::read_file(m_file);
    // Flips the lowest bit of byte 153603 and keeps the length, so only the content differs.
    content[content.size() / 2] ^= 0x01;
    const std::string tampered = m_dir / "tampered.bin";
    test::write_file(tampered, content);
    // Here the signed bytes stay intact as a prefix, and just the length and the added end differ.
    std::string extended = *test::read_file(m_file) + "x";
    const std::string longer = m_dir / "longer.bin";
    test::write_file(longer, extended);

    // The trusted comment is covered by the global signature.
    std::string edited_comment = prehashed;
    // The 18 is the length of the searched text, so the insertion lands on the comment's first
    // character. The leading newline keeps the search from matching inside "untrusted comment: ".
    const auto comment = edited_comment.find("\ntrusted comment: ") + 18;
    edited_comment.insert(comment, "x");
    // The signature line's first bytes select the form: turning a prehashed
    // signature into a legacy one must not pass either.
    std::string switched_form = prehashed;
    const auto line = switched_form.find('\n') + 1;
    ASSERT_EQ(switched_form.substr(line, 2), "RU");  // "ED" in base64
    // In base64 "RU" and "RW" share the first byte, "E"; the change turns the second byte's high
    // half from 4 to 6, making 0x44 "D" into 0x64 "d".
    switched_form[line + 1] = 'W';                   // "Ed"

    struct Case {
        const char* label;
        std::string file;
        std::string signature;
        std::string keys;
    };
    const std::vector<Case> cases = {
        {"TamperedBytePrehashed", tampered, prehashed, s_keys->first_public()},
        {"TamperedByteLegacy", tampered, legacy, s_keys->first_public()},
        {"ExtendedFile", longer, prehashed, s_keys->first_public()},
        {"OtherKeysSignature", m_file, by_second, s_keys->first_public()},
        {"EditedTrustedComment", m_file, edited_comment, s_keys->first_public()},
        {"SwitchedForm", m_file, switched_form, s_keys->first_public()},
        {"MalformedKeyOnly", m_file, prehashed, "RWQnotakey"},
        {"Empty", m_file, "", s_keys->first_public()},
        {"OnlyTwoLines", m_file, prehashed.substr(0, prehashed.find("trusted comment:")), s_keys->first_public()},
        {"Garbage", m_file, "untrusted comment: x\n!!!!\ntrusted comment: y\n????\n", s_keys->first_public()},
    };
    for (const Case& c : cases) {
        const auto checked = verify_file(c.file, c.signature, c.keys);
        // Must be an ASSERT, since error() is read next. All cases expect one message, so the
        // label tells which failed.
        ASSERT_FALSE(checked.ok()) << c.label;
        EXPECT_EQ(checked.error().message, "bad signature") << c.label;
    }
}

TEST_F(SignatureTest, AnyListedKeyMaySign)
{
    // Signed by the second key, so a check that stopped at the first entry would fail.
    const std::string signature = s_keys->sign(m_file, MinisignKeys::Signer::Second, MinisignKeys::Form::Prehashed);
    const std::string first = s_keys->first_public();
    const std::string second = s_keys->second_public();
    // The last list shows that a malformed entry does not spoil a valid one beside it.
    for (const std::string& keys : {first + "," + second, first + " " + second, "\n" + first + ",\t " + second + "\n",
                                    "not-a-key," + second}) {
        EXPECT_TRUE(verify_file(m_file, signature, keys).ok()) << ::testing::PrintToString(keys);
    }
}

TEST_F(SignatureTest, AcceptsWindowsLineEndings)
{
    std::string signature = s_keys->sign(m_file, MinisignKeys::Signer::First, MinisignKeys::Form::Prehashed);
    std::string crlf;
    for (const char c : signature) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    EXPECT_TRUE(verify_file(m_file, crlf, s_keys->first_public()).ok());
}

// Needs no keys, so it runs even where the fixture's tests are skipped.
TEST(KeyList, SplitsOnCommasAndWhitespace)
{
    EXPECT_FALSE(keys_configured(""));
    EXPECT_FALSE(keys_configured(" ,\n\t,"));
    // Any token counts as configured, whether or not it is a well-formed key.
    EXPECT_TRUE(keys_configured("x"));
    EXPECT_EQ(key_list_tokens(" a,b \n c,,d "), (std::vector<std::string_view>{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace orvek::commands
