// Packs and unpacks a mixed map package (default 1 GiB) with ZipArchive and with Info-ZIP's
// zip -9 -r and unzip on the same data in the same run, and reports the time ratios and the
// peak memory of each. Every step runs in a process of its own, so its peak resident size is
// its own.
//
//   bench_ziparchive_bench [--size-mib N] [--folder DIR] [--keep]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "common/zip/ziparchive.h"
#include "platform/platform_init.h"

namespace fs = boost::filesystem;

namespace {

// Bytes per MiB; it sizes the write block and the texture files, and turns the package size and
// archive sizes between bytes and MiB.
constexpr std::uint64_t MiB = 1024 * 1024;

// xorshift64*: fast enough that writing the data set costs little next to packing it.
class Random
{
public:
    // Or-ing in 1 keeps the state odd and so never zero; a zero state would stay zero through
    // every shift and xor and yield only zeros.
    explicit Random(std::uint64_t seed) : m_State(seed | 1) {}
    std::uint64_t Next()
    {
        m_State ^= m_State >> 12;
        m_State ^= m_State << 25;
        m_State ^= m_State >> 27;
        return m_State * 2685821657736338717ull;
    }

private:
    std::uint64_t m_State;
};

enum class Kind
{
    Noise,     // compressed textures: incompressible
    HeightMap, // smooth 16-bit samples with a little noise
    Text       // descriptive text and tables
};

// Writes `size` bytes in blocks of up to one MiB, all drawn from a generator seeded with `seed`,
// so the same arguments give the same bytes on every run; the last block is cut to what is left,
// e.g. 4096 bytes is one block of 4096.
void WriteFile(const fs::path& file, std::uint64_t size, Kind kind, std::uint64_t seed)
{
    static const char* const words[] = {"terrain ", "ridge ",  "valley ", "0.125 ", "north ",
                                        "river\n",  "forest ", "12 ",     "lake ",  "road\n"};
    // Nested paths such as actors/group3/actor3.xml are written directly, so their folders must
    // exist before the stream opens.
    fs::create_directories(file.parent_path());
    std::ofstream out(file.string(), std::ios::binary);
    Random random(seed);
    std::vector<char> block(MiB);
    // Kept outside the block loop so the height walk carries on across block boundaries instead of
    // restarting at 1000.
    std::uint16_t height = 1000;
    for (std::uint64_t written = 0; written < size;) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(MiB, size - written));
        switch (kind) {
        case Kind::Noise:
            for (std::size_t i = 0; i + 8 <= count; i += 8) {
                const std::uint64_t value = random.Next();
                std::memcpy(&block[i], &value, 8);
            }
            break;
        case Kind::HeightMap:
            for (std::size_t i = 0; i + 2 <= count; i += 2) {
                // Next() % 5 - 2 moves the sample by -2 to +2; from 1000 a draw of 0 gives 998.
                // The cast back to 16 bits wraps on underflow or overflow.
                height =
                    static_cast<std::uint16_t>(height + static_cast<int>(random.Next() % 5) - 2);
                std::memcpy(&block[i], &height, 2);
            }
            break;
        case Kind::Text:
            for (std::size_t i = 0; i < count;) {
                const char* word = words[random.Next() % 10];
                // The i < count check cuts a word at the block's end; the next block starts with a
                // new word, not the rest of this one.
                for (; *word && i < count; ++word) {
                    block[i++] = *word;
                }
            }
            break;
        }
        out.write(block.data(), static_cast<std::streamsize>(count));
        written += count;
    }
}

// A package of `total` bytes: two large height maps, many textures, many small text files.
void MakePackage(const fs::path& folder, std::uint64_t total)
{
    WriteFile(folder / "metadata.mrf", 4096, Kind::Text, 1);
    // The shares 3/10, 1/10, 4/10 and 2/10 add up to `total`, plus the 4096-byte metadata file.
    WriteFile(folder / "terrain.hnt", total * 3 / 10, Kind::HeightMap, 2);
    WriteFile(folder / "terrain.lnt", total / 10, Kind::HeightMap, 3);
    const std::uint64_t textures = total * 4 / 10;
    // Files are added while the bytes before them fall short of the share, so the last one may
    // overshoot: for 1024 MiB the share is 409.6 MiB, giving 205 files of 2 MiB, 410 MiB.
    for (std::uint64_t i = 0, size = 2 * MiB; i * size < textures; ++i) {
        WriteFile(folder / "terrain" / ("texture" + std::to_string(i) + ".dds"), size, Kind::Noise,
                  100 + i);
    }
    const std::uint64_t text = total * 2 / 10;
    // For 1024 MiB the share is 204.8 MiB, giving 820 files of 256 KiB, spread over 16 group
    // folders by i % 16.
    for (std::uint64_t i = 0, size = 256 * 1024; i * size < text; ++i) {
        WriteFile(folder / "actors" / ("group" + std::to_string(i % 16)) /
                      ("actor" + std::to_string(i) + ".xml"),
                  size, Kind::Text, 10000 + i);
    }
}

