#pragma once
// What the service reads from its server configuration file "config.xml".
#include <string>
#include <vector>

#include "packagedownloadservice/records/serveraddress.h"

class CConfiguration
{
public:
    // Reads the file at `path`; an empty path reads nothing and leaves every field empty.
    // Throws std::runtime_error "Could not open configuration file!", "XML error - no root
    // node" or "XML error - no servers configured", and the file system's error when there
    // is no system temporary directory.
    explicit CConfiguration(std::wstring path = {});
    ~CConfiguration();
    CConfiguration(CConfiguration&&) = default;
    CConfiguration& operator=(CConfiguration&&) = default;

    // The path exactly as given.
    std::wstring m_ConfigFilePath;
    // One entry per server element, in document order.
    std::vector<ServerAddress> m_Servers;
    // "tempfolder", default the system temporary directory.
    std::wstring m_TempFolder;
    // "persistedjobsfolder", default the system temporary directory.
    std::wstring m_PersistedJobsFolder;
};
