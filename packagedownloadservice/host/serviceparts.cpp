/*
 * Assembles the real executive parts as factories, so that each part is created only when the
 * executive asks for it.
 */
#include "packagedownloadservice/host/serviceparts.h"

#include "common/mappackage/mapdirectory.h"
#include "packagedownloadservice/communication/coalescedprogress.h"
#include "packagedownloadservice/communication/servercommunication.h"
#include "packagedownloadservice/jobs/jobfactory.h"

ExecutiveParts ServiceExecutiveParts()
{
    ExecutiveParts parts;
    parts.serverCommunication = [](DAZodOravazore::IExecutive* executive) {
        // Server communication is wrapped in CCoalescedProgress, and the executive talks to it
        // through that wrapper.
        return std::make_unique<DAZodOravazore::CCoalescedProgress>(
            std::make_unique<DAZodOravazore::CServerCommunication>(executive));
    };
    parts.mapDirectory = [] { return std::make_unique<CMapDirectory>(); };
    parts.jobFactory = [](DAZodOravazore::IExecutive* executive) {
        return std::make_unique<CJobFactory>(executive);
    };
    // Delay given to the executive for jobs that have finished.
    parts.finishedJobsDelay = std::chrono::seconds(1);
    return parts;
}
