// The requests of the transfer client: each builds one zeroed record and puts it on the
// service's queue. While the client is not connected every request does nothing.
#include <boost/uuid/random_generator.hpp>

#include "client/clientqueues.h"
#include "client/packagedownloadclient.h"
#include "common/system/conversions.h"
#include "common/system/formatstring.h"
#include "packagedownloadservice/protocol/protocol.h"

namespace PackageDownload {

namespace bi = boost::interprocess;
namespace wire = DAZodOravazore;
using namespace detail;
using Type = wire::ServerMessageType;

namespace {

// The request methods pass their types as bytes to SendRequest and SendUidRequest, which cast them
// back to the enum.
std::uint8_t ToByte(Type type)
{
    return static_cast<std::uint8_t>(type);
}

// Writes a text into its field; a text that does not fit is cut (never inside a surrogate
// pair) and reported.
template <std::size_t N>
void PutText(char16_t (&field)[N], const std::string& text, const char* fieldName)
{
    // EncodeText returns false when it had to cut the text. The report gives N - 1 as the units
    // kept, so a 256-unit field would report 255.
    if (!wire::EncodeText(field, NarrowToWide(text))) {
        CPackageDownloadClient::LogMessage(
            FormatString("Text too long for the field '%s': cut to %zu units", fieldName, N - 1),
            2);
    }
}

// The server's address and its first ten properties in key order.
template <std::size_t N, class Entry>
void PutServer(char16_t (&address)[N], Entry (&entries)[wire::kPropertyEntries],
               const RemoteServerInformation& server, const char* addressName)
{
    PutText(address, server.m_Url, addressName);
    // Each caller value-initialises its record, so entries past the server's last property, or
    // every entry when it has none, stay zeroed. Properties beyond kPropertyEntries are dropped
    // without a report.
    std::size_t index = 0;
    for (const auto& property : server.m_Properties) {
        if (index == wire::kPropertyEntries) {
            break;
        }
        PutText(entries[index].key, property.first, "property key");
        PutText(entries[index].value, property.second, "property value");
        ++index;
    }
}

template <class Record> void StartRecord(Record& record, Type type, const std::string& queueName)
{
    // Only the header is set here, from the type and the client's queue name; the rest of the
    // record keeps its zeros.
    record.header = wire::MakeServerMessageHeader(type, queueName.c_str());
}

} // namespace

// The common send path runs in a fixed order: optionally check the reply queue, send, then note
// the time. Only interprocess errors are caught and turned into client exceptions by FailRequest;
// a send time-out exception passes through unchanged.
void CPackageDownloadClient::SendToService(const void* record, std::size_t size,
                                           bool checkReplyQueue)
{
    try {
        if (checkReplyQueue) {
            // Throws "not found" when the queue's name no longer leads to the file recorded at
            // connect time. The request is then never sent, and FailRequest marks the client
            // disconnected.
            CheckReplyQueueInPlace(m_QueueName, m_ReplyQueueKey);
        }
        // Once m_StopWaitingForService is set, this send makes one more try and then gives up.
        SendRequestRecord(*m_ServiceQueue, record, size, m_StopWaitingForService);
        NoteRequestSent();
    } catch (const bi::interprocess_exception& e) {
        // FailRequest always throws, so NoteRequestSent is reached only after a successful send.
        FailRequest(e);
    }
}

void CPackageDownloadClient::NoteRequestSent()
{
    // Kept as a raw steady-clock tick count. The receiver compares it with the one it last looked
    // for and spins briefly when it is under 500 microseconds old.
    m_LastRequestSent = std::chrono::steady_clock::now().time_since_epoch().count();
}

void CPackageDownloadClient::FailRequest(const bi::interprocess_exception& error)
{
    // Only a missing file marks the client disconnected, which turns every later request into a
    // no-op. Other errors keep the connection and are only thrown.
    if (error.get_error_code() == bi::not_found_error) {
        m_Connected = false;
    }
    ThrowClientError(error);
}

void CPackageDownloadClient::SendRequest(std::uint8_t type)
{
    if (!m_Connected) {
        // While not connected, requests return quietly instead of throwing.
        return;
    }
    const wire::ServerMessageHeader record =
        wire::MakeServerMessageHeader(static_cast<Type>(type), m_QueueName.c_str());
    // A plain request is just the header, so exactly sizeof(ServerMessageHeader) bytes are sent.
    SendToService(&record, sizeof(record), false);
}

void CPackageDownloadClient::SendUidRequest(boost::uuids::uuid uid, std::uint8_t type)
{
    if (!m_Connected) {
        return;
    }
    // The braces zero every field, so nothing uninitialised goes into the queue.
    wire::UuidServerMessage record{};
    StartRecord(record, static_cast<Type>(type), m_QueueName);
    wire::PutUuid(record.uid, uid);
    SendToService(&record, sizeof(record), false);
}

void CPackageDownloadClient::QueryPackage(const boost::uuids::uuid& uid)
{
    if (!m_Connected) {
        return;
    }
    wire::QueryPackageServerMessage record{};
    StartRecord(record, Type::QueryPackage, m_QueueName);
    wire::PutUuid(record.uid, uid);
    // The query also checks that the reply queue still exists.
    SendToService(&record, sizeof(record), true);
}

void CPackageDownloadClient::DownloadPackage(const boost::uuids::uuid& uid,
                                             boost::optional<RemoteServerInformation> server,
                                             boost::optional<RemoteServerInformation> deltaServer)
{
    if (!m_Connected) {
        return;
    }
    wire::DownloadPackageServerMessage record{};
    StartRecord(record, Type::DownloadPackage, m_QueueName);
    wire::PutUuid(record.packageUid, uid);
    // An absent server leaves its address and all property entries zeroed in the record.
    if (server) {
        PutServer(record.serverAddress, record.serverProperties, *server, "server address");
    }
    if (deltaServer) {
        PutServer(record.deltaServerAddress, record.deltaServerProperties, *deltaServer,
                  "delta server address");
    }
    SendToService(&record, sizeof(record), false);
}

boost::uuids::uuid CPackageDownloadClient::UploadPackage(const std::wstring& packagePath,
                                                         const boost::uuids::uuid& uid,
                                                         const RemoteServerInformation& server)
{
    if (!m_Connected) {
        return boost::uuids::uuid{};
    }
    try {
        // Fails before anything else is done when the service's queue is not usable.
        m_ServiceQueue->Get();
    } catch (const bi::interprocess_exception& e) {
        FailRequest(e);
    }
    boost::uuids::uuid notification = uid;
    // A nil uid with an empty path is rejected with code 21. Otherwise a nil uid gets a random
    // notification UID, while packageUid still goes out nil.
    if (uid.is_nil()) {
        if (packagePath.empty()) {
            throw CPackageDownloadException("Neither UID nor path specified!", 21);
        }
        notification = boost::uuids::random_generator()();
        LogMessage("Generated random notification UID", 0);
    }

    wire::UploadPackageServerMessage record{};
    StartRecord(record, Type::UploadPackage, m_QueueName);
    wire::PutUuid(record.packageUid, uid);
    // The wide path is narrowed here and widened again inside PutText.
    PutText(record.packageFolder, WideToNarrow(packagePath), "package path");
    wire::PutUuid(record.notificationUid, notification);
    PutServer(record.serverAddress, record.serverProperties, server, "server address");
    try {
        // This sends directly instead of through SendToService, so the reply queue is not checked
        // first.
        SendRequestRecord(*m_ServiceQueue, &record, sizeof(record), m_StopWaitingForService);
        NoteRequestSent();
    } catch (const bi::interprocess_exception& e) {
        FailRequest(e);
    }
    // Returns the given uid, or the random one generated above, for matching later notifications.
    return notification;
}

void CPackageDownloadClient::RefreshPackageDirectory()
{
    SendRequest(ToByte(Type::RefreshPackageDirectory));
}

void CPackageDownloadClient::CancelDownload(const boost::uuids::uuid& uid)
{
    SendUidRequest(uid, ToByte(Type::CancelDownload));
}

void CPackageDownloadClient::PauseDownload(const boost::uuids::uuid& uid)
{
    SendUidRequest(uid, ToByte(Type::PauseDownload));
}

void CPackageDownloadClient::ResumeDownload(const boost::uuids::uuid& uid)
{
    SendUidRequest(uid, ToByte(Type::ResumeDownload));
}

void CPackageDownloadClient::QueryServerVersion()
{
    SendRequest(ToByte(Type::QueryServerVersion));
}

void CPackageDownloadClient::QueryServerStats()
{
    SendRequest(ToByte(Type::QueryServerStats));
}

void CPackageDownloadClient::SubscribeToDownloads()
{
    SendRequest(ToByte(Type::SubscribeToDownloads));
}

void CPackageDownloadClient::UnsubscribeFromDownloads()
{
    SendRequest(ToByte(Type::UnsubscribeFromDownloads));
}

void CPackageDownloadClient::PauseDownloading()
{
    SendRequest(ToByte(Type::PauseDownloading));
}

void CPackageDownloadClient::ResumeDownloading()
{
    SendRequest(ToByte(Type::ResumeDownloading));
}

void CPackageDownloadClient::ReloadConfigurationFile()
{
    if (IsConnected()) {
        SendRequest(ToByte(Type::ReloadConfigurationFile));
    }
}

void CPackageDownloadClient::QueryServerConfigurationFilePath()
{
    if (IsConnected()) {
        SendRequest(ToByte(Type::QueryServerConfigurationFilePath));
    }
}

void CPackageDownloadClient::CancelUpload(const boost::uuids::uuid& uid)
{
    SendUidRequest(uid, ToByte(Type::CancelUpload));
}

void CPackageDownloadClient::PauseUpload(const boost::uuids::uuid& uid)
{
    SendUidRequest(uid, ToByte(Type::PauseUpload));
}

void CPackageDownloadClient::ResumeUpload(const boost::uuids::uuid& uid)
{
    SendUidRequest(uid, ToByte(Type::ResumeUpload));
}

void CPackageDownloadClient::PauseUploading()
{
    SendRequest(ToByte(Type::PauseUploading));
}

void CPackageDownloadClient::ResumeUploading()
{
    SendRequest(ToByte(Type::ResumeUploading));
}

} // namespace PackageDownload
