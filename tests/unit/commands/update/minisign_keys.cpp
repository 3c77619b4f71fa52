/*
 * Runs the external minisign program to make two key pairs in a temporary directory and to sign
 * files with either one. The constructor writes both pairs, so sign finds its secret key there by
 * file name. A minisign run that fails aborts the whole process, so check available() before
 * constructing.
 */
#include "minisign_keys.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace orvek::test {

bool MinisignKeys::available()
{
    return ::access(ORVEK_MINISIGN, X_OK) == 0;
}

// Both calls write into m_dir, which works because the class declares m_dir ahead of the two
// strings and members are initialised in declaration order.
MinisignKeys::MinisignKeys() : m_first_public(make_pair("first")), m_second_public(make_pair("second")) {}

std::string MinisignKeys::make_pair(const std::string& name) const
{
    // -W leaves the secret key unencrypted, so signing asks for no password.
    const std::string public_file = m_dir / (name + ".pub");
    if (run_program({ORVEK_MINISIGN, "-G", "-W", "-p", public_file, "-s", m_dir / (name + ".key")}) != 0) {
        std::fprintf(stderr, "minisign could not make a key pair\n");
        std::abort();
    }
    // The second line of the public key file is the key itself.
    const std::string content = read_file(public_file).value_or("");
    const auto start = content.find('\n') + 1;
    return content.substr(start, content.find('\n', start) - start);
}

std::string MinisignKeys::sign(const std::string& file, Signer signer, Form form) const
{
    // Shared by all instances and atomic, so each call gets its own signature file name even
    // across threads.
    static std::atomic<int> counter{0};
    const std::string signature_file = m_dir / ("signature-" + std::to_string(counter++) + ".minisig");
    std::vector<std::string> argv = {
        ORVEK_MINISIGN, "-S",           "-s", m_dir / (signer == Signer::First ? "first.key" : "second.key"),
        "-m",           file,           "-x", signature_file,
        "-t",           "release 1.2.3"};
    if (form == Form::Legacy) {
        argv.push_back("-l");
    }
    if (run_program(argv) != 0) {
        std::fprintf(stderr, "minisign could not sign %s\n", file.c_str());
        std::abort();
    }
    return read_file(signature_file).value_or("");
}

}  // namespace orvek::test
