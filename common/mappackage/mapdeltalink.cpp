// Linking a delta to its base: the files a delta does not carry are its base's.
#include "common/mappackage/mapcheck.h"
#include "common/mappackage/mappackageimpl.h"

namespace fs = boost::filesystem;

namespace {

void TakeIfEmpty(fs::path& own, const fs::path& base)
{
    if (own.empty()) {
        own = base;
    }
}

} // namespace

void CMapImpl::LinkUpDelta(const IMapDirectory* directory)
{
    if (IsBaseMap()) {
        HV_CHECK_TEXT(false, "false");
        return;
    }
    const IMap* base = directory != nullptr ? directory->GetMap(m_BaseUID) : nullptr;
    if (base == nullptr) {
        HV_CHECK_TEXT(false, "false");
        throw CMapPackageException("Could not locate base map to link up to!");
    }
    // Sizes and content bits stay the delta's own.
    TakeIfEmpty(m_TerrainMapPath, base->GetTerrainMapPath());
    TakeIfEmpty(m_LNTHeightMapPath, base->GetLNTHeightMapPath());
    TakeIfEmpty(m_HNTHeightMapPath, base->GetHNTHeightMapPath());
    TakeIfEmpty(m_DeltaLNTHeightMapPath, base->GetDeltaLNTHeightMapPath());
    TakeIfEmpty(m_DeltaHNTHeightMapPath, base->GetDeltaHNTHeightMapPath());
}
