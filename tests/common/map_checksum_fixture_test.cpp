// Checksums of a fixed base and its deltas against numbers computed outside this code base,
// and the sizes a document keeps by its version.
//
// The expected checksums were computed with this stand-alone Python 3 script from the
// published algorithm (eight little-endian 64-bit words, each byte i of the input added
// shifted left by 5, 10, 15 or 0 bits for i mod 4 = 0..3, wrapping at 2^32):
//
//   import struct, uuid
//   def S(b):
//       s = 0
//       for i, x in enumerate(b): s = (s + (x << [5, 10, 15, 0][i % 4])) & 0xffffffff
//       return s
//   def checksum(words): return S(struct.pack('<8Q', *words))
//   base = uuid.UUID('6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b').bytes
//   # terrain, lnt, hnt, dlnt, dhnt, base UUID, name, source terrain map
//   print(checksum([1000, 2000, 5368709121, 0, 0, 0, S(b'Harbour'), S(b'harbour')]))
//   print(checksum([4000, 0, 0, 500, 600, S(base), S(b'Harbour delta'), S(b'harbour')]))
//   print(checksum([0, 0, 0, 500, 0, S(base), S(b'Harbour delta'), S(b'harbour')]))
//
// which prints 7927808, 13983520 and 13958176.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>

#include "common/mappackage/mapdirectory.h"
#include "tests/common/maploading_packages.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

const boost::uuids::uuid FIXTURE_BASE_UID =
    boost::uuids::string_generator()("6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b");

constexpr uint32_t BASE_CHECKSUM = 7927808;
constexpr uint32_t DELTA_WITH_TERRAIN_CHECKSUM = 13983520;
constexpr uint32_t DELTA_LNT_ONLY_CHECKSUM = 13958176;

TestPackage FixtureBase()
{
    TestPackage base;
    base.uid = FIXTURE_BASE_UID;
    base.name = "Harbour";
    base.sourceTerrainMap = "harbour";
    base.terrainSize = 1000;
    base.lntSize = 2000;
    base.hntSize = 5368709121; // sparse; a size past 32 bits
    return base;
}

TestPackage FixtureDelta(bool ownTerrain)
{
    TestPackage delta;
    delta.baseUID = FIXTURE_BASE_UID;
    delta.name = "Harbour delta";
    delta.sourceTerrainMap = "harbour";
    delta.deltaTerrain = ownTerrain;
    delta.terrainSize = 4000;
    delta.dlntSize = 500;
    delta.dhntSize = ownTerrain ? 600 : 0;
    return delta;
}

} // namespace

TEST(MapChecksumFixture, PublishedBaseAndDeltasLoadWithIndependentChecksums)
{
    ScratchFolder scratch;
    ScopedCapturingLog log;
    const struct
    {
        const char* folder;
        TestPackage package;
        uint32_t checksum;
    } packages[] = {
        {"harbour", FixtureBase(), BASE_CHECKSUM},
        {"harbour/deltas/with-terrain", FixtureDelta(true), DELTA_WITH_TERRAIN_CHECKSUM},
        {"harbour/deltas/lnt-only", FixtureDelta(false), DELTA_LNT_ONLY_CHECKSUM},
    };
    CMapDirectory directory;
    for (const auto& p : packages) {
        SCOPED_TRACE(p.folder);
        TestPackage written = p.package;
        written.checksum = p.checksum; // the document carries the independent number
        const fs::path file = WriteTestPackage(scratch.path() / p.folder, written);
        IMapPackage* loaded = directory.OpenMapPackage(file);
        ASSERT_NE(loaded, nullptr) << "rejected: the computed checksum differs";
        EXPECT_EQ(loaded->GetChecksum(), p.checksum);
        EXPECT_EQ(static_cast<CMapImpl*>(loaded)->FindChecksum(10), p.checksum);
    }
    EXPECT_FALSE(log->Contains("Assertion failed!"));
}

TEST(MapChecksumFixture, DocumentSizesAreReMeasuredOnlyForVersionsFourToEight)
{
    ScratchFolder scratch;
    ScopedCapturingLog log;
    const struct
    {
        int version;
        uint64_t terrainSize;
    } cases[] = {{4, 1234}, {6, 1234}, {8, 1234}, {9, 1000}, {10, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        TestPackage described;
        described.version = c.version;
        described.publish = false; // the size change must not fail a checksum
        const fs::path folder = scratch.path() / std::to_string(c.version);
        const fs::path file = WriteTestPackage(folder, described);
        fs::resize_file(folder / "map.ter", 1234);
        CMapImpl map(file, nullptr);
        EXPECT_EQ(map.GetFileList().at(1), std::make_pair(fs::path("map.ter"), c.terrainSize));
    }
}
