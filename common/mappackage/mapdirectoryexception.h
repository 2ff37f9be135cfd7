/*
 * Declares the exceptions the map package directory throws: a base class carrying any message, and
 * two subclasses that build fixed messages, one for a path that is not a folder and one for a
 * default map still missing after a refresh.
 */
#pragma once
// Failures of the map package directory.
#include <stdexcept>
#include <string>

class CMapDirectoryException : public std::runtime_error
{
public:
    explicit CMapDirectoryException(const std::string& message) : std::runtime_error(message) {}
};

// "Specified path '%s' is not a directory!"
class CMapDirectoryIncorrectPathException : public CMapDirectoryException
{
public:
    explicit CMapDirectoryIncorrectPathException(const std::string& folder)
        : CMapDirectoryException("Specified path '" + folder + "' is not a directory!")
    {
    }
};

class CMapDirectoryNoDefaultMapException : public CMapDirectoryException
{
public:
    CMapDirectoryNoDefaultMapException()
        : CMapDirectoryException("The default map could not be loaded!")
    {
    }
};
