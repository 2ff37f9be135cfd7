#pragma once
// Publishes one local map package to one server: deploys it into a fresh temporary folder,
// checks its UUID and hands the deployed folder to one upload plug-in. Progress and the end
// are reported under the notification UUID that the client chose.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/property_tree/ptree.hpp>

#include "packagedownloadservice/jobs/transferjob.h"
#include "packagedownloadservice/records/serveraddress.h"
#include "plugins/iplugin.h"
#include "plugins/pluginjobfields.h"

namespace DAZodOravazore {

class CUploadJob : public CTransferJob, public IUploadJobFields
{
public:
    CUploadJob(const boost::uuids::uuid& uid, IExecutive* executive);
    // From a saved entry; throws the property tree's errors, and refuses a deploy folder
    // that is not the package's.
    CUploadJob(const boost::property_tree::wptree& entry, IExecutive* executive);
    ~CUploadJob() override;

    void Start() override;
    void Stop() override;
    // "JobType", "uid", "maxUploadSpeed", "temporaryPackageLocation" (empty while packing),
    // "packageName", "serverAddress", "plugin", "packageInfo", "notificationUid" and, when
    // known, "packageFolder".
    void SaveEntry(boost::property_tree::wptree& entry) override;
    // Plug-in thread: reports under the notification UUID and the package's name.
    void ReportProgress(TransferNotification notification) override;

    // Set by the executive before the start.
    void SetNotificationUID(const boost::uuids::uuid& uid) { m_NotificationUID = uid; }
    const boost::uuids::uuid& GetNotificationUID() const { return m_NotificationUID; }
    void SetServer(const ServerAddress& server) { m_Server = server; }
    const ServerAddress& GetServer() const { return m_Server; }
    void SetPackageFolder(const std::wstring& folder) { m_PackageFolder = folder; }

    void SetTemporaryPackageLocation(const std::wstring& location)
    {
        m_TemporaryPackageLocation = location;
    }
    std::wstring GetTemporaryPackageLocation() const override { return m_TemporaryPackageLocation; }
    // Send limit in bytes per second, 0 unlimited.
    std::uint64_t GetMaxUploadSpeed() const override { return m_MaxUploadSpeed; }
    // Whether the plug-in goes on with a saved transfer: a rebuilt job whose plug-in had named
    // its state.
    bool IsResumed() const override { return m_Resumed && !m_PluginState.empty(); }
    bool IsRebuilt() const override { return m_Resumed; }
    // Takes the plug-in's state and waits until the entry naming it is on disk.
    bool SaveBeforeServerChange() override;
    // An UploadResultCode; read after the job is Finished.
    std::int32_t GetResultCode() const { return m_ResultCode; }

private:
    void WriteEntry(boost::property_tree::wptree& entry,
                    const boost::property_tree::wptree& pluginState) override;
    void Run();
    // The size of the deployed archive, for the reports that name no size (a state change);
    // 0 while the package is not packed.
    std::uint64_t DeployedArchiveSize();
    // Deploys the package into a new folder below the temporary folder; false when a cancel or
    // a stop ended the packing. Throws CPackageDeploymentException, or other std::exceptions
    // for file-system failures.
    bool DeployPackage();
    // Packing thread, before each block packed: holds while a pause is asked for; false once
    // the job is cancelled or stopped.
    bool PackingGate();
    // Ends a job whose packing was ended: saved for a stop, else cancelled; its partial deploy
    // folder is removed.
    void EndStoppedPacking();
    // Job thread: whether the package is packed in this run.
    bool NeedsDeployment();
    void RunPlugin();
    void RemoveTemporaryFiles();
    // Job thread, at the end of a rebuilt job's run.
    void RemoveResumedDeployFolder();

    std::atomic<std::int32_t> m_ResultCode;
    bool m_Resumed = false;
    // Guards what the saved entry reads while the deploy step sets it.
    std::mutex m_EntryMutex;
    boost::uuids::uuid m_NotificationUID{};
    ServerAddress m_Server;
    std::thread m_Thread;
    std::uint64_t m_MaxUploadSpeed = 0;
    std::wstring m_PackageFolder;
    std::wstring m_TemporaryPackageLocation;
    boost::property_tree::wptree m_PluginState;
    std::atomic<std::uint64_t> m_ArchiveSize{0};
    // The deploy step made the job's temporary folder: it is the job's own to remove.
    bool m_MadeDeployFolder = false;
};

// The UploadResultCode of a plug-in's failure reason; none for a value outside the enumeration.
std::optional<std::int32_t> UploadResultCodeFor(PluginFailureReason reason);

} // namespace DAZodOravazore
