/*
 * Creates new jobs by type, giving each the temporary folder, and rebuilds saved jobs from entries
 * keyed by "JobType". Query and download-query jobs run on two worker pools whose sizes are fixed
 * at construction. An unknown type is logged and answered with null when creating, but thrown as
 * std::runtime_error when restoring.
 */
#include "packagedownloadservice/jobs/jobfactory.h"

#include <stdexcept>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "packagedownloadservice/jobs/jobclasses.h"

using namespace DAZodOravazore;

CJobFactory::CJobFactory(IExecutive* executive, std::size_t queryWorkers,
                         std::size_t downloadQueryWorkers)
    : m_Logger(GetLogger("[JF]")), m_Executive(executive), m_QueryPool(queryWorkers),
      m_DownloadQueryPool(downloadQueryWorkers)
{
}

CJobFactory::~CJobFactory()
{
    ReleaseLogger(m_Logger);
}

std::unique_ptr<IJob> CJobFactory::CreateJob(JobType type, const boost::uuids::uuid& uid,
                                             const std::wstring& temporaryFolder)
{
    std::unique_ptr<CJob> job;
    switch (type) {
    case JobType::Query:
        job = MakeQueryJob(type, uid, m_Executive, m_QueryPool);
        break;
    case JobType::DownloadQuery:
        job = MakeQueryJob(type, uid, m_Executive, m_DownloadQueryPool);
        break;
    case JobType::Download:
        job = MakeDownloadJob(uid, m_Executive);
        break;
    case JobType::Upload:
        job = MakeUploadJob(uid, m_Executive);
        break;
    default:
        LogError(m_Logger, "Unknown job type!");
        return nullptr;
    }
    // Only created jobs get the folder here; RestoreJob sets none.
    job->SetTemporaryFolder(temporaryFolder);
    return job;
}

std::unique_ptr<IJob> CJobFactory::RestoreJob(const boost::property_tree::wptree& entry)
{
    // Checked first so that an entry without the key gives this message rather than the property
    // tree's own error.
    if (!entry.get_child_optional(L"JobType")) {
        throw std::runtime_error("Persisted job does not include its job type (old file format?)!");
    }
    // A value that does not parse as an int throws the property tree's error.
    const int type = entry.get<int>(L"JobType");
    std::unique_ptr<CJob> job;
    switch (type) {
    case static_cast<int>(JobType::Query):
        // Query jobs are never restored, so an entry of this type is treated as an error.
        throw std::runtime_error("Unexpected job type (JobType::Query)");
    case static_cast<int>(JobType::DownloadQuery):
        // With a "plugin" child the entry is read as a download and resumes its transfer; without
        // one the query is asked again on the download-query pool.
        job = entry.get_child_optional(L"plugin")
                  ? RestoreDownloadJob(entry, m_Executive)
                  : RestoreDownloadQueryJob(entry, m_Executive, m_DownloadQueryPool);
        break;
    case static_cast<int>(JobType::Download):
        job = RestoreDownloadJob(entry, m_Executive);
        break;
    case static_cast<int>(JobType::Upload):
        job = RestoreUploadJob(entry, m_Executive);
        break;
    default:
        throw std::runtime_error("Unknown job type '" + std::to_string(type) + "'!");
    }
    return job;
}
