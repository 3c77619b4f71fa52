/*
 * Finds the engine's network process through /proc and ends it, with no handle from the engine.
 * end_network_processes only asks with a signal and does not wait; a caller passes the ids it
 * returned to process_gone to learn when they have ended.
 */
#include "shell/defaults/network/network_process.h"

#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace orvek::shell {

namespace {

// The parent and the name (truncated by the kernel to 15 bytes) of a
// process, from /proc/PID/stat.
bool read_stat(const char* pid, pid_t* parent, std::string* name, char* state = nullptr)
{
    g_autofree char* path = g_build_filename("/proc", pid, "stat", nullptr);
    g_autofree char* stat = nullptr;
    if (!g_file_get_contents(path, &stat, nullptr, nullptr))
        return false;
    // The name may itself hold brackets, hence the first opening and the last closing one: 42 (a)
    // b) S 17 gives the name a) b, the state S and the parent 17.
    const char* open = std::strchr(stat, '(');
    const char* close = std::strrchr(stat, ')');
    if (!open || !close || close < open || close[1] != ' ' || !close[2] || close[3] != ' ')
        return false;
    *name = std::string(open + 1, close);
    if (state)
        *state = close[2];
    *parent = static_cast<pid_t>(std::strtol(close + 4, nullptr, 10));
    return true;
}

}  // namespace

bool process_gone(int pid)
{
    const std::string text = std::to_string(pid);
    pid_t parent = 0;
    std::string name;
    char state = 0;
    // A stat that cannot be read counts as gone.
    return !read_stat(text.c_str(), &parent, &name, &state) || state == 'Z' || state == 'X';
}

std::vector<int> end_network_processes()
{
    std::vector<int> ended;
    g_autoptr(GDir) proc = g_dir_open("/proc", 0, nullptr);
    if (!proc)
        return ended;
    const pid_t self = getpid();
    while (const char* entry = g_dir_read_name(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry, &end, 10);
        pid_t parent = 0;
        std::string name;
        // Passes over entries such as self or meminfo, and a process that ended since the folder
        // was listed.
        if (*end || pid <= 0 || !read_stat(entry, &parent, &name))
            continue;
        // Only our own child of that name: never another program's.
        if (parent == self && name == "WebKitNetworkPr" && kill(static_cast<pid_t>(pid), SIGTERM) == 0)
            ended.push_back(static_cast<int>(pid));
    }
    return ended;
}

}  // namespace orvek::shell
