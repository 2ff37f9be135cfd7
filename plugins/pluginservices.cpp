/*
 * Helpers shared by the plug-ins: a property lookup on a server entry, a check that a resumed
 * download's local archive is a plain file inside the job's temporary folder, and a random name
 * for a new temporary file. None of them keeps state between calls.
 */
#include "plugins/pluginservices.h"

#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/system/conversions.h"
#include "packagedownloadservice/jobs/job.h"

namespace DAZodOravazore {

std::wstring GetProperty(const ServerAddress& server, const std::wstring& key)
{
    const auto found = server.m_Properties.find(key);
    return found == server.m_Properties.end() ? std::wstring() : found->second;
}

void CheckResumableLocalFile(const CJob* job, const std::wstring& localFile)
{
    namespace fs = boost::filesystem;
    const fs::path file(WideToNarrow(localFile));
    boost::system::error_code error;
    // symlink_status does not follow links, so a link to a regular file fails here. A status error
    // leaves the type unknown, and that also counts as not resumable.
    bool resumable = !localFile.empty() && fs::is_regular_file(fs::symlink_status(file, error));
    const std::wstring folder = job ? job->GetTemporaryFolder() : std::wstring();
    if (resumable && !folder.empty()) {
        boost::system::error_code parentError;
        boost::system::error_code folderError;
        const fs::path parent = fs::canonical(fs::absolute(file).parent_path(), parentError);
        const fs::path temporary = fs::canonical(fs::path(WideToNarrow(folder)), folderError);
        // An error resolving either side rejects the file instead of skipping the folder check.
        resumable = !parentError && !folderError && parent == temporary;
    }
    if (!resumable) {
        throw std::runtime_error("No locally downloaded file to resume from!");
    }
}

std::wstring MakeUniqueFileName(const std::wstring& folder, const std::string& extension)
{
    const std::wstring name =
        NarrowToWide(boost::uuids::to_string(boost::uuids::random_generator()()) + extension);
    if (folder.empty()) {
        return name;
    }
    return folder.back() == L'/' ? folder + name : folder + L'/' + name;
}

} // namespace DAZodOravazore
