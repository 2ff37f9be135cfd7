// Saving a package's metadata.
#include "common/mappackage/mappackageimpl.h"

void CMapImpl::CommitToFile(const boost::filesystem::path&, const IMapDirectory*, bool,
                            const std::string&)
{
    throw CMapPackageException("Saving a map package is not available yet");
}
