#pragma once
// What the executive reads from and sets on jobs beyond IJob: the members of the query,
// download and upload job classes, reached through the job's concrete class.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/uuid.hpp>

#include "packagedownloadservice/jobs/ijob.h"
#include "packagedownloadservice/records/packageinfo.h"
#include "packagedownloadservice/records/serveraddress.h"

namespace DAZodOravazore {

class CQueryJob;
class CTransferJob;

// Null for a job of another class.
CQueryJob* AsQueryJob(IJob* job);
CTransferJob* AsTransferJob(IJob* job);

// The second UUID under which a transfer is found: a download's delta UUID, an upload's
// notification UUID; nil for other jobs.
boost::uuids::uuid SecondUID(IJob& job);

// The download that a download query serves: for the follow-up query of a delta's base, the
// delta. Both are fixed before the job starts; its answers change other fields.
boost::uuids::uuid RequestedDownload(IJob& job);

// The saved entry of a download the service accepted whose transfer has not begun (a download
// query, or a download job without a resume point yet): restored as a download query of the
// package its client asked for. False for any other job, and for a cancelled one.
bool PendingDownloadEntry(IJob& job, boost::property_tree::wptree& entry);
// "paused" in a saved entry: the client's pause of the transfer or of the download that a
// query serves. An entry without it restores a running job.
void SavePause(IJob& job, boost::property_tree::wptree& entry);
// Before the start of a restored job.
void RestorePause(IJob& job, const boost::property_tree::wptree& entry);

// The folder in which a job keeps its temporary files; ignored for a job of another class.
void SetJobTemporaryFolder(IJob& job, const std::wstring& folder);

// The package information a job carries; default values for a job of another class.
PackageInfo JobPackageInfo(IJob& job);

// A finished download job, as the installation needs it.
struct DownloadJobData
{
    boost::uuids::uuid uid{};
    boost::uuids::uuid deltaUID{};
    std::wstring localFile;
    std::int32_t resultCode = 7; // OtherFailure
    ServerAddress deltaServer;
    PackageInfo info;
    // The plug-in state of a failed download that a later one can resume.
    std::optional<boost::property_tree::wptree> keptState;
    // It went on from the partial archive of an earlier download (after a restart, say).
    bool resumed = false;
};
DownloadJobData ReadDownloadJob(IJob& job);
// Removes the partial archive that a kept plug-in state names.
void RemoveKeptArchive(const boost::property_tree::wptree& pluginState);
// Before the start of a download job: it resumes the partial archive that `pluginState`
// names, when that was fetched from the job's server; false (nothing changed) otherwise.
bool ResumeDownloadJob(IJob& job, const boost::property_tree::wptree& pluginState);
// Before the start of a download job.
void SetUpDownloadJob(IJob& job, const ServerAddress& server, const ServerAddress& deltaServer,
                      const PackageInfo& info, const boost::uuids::uuid& deltaUID);

// A finished upload job.
struct UploadJobData
{
    boost::uuids::uuid notificationUID{};
    std::int32_t resultCode = 0;
    PackageInfo info;
};
UploadJobData ReadUploadJob(IJob& job);
// Before the start of an upload job.
void SetUpUploadJob(IJob& job, const ServerAddress& server,
                    const boost::uuids::uuid& notificationUID, const std::wstring& packageFolder);

} // namespace DAZodOravazore
