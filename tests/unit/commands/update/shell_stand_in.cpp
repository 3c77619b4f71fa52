// A stand-in for the shell process around the update commands: it streams a
// file through begin and chunk, calls install, and then behaves as the test
// asks. Tests run it as a separate process so that "the shell has gone" and
// "the shell ended itself" are real process endings.
//
//   update_shell_stand_in FILE NAME leave-at-once|exit-undeliverable
//
// leave-at-once:       exit 0 as soon as install has answered, long before the
//                      exit thread would act.
// exit-undeliverable:  the event loop cannot take the exit request, so the
//                      exit thread must run the clean-up and end us with 0;
//                      should it not, we end with 3 after ten seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <sodium.h>

#include "commands/update/session.h"

namespace {

class StandInBackend : public orvek::shell::AppBackend {
public:
    void emit(std::string_view, std::string_view) override {}
    bool request_exit(int) override { return false; }
    [[noreturn]] void cleanup_and_exit(int code) override
    {
        std::fprintf(stderr, "cleanup_and_exit(%d)\n", code);
        std::fflush(stderr);
        std::_Exit(code);
    }
};

std::string base64(const std::string& bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE NAME leave-at-once|exit-undeliverable\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[3];
    std::ifstream in(argv[1], std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const orvek::shell::AppHandle app(std::make_shared<StandInBackend>());
    orvek::commands::UpdateSlot slot;
    auto path = orvek::commands::update_begin(slot, argv[2], content.size());
    if (!path) {
        std::fprintf(stderr, "begin: %s\n", path.error().message.c_str());
        return 2;
    }
    for (std::size_t offset = 0; offset < content.size(); offset += 4096) {
        if (auto chunk = orvek::commands::update_chunk(app, slot, base64(content.substr(offset, 4096))); !chunk) {
            std::fprintf(stderr, "chunk: %s\n", chunk.error().message.c_str());
            return 2;
        }
    }
    if (auto installed = orvek::commands::update_install_with_keys(app, slot, std::nullopt, ""); !installed) {
        std::fprintf(stderr, "install: %s\n", installed.error().message.c_str());
        return 2;
    }
    std::printf("installed\n");
    std::fflush(stdout);
    if (mode == "leave-at-once") {
        std::_Exit(0);
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    return 3;
}
