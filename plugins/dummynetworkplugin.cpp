/*
 * Simulates a network plugin on one worker thread. Each Start method runs ThreadMain on m_Thread
 * through StartTask, and ThreadMain picks a canned query or a counted transfer from the job's
 * type. Results leave only through m_State, m_FailureReason and m_PackageInfo. The two delays are
 * process-wide atomics read at every wait, so SetDelays from another thread takes effect at the
 * next wait.
 */
#include "plugins/dummynetworkplugin.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <exception>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>

#include "packagedownloadservice/jobs/transferjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "plugins/pluginservices.h"

namespace DAZodOravazore {

namespace {

// Kept as raw millisecond counts so they fit an atomic, since a worker may read them while
// SetDelays writes.
std::atomic<std::chrono::milliseconds::rep> g_QueryDelay{3000};
std::atomic<std::chrono::milliseconds::rep> g_StepDelay{100};

// At 0.5 percent per step a transfer reports 201 values from 0 to 100, lasting about 201 step
// delays when never paused.
constexpr int kSteps = 200;
constexpr std::uint64_t kProgressValue = 500;
constexpr std::int32_t kTransferring = 3; // Downloading or Uploading
constexpr std::int32_t kPaused = 4;

const wchar_t* const kFirstName = L"Tobias";
const wchar_t* const kBaseServer = L"dummy://packages.dummy.local/base/metadata.mrf";
const wchar_t* const kDeltaServer = L"dummy://packages.dummy.local/delta/metadata.mrf";

// A decimal number; anything else, or a number out of range, reads as 0.
std::int32_t ReadInteger(const std::wstring& text)
{
    if (text.empty()) {
        return 0;
    }
    wchar_t* end = nullptr;
    errno = 0;
    // Only leading digits count: "12s" reads as 12, and "s12" as 0 because end stays at the start;
    // a value beyond the int range also reads as 0.
    const long value = std::wcstol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

void Wait(const std::atomic<std::chrono::milliseconds::rep>& delay)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(delay.load()));
}

} // namespace

void CDummyNetworkPlugin::SetDelays(std::chrono::milliseconds query, std::chrono::milliseconds step)
{
    g_QueryDelay = query.count();
    g_StepDelay = step.count();
}

// Properties compare exactly, so "True" or "1" leave forcePresent false; a malformed downloadTime
// gives 0.
CDummyNetworkPlugin::CDummyNetworkPlugin(CJob* job, const ServerAddress& server)
    : IPlugin(job, server), m_Logger(GetLogger("[PD]")),
      m_ForcePresent(GetProperty(m_ServerAddress, L"forcePresent") == L"true"),
      m_ForceDelta(GetProperty(m_ServerAddress, L"forceDelta") == L"true"),
      m_DownloadTime(ReadInteger(GetProperty(m_ServerAddress, L"downloadTime")))
{
}

// Only forcePresent is restored; forceDelta stays false, so a restored plugin never answers a
// delta. get<bool> throws when the entry is missing or not a bool.
CDummyNetworkPlugin::CDummyNetworkPlugin(CJob* job, const boost::property_tree::wptree& state)
    : IPlugin(job, state), m_Logger(GetLogger("[PD]")),
      m_ForcePresent(state.get<bool>(L"forcePresent"))
{
}

// The worker is joined before the logger is released because ThreadMain logs through m_Logger
// until it returns.
CDummyNetworkPlugin::~CDummyNetworkPlugin()
{
    JoinWorker(m_Thread);
    ReleaseLogger(m_Logger);
}

void CDummyNetworkPlugin::StartQuery()
{
    StartTask(PluginTask::Query, m_Thread, [this] { ThreadMain(); });
}

void CDummyNetworkPlugin::StartDownload()
{
    StartTask(PluginTask::Download, m_Thread, [this] { ThreadMain(); });
}

void CDummyNetworkPlugin::StartUpload()
{
    StartTask(PluginTask::Upload, m_Thread, [this] { ThreadMain(); });
}

boost::property_tree::wptree CDummyNetworkPlugin::SaveState()
{
    auto state = IPlugin::SaveState();
    state.put(L"remoteAddress", m_ServerAddress.m_Address);
    state.put(L"forcePresent", m_ForcePresent);
    return state;
}

