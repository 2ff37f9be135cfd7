#pragma once
// A scratch IPC folder for one test: made the process's IPC folder while the object lives.
#include <string>

#include <boost/filesystem/path.hpp>

#include "platform/ipc_folder.h"
#include "tests/support/scratch_folder.h"

class ScopedIPCFolder
{
public:
    ScopedIPCFolder() : m_Previous(hv::platform::GetIPCFolder())
    {
        hv::platform::SetIPCFolder(m_Folder.path().wstring());
    }
    ~ScopedIPCFolder() { hv::platform::SetIPCFolder(m_Previous); }
    ScopedIPCFolder(const ScopedIPCFolder&) = delete;
    ScopedIPCFolder& operator=(const ScopedIPCFolder&) = delete;

    const boost::filesystem::path& Path() const { return m_Folder.path(); }
    boost::filesystem::path File(const std::string& name) const { return m_Folder.path() / name; }

private:
    ScratchFolder m_Folder;
    std::wstring m_Previous;
};
