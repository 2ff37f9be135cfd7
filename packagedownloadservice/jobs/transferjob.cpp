#include "packagedownloadservice/jobs/transferjob.h"

namespace DAZodOravazore {

bool CTransferJob::RequestSave()
{
    if (m_State != JobState::Running) {
        return false;
    }
    m_StopRequest = true;
    m_Interrupt = 1;
    return true;
}

} // namespace DAZodOravazore
