// How the libcurl plug-ins run a request: through libcurl's multi interface in short passes,
// so that the job can end any request between two of them, whatever the server does.
#include <chrono>

#include "packagedownloadservice/jobs/job.h"
#include "plugins/curlpluginbase.h"

namespace DAZodOravazore {

namespace {

// The longest wait between two checks of a request.
constexpr int kRequestPassMilliseconds = 200;

} // namespace

CURLcode CCURLPluginBase::PerformRequest(CURL* curl, const RequestCheck& check)
{
    if (!m_Multi) {
        m_Multi.reset(curl_multi_init());
    }
    if (!m_Multi) {
        Log(LogLevel::Error, "Could not instantiate 'multi' interface!");
        return curl_easy_perform(curl);
    }
    if (curl_multi_add_handle(m_Multi.get(), curl) != CURLM_OK) {
        return curl_easy_perform(curl);
    }
    CURLcode result = CURLE_OK;
    bool attached = true;
    int running = 1;
    while (attached && running > 0) {
        if (check) {
            const CURLcode verdict = check();
            if (verdict != CURLE_OK) {
                result = verdict;
                break;
            }
        }
        if (curl_multi_perform(m_Multi.get(), &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_Multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
                curl_multi_remove_handle(m_Multi.get(), curl);
                attached = false;
            }
        }
        if (attached && running > 0) {
            curl_multi_wait(m_Multi.get(), nullptr, 0, kRequestPassMilliseconds, nullptr);
        }
    }
    if (attached) {
        curl_multi_remove_handle(m_Multi.get(), curl);
    }
    return result;
}

RequestCheck CCURLPluginBase::AbandonCheck() const
{
    const CJob* job = m_Job;
    return [job] { return job && job->IsInterrupted() ? CURLE_ABORTED_BY_CALLBACK : CURLE_OK; };
}

bool CCURLPluginBase::WasAbandoned(CURLcode result) const
{
    return (result == CURLE_ABORTED_BY_CALLBACK || result == CURLE_WRITE_ERROR) && m_Job &&
           m_Job->IsInterrupted();
}

} // namespace DAZodOravazore
