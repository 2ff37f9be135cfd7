#pragma once
// What a saved jobs file holds, as the next start would restore it.
#include <algorithm>
#include <exception>

#include <boost/filesystem/operations.hpp>

#include "packagedownloadservice/executive/restoredresults.h"
#include "packagedownloadservice/executive/savedjobsfile.h"

// No transfer is left to restore: the file is gone, or holds only the finished records of
// transfers whose result no client has in its queue yet.
inline bool HoldsNoTransfer(const boost::filesystem::path& file)
{
    if (!boost::filesystem::exists(file)) {
        return true;
    }
    try {
        const auto root = ReadSavedJobsFile(file);
        return std::all_of(root.begin(), root.end(), [](const auto& child) {
            return DAZodOravazore::CRestoredResults::IsRecordKey(child.first);
        });
    } catch (const std::exception&) {
        return false;
    }
}
