#pragma once
// Creates the executive's jobs by type, or rebuilds them from a saved entry, and hands each
// the executive. It owns the pools that query jobs run on, and outlives every job it made:
// clients' package queries share one small pool, and the queries of accepted downloads have a
// larger one of their own, so that neither waits behind the other's network waits.
#include "common/logging/logger.h"
#include "packagedownloadservice/executive/ijobfactory.h"
#include "packagedownloadservice/jobs/jobpool.h"

namespace DAZodOravazore {
class IExecutive;
}

class CJobFactory : public IJobFactory
{
public:
    // How many package queries run at once; the others wait in order.
    static constexpr std::size_t kQueryWorkers = 16;
    // How many queries of accepted downloads run at once; the others wait in order. A burst of
    // downloads asked for together is answered in one round or two.
    static constexpr std::size_t kDownloadQueryWorkers = 128;

    explicit CJobFactory(DAZodOravazore::IExecutive* executive,
                         std::size_t queryWorkers = kQueryWorkers,
                         std::size_t downloadQueryWorkers = kDownloadQueryWorkers);
    ~CJobFactory() override;
    CJobFactory(const CJobFactory&) = delete;
    CJobFactory& operator=(const CJobFactory&) = delete;

    // Null after "Unknown job type!" for a type outside JobType.
    std::unique_ptr<DAZodOravazore::IJob> CreateJob(JobType type, const boost::uuids::uuid& uid,
                                                    const std::wstring& temporaryFolder) override;
    // Throws std::exception with the reason; a saved DownloadQuery comes back as a download.
    std::unique_ptr<DAZodOravazore::IJob>
    RestoreJob(const boost::property_tree::wptree& entry) override;
    void StopWaitingJobs() override
    {
        m_QueryPool.DropWaiting();
        m_DownloadQueryPool.DropWaiting();
    }

private:
    LoggerHandle m_Logger;
    DAZodOravazore::IExecutive* m_Executive;
    DAZodOravazore::CJobPool m_QueryPool;
    DAZodOravazore::CJobPool m_DownloadQueryPool;
};
