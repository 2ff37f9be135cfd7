#pragma once
// Test helpers: environment variables set for a scope, and both registry hives redirected
// to files in a scratch folder.
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "tests/support/scratch_folder.h"

// Sets (or, with nullopt, unsets) one environment variable and restores it afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value)
        : m_Name(std::move(name))
    {
        if (const char* old = std::getenv(m_Name.c_str())) {
            m_Old = old;
        }
        Apply(value);
    }
    ~ScopedEnvironment() { Apply(m_Old); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void Apply(const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(m_Name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_Name.c_str());
        }
    }

    std::string m_Name;
    std::optional<std::string> m_Old;
};

// HV_REGISTRY_HKLM and HV_REGISTRY_HKCU point at "machine.ini" and "user.ini" in a fresh
// scratch folder for the lifetime of the object.
class RegistrySandbox
{
public:
    RegistrySandbox()
        : m_Machine("HV_REGISTRY_HKLM", MachineFile().string()),
          m_User("HV_REGISTRY_HKCU", UserFile().string())
    {
    }
    boost::filesystem::path MachineFile() const { return m_Folder.path() / "machine.ini"; }
    boost::filesystem::path UserFile() const { return m_Folder.path() / "user.ini"; }
    const boost::filesystem::path& Folder() const { return m_Folder.path(); }

private:
    ScratchFolder m_Folder;
    ScopedEnvironment m_Machine;
    ScopedEnvironment m_User;
};
