// Loading, verification and saving of a package are not built yet: these operations throw.
#include "common/mappackage/mappackageimpl.h"

namespace {

// Every operation in this file reports through this helper. Its [[noreturn]] mark lets the
// value-returning members below end without a return statement.
[[noreturn]] void NotAvailable(const char* operation)
{
    // The message is the operation name followed by " is not available yet", e.g. "FindChecksum is
    // not available yet".
    throw CMapPackageException(std::string(operation) + " is not available yet");
}

} // namespace

// The default constructor runs first, and then the throw follows. Because construction fails, the
// caller never receives the object.
CMapImpl::CMapImpl(const boost::filesystem::path&, const IMapDirectory*) : CMapImpl()
{
    NotAvailable("Loading a map package");
}

bool CMapImpl::GetUnverifiedMetadataInformation(const boost::filesystem::path&, std::string&,
                                                std::string&, std::string&, boost::uuids::uuid&,
                                                boost::uuids::uuid&, bool&, std::string&,
                                                std::string&, MapFileList&, uint64_t&)
{
    // This throws rather than returning false, so a caller that tests the result for false never
    // reaches that test.
    NotAvailable("Reading unverified metadata");
}

void CMapImpl::CommitToFile(const boost::filesystem::path&, const IMapDirectory*, bool,
                            const std::string&)
{
    // Saving throws before touching `target`.
    NotAvailable("Saving a map package");
}

bool CMapImpl::PostLoadInit(int)
{
    NotAvailable("PostLoadInit");
}

uint32_t CMapImpl::FindChecksum(int) const
{
    NotAvailable("FindChecksum");
}

bool CMapImpl::VerifyChecksum(int) const
{
    NotAvailable("VerifyChecksum");
}

uint64_t CMapImpl::FindFileSize(const boost::filesystem::path&)
{
    NotAvailable("FindFileSize");
}

void CMapImpl::LinkUpDelta(const IMapDirectory*)
{
    NotAvailable("LinkUpDelta");
}

void CMapImpl::VerifyArtwork()
{
    NotAvailable("VerifyArtwork");
}
