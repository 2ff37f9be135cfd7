#include "packagedownloadservice/jobs/transferjob.h"

#include <exception>

#include "packagedownloadservice/executive/iexecutive.h"
#include "plugins/iplugin.h"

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

bool CTransferJob::CheckpointEntry(boost::property_tree::wptree& entry)
{
    std::lock_guard<std::mutex> lock(m_ResumeMutex);
    if (!m_ResumeState) {
        return false;
    }
    WriteEntry(entry, *m_ResumeState);
    return true;
}

void CTransferJob::SetResumeState(const boost::property_tree::wptree& pluginState)
{
    std::lock_guard<std::mutex> lock(m_ResumeMutex);
    m_ResumeState = pluginState;
}

void CTransferJob::SetActivePlugin(IPlugin* plugin)
{
    m_Captured = false;
    m_ActivePlugin = plugin;
}

void CTransferJob::CaptureResumeState()
{
    IPlugin* plugin = m_ActivePlugin;
    if (!plugin || m_Captured.exchange(true)) {
        return;
    }
    try {
        // The plug-in's own thread: its state is not changing meanwhile.
        boost::property_tree::wptree state = plugin->SaveState();
        SetResumeState(state);
        m_Executive->TransferStateChanged();
    } catch (const std::exception& e) {
        Log(std::string("Exception taking the transfer's state: ") + e.what(), LogLevel::Error);
    }
}

void CTransferJob::ChangeResumeState(
    const std::function<bool(boost::property_tree::wptree&)>& change)
{
    {
        std::lock_guard<std::mutex> lock(m_ResumeMutex);
        if (!m_ResumeState || !change(*m_ResumeState)) {
            return;
        }
    }
    m_Executive->TransferStateChanged();
}

} // namespace DAZodOravazore
