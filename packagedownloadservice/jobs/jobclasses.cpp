/*
 * Wraps the constructors of the query, download and upload jobs as functions returning CJob
 * pointers, so the factory needs only this header. New jobs take a UUID and the executive, with
 * query jobs also given their worker pool. Restored jobs are read from saved entries, and a
 * download saved before its transfer began becomes a query job again.
 */
#include "packagedownloadservice/jobs/jobclasses.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "packagedownloadservice/jobs/downloadjob.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "packagedownloadservice/jobs/uploadjob.h"

namespace DAZodOravazore {

std::unique_ptr<CJob> MakeQueryJob(JobType type, const boost::uuids::uuid& uid,
                                   IExecutive* executive, CJobPool& pool)
{
    return std::make_unique<CQueryJob>(type, uid, executive, pool);
}

std::unique_ptr<CJob> MakeDownloadJob(const boost::uuids::uuid& uid, IExecutive* executive)
{
    return std::make_unique<CDownloadJob>(uid, executive);
}

std::unique_ptr<CJob> MakeUploadJob(const boost::uuids::uuid& uid, IExecutive* executive)
{
    return std::make_unique<CUploadJob>(uid, executive);
}

std::unique_ptr<CJob> RestoreDownloadJob(const boost::property_tree::wptree& entry,
                                         IExecutive* executive)
{
    return std::make_unique<CDownloadJob>(entry, executive);
}

std::unique_ptr<CJob> RestoreDownloadQueryJob(const boost::property_tree::wptree& entry,
                                              IExecutive* executive, CJobPool& pool)
{
    // A missing "uid" throws from get; each server address is set only when its child is present,
    // otherwise the job keeps its default address.
    auto job = std::make_unique<CQueryJob>(JobType::DownloadQuery,
                                           entry.get<boost::uuids::uuid>(L"uid"), executive, pool);
    if (const auto server = entry.get_child_optional(L"server")) {
        job->SetServer(ServerAddress::Load(*server));
    }
    if (const auto server = entry.get_child_optional(L"deltaServer")) {
        job->SetDeltaServer(ServerAddress::Load(*server));
    }
    return job;
}

std::unique_ptr<CJob> RestoreUploadJob(const boost::property_tree::wptree& entry,
                                       IExecutive* executive)
{
    return std::make_unique<CUploadJob>(entry, executive);
}

} // namespace DAZodOravazore
