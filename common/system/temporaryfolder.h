#pragma once
#include <string>

#include <boost/filesystem/path.hpp>

// A fresh folder, removed with everything in it when the object goes.
class CTemporaryFolder
{
public:
    // Named after `pattern` (every '%' becomes a random hexadecimal digit) under the system
    // temporary folder.
    explicit CTemporaryFolder(const std::string& pattern);
    // Named after `pattern` under `parent`, which is created when missing.
    CTemporaryFolder(const boost::filesystem::path& parent, const std::string& pattern);
    ~CTemporaryFolder();
    CTemporaryFolder(const CTemporaryFolder&) = delete;
    CTemporaryFolder& operator=(const CTemporaryFolder&) = delete;

    const boost::filesystem::path& path() const { return m_Path; }

private:
    boost::filesystem::path m_Path;
};
