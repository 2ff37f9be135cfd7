#pragma once
// What the benchmarks that run the real service measure it with: the CPUs that this process and
// everything it starts run on, and the CPU time that a process and its helpers used.
#include <sched.h>
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

namespace bench {

// Pins this process, and every process and thread it starts from now on, to CPUs 0..n-1.
inline void PinTo(int cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < cpus; ++cpu) {
        CPU_SET(cpu, &set);
    }
    ::sched_setaffinity(0, sizeof set, &set);
}

// CPU time one process's threads have run so far, in nanoseconds (the scheduler's own count,
// finer than the clock ticks of /proc/<pid>/stat).
inline unsigned long long ThreadsRunTime(const boost::filesystem::path& process)
{
    unsigned long long total = 0;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator task(process / "task", error), end;
         !error && task != end; task.increment(error)) {
        std::ifstream schedstat(task->path() / "schedstat");
        unsigned long long ran = 0;
        if (schedstat >> ran) {
            total += ran;
        }
    }
    return total;
}

// The parent process of /proc/<pid>, 0 when it cannot be read.
inline pid_t ParentOf(const boost::filesystem::path& process)
{
    std::ifstream stat(process / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto end = text.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(end + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// CPU time the service and its helper processes have used so far.
inline double CpuSeconds(pid_t pid)
{
    unsigned long long total = ThreadsRunTime("/proc/" + std::to_string(pid));
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            ParentOf(entry->path()) == pid) {
            total += ThreadsRunTime(entry->path());
        }
    }
    return static_cast<double>(total) / 1e9;
}

} // namespace bench
