// A metadata document of any version, loaded (and verified) as ".xml" and as ".mrf", and read
// by the unverified reader, in a package folder that holds the files a document may name.
#include <new>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/mappackage/mappackageimpl.h"
#include "common/resource/resourceutils.h"
#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/scratch.h"

namespace fs = boost::filesystem;

namespace hv::fuzz {

namespace {

// The files that seeds name (map.ter, map.lnt, ...) and the artwork folders.
const fs::path& PackageFolder()
{
    static const fs::path folder = [] {
        const fs::path path = fs::canonical(ScratchFolder()) / "package";
        for (const char* file : {"map.ter", "map.lnt", "map.hnt", "map.dlnt", "map.dhnt",
                                 "actors/tree.png", "terrain/grass.png"}) {
            fs::create_directories((path / file).parent_path());
            WriteBytes(path / file, reinterpret_cast<const std::uint8_t*>("artwork"), 7);
        }
        return path;
    }();
    return folder;
}

// Loading reports a bad document by throwing; the caller logs it and skips the package.
void Load(const fs::path& metadataFile)
{
    try {
        CMapImpl map(metadataFile, nullptr);
        map.GetFileList();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }
}

} // namespace

void ReadMetadataDocument(const std::uint8_t* data, std::size_t size)
{
    const fs::path xmlFile = PackageFolder() / "metadata.xml";
    const fs::path mrfFile = PackageFolder() / "metadata.mrf";
    WriteBytes(xmlFile, data, size);
    Load(xmlFile);
    ResourceUtils::CreateResourceFile(mrfFile.c_str(), {0}, {xmlFile.string()}, "");
    Load(mrfFile);

    std::string name, author, description, sourceHeightMap, sourceTerrainMap;
    boost::uuids::uuid uid{}, baseUID{};
    bool published = false;
    MapFileList files;
    std::uint64_t totalSize = 0;
    try {
        CMapImpl::GetUnverifiedMetadataInformation(mrfFile, name, author, description, uid, baseUID,
                                                   published, sourceHeightMap, sourceTerrainMap,
                                                   files, totalSize);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }
}

} // namespace hv::fuzz
