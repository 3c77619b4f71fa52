#include "commands/update/session.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "commands/update/files.h"
#include "commands/update/rules.h"
#include "commands/update/signature.h"
#include "config/config.h"
#include "shell/bridge/json_write.h"
#include "system/process.h"

namespace orvek::commands {

namespace process = system::process;

namespace {

constexpr std::string_view progress_event = "orvek://update-progress";

// A panel sends pieces of 1 MiB (about 1.4 MB of base64 text); the bound
// leaves ample room above that and keeps one call from making the program
// hold several times its size while it is decoded.
constexpr std::size_t max_chunk_text = 64u << 20;

// The decode buffer is kept between chunks of the usual size only: one that
// grew past this for an unusually large chunk is given back afterwards.
constexpr std::size_t kept_buffer_capacity = 4u << 20;

constexpr std::string_view already_started = "update already started";

// The installer needs a moment to get going before the shell ends; the page
// gets its answer in the meantime.
constexpr std::chrono::milliseconds update_exit_delay{900};

std::string progress_payload(std::uint64_t received, std::uint64_t total, std::int32_t percent)
{
    return shell::write_json([&](shell::JsonWriter& w) {
        w.start_object();
        w.key("received");
        w.count(received);
        w.key("total");
        w.count(total);
        w.key("percent");
        w.integer(percent);
        w.end_object();
    });
}

// Before a write: whatever changed the file since our last write (or since
// begin) is not in the running hash, so the hash no longer stands for it.
void check_unchanged_since_last_write(RunningHash& running, int fd)
{
    const auto now = file_identity(fd);
    if (!now || *now != running.file) {
        running.valid = false;
    }
}

// After a successful write: its bytes go into the hash, and the file as the
// write left it is what install will compare with.
void add_written_bytes(RunningHash& running, int fd, const unsigned char* bytes, std::size_t size)
{
    running.hash.update(bytes, size);
    auto after = file_identity(fd);
    if (!after) {
        running.valid = false;
        return;
    }
    running.file = *after;
}

void prepare_appimage(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return;
    }
    // Exactly rwxr-xr-x: the bits are replaced, not added to. A failure is
    // left to the start, which reports it if it matters.
    while (::chmod(path.c_str(), 0755) != 0 && errno == EINTR) {
    }
}

void schedule_exit(const shell::AppHandle& app)
{
    auto wait_then_exit = [app] {
        std::this_thread::sleep_for(update_exit_delay);
        if (!app.request_exit(0)) {
            app.cleanup_and_exit(0);
        }
    };
    try {
        std::thread(wait_then_exit).detach();
    } catch (const std::system_error&) {
        // Without a thread to wait on, ask for the exit now: the installer
        // is already running, and ending a little early beats never ending.
        if (!app.request_exit(0)) {
            app.cleanup_and_exit(0);
        }
    }
}

}  // namespace

Result<std::string> update_begin(UpdateSlot& slot, const std::string& filename, std::optional<std::uint64_t> total)
{
    return update_begin_with_keys(slot, filename, total, config::update_public_keys);
}

Result<std::string> update_begin_with_keys(UpdateSlot& slot, const std::string& filename,
                                           std::optional<std::uint64_t> total, std::string_view public_keys)
{
    {
        const std::lock_guard guard(slot.lock);
        if (slot.handed_off) {
            return make_error(std::string(already_started));
        }
    }
    auto name = installer_name(filename);
    if (!name) {
        return std::move(name).take_error();
    }
    const std::string directory = download_directory();
    auto directory_fd = open_private_directory(directory, DirectoryMode::Create);
    if (!directory_fd) {
        return std::move(directory_fd).take_error();
    }
    // Created or emptied, then closed at once: each chunk opens it anew.
    auto file = open_in_directory(directory_fd->get(), *name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!file) {
        return std::move(file).take_error();
    }
    std::optional<RunningHash> running_hash;
    if (keys_configured(public_keys)) {
        // The empty file is the starting point: a change before the first
        // chunk is seen by that chunk, as any change between chunks is.
        running_hash.emplace();
        if (auto identity = file_identity(file->get())) {
            running_hash->file = *identity;
        } else {
            running_hash->valid = false;
        }
    }
    file = UniqueFd();
    std::string path = directory + "/" + *name;
    std::string text = to_utf8_lossy(path);
    {
        const std::lock_guard guard(slot.lock);
        if (slot.handed_off) {
            return make_error(std::string(already_started));
        }
        slot.session = DownloadSession{std::move(path), total.value_or(0), 0, std::move(running_hash)};
    }
    return text;
}

