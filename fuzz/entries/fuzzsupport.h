#pragma once
// A private scratch folder per process for the entries that read files, and the checks that
// turn a broken promise of a reader into a crash the fuzzer reports.
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#include <boost/filesystem/path.hpp>

namespace hv::fuzz {

// Created on first use (under $HV_FUZZ_SCRATCH, else the temporary folder), removed at exit.
const boost::filesystem::path& ScratchFolder();
// Replaces the file with exactly these bytes.
void WriteBytes(const boost::filesystem::path& file, const std::uint8_t* data, std::size_t size);
// Reports `what` and aborts when `condition` is false.
void FuzzCheck(bool condition, const char* what);

// Runs a reader whose callers catch std::exception: what it throws is its failure report, except
// std::bad_alloc, which a damaged length must never cause and which is let through.
template <class Reader> void WithReportedFailures(Reader&& read)
{
    try {
        read();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }
}

} // namespace hv::fuzz
