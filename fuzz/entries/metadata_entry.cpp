// A metadata document of any version, loaded (and verified) as ".xml" and as ".mrf", and read
// by the unverified reader, in a package folder that holds the files a document may name, beside
// the base package that deltas name.

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/mappackage/mapdirectory.h"
#include "common/mappackage/mappackageimpl.h"
#include "common/resource/resourceutils.h"
#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/fuzzpackage.h"
#include "fuzz/entries/fuzzsupport.h"

namespace fs = boost::filesystem;

namespace hv::fuzz {

namespace {

// The maps folder: a base package (the one deltas name) read into a map package directory, and
// the folder of the package under test, which holds the files that seeds name.
struct MapsFolder
{
    MapsFolder()
    {
        const fs::path maps = fs::canonical(ScratchFolder()) / "maps";
        fs::create_directories(maps / "base");
        ResourceUtils::CreateTextResourceFile(maps / "base" / "metadata.mrf",
                                              FuzzPackageDocument(maps / "base", false));
        directory.Refresh(maps);
        FuzzCheck(directory.GetMap(FuzzBaseUid()) != nullptr, "the base package does not load");
        package = maps / "package";
        fs::create_directories(package);
        FuzzPackageDocument(package, false);
    }

    CMapDirectory directory;
    fs::path package;
};

const MapsFolder& Maps()
{
    static const MapsFolder maps;
    return maps;
}

// Loading reports a bad document by throwing; the caller logs it and skips the package.
void Load(const fs::path& metadataFile)
{
    WithReportedFailures([&] { CMapImpl(metadataFile, &Maps().directory).GetFileList(); });
}

} // namespace

void ReadMetadataDocument(const std::uint8_t* data, std::size_t size)
{
    const fs::path xmlFile = Maps().package / "metadata.xml";
    const fs::path mrfFile = Maps().package / "metadata.mrf";
    WriteBytes(xmlFile, data, size);
    Load(xmlFile);
    ResourceUtils::CreateResourceFile(mrfFile.c_str(), {0}, {xmlFile.string()}, "");
    Load(mrfFile);

    std::string name, author, description, sourceHeightMap, sourceTerrainMap;
    boost::uuids::uuid uid{}, baseUID{};
    bool published = false;
    MapFileList files;
    std::uint64_t totalSize = 0;
    WithReportedFailures([&] {
        CMapImpl::GetUnverifiedMetadataInformation(mrfFile, name, author, description, uid, baseUID,
                                                   published, sourceHeightMap, sourceTerrainMap,
                                                   files, totalSize);
    });
}

} // namespace hv::fuzz