Result<std::uint64_t> update_chunk(const shell::AppHandle& app, UpdateSlot& slot, std::string_view data)
{
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    {
        // Held from the first check to the counter update: pieces never
        // interleave in the file, and the decode buffer is the slot's.
        const std::lock_guard guard(slot.lock);
        if (slot.handed_off) {
            return make_error(std::string(already_started));
        }
        if (data.size() > max_chunk_text) {
            return make_error("chunk too large");
        }
        unsigned char* const bytes = slot.decode_buffer.reserve(decoded_capacity(data.size()));
        struct TrimOnReturn {
            DecodeBuffer& buffer;
            ~TrimOnReturn() { buffer.trim(kept_buffer_capacity); }
        } trim_on_return{slot.decode_buffer};
        const auto size = decode_base64_lenient(data, bytes);
        if (!size) {
            return make_error("bad base64");
        }
        if (!slot.session) {
            return make_error("no download in progress");
        }
        DownloadSession& session = *slot.session;
        // The file is reached through the private directory again, so a link
        // put in place of the directory or the file since begin is refused
        // rather than written through. Without O_CREAT a removed file fails.
        const auto [directory, name] = split_download_path(session.path);
        auto directory_fd = open_private_directory(directory, DirectoryMode::OpenExisting);
        if (!directory_fd) {
            return std::move(directory_fd).take_error();
        }
        auto file = open_in_directory(directory_fd->get(), name, O_WRONLY | O_APPEND);
        if (!file) {
            return std::move(file).take_error();
        }
        // Only builds with release keys hash the download; the hash stops at
        // the first sign that it may differ from the file.
        RunningHash* const running =
            session.running_hash && session.running_hash->valid ? &*session.running_hash : nullptr;
        if (running != nullptr) {
            check_unchanged_since_last_write(*running, file->get());
        }
        if (auto written = write_all(file->get(), bytes, *size); !written) {
            // Part of the bytes may be in the file all the same.
            if (running != nullptr) {
                running->valid = false;
            }
            return std::move(written).take_error();
        }
        session.received += *size;
        if (running != nullptr && running->valid) {
            add_written_bytes(*running, file->get(), bytes, *size);
        }
        received = session.received;
        total = session.total;
    }

    app.emit(progress_event, progress_payload(received, total, update_percent(received, total)));
    return received;
}

Result<std::string> update_install(const shell::AppHandle& app, UpdateSlot& slot,
                                   const std::optional<std::string>& signature)
{
    return update_install_with_keys(app, slot, signature, config::update_public_keys);
}

Result<std::string> update_install_with_keys(const shell::AppHandle& app, UpdateSlot& slot,
                                             const std::optional<std::string>& signature, std::string_view public_keys)
{
    // The copy includes the running hash, taken under the lock, so that a
    // chunk arriving meanwhile cannot change it half-way through the check.
    DownloadSession session;
    {
        const std::lock_guard guard(slot.lock);
        if (slot.handed_off) {
            return make_error(std::string(already_started));
        }
        if (!slot.session) {
            return make_error("no download in progress");
        }
        session = *slot.session;
    }

    struct stat info {};
    if (::stat(session.path.c_str(), &info) != 0 || info.st_size == 0 ||
        static_cast<std::uint64_t>(info.st_size) != session.received) {
        return make_error("incomplete download");
    }
    if (session.total != 0 && session.received != session.total) {
        return make_error("size mismatch");
    }
    if (keys_configured(public_keys)) {
        if (auto checked = check_download_signature(session, signature, public_keys); !checked) {
            return std::move(checked).take_error();
        }
    }

    const LaunchPlan plan = launch_plan(session.path);
    if (plan.kind == LaunchKind::AppImage) {
        prepare_appimage(session.path);
    }
    // The installer keeps our standard input, writes nowhere we can see, and
    // leads its own session so that it outlives the shell it replaces.
    const process::Options options{process::Stream::Inherit, process::Stream::Null, process::Stream::Null,
                                   process::Session::New};
    if (auto started = process::spawn_detached(plan.argv, options); !started) {
        return std::move(started).take_error();
    }
    {
        // From here on every update call is refused: the program hands off
        // one installer and is on its way out.
        const std::lock_guard guard(slot.lock);
        slot.handed_off = true;
    }
    schedule_exit(app);
    return to_utf8_lossy(session.path);
}

Result<void> check_download_signature(const DownloadSession& session, const std::optional<std::string>& signature,
                                      std::string_view public_keys)
{
    if (!signature || signature->find_first_not_of(" \t\r\n") == std::string::npos) {
        return make_error("missing signature");
    }
    // The file is read, if at all, through a descriptor opened inside the
    // private download directory. It is then started by its path in that
    // same directory, which only our user can change.
    const auto [directory, name] = split_download_path(session.path);
    auto directory_fd = open_private_directory(directory, DirectoryMode::OpenExisting);
    if (!directory_fd) {
        return std::move(directory_fd).take_error();
    }
    auto file = open_in_directory(directory_fd->get(), name, O_RDONLY);
    if (!file) {
        return std::move(file).take_error();
    }
    struct stat info {};
    if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != session.received) {
        return make_error("incomplete download");
    }
    // The same inode with the same size and the same change time as our last
    // write left it has not been written, truncated or renamed over since,
    // so the running hash is the hash of what the descriptor would read.
    std::optional<Blake2b512Digest> digest_of_file;
    if (session.running_hash && session.running_hash->valid) {
        if (const auto now = file_identity(file->get()); now && *now == session.running_hash->file) {
            digest_of_file = session.running_hash->hash.digest();
        }
    }
    return verify_minisign(file->get(), *signature, public_keys, digest_of_file);
}

}  // namespace orvek::commands
