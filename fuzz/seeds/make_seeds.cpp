// Writes the seed corpus of every fuzz target with the project's own writers:
//   hv_fuzz_seeds <folder>   ->   <folder>/<target>/<seed>
// Each seed is a valid input of its reader (and a few near-valid ones), so that the fuzzers
// start from the formats as the programs write them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/string_generator.hpp>
#include <tinyxml2.h>

#include "common/resource/resourceutils.h"
#include "common/zip/ziparchive.h"
#include "fuzz/entries/fuzzpackage.h"
#include "fuzz/entries/fuzzsupport.h"
#include "packagedownloadservice/executive/savedjobsfile.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "packagedownloadservice/protocol/queues.h"
#include "packagedownloadservice/records/packageinfo.h"
#include "packagedownloadservice/records/serveraddress.h"
#include "platform/ipc_folder.h"
#include "platform/platform_init.h"
#include "platform/registry.h"
#ifdef HV_FUZZ_WITH_APPLICATION
#include "manager/serverconfiguration/serverconfigurationfile.h"
#endif

namespace fs = boost::filesystem;
using namespace DAZodOravazore;

namespace {

// The base uid is the one the metadata entry's base package loads under, so delta seeds and jobs
// name a package that exists there; the delta uid is a fixed second uid for the delta side.
const boost::uuids::uuid kBaseUid = hv::fuzz::FuzzBaseUid();
const boost::uuids::uuid kDeltaUid =
    boost::uuids::string_generator()("11223344-5566-7788-99aa-bbccddeeff00");

// Creates the parent folders first, so every seed path can be written without preparing its
// folder; the file is truncated and written in binary mode, and stream errors are not reported.
void WriteFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file.string(), std::ios::binary | std::ios::trunc) << bytes;
}

