#pragma once
// A private scratch folder per process for the entries that read files, and the checks that
// turn a broken promise of a reader into a crash the fuzzer reports.
#include <cstddef>
#include <cstdint>

#include <boost/filesystem/path.hpp>

namespace hv::fuzz {

// Created on first use (under $HV_FUZZ_SCRATCH, else the temporary folder), removed at exit.
const boost::filesystem::path& ScratchFolder();
// Replaces the file with exactly these bytes.
void WriteBytes(const boost::filesystem::path& file, const std::uint8_t* data, std::size_t size);
// Reports `what` and aborts when `condition` is false.
void FuzzCheck(bool condition, const char* what);

} // namespace hv::fuzz
