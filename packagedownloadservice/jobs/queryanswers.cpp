/*
 * Merges the answers of the servers that found a package into a job's PackageInfo: TakeFirstAnswer
 * copies the texts and sizes of the first answer, then MergeServerLists gathers the servers of
 * every answer.
 */
#include "packagedownloadservice/jobs/queryanswers.h"

#include <algorithm>
#include <string>

namespace DAZodOravazore {

namespace {

// Appends each entry not yet present, comparing exact strings and keeping the list's order. An
// entry repeated inside `entries` is added only once.
void AppendNew(std::vector<std::wstring>& list, const std::vector<std::wstring>& entries)
{
    for (const std::wstring& entry : entries) {
        if (std::find(list.begin(), list.end(), entry) == list.end()) {
            list.push_back(entry);
        }
    }
}

} // namespace

void TakeFirstAnswer(PackageInfo& info, const PackageInfo& first, bool followUp)
{
    if (!followUp) {
        info = first;
        info.deltaServers.clear();
        return;
    }
    info.baseName = first.baseName;
    info.baseAuthor = first.baseAuthor;
    info.baseDescription = first.baseDescription;
    info.basePackageFound = first.basePackageFound;
    info.baseSize = first.baseSize;
    info.baseDownloadSize = first.baseDownloadSize;
    info.baseServers = first.baseServers;
}

void MergeServerLists(PackageInfo& info, const std::vector<PackageInfo>& answers)
{
    // Base servers are rebuilt from scratch, but delta servers are only appended. On a first query
    // TakeFirstAnswer has just cleared them; a follow-up keeps the delta servers it was given.
    info.baseServers.clear();
    for (const PackageInfo& answer : answers) {
        AppendNew(info.baseServers, answer.baseServers);
        AppendNew(info.deltaServers, answer.deltaServers);
    }
}

} // namespace DAZodOravazore
