#pragma once
// A scratch IPC folder for one test: created empty, made the process's IPC folder, removed
// with everything in it afterwards.
#include <stdlib.h>

#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "common/system/conversions.h"
#include "platform/ipc_folder.h"

class ScopedIPCFolder
{
public:
    ScopedIPCFolder()
    {
        std::string pattern = (boost::filesystem::temp_directory_path() / "hv-mq-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_Path = pattern;
        }
        m_Previous = hv::platform::GetIPCFolder();
        hv::platform::SetIPCFolder(m_Path.wstring());
    }
    ~ScopedIPCFolder()
    {
        hv::platform::SetIPCFolder(m_Previous);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_Path, ignored);
    }
    ScopedIPCFolder(const ScopedIPCFolder&) = delete;
    ScopedIPCFolder& operator=(const ScopedIPCFolder&) = delete;

    const boost::filesystem::path& Path() const { return m_Path; }
    boost::filesystem::path File(const std::string& name) const { return m_Path / name; }

private:
    boost::filesystem::path m_Path;
    std::wstring m_Previous;
};
