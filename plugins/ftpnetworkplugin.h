#pragma once
// Queries, downloads and uploads packages over FTP, with explicit TLS when the server entry's
// "SSL" is exactly "true".
#include "plugins/curlpluginbase.h"

namespace DAZodOravazore {

class CFTPNetworkPlugin : public CCURLPluginBase
{
public:
    CFTPNetworkPlugin(CJob* job, const ServerAddress& server);
    // Reads the required "SSL", "VerifyPeer" and "CertificatePath".
    CFTPNetworkPlugin(CJob* job, const boost::property_tree::wptree& state);

    bool UsesSSL() const override { return m_UseSSL; }
    bool VerifiesPeer() const override { return UsesSSL() && m_VerifyPeer; }
    std::wstring GetCertificatePath() const override { return m_CertificatePath; }

protected:
    void RunUpload(CTransferJob& job, IUploadJobFields& fields) override;

private:
    struct UploadContext;
    // True when the temporary folder and the final folder are as the upload needs them;
    // otherwise the verdict is stored. A resumed upload whose temporary folder is missing
    // clears `resumed`: it starts afresh. A rebuilt upload takes a temporary folder of its UUID
    // as its own: it appends to it when its content is a beginning of the package, else
    // removes it and starts afresh. A rebuilt upload whose own package is in the final folder
    // already succeeds.
    bool ProbeFolders(CURL* curl, char* errorBuffer, const std::string& server,
                      const std::string& uid, const IUploadJobFields& fields, bool& resumed);
    // True when the package in `folderUrl` (ending in '/') has the deploy folder's metadata
    // bytes and archive size.
    bool IsOwnPackage(CURL* curl, const std::string& folderUrl, const std::wstring& deployFolder);
    // True when what the temporary folder `folderUrl` (ending in '/') holds can be completed by
    // appending the deploy folder's files: the metadata on the server is a beginning of the
    // local one, and an archive is there only after the whole metadata, no longer than the
    // local archive.
    bool IsOwnPartialUpload(CURL* curl, const std::string& folderUrl,
                            const std::wstring& deployFolder);
    // Downloads the metadata file of `folderUrl`, at most `limit` bytes, into `text`.
    CURLcode FetchRemoteMetadata(CURL* curl, const std::string& folderUrl, std::size_t limit,
                                 std::string& text);
    // Asks the size of the archive in `folderUrl` (-1 when the answer has none).
    CURLcode RemoteArchiveLength(CURL* curl, const std::string& folderUrl, curl_off_t& length);
    // Deletes the upload's files in its temporary folder, then the folder; `check` may end it.
    // False when an option was refused.
    bool RemoveTemporaryFolder(CURL* curl, char* errorBuffer, const std::string& server,
                               const std::string& temporaryFolder, const RequestCheck& check);
    // Ends a task whose folder probe the job abandoned: Stopped for a save, else Cancelled.
    void EndAbandonedProbe();
    // Removes what a cancelled upload left in its temporary folder.
    void CleanUp(CURL* curl, char* errorBuffer, const std::string& server,
                 const std::string& temporaryFolder, const UploadContext& context);

    bool m_UseSSL = false;
    bool m_VerifyPeer = true;
    std::wstring m_CertificatePath;
    std::uint64_t m_MaxSendSpeed = 0;
};

} // namespace DAZodOravazore
