#pragma once
// Keeps the saved jobs file up to date while the service runs, so that a crash or a power cut
// loses no transfer: on every request it collects the entries of the unfinished transfers and
// replaces the file when they changed (the file is removed when there are none). The writing
// happens on a thread of its own, off the requests and the transfers.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include "common/logging/logger.h"

namespace DAZodOravazore {

class CSavedJobsCheckpoint
{
public:
    // The root tree of the file as it should be now; none when the entries cannot be
    // collected at the moment (asked again shortly).
    using Collect = std::function<std::optional<boost::property_tree::wptree>()>;
    using Report = std::function<void(const std::string& message, LogLevel level)>;

    // `written` is the content the file has now (empty: no file).
    CSavedJobsCheckpoint(boost::filesystem::path file, Collect collect, Report report,
                         std::string written);
    // Stops the thread; writes nothing more.
    ~CSavedJobsCheckpoint();
    CSavedJobsCheckpoint(const CSavedJobsCheckpoint&) = delete;
    CSavedJobsCheckpoint& operator=(const CSavedJobsCheckpoint&) = delete;

    // Any thread, with or without the executive's lock.
    void Request();
    // Returns once every request made before the call has been written (or its writing failed).
    // Tests use it.
    void Flush();

private:
    void Run();
    void Write(const boost::property_tree::wptree& root);

    const boost::filesystem::path m_File;
    const Collect m_Collect;
    const Report m_Report;
    std::string m_Written;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    unsigned long m_Requested = 0;
    unsigned long m_Done = 0;
    bool m_Stop = false;
    std::thread m_Thread;
};

} // namespace DAZodOravazore
