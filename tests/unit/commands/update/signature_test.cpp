// The minisign check, against signatures made by the real minisign program
// with keys generated for this run.
#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../support/requirements.h"
#include "commands/update/signature.h"
#include "minisign_keys.h"
#include "test_support.h"

namespace orvek::commands {
namespace {

using test::MinisignKeys;

// The keys are made once and shared by the suite, while each test gets its own fixture with a
// fresh directory and payload. A test may write into m_dir freely but must leave s_keys alone.
class SignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (MinisignKeys::available()) {
            s_keys = std::make_unique<MinisignKeys>();
        }
    }
    static void TearDownTestSuite() { s_keys.reset(); }

    void SetUp() override
    {
        if (!s_keys) {
            ORVEK_MISSING_PACKAGE("the minisign program, which makes the test keys", "minisign");
        }
        m_file = m_dir / "payload.bin";
        // 307207 bytes is seven past a multiple of BLAKE2b's 128-byte block, so the last block is
        // a partial one. The fixed seed gives the same bytes in each run.
        test::write_file(m_file, test::random_bytes(300 * 1024 + 7, 11));
    }

    // Opens the file anew for each check, so that reading starts at offset zero, and passes no
    // digest.
    Result<void> verify_file(const std::string& path, const std::string& signature, std::string_view keys)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto checked = verify_minisign(fd, signature, keys);
        ::close(fd);
        return checked;
    }

    static inline std::unique_ptr<MinisignKeys> s_keys;
    test::TempDir m_dir;
    std::string m_file;
};

TEST_F(SignatureTest, AcceptsBothFormsFromTheRightKey)
{
    for (const auto form : {MinisignKeys::Form::Prehashed, MinisignKeys::Form::Legacy}) {
        const std::string signature = s_keys->sign(m_file, MinisignKeys::Signer::First, form);
        const auto checked = verify_file(m_file, signature, s_keys->first_public());
        EXPECT_TRUE(checked.ok()) << checked.error().message << "\n" << signature;
    }
}

TEST_F(SignatureTest, RefusesTamperingAndStrangers)
{
    const std::string prehashed = s_keys->sign(m_file, MinisignKeys::Signer::First, MinisignKeys::Form::Prehashed);
    const std::string legacy = s_keys->sign(m_file, MinisignKeys::Signer::First, MinisignKeys::Form::Legacy);
    const std::string by_second = s_keys->sign(m_file, MinisignKeys::Signer::Second, MinisignKeys::Form::Prehashed);

    std::string content = *test::read_file(m_file);
    // Flips the lowest bit of the middle byte and keeps the size, so only a check of the content
    // can notice.
    content[content.size() / 2] ^= 0x01;
    const std::string tampered = m_dir / "tampered.bin";
    test::write_file(tampered, content);
    // The signed bytes stay intact as a prefix, so a check that stopped at the old length would
    // let this through.
    std::string extended = *test::read_file(m_file) + "x";
    const std::string longer = m_dir / "longer.bin";
    test::write_file(longer, extended);

    // The trusted comment is covered by the global signature.
    std::string edited_comment = prehashed;
    // The leading newline keeps the search from matching inside "untrusted comment: " on the first
    // line. The pattern is 18 characters long with that newline, so the index lands on the first
    // character of the comment's text.
    const auto comment = edited_comment.find("\ntrusted comment: ") + 18;
    edited_comment.insert(comment, "x");
    // The signature line's first bytes select the form: turning a prehashed
    // signature into a legacy one must not pass either.
    std::string switched_form = prehashed;
    const auto line = switched_form.find('\n') + 1;
    ASSERT_EQ(switched_form.substr(line, 2), "RU");  // "ED" in base64
    // Base64 packs six bits a character: "ED" is 0x45 0x44, giving 17 and 20, so "RU", while "Ed"
    // is 0x45 0x64, giving 17 and 22, so "RW". Changing U to W thus alters the form and leaves the
    // rest of the line alone.
    switched_form[line + 1] = 'W';  // "Ed"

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
        ASSERT_FALSE(checked.ok()) << c.label;
        EXPECT_EQ(checked.error().message, "bad signature") << c.label;
    }
}

TEST_F(SignatureTest, AnyListedKeyMaySign)
{
    const std::string signature = s_keys->sign(m_file, MinisignKeys::Signer::Second, MinisignKeys::Form::Prehashed);
    const std::string first = s_keys->first_public();
    const std::string second = s_keys->second_public();
    // The signer's key comes last in each list, so the check has to go on past a key that does not
    // match, or past an entry that is no key at all.
    for (const std::string& keys :
         {first + "," + second, first + " " + second, "\n" + first + ",\t " + second + "\n", "not-a-key," + second}) {
        EXPECT_TRUE(verify_file(m_file, signature, keys).ok()) << ::testing::PrintToString(keys);
    }
}

