// Two minisign key pairs made for one test run by the real minisign program,
// and signatures made with them.
#pragma once

#include <string>

#include "test_support.h"

namespace orvek::test {

class MinisignKeys {
public:
    enum class Signer { First, Second };
    enum class Form { Prehashed, Legacy };

    static bool available();

    MinisignKeys();

    // The base64 line of each "minisign.pub", as a key list holds it.
    const std::string& first_public() const { return m_first_public; }
    const std::string& second_public() const { return m_second_public; }

    // The text of the ".minisig" file for `file`.
    std::string sign(const std::string& file, Signer signer, Form form) const;

private:
    std::string make_pair(const std::string& name) const;

    TempDir m_dir;
    std::string m_first_public;
    std::string m_second_public;
};

}  // namespace orvek::test
