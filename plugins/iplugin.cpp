/*
 * Base of the plug-ins: it keeps the server entry, the job to report to and the outcome of the
 * single task. StartTask launches RunTask on a thread that the subclass owns. RunTask records a
 * failure if an exception escapes, then calls Finish, which reports to the job through
 * PluginFinished. Subclasses fill m_PackageInfo through SetPackageInfoFromMetadata and add their
 * own keys to SaveState.
 */
#include "plugins/iplugin.h"

#include <system_error>
#include <utility>

#include "common/system/conversions.h"
#include "packagedownloadservice/jobs/job.h"

namespace DAZodOravazore {

IPlugin::IPlugin(CJob* job, ServerAddress server) : m_ServerAddress(std::move(server)), m_Job(job)
{
}

IPlugin::IPlugin(CJob* job, const boost::property_tree::wptree& state)
    : m_ServerAddress(ServerAddress::Load(state.get_child(L"serverAddress"))), m_Job(job)
{
}

boost::property_tree::wptree IPlugin::SaveState()
{
    boost::property_tree::wptree state;
    // put_child returns a reference to the inserted empty child, so the address is written
    // straight into the tree.
    m_ServerAddress.Save(state.put_child(L"serverAddress", {}));
    return state;
}

void IPlugin::StartTask(PluginTask task, std::thread& worker, std::function<void()> body)
{
    if (worker.joinable()) {
        // One task per plug-in: a second start changes nothing, but its end is reported so
        // that the job does not wait for it.
        Finish();
        return;
    }
    // This is set before the thread exists, so GetTask is correct as soon as the body runs.
    m_Task = task;
    try {
        // The lambda keeps `this`, so the plug-in must outlive the worker; owners join it through
        // JoinWorker.
        worker = std::thread([this, body = std::move(body)] { RunTask(body); });
    } catch (const std::system_error&) {
        // The job counted this task before starting it and waits for its end.
        m_State = PluginState::Failed;
        m_FailureReason = PluginFailureReason::UnexpectedError;
        Finish();
    }
}

void IPlugin::JoinWorker(std::thread& worker)
{
    // Joining the calling thread itself would throw std::system_error, so a call made on the
    // worker skips the join and leaves the thread joinable.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
        worker.join();
    }
}

void IPlugin::RunTask(const std::function<void()>& body)
{
    try {
        body();
    } catch (...) {
        m_State = PluginState::Failed;
        m_FailureReason = PluginFailureReason::UnexpectedError;
    }
    // This runs after the state is stored on every path out of the body, so the job reads the
    // final verdict once it is told.
    Finish();
}

void IPlugin::Finish()
{
    // Without a job, the end is reported to nobody.
    if (m_Job) {
        m_Job->PluginFinished();
    }
}

void IPlugin::SetPackageInfoFromMetadata(bool isDelta, const boost::uuids::uuid& baseUid,
                                         const boost::uuids::uuid& deltaUid,
                                         const std::wstring& server, std::uint64_t size,
                                         std::uint64_t downloadSize, const std::string& name,
                                         const std::string& author, const std::string& description)
{
    PackageInfo& info = m_PackageInfo;
    info.isDelta = isDelta;
    info.uidBase = baseUid;
    // For a base package, uidDelta keeps whatever value it had.
    if (isDelta) {
        info.uidDelta = deltaUid;
    }
    // The side of the package the metadata describes.
    bool& alreadyPresent = isDelta ? info.deltaAlreadyPresent : info.baseAlreadyPresent;
    bool& found = isDelta ? info.deltaPackageFound : info.basePackageFound;
    auto& servers = isDelta ? info.deltaServers : info.baseServers;
    auto& sideSize = isDelta ? info.deltaSize : info.baseSize;
    auto& sideDownloadSize = isDelta ? info.deltaDownloadSize : info.baseDownloadSize;
    // Example: with isDelta false, the base side is marked found and not already present, and its
    // sizes and texts are replaced.
    alreadyPresent = false;
    found = true;
    // The server is appended, not replaced, so each call for the same side adds its server,
    // duplicates included.
    servers.push_back(server);
    sideSize = size;
    sideDownloadSize = downloadSize;
    (isDelta ? info.deltaName : info.baseName) = NarrowToWide(name);
    (isDelta ? info.deltaAuthor : info.baseAuthor) = NarrowToWide(author);
    (isDelta ? info.deltaDescription : info.baseDescription) = NarrowToWide(description);
}

} // namespace DAZodOravazore
