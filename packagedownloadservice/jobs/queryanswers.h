#pragma once
// How a query job merges the answers of the servers that found its package.
#include <vector>

#include "packagedownloadservice/records/packageinfo.h"

namespace DAZodOravazore {

// The first answer's texts and sizes: a follow-up query for the base of a known delta takes
// only the base side; a first query takes the whole answer without its delta servers.
void TakeFirstAnswer(PackageInfo& info, const PackageInfo& first, bool followUp);

// Rebuilds the base server list from the answers in order and appends their delta servers;
// an entry already listed (same code units) is not added again.
void MergeServerLists(PackageInfo& info, const std::vector<PackageInfo>& answers);

} // namespace DAZodOravazore
