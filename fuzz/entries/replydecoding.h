#pragma once
// The receiver's handling of one reply, reached from the fuzz entry (a friend of the client
// class).
#include <cstddef>

#include "client/packagedownloadclient.h"

namespace hv::fuzz {

class CReplyDecodingEntry
{
public:
    static void Decode(PackageDownload::CPackageDownloadClient& client,
                       const unsigned char* message, std::size_t length);
};

} // namespace hv::fuzz
