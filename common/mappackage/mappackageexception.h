#pragma once
// Failures of loading, verifying and saving a map package and of the model's setters.
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

class CMapPackageException : public std::runtime_error
{
public:
    explicit CMapPackageException(const std::string& message) : std::runtime_error(message) {}
};

// A package that failed verification, with the artwork found missing: paths relative to the
// base package folder ("actors" or "terrain" joined with the file's relative path).
class CMapPackageVerificationException : public CMapPackageException
{
public:
    using PathList = std::vector<boost::filesystem::path>;

    explicit CMapPackageVerificationException(const std::string& message,
                                              PathList missingActorFiles = {},
                                              PathList missingTextureFiles = {})
        : CMapPackageException(message), m_MissingActorFiles(std::move(missingActorFiles)),
          m_MissingTextureFiles(std::move(missingTextureFiles))
    {
    }

    PathList m_MissingActorFiles;
    PathList m_MissingTextureFiles;
};