// The job's type, not the started task, decides what is simulated.
void CDummyNetworkPlugin::ThreadMain()
{
    // Without a job the plugin queries; so does any job type other than Download or Upload, even
    // after StartDownload.
    const JobType type = m_Job ? m_Job->GetJobType() : JobType::Query;
    if (type != JobType::Download && type != JobType::Upload) {
        Query();
        return;
    }
    // A transfer job type whose object is not a CTransferJob fails with UnexpectedError, since
    // Transfer needs its pause, stop and progress calls.
    auto* job = dynamic_cast<CTransferJob*>(m_Job);
    if (!job) {
        LogError(m_Logger, "CDummyNetworkPlugin: the job cannot transfer");
        m_State = PluginState::Failed;
        m_FailureReason = PluginFailureReason::UnexpectedError;
        return;
    }
    Transfer(*job, type == JobType::Upload);
}

void CDummyNetworkPlugin::Query()
{
    LogTrace(m_Logger, "CDummyNetworkPlugin: querying..");
    // The wait comes before the verdict, so a query without forcePresent also takes the full
    // delay.
    Wait(g_QueryDelay);
    LogTrace(m_Logger, "CDummyNetworkPlugin: ..done");
    m_PackageInfo.Clear(true);
    if (!m_ForcePresent) {
        m_State = PluginState::Failed;
        return;
    }
    const boost::uuids::uuid jobUid = m_Job ? m_Job->GetUID() : boost::uuids::uuid{};
    PackageInfo answer;
    try {
        // Without forceDelta the base package carries the job's own UID; with it the base gets a
        // random UID and the job's UID goes to the delta.
        answer.uidBase = m_ForceDelta ? boost::uuids::random_generator()() : jobUid;
    } catch (const std::exception& e) {
        LogError(m_Logger,
                 (std::string("Exception trying to query a package: ") + e.what()).c_str());
        m_State = PluginState::Failed;
        return;
    }
    answer.basePackageFound = true;
    answer.baseSize = 44040192;
    answer.baseDownloadSize = 43008;
    answer.baseServers.push_back(kBaseServer);
    answer.baseName = std::wstring(kFirstName) + L"' supermap";
    answer.baseAuthor = kFirstName;
    answer.baseDescription = L"A super map";
    if (m_ForceDelta) {
        answer.isDelta = true;
        answer.uidDelta = jobUid;
        answer.deltaPackageFound = true;
        answer.deltaSize = 698351616;
        answer.deltaDownloadSize = 681984;
        answer.deltaServers.push_back(kDeltaServer);
        answer.deltaName = L"Supermap delta";
        answer.deltaAuthor = std::wstring(L"Auch ") + kFirstName;
        answer.deltaDescription = L"A superb delta";
    }
    m_PackageInfo = std::move(answer);
    m_State = PluginState::Succeeded;
}

// Counts 201 steps of half a percent. A save sets both the stop and the interrupt request, so
// the stop is tested first: the transfer then ends resumable instead of cancelled.
void CDummyNetworkPlugin::Transfer(CTransferJob& job, bool upload)
{
    try {
        int step = 0;
        float percent = 0.0f;
        bool pauseReported = false;
        for (;;) {
            if (job.IsStopRequested()) {
                m_State = PluginState::Stopped;
                return;
            }
            if (job.IsInterrupted()) {
                m_State = PluginState::Failed;
                m_FailureReason = PluginFailureReason::Cancelled;
                return;
            }
            TransferNotification notification;
            notification.m_UID = job.GetUID();
            notification.m_ProgressValue = kProgressValue;
            // A paused job keeps step and percent, reports Paused once through pauseReported, then
            // only waits; when the pause is withdrawn counting goes on from the same step.
            if (!job.IsPauseRequested()) {
                // Example: step 3 gives 3 * 100 / 200 = 1.5 percent.
                percent = static_cast<float>(step) * 100.0f / static_cast<float>(kSteps);
                notification.m_State = kTransferring;
                notification.m_Progress = percent;
                job.ReportProgress(notification);
                ++step;
                pauseReported = false;
            } else if (!pauseReported) {
                notification.m_State = kPaused;
                notification.m_Progress = percent;
                job.ReportProgress(notification);
                pauseReported = true;
            }
            Wait(g_StepDelay);
            // step becomes 201 right after 100 percent is reported at step 200, and the loop ends
            // after that last wait.
            if (step > kSteps) {
                m_State = PluginState::Succeeded;
                return;
            }
        }
    } catch (const std::exception& e) {
        // Any std::exception from the job's calls ends the task as Failed, logging the direction;
        // m_FailureReason is left as it was.
        LogError(m_Logger, (std::string(upload ? "Exception trying to upload a package: "
                                               : "Exception trying to download a package: ") +
                            e.what())
                               .c_str());
        m_State = PluginState::Failed;
    }
}

} // namespace DAZodOravazore
