#pragma once
// A server on 127.0.0.1 that stops answering: either it accepts connections and never sends a
// byte, whatever the protocol, or it serves files over HTTP and stops part way through the
// archive, holding the connection open. It picks a free port and stops by itself after two
// minutes; the object stops it earlier.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StallingPeer
{
public:
    // Accepts and never answers.
    StallingPeer();
    // Answers GET and HEAD for files whose path ends with a key of `files`; a GET of a path
    // ending with "archive.zip" (from a "Range: bytes=N-" offset, when asked) sends its
    // headers and `sentBeforeStall` bytes, then nothing more.
    StallingPeer(std::map<std::string, std::string> files, std::size_t sentBeforeStall);
    ~StallingPeer();
    StallingPeer(const StallingPeer&) = delete;
    StallingPeer& operator=(const StallingPeer&) = delete;

    // "<scheme>://127.0.0.1:<port><path>".
    std::wstring Url(const std::string& scheme, const std::string& path = "") const;
    // From now on a GET of the archive sends all of it (a server that answers again).
    void AnswerInFull() { m_SentBeforeStall = SIZE_MAX; }
    // The archive bytes sent so far, and the offset that each archive request asked for.
    std::size_t ArchiveBytesSent() const;
    std::vector<std::size_t> ArchiveRequestStarts() const;
    // The connections it holds open without sending anything more: accepted ones when silent,
    // stalled archive transfers otherwise.
    std::size_t StalledConnections() const;

private:
    void Serve();
    void Answer(int connection);

    bool m_Silent;
    std::map<std::string, std::string> m_Files;
    std::atomic<std::size_t> m_SentBeforeStall{0};
    int m_Listener = -1;
    int m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::vector<int> m_Held;
    mutable std::mutex m_CountMutex;
    std::size_t m_ArchiveBytesSent = 0;
    std::vector<std::size_t> m_ArchiveRequestStarts;
    std::size_t m_StalledConnections = 0;
    std::thread m_Thread;
};