// Writes the record's object bytes, sizeof(record) of them, so a seed is the raw record exactly as
// it is put on a queue.
template <class Record> void WriteRecord(const fs::path& file, const Record& record)
{
    WriteFile(file, std::string(reinterpret_cast<const char*>(&record), sizeof(record)));
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& file)
{
    std::ifstream stream(file.string(), std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The same document as an older version: the version attribute replaced and, up to version 3,
// the elements only those versions read.
std::string AsVersion(std::string xml, int version)
{
    // The parse result is not checked, so `xml` must be a document with a root element, which
    // RootElement then returns.
    tinyxml2::XMLDocument document;
    document.Parse(xml.data(), xml.size());
    tinyxml2::XMLElement* root = document.RootElement();
    root->SetAttribute("version", version);
    // Each older version gets the additions of every newer one as well: version 3 gets
    // fallback_name and the two angles but not dimensions, and version 2 gets all three.
    if (version <= 4) {
        tinyxml2::XMLElement* fallback = document.NewElement("fallback_name");
        fallback->SetText("alpine");
        root->InsertEndChild(fallback);
    }
    if (version <= 3) {
        // The angles are appended inside the document's existing georeference element.
        tinyxml2::XMLElement* georeference = root->FirstChildElement("georeference");
        for (const char* name : {"latitude", "longitude"}) {
            tinyxml2::XMLElement* angle = document.NewElement(name);
            angle->SetAttribute("degrees", 47);
            angle->SetAttribute("minutes", 12);
            angle->SetAttribute("seconds", "30.5");
            angle->SetAttribute(std::strcmp(name, "latitude") == 0 ? "north" : "east", "true");
            georeference->InsertEndChild(angle);
        }
    }
    if (version <= 2) {
        tinyxml2::XMLElement* dimensions = document.NewElement("dimensions");
        dimensions->SetAttribute("width", 1024);
        dimensions->SetAttribute("height", 2048);
        root->InsertEndChild(dimensions);
    }
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

// Every seed is written below `out`; `work` holds the intermediate files the resource writer needs
// as inputs.
void MetadataSeeds(const fs::path& out, const fs::path& work)
{
    const std::string base = hv::fuzz::FuzzPackageDocument(work / "base", false);
    const std::string delta = hv::fuzz::FuzzPackageDocument(work / "delta", true);
    // Eleven base seeds, versions 0 to 10, all from the same base document with only the
    // version-specific changes.
    for (int version = 0; version <= 10; ++version) {
        WriteFile(out / "metadata" / ("base-v" + std::to_string(version) + ".xml"),
                  AsVersion(base, version));
    }
    // The delta document is written unchanged, only as version 10.
    WriteFile(out / "metadata" / "delta-v10.xml", delta);

    const fs::path mrf = work / "metadata.mrf";
    // The base document wrapped by the resource writer, so the mrf seed is the container as the
    // programs write it.
    ResourceUtils::CreateTextResourceFile(mrf, base);
    WriteFile(out / "mrf" / "metadata.mrf", ReadFile(mrf));
    const fs::path xml = work / "base.xml";
    WriteFile(xml, base);
    const fs::path second = work / "second.bin";
    WriteFile(second, "second entry");
    const fs::path pair = work / "pair.mrf";
    // Two entries with ids 7 and 0, the XML second, so a reader that opens entry 0 must skip past
    // the first one; the trailing text argument is passed as given.
    ResourceUtils::CreateResourceFile(pair.c_str(), {7, 0}, {second.string(), xml.string()},
                                      "<!-- appended -->");
    WriteFile(out / "mrf" / "two-entries.mrf", ReadFile(pair));
}

// The archive mixes a plain file, a 300-byte compressible file, a file in a subfolder and an empty
// file, so the zero-length and nested cases are present in the seeds.
void ZipSeeds(const fs::path& out, const fs::path& work)
{
    const fs::path folder = work / "archive";
    WriteFile(folder / "metadata.mrf", "metadata");
    WriteFile(folder / "map.ter", std::string(300, 't'));
    WriteFile(folder / "terrain" / "grass.png", "grass");
    WriteFile(folder / "empty.bin", "");
    const fs::path archive = work / "archive.zip";
    // Entry names are taken relative to `folder`, which is why the patched names below are found
    // as "map.ter" and "terrain/grass.png".
    ZipArchive::Compress(archive,
                         {folder / "metadata.mrf", folder / "map.ter", folder / "terrain/grass.png",
                          folder / "empty.bin"},
                         folder);
    const std::string bytes = ReadFile(archive);
    WriteFile(out / "zip" / "package.zip", bytes);
    // The same archive with a name that leaves the folder, as a hostile server would send it
    // (names are patched in place in the local and the central headers).
    int variant = 0;
    // Each hostile name has the same length as the name it replaces ("../x.tr" and "/x/x.tr" are 7
    // bytes like "map.ter", and the backslash name is 17 bytes like "terrain/grass.png"), so
    // header offsets and name lengths stay valid; every occurrence is replaced.
    for (const auto& [name, hostile] : {std::pair{"map.ter", "../x.tr"},
                                        {"map.ter", "/x/x.tr"},
                                        {"terrain/grass.png", "..\\..\\xxgrass.png"}}) {
        std::string patched = bytes;
        for (std::size_t at = patched.find(name); at != std::string::npos;
             at = patched.find(name, at + 1)) {
            patched.replace(at, std::strlen(name), hostile);
        }
        // The three variants are numbered 1 to 3 in the order of the list.
        WriteFile(out / "zip" / ("hostile-" + std::to_string(++variant) + ".zip"), patched);
    }
}

// A server with three properties, username, password and SSL, used for both jobs and request
// records.
ServerAddress Server(const wchar_t* address)
{
    ServerAddress server;
    server.m_Address = address;
    server.SetProperty(L"username", L"user");
    server.SetProperty(L"password", L"secret");
    server.SetProperty(L"SSL", L"true");
    return server;
}

void SavedJobsSeeds(const fs::path& out, const fs::path& work)
{
    // The partial download exists as a 7-byte file, which matches totalDownloadedSize below, so a
    // restored job finds its local file consistent.
    const fs::path local = work / "partial.zip";
    WriteFile(local, "partial");
    PackageInfo info;
    info.isDelta = true;
    info.uidBase = kBaseUid;
    info.uidDelta = kDeltaUid;
    info.baseServers = {L"https://maps.example/base"};
    info.deltaServers = {L"ftp://maps.example/delta"};
    info.baseName = L"Alpine valley";
    info.deltaName = L"Alpine valley (winter)";

    boost::property_tree::wptree root;
    // The first job is of type 2 and carries the download fields; its uid is the delta uid written
    // as text.
    boost::property_tree::wptree& download = root.add_child(L"Job_0", {});
    download.put(L"JobType", 2);
    download.put(L"uid", L"11223344-5566-7788-99aa-bbccddeeff00");
    download.put(L"maxDownloadSpeed", 0);
    download.put(L"delta.uid", L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    Server(L"https://maps.example/delta").Save(download.put_child(L"delta.address", {}));
    boost::property_tree::wptree& plugin = download.add_child(L"plugin", {});
    Server(L"https://maps.example").Save(plugin.add_child(L"serverAddress", {}));
    plugin.put(L"remoteAddress", L"https://maps.example/packages/archive.zip");
    plugin.put(L"localAddress", local.wstring());
    plugin.put(L"totalDownloadedSize", 7);
    plugin.put(L"totalSize", 700);
    plugin.put(L"SSL", L"true");
    plugin.put(L"VerifyPeer", L"false");
    plugin.put(L"CertificatePath", L"/etc/ssl/certs/ca.pem");
    info.Save(download.add_child(L"packageInfo", {}));

    // The second job is of type 3 and carries the upload fields; its uid is the same text as the
    // first job's delta.uid.
    boost::property_tree::wptree& upload = root.add_child(L"Job_1", {});
    upload.put(L"JobType", 3);
    upload.put(L"uid", L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    upload.put(L"maxUploadSpeed", 0);
    upload.put(L"temporaryPackageLocation", (work / "upload").wstring());
    upload.put(L"packageName", L"Alpine valley");
    Server(L"ftp://maps.example/incoming").Save(upload.add_child(L"serverAddress", {}));
    boost::property_tree::wptree& uploadPlugin = upload.add_child(L"plugin", {});
    Server(L"ftp://maps.example/incoming").Save(uploadPlugin.add_child(L"serverAddress", {}));
    uploadPlugin.put(L"remoteAddress", L"dummy://simulated");
    uploadPlugin.put(L"forcePresent", L"false");
    info.Save(upload.add_child(L"packageInfo", {}));

    const fs::path file = work / "SavedJobs.bin";
    // The saved jobs writer produces the archive that RestoreSavedJobs reads back; the copy in
    // `out` is the seed.
    WriteSavedJobsFile(file, root);
    WriteFile(out / "savedjobs" / "SavedJobs.bin", ReadFile(file));
}

// Copies the server's properties into the fixed array in map order; it expects at most N
// properties, and each Server(...) has three.
template <class Entry, std::size_t N>
void PutProperties(const ServerAddress& server, Entry (&entries)[N])
{
    std::size_t i = 0;
    for (const auto& [key, value] : server.m_Properties) {
        EncodeText(entries[i].key, key);
        EncodeText(entries[i].value, value);
        ++i;
    }
}

void RequestSeeds(const fs::path& out)
{
    const fs::path folder = out / "request";
    // The same reply queue name that QueueFileSeeds uses for its reply queue.
    const char* const replyQueue = "HV_00004242";
    // For each of the types 1 to 21, one seed holds only the header and one holds the header
    // followed by a uid, so every type is seeded whatever body it reads.
    for (int type = 1; type <= 21; ++type) {
        const auto header =
            MakeServerMessageHeader(static_cast<ServerMessageType>(type), replyQueue);
        WriteRecord(folder / ("header-" + std::to_string(type)), header);
        UuidServerMessage uuid{};
        uuid.header = header;
        PutUuid(uuid.uid, kDeltaUid);
        WriteRecord(folder / ("uuid-" + std::to_string(type)), uuid);
    }
    DownloadPackageServerMessage download{};
    download.header = MakeServerMessageHeader(ServerMessageType::DownloadPackage, replyQueue);
    PutUuid(download.packageUid, kDeltaUid);
    EncodeText(download.serverAddress, L"https://maps.example");
    EncodeText(download.deltaServerAddress, L"ftp://maps.example");
    PutProperties(Server(L"x"), download.serverProperties);
    PutProperties(Server(L"x"), download.deltaServerProperties);
    WriteRecord(folder / "download", download);
    // The older download layout shares the header and package uid bytes with the current one but
    // names a share path as its server.
    DownloadPackageServerMessageV1 downloadV1{};
    downloadV1.header = download.header;
    std::memcpy(downloadV1.packageUid, download.packageUid, sizeof(download.packageUid));
    EncodeText(downloadV1.serverAddress, L"\\\\host\\share\\maps");
    WriteRecord(folder / "download-v1", downloadV1);
    UploadPackageServerMessage upload{};
    upload.header = MakeServerMessageHeader(ServerMessageType::UploadPackage, replyQueue);
    PutUuid(upload.packageUid, kBaseUid);
    PutUuid(upload.notificationUid, kDeltaUid);
    EncodeText(upload.packageFolder, L"/srv/maps/alpine");
    EncodeText(upload.serverAddress, L"ftp://maps.example/incoming");
    PutProperties(Server(L"x"), upload.serverProperties);
    WriteRecord(folder / "upload", upload);
}

void ReplySeeds(const fs::path& out)
{
    const fs::path folder = out / "reply";
    QueryPackageClientMessage query{};
    query.header = MakeClientMessageHeader(ClientMessageType::QueryPackage);
    query.found = 1;
    query.isDelta = 1;
    // Base and delta blocks are filled identically, each with two servers: one URL and one share
    // path.
    for (PackageInformationBlock* block : {&query.base, &query.delta}) {
        block->found = 1;
        PutUuid(block->uid, kBaseUid);
        block->serverCount = 2;
        EncodeText(block->servers[0], L"https://maps.example");
        EncodeText(block->servers[1], L"\\\\host\\share");
        block->size = 1000;
        block->downloadSize = 400;
        EncodeText(block->name, L"Alpine valley");
        EncodeText(block->author, L"Author");
        EncodeText(block->description, L"A valley");
    }
    WriteRecord(folder / "query", query);
    // One progress record per direction, each named by the numeric value of its message type.
    for (const ClientMessageType type :
         {ClientMessageType::DownloadProgress, ClientMessageType::UploadProgress}) {
        ProgressClientMessage progress{};
        progress.header = MakeClientMessageHeader(type);
        PutUuid(progress.uid, kDeltaUid);
        progress.state = 3;
        progress.percent = 42.5f;
        progress.progressValue = 4250;
        EncodeText(progress.name, L"Alpine valley");
        progress.size = 10000;
        WriteRecord(folder / ("progress-" + std::to_string(static_cast<int>(type))), progress);
    }
    for (const ClientMessageType type :
         {ClientMessageType::DownloadFinished, ClientMessageType::UploadFinished}) {
        FinishedClientMessage finished{};
        finished.header = MakeClientMessageHeader(type);
        PutUuid(finished.uid, kDeltaUid);
        // The result is stored as a raw number, not through the result enum.
        finished.result = 4;
        WriteRecord(folder / ("finished-" + std::to_string(static_cast<int>(type))), finished);
    }
    ServerVersionClientMessage version{};
    version.header = MakeClientMessageHeader(ClientMessageType::ServerVersion);
    EncodeText(version.version, L"Wayfarel 45.0.0.0");
    WriteRecord(folder / "version", version);
    ServerStatsClientMessage stats{};
    stats.header = MakeClientMessageHeader(ClientMessageType::ServerStats);
    stats.downloadedBytes = 12345;
    stats.runningDownloads = 2;
    WriteRecord(folder / "stats", stats);
    ServerConfigurationClientMessage config{};
    config.header = MakeClientMessageHeader(ClientMessageType::ServerConfiguration);
    EncodeText(config.path, L"/etc/harrowvane/config.xml");
    WriteRecord(folder / "config", config);
    // The stop message is a header alone.
    WriteRecord(folder / "stop", MakeClientMessageHeader(ClientMessageType::StopReceiver));
}

void ConfigSeeds(const fs::path& out, const fs::path& work)
{
#ifdef HV_FUZZ_WITH_APPLICATION
    ServerRecord https;
    // The name holds "<", ">" and "&", so the XML writer's escaping is present in the seed.
    https.m_Name = "Main <server> & co";
    https.m_Url = "https://maps.example:8443/";
    https.m_Username = "user";
    https.m_Password = "secret";
    https.m_Description = "the main server";
    https.m_SSL = true;
    https.m_VerifyPeer = true;
    https.m_CertificatePath = "/etc/ssl/certs/ca.pem";
    ServerRecord share;
    share.m_Name = "Share";
    share.m_Url = "\\\\host\\share\\maps";
    DirectorySettings directories;
    directories.m_TempFolder = "/var/lib/wayfarel/tmp";
    directories.m_PersistedJobsFolder = "/var/lib/wayfarel/jobs/";
    const fs::path file = work / "config.xml";
    SaveServerConfiguration(QString::fromStdString(file.string()), {https, share}, directories);
    WriteFile(out / "config" / "config.xml", ReadFile(file));
    // Empty server and directory lists give the empty configuration seed.
    SaveServerConfiguration(QString::fromStdString(file.string()), {}, {});
    WriteFile(out / "config" / "empty.xml", ReadFile(file));
    ExportServerDefinition(QString::fromStdString(file.string()), https);
    WriteFile(out / "config" / "server-definition.xml", ReadFile(file));
#else
    // Without the application's writer: the layout it writes.
    WriteFile(out / "config" / "config.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration version=\"1\">\r\n"
              "  <servers>\r\n    <server>\r\n      <name>Main</name>\r\n"
              "      <url>https://maps.example/</url>\r\n      <username>user</username>\r\n"
              "      <SSL>true</SSL>\r\n    </server>\r\n  </servers>\r\n  <directories>\r\n"
              "    <tempfolder>/tmp</tempfolder>\r\n"
              "    <persistedjobsfolder>/tmp/</persistedjobsfolder>\r\n  </directories>\r\n"
              "</configuration>\r\n");
    (void)work;
#endif
}

void RegistrySeeds(const fs::path& out, const fs::path& work)
{
    namespace reg = hv::platform;
    const fs::path file = work / "registry-user.ini";
    ::setenv("HV_REGISTRY_HKCU", file.c_str(), 1);
    reg::CRegistryKey key;
    key.Create(reg::RegistryHive::CurrentUser, "SOFTWARE\\Brannoc Games\\Configuration\\4.1");
    key.SetString("MapPackagePath", "/srv/harrowvane/maps");
    // Stored with the expandable string type, so the seed also holds a value of that type.
    key.SetString("IPCFolder", "%HOME%/.harrowvane/ipc", reg::REG_EXPAND_SZ);
    reg::CRegistryKey settings;
    settings.Create(reg::RegistryHive::CurrentUser, "SOFTWARE\\Brannoc Games\\Tallyrook");
    settings.SetDword("CloseToTray", 1);
    settings.SetBinary("Geometry", {0x01, 0xd9, 0xd0, 0xcb, 0x00, 0x03});
    reg::CRegistryKey hosts;
    hosts.Create(reg::RegistryHive::CurrentUser,
                 "SOFTWARE\\Brannoc Games\\Tallyrook\\UploadHosts\\1");
    hosts.SetString("Url", "ftp://maps.example/incoming");
    // The hive is framed by a comment line with CRLF at the top and a "#" line at the end, as an
    // edited file might be.
    WriteFile(out / "registry" / "registry-user.ini",
              "; edited by hand\r\n" + ReadFile(file) + "\n# end\n");
}

// Queue files as the message-queue library makes them, empty, with messages of mixed priority
// and full, behind the byte that picks the queue (0: the service queue, 1: a reply queue).
void QueueFileSeeds(const fs::path& out, const fs::path& work)
{
    const fs::path folder = work / "ipc";
    fs::create_directories(folder);
    // Queues are created in work/ipc, so each queue's file is that folder joined with the queue
    // name.
    hv::platform::SetIPCFolder(folder.wstring());
    struct Shape
    {
        char role;
        const char* name;
        std::size_t messages;
        std::size_t messageSize;
    };
    for (const Shape& shape :
         {Shape{0, kServerQueueName, kServerQueueMessages, kServerQueueMessageSize},
          Shape{1, "HV_00004242", kClientQueueMessages, kClientQueueMessageSize}}) {
        // Each queue shape is written empty, with three messages, and full.
        for (const std::size_t fill : {std::size_t{0}, std::size_t{3}, shape.messages}) {
            // Removing the queue first keeps messages from an earlier fill out of the new file.
            hv::platform::RemoveQueue(shape.name);
            const auto queue =
                hv::platform::CreateQueue(shape.name, shape.messages, shape.messageSize);
            for (std::size_t i = 0; i < fill; ++i) {
                // Message i is 1 + i*331 mod messageSize bytes of one letter, so message 0 is the
                // single byte "a".
                const std::string message(1 + i * 331 % shape.messageSize, char('a' + i % 26));
                // Priorities cycle as 10, 1, 0, 10, 0, 1 for i = 0 to 5, which mixes high, low and
                // zero priorities in one queue.
                queue->try_send(message.data(), message.size(), i % 3 == 0 ? 10 : i % 2);
            }
            WriteFile(
                out / "queuefile" /
                    (std::string(shape.role == 0 ? "service-" : "reply-") + std::to_string(fill)),
                shape.role + ReadFile(folder / shape.name));
            hv::platform::RemoveQueue(shape.name);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Exits with status 2 when the folder argument is missing.
    if (argc != 2) {
        std::fprintf(stderr, "usage: hv_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    PlatformInit();
    const fs::path out = fs::absolute(argv[1]);
    // The work folder is the process's scratch folder, which is removed at exit.
    const fs::path& work = hv::fuzz::ScratchFolder();
    int result = 0;
    // The first std::exception stops the remaining generators; seeds written before it stay, and
    // the exit status is 1.
    try {
        MetadataSeeds(out, work);
        ZipSeeds(out, work);
        SavedJobsSeeds(out, work);
        RequestSeeds(out);
        ReplySeeds(out);
        ConfigSeeds(out, work);
        RegistrySeeds(out, work);
        QueueFileSeeds(out, work);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "hv_fuzz_seeds: %s\n", error.what());
        result = 1;
    }
    return result;
}