struct Measurement
{
    double seconds = 0;
    // Taken from ru_maxrss, which Linux reports in KiB.
    long peakKiB = 0;
    // True only when the child exited normally with status 0; a child killed by a signal stays
    // false.
    bool ok = false;
};

// Runs `args` in a child process (in `folder` when given) and measures it.
Measurement Run(const std::vector<std::string>& args, const fs::path& folder = {})
{
    // The clock starts before fork, so the time includes forking and loading the program.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // _exit rather than exit, so the child does not flush stdio buffers copied from the parent
        // and print the parent's pending output a second time; 127 marks the step failed.
        if (!folder.empty() && chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            // execvp takes non-const pointers; the strings in `args` live until exec replaces the
            // process.
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child, so the peak is that step's alone and not the
    // parent's or an earlier step's.
    wait4(child, &status, 0, &usage);
    Measurement result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakKiB = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

int ChildCompress(const fs::path& archive, const fs::path& folder)
{
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (fs::is_regular_file(it->path())) {
            files.push_back(it->path());
        }
    }
    // Sorting makes the list handed to Compress independent of the order the directory iterator
    // yields.
    std::sort(files.begin(), files.end());
    ZipArchive::Compress(archive, files, folder);
    return 0;
}

void Report(const char* what, const Measurement& ours, const Measurement& theirs, double target)
{
    // Above 1 means ZipArchive is slower: 11 s against 10 s gives 1.100, which still meets a
    // target of 1.1.
    const double ratio = ours.seconds / theirs.seconds;
    std::printf("%-8s ZipArchive %7.2f s, peak %6.1f MiB | Info-ZIP %7.2f s, peak %6.1f MiB | "
                "ratio %.3f (target <= %.1f: %s; memory target < 64 MiB: %s)\n",
                what, ours.seconds, ours.peakKiB / 1024.0, theirs.seconds, theirs.peakKiB / 1024.0,
                ratio, target, ratio <= target ? "met" : "MISSED",
                ours.peakKiB < 64 * 1024 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // The child modes are checked before the options, so the copy of this program started by
        // Run does only its step and returns.
        if (args.size() == 3 && args[0] == "--compress-child") {
            return ChildCompress(args[1], args[2]);
        }
        if (args.size() == 3 && args[0] == "--extract-child") {
            ZipArchive::Extract(args[1], args[2]);
            return 0;
        }
    } catch (const std::exception& e) {
        // Any exception becomes exit status 1, which Run records as a failed step.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    std::uint64_t sizeMiB = 1024;
    // Boost's unique_path replaces each % with a random hex digit, so parallel runs get separate
    // folders.
    fs::path work = fs::temp_directory_path() / fs::unique_path("ziparchive-bench-%%%%%%");
    bool keep = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size-mib" && i + 1 < args.size()) {
            sizeMiB = std::stoull(args[++i]);
        } else if (args[i] == "--folder" && i + 1 < args.size()) {
            work = fs::path(args[++i]);
        } else if (args[i] == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--size-mib N] [--folder DIR] [--keep]\n", argv[0]);
            return 2;
        }
    }
    // The path of the running binary, so the child steps run this same build whatever argv[0] was.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path package = work / "package";
    std::printf("Writing a %llu MiB package into %s\n", static_cast<unsigned long long>(sizeMiB),
                package.string().c_str());
    MakePackage(package, sizeMiB * MiB);

    const fs::path ours = work / "ours.zip";
    const fs::path theirs = work / "infozip.zip";
    const Measurement compressOurs =
        Run({self, "--compress-child", ours.string(), package.string()});
    const Measurement compressTheirs =
        Run({"zip", "-q", "-9", "-r", theirs.string(), "."}, package);
    fs::create_directories(work / "out-ours");
    fs::create_directories(work / "out-theirs");
    const Measurement extractOurs =
        Run({self, "--extract-child", ours.string(), (work / "out-ours").string()});
    // Both extractions read ours.zip, so the extract ratio compares the two extractors on the same
    // archive.
    const Measurement extractTheirs =
        Run({"unzip", "-q", ours.string(), "-d", (work / "out-theirs").string()});

    int status = 0;
    // A failed step is reported and sets the exit status, but the sizes and ratios are still
    // printed.
    for (const Measurement* m : {&compressOurs, &compressTheirs, &extractOurs, &extractTheirs}) {
        if (!m->ok) {
            std::fprintf(stderr, "a step failed\n");
            status = 1;
        }
    }
    std::printf("Archive sizes: ZipArchive %.1f MiB, Info-ZIP %.1f MiB\n",
                fs::file_size(ours) / double(MiB), fs::file_size(theirs) / double(MiB));
    Report("compress", compressOurs, compressTheirs, 1.1);
    Report("extract", extractOurs, extractTheirs, 1.2);
    // With --keep the package, both archives and both output folders stay in the work folder.
    if (!keep) {
        fs::remove_all(work);
    }
    return status;
}
