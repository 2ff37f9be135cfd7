// The checksum of a published package: file sizes, base link, name and source terrain map.
// It reads no file contents.
#include "common/mappackage/mapchecksum.h"

#include <sys/stat.h>

#include "common/mappackage/mapcheck.h"
#include "common/mappackage/mappackageimpl.h"

namespace fs = boost::filesystem;

namespace {

// Packages older than this have no checksum: FindChecksum gives 0.
constexpr int FIRST_CHECKSUM_VERSION = 7;
// Version 7 still gets a checksum from FindChecksum, but VerifyChecksum accepts any stored value
// below version 8.
constexpr int FIRST_VERIFIED_VERSION = 8;

// A file as one status call sees it: a package's files are measured with one call each.
struct FileStatus
{
    bool exists = false;
    bool regular = false;
    uint64_t size = 0;
};

FileStatus StatusOf(const fs::path& path)
{
    struct stat info
    {
    };
    // On failure the default status says the file does not exist, with size 0.
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    // stat follows links, so a link to a regular file measures as that file.
    return {true, S_ISREG(info.st_mode), static_cast<uint64_t>(info.st_size)};
}

// The size of a regular file; anything else logs a failed check and measures 0.
uint64_t RegularFileSize(const FileStatus& status)
{
    HV_CHECK_TEXT(status.regular, "FALSE");
    return status.regular ? status.size : 0;
}

// The size of a file named by the document, with the checks that it is absolute and exists.
uint64_t MeasuredSize(const fs::path& path, const char* absoluteText, const char* existsText)
{
    HV_CHECK_TEXT(path.is_absolute(), absoluteText);
    const FileStatus status = StatusOf(path);
    HV_CHECK_TEXT(status.exists, existsText);
    return RegularFileSize(status);
}

// Stores `value` little-endian as the index-th 8-byte word: index 1 with value 0x0102 gives
// block[8] = 0x02 and block[9] = 0x01.
void StoreWord(unsigned char* block, int index, uint64_t value)
{
    for (int byte = 0; byte < 8; ++byte) {
        block[index * 8 + byte] = static_cast<unsigned char>(value >> (8 * byte));
    }
}

} // namespace

uint32_t ChecksumSum(const void* data, std::size_t size)
{
    // Bytes 1, 2, 3, 4, 5 give 32 + 2048 + 98304 + 4 + 160 = 100548.
    static constexpr unsigned SHIFTS[4] = {5, 10, 15, 0};
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum += static_cast<uint32_t>(bytes[i]) << SHIFTS[i % 4];
    }
    return sum;
}

uint32_t CMapImpl::FindChecksum(int version) const
{
    if (version < FIRST_CHECKSUM_VERSION) {
        return 0;
    }
    const bool base = IsBaseMap();
    // Eight words: five file sizes, then the sums of the base UID, the name and the source terrain
    // map; a word whose item does not apply stays zero, so the base UID word is zero for a base.
    unsigned char block[64] = {};
    // A base counts its terrain map and both height maps; a delta counts its terrain map and each
    // delta height map only under its own content flag.
    if (!m_TerrainMapPath.empty() && (base || (m_ContentFlags & MAP_CONTENT_TERRAIN_MAP))) {
        StoreWord(block, 0,
                  MeasuredSize(m_TerrainMapPath, "m_TerrainMapPath.is_absolute()",
                               "exists(m_TerrainMapPath)"));
    }
    if (!m_LNTHeightMapPath.empty() && base) {
        StoreWord(block, 1,
                  MeasuredSize(m_LNTHeightMapPath, "m_LNTHeightMapPath.is_absolute()",
                               "exists(m_LNTHeightMapPath)"));
    }
    if (!m_HNTHeightMapPath.empty() && base) {
        StoreWord(block, 2,
                  MeasuredSize(m_HNTHeightMapPath, "m_HNTHeightMapPath.is_absolute()",
                               "exists(m_HNTHeightMapPath)"));
    }
    if (!m_DeltaLNTHeightMapPath.empty() && !base && (m_ContentFlags & MAP_CONTENT_DELTA_LNT)) {
        StoreWord(block, 3,
                  MeasuredSize(m_DeltaLNTHeightMapPath, "m_DeltaLNTHeightMapPath.is_absolute()",
                               "exists(m_DeltaLNTHeightMapPath)"));
    }
    if (!m_DeltaHNTHeightMapPath.empty() && !base && (m_ContentFlags & MAP_CONTENT_DELTA_HNT)) {
        StoreWord(block, 4,
                  MeasuredSize(m_DeltaHNTHeightMapPath, "m_DeltaHNTHeightMapPath.is_absolute()",
                               "exists(m_DeltaHNTHeightMapPath)"));
    }
    if (!base) {
        StoreWord(block, 5, ChecksumSum(m_BaseUID.data, sizeof(m_BaseUID.data)));
    }
    // Only the name's and source terrain map's bytes enter, so changing description, author or
    // dates leaves the checksum unchanged.
    StoreWord(block, 6, ChecksumSum(m_Name.data(), m_Name.size()));
    StoreWord(block, 7, ChecksumSum(m_SourceTerrainMap.data(), m_SourceTerrainMap.size()));
    return ChecksumSum(block, sizeof(block));
}

bool CMapImpl::VerifyChecksum(int version) const
{
    // Checksum 0 and versions below 8 pass without measuring any file.
    if (m_Checksum == 0 || version < FIRST_VERIFIED_VERSION) {
        return true;
    }
    return FindChecksum(version) == m_Checksum;
}

uint64_t CMapImpl::FindFileSize(const fs::path& path)
{
    // Unlike MeasuredSize, this checks neither that the path is absolute nor that it exists; a
    // missing file still fails the regular-file check and gives 0.
    return RegularFileSize(StatusOf(path));
}