TEST_F(SignatureTest, AcceptsWindowsLineEndings)
{
    std::string signature = s_keys->sign(m_file, MinisignKeys::Signer::First, MinisignKeys::Form::Prehashed);
    std::string crlf;
    // Puts a carriage return before each newline, the last one included: "a\nb\n" becomes
    // "a\r\nb\r\n".
    for (const char c : signature) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    EXPECT_TRUE(verify_file(m_file, crlf, s_keys->first_public()).ok());
}

TEST_F(SignatureTest, GivenDigestStandsInForTheFileOnlyInThePrehashedForm)
{
    // An empty file next to the real one: a check that reads it hashes
    // nothing, and one that does not read it cannot tell the difference.
    const std::string empty = m_dir / "empty.bin";
    test::write_file(empty, "");
    const std::string prehashed = s_keys->sign(m_file, MinisignKeys::Signer::First, MinisignKeys::Form::Prehashed);
    const std::string legacy = s_keys->sign(m_file, MinisignKeys::Signer::First, MinisignKeys::Form::Legacy);
    const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto right = blake2b_512_of(fd);
    ::close(fd);
    ASSERT_TRUE(right.ok());
    Blake2b512Digest wrong = *right;
    wrong[10] ^= 0x20;

    struct Case {
        const char* label;
        std::string file;
        std::string signature;
        Blake2b512Digest digest;
        const char* error;  // null: accepted
    };
    // File and digest disagree in each case, so the outcome shows which of them was used. With the
    // prehashed signature the digest decides: the right one passes beside an empty file, the
    // altered one fails beside the true payload. With the legacy signature the file decides, and
    // the results turn round.
    const Case cases[] = {
        {"PrehashedTakesTheDigestAndLeavesTheFileUnread", empty, prehashed, *right, nullptr},
        {"PrehashedTakesTheDigestOverTheFile", m_file, prehashed, wrong, "bad signature"},
        {"LegacyReadsTheFileWhateverTheDigest", m_file, legacy, wrong, nullptr},
        {"LegacyIsNotSatisfiedByTheDigest", empty, legacy, *right, "bad signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int file = ::open(c.file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        const auto checked = verify_minisign(file, c.signature, s_keys->first_public(), c.digest);
        ::close(file);
        if (c.error == nullptr) {
            EXPECT_TRUE(checked.ok()) << checked.error().message;
        } else {
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error().message, c.error);
        }
    }
}

// The running hash of a download is fed chunk by chunk and asked for its
// digest while it goes on; it must agree with hashing the file in one pass.
TEST(Blake2b512Test, PiecesAndIntermediateDigestsAgreeWithOnePass)
{
    const test::TempDir dir;
    const std::string bytes = test::random_bytes(1 << 20, 3);
    const std::string half = bytes.substr(0, bytes.size() / 2);
    // Each call rewrites the same path. On failure the expectation is recorded and a default
    // digest returned, so a failed result is not dereferenced.
    auto hash_of_file = [&](const std::string& content) {
        const std::string path = dir / "content.bin";
        test::write_file(path, content);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto hash = blake2b_512_of(fd);
        ::close(fd);
        EXPECT_TRUE(hash.ok());
        return hash.ok() ? *hash : Blake2b512Digest{};
    };

    Blake2b512 hash;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t offset = 0;
    // Pieces of awkward sizes, the empty one included, across block edges.
    for (std::size_t piece = 0; offset < half.size(); piece = piece * 2 + 1) {
        // The pieces run 0, 1, 3, 7 and so on up to 262143, which adds up to 524268 bytes;
        // std::min then cuts the next one to the 20 bytes left of the half. The loop thus ends
        // with offset exactly at 524288, where the second update below picks up.
        const std::size_t size = std::min(piece, half.size() - offset);
        hash.update(data + offset, size);
        offset += size;
    }
    // Taken before digest() is first called, so it holds the state after the first half and must
    // keep it while hash moves on.
    const Blake2b512 copy = hash;
    EXPECT_EQ(hash.digest(), hash_of_file(half));
    // Feeding on after digest() checks that asking for a digest does not close the running hash.
    hash.update(data + offset, bytes.size() - offset);
    EXPECT_EQ(hash.digest(), hash_of_file(bytes));
    EXPECT_EQ(copy.digest(), hash_of_file(half));  // a copy goes its own way
    EXPECT_EQ(Blake2b512().digest(), hash_of_file(""));
}

// keys_configured asks only whether the list has a token, not whether that is a valid key: "x"
// counts, separators alone do not. Runs of separators such as ",," yield no empty tokens.
TEST(KeyList, SplitsOnCommasAndWhitespace)
{
    EXPECT_FALSE(keys_configured(""));
    EXPECT_FALSE(keys_configured(" ,\n\t,"));
    EXPECT_TRUE(keys_configured("x"));
    EXPECT_EQ(key_list_tokens(" a,b \n c,,d "), (std::vector<std::string_view>{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace orvek::commands
