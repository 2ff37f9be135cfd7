// Writes an archive through the download target's write callback, chunk by chunk as libcurl
// hands them over, against a plain fwrite loop into the same file, for chunk sizes of 1 KiB
// (a slow peer), 16 KiB (libcurl's default buffer, TLS records) and 512 KiB (the receive buffer
// of an unlimited download). Both overwrite the same preallocated file below $TMPDIR (default
// /tmp), opening and closing it each round. Prints the median rates of seven rounds and their
// ratio (1.0 = as fast as the plain loop) and the write calls each makes per MiB.
//
//   bench_download_target [MiB]    archive size, default 64
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/system/conversions.h"
#include "common/system/systemutils.h"
#include "common/system/temporaryfolder.h"
#include "platform/platform_init.h"
#include "plugins/downloadtarget.h"
#include "tests/support/write_calls.h"

using Clock = std::chrono::steady_clock;
using DAZodOravazore::CDownloadTarget;

namespace {

constexpr int kRounds = 7;

struct Run
{
    double seconds = 0;
    unsigned long long writeCalls = 0;
};

template <typename Body> Run Measure(Body body)
{
    const unsigned long long calls = WriteCallsOfThisThread();
    const auto start = Clock::now();
    body();
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            WriteCallsOfThisThread() - calls};
}

Run PlainLoop(const std::string& file, const std::vector<char>& chunk, std::size_t chunks)
{
    return Measure([&] {
        std::FILE* out = std::fopen(file.c_str(), "r+b");
        if (!out) {
            std::perror("fopen");
            std::exit(1);
        }
        for (std::size_t i = 0; i < chunks; ++i) {
            std::fwrite(chunk.data(), 1, chunk.size(), out);
        }
        std::fclose(out);
    });
}

Run ThroughTarget(const std::string& file, std::vector<char>& chunk, std::size_t chunks)
{
    return Measure([&] {
        CDownloadTarget target(chunk.size() * chunks);
        target.OpenPreallocated(NarrowToWide(file), chunk.size() * chunks, true);
        for (std::size_t i = 0; i < chunks; ++i) {
            if (CDownloadTarget::WriteCallback(chunk.data(), 1, chunk.size(), &target) !=
                chunk.size()) {
                std::fprintf(stderr, "the target refused a chunk\n");
                std::exit(1);
            }
        }
        target.Close();
    });
}

Run Median(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const std::size_t total = mebibytes << 20;
    if (total == 0) {
        std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
        return 2;
    }
    const CTemporaryFolder scratch("hv-bench-%%%%-%%%%");
    const std::string file = (scratch.path() / "archive.zip").string();
    CreateFileOfSize(file, total);
    std::printf("%-10s %14s %14s %8s %14s %14s\n", "chunk", "fwrite MB/s", "target MB/s", "ratio",
                "fwrite w/MiB", "target w/MiB");
    for (const std::size_t size : {std::size_t(1024), std::size_t(16384), std::size_t(524288)}) {
        std::vector<char> chunk(size, 'z');
        const std::size_t chunks = total / size;
        std::vector<Run> plain;
        std::vector<Run> target;
        for (int round = 0; round < kRounds; ++round) {
            plain.push_back(PlainLoop(file, chunk, chunks));
            target.push_back(ThroughTarget(file, chunk, chunks));
        }
        const Run p = Median(plain);
        const Run t = Median(target);
        const double megabytes = static_cast<double>(chunks * size) / 1e6;
        std::printf("%-10zu %14.0f %14.0f %8.2f %14.1f %14.1f\n", size, megabytes / p.seconds,
                    megabytes / t.seconds, p.seconds / t.seconds,
                    static_cast<double>(p.writeCalls) / static_cast<double>(mebibytes),
                    static_cast<double>(t.writeCalls) / static_cast<double>(mebibytes));
    }
    return 0;
}
