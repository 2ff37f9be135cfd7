#pragma once
// The child processes of a process (the service's wake-up helpers) and their state, read from
// /proc.
#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// The field of `/proc/<pid>/stat` after the command: the state, then the parent.
inline bool ReadStat(pid_t pid, char& state, pid_t& parent)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size()) {
        return false;
    }
    // Parsed without exceptions: a process may end while it is read.
    char* parsedTo = nullptr;
    const long number =
        end + 4 < text.size() ? std::strtol(text.c_str() + end + 4, &parsedTo, 10) : 0;
    if (parsedTo == nullptr || parsedTo == text.c_str() + end + 4) {
        return false;
    }
    state = text[end + 2];
    parent = static_cast<pid_t>(number);
    return true;
}

// The processes whose parent is `pid`: the service's wake-up helpers.
inline std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) {
        return children;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        char state = 0;
        pid_t parent = 0;
        if (*end == '\0' && number > 0 && ReadStat(static_cast<pid_t>(number), state, parent) &&
            parent == pid) {
            children.push_back(static_cast<pid_t>(number));
        }
    }
    return children;
}
