#pragma once
// The concrete job classes the factory builds. A class that this service does not hold yet
// yields null, and the factory reports it.
#include <memory>

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/uuid/uuid.hpp>

#include "packagedownloadservice/jobs/job.h"

namespace DAZodOravazore {

class CJobPool;

// Query or DownloadQuery, run on `pool`.
std::unique_ptr<CJob> MakeQueryJob(JobType type, const boost::uuids::uuid& uid,
                                   IExecutive* executive, CJobPool& pool);
std::unique_ptr<CJob> MakeDownloadJob(const boost::uuids::uuid& uid, IExecutive* executive);
std::unique_ptr<CJob> MakeUploadJob(const boost::uuids::uuid& uid, IExecutive* executive);
// From a saved entry; throw the property tree's errors.
std::unique_ptr<CJob> RestoreDownloadJob(const boost::property_tree::wptree& entry,
                                         IExecutive* executive);
// A download accepted before its transfer began ("uid", optional "server" and "deltaServer"):
// asked of the servers again, on `pool`.
std::unique_ptr<CJob> RestoreDownloadQueryJob(const boost::property_tree::wptree& entry,
                                              IExecutive* executive, CJobPool& pool);
std::unique_ptr<CJob> RestoreUploadJob(const boost::property_tree::wptree& entry,
                                       IExecutive* executive);

} // namespace DAZodOravazore
