// Pieces shared by the tests of a call's route, without the engine: a
// message of the relay over plain strings, the window a call comes from,
// and the application's side of a call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/recording_responder.h"
#include "shell/bridge/call_body.h"
#include "shell/bridge/invoke.h"
#include "shell/bridge/json_text.h"
#include "shell/bridge/router.h"

namespace orvek::test_support {

// A message as the relay posts it: one string, or pieces with the head in
// the first, and byte strings beside them (each char one code point, as
// the engine's strings of code points 0 to 255 would be). It counts what the
// readers asked of it.
class PlainMessage final : public shell::PostedMessage {
public:
    static PlainMessage text(std::string message) { return PlainMessage({std::move(message)}, false, {}); }
    static PlainMessage in_pieces(std::vector<std::string> pieces, std::optional<std::vector<std::string>> bytes = {})
    {
        return PlainMessage(std::move(pieces), true, std::move(bytes));
    }

    std::string_view text() const override { return m_released ? std::string_view() : std::string_view(m_first); }
    std::size_t pieces() const override { return m_is_pieces ? m_pieces.size() : 0; }
    char* pad_text(std::size_t padding) override
    {
        m_padded.assign(m_first.begin(), m_first.end());
        m_padded.resize(m_first.size() + padding);
        return m_padded.data();
    }
    void release_text() override { m_released = true; }
    void append_piece(std::size_t index, std::string& json) override
    {
        ++pieces_read;
        json.append(m_pieces.at(index));
    }
    std::optional<std::uint64_t> bytes_available() override
    {
        ++byte_reads;
        if (!m_bytes)
            return std::nullopt;
        std::uint64_t available = 0;
        for (const auto& bytes : *m_bytes)
            available += bytes.size();
        return available;
    }
    bool read_bytes(shell::ByteSection& section) override
    {
        for (const auto& bytes : *m_bytes) {
            // The engine hands a string over as UTF-8: a byte from 0x80 up
            // takes two.
            std::string utf8;
            for (const unsigned char byte : bytes) {
                if (byte < 0x80) {
                    utf8 += static_cast<char>(byte);
                } else {
                    utf8 += static_cast<char>(0xc0 | (byte >> 6));
                    utf8 += static_cast<char>(0x80 | (byte & 0x3f));
                }
            }
            if (!section.append(utf8))
                return false;
        }
        return true;
    }

    int pieces_read = 0;
    int byte_reads = 0;

private:
    PlainMessage(std::vector<std::string> pieces, bool is_pieces, std::optional<std::vector<std::string>> bytes)
        : m_pieces(std::move(pieces)), m_is_pieces(is_pieces), m_bytes(std::move(bytes))
    {
        if (!m_pieces.empty())
            m_first = m_pieces.front();
    }

    std::vector<std::string> m_pieces;
    bool m_is_pieces;
    std::optional<std::vector<std::string>> m_bytes;
    std::string m_first;
    std::vector<char> m_padded;
    bool m_released = false;
};

class NoBackend : public shell::AppBackend {
public:
    void emit(std::string_view, std::string_view) override {}
    bool request_exit(int) override { return false; }
    [[noreturn]] void cleanup_and_exit(int) override { std::abort(); }
};

// The window a call comes from.
struct TestWindow final : shell::CallSink {
    explicit TestWindow(std::string label = "main") : CallSink(std::move(label)) {}
};

// The application's side of a call: its handle and state.
struct Shell {
    std::shared_ptr<NoBackend> backend = std::make_shared<NoBackend>();
    shell::StateRegistry state;
    shell::InvokeContext context{shell::AppHandle(backend), state};
};

// A call's arguments, parsed from JSON text the way the shell parses them.
struct JsonArgs {
    explicit JsonArgs(std::string_view json)
    {
        text.reserve(json.size() + shell::json_padding);
        text.assign(json);
        EXPECT_TRUE(shell::parse_call_arguments(text, arguments)) << "test JSON does not parse: " << json;
        args.json = &arguments.root();
        args.arguments = &arguments;
    }
    std::string text;  // the arguments' strings point into it
    shell::CallArguments arguments;
    shell::InvokeArgs args;
};

}  // namespace orvek::test_support
