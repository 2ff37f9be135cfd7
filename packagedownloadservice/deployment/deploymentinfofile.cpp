/*
 * Writes a plain text description of a deployed package; whether baseUid is nil decides both the
 * base or delta file name and whether the Base UID line appears.
 */
#include "packagedownloadservice/deployment/deploymentinfofile.h"

#include <algorithm>
#include <cstdio>

#include <boost/uuid/uuid_io.hpp>

#include "common/zip/closefileguard.h"

namespace fs = boost::filesystem;

std::string DeploymentInfoFileName(const std::string& name, bool isDelta)
{
    std::string fileName = name;
    // Example: 'a/b\c' becomes 'a_b_c', giving 'a_b_c [base].txt' for a base package.
    std::replace_if(
        fileName.begin(), fileName.end(), [](char c) { return c == '/' || c == '\\' || c == '\0'; },
        '_');
    return fileName + (isDelta ? " [delta]" : " [base]") + ".txt";
}

void WriteDeploymentInfoFile(const std::string& name, const std::string& author,
                             const std::string& description, const std::vector<fs::path>& files,
                             const boost::uuids::uuid& baseUid, const std::string& terrainMap,
                             const std::string& heightMap, const fs::path& packageFolder,
                             const fs::path& folder)
{
    const fs::path path = folder / DeploymentInfoFileName(name, !baseUid.is_nil());
    ZipArchive::CloseFileGuard file(std::fopen(path.c_str(), "wb"));
    // A file that cannot be opened ends the call with nothing written and nothing reported.
    if (!file) {
        return;
    }
    std::FILE* out = file.Get();
    std::fprintf(out, "Name:              '%s'\r\n", name.c_str());
    std::fprintf(out, "Author:            '%s'\r\n", author.c_str());
    std::fprintf(out, "Description:       '%s'\r\n", description.c_str());
    if (!terrainMap.empty()) {
        std::fprintf(out, "Legacy-terrainmap: '%s'\r\n", terrainMap.c_str());
    }
    if (!heightMap.empty()) {
        std::fprintf(out, "Legacy-heightmap:  '%s'\r\n", heightMap.c_str());
    }
    if (!baseUid.is_nil()) {
        // A blank line separates the base UUID from the description, so a delta's file names the
        // package it builds on.
        std::fprintf(out, "\r\nBase UID:          '%s'\r\n", to_string(baseUid).c_str());
    }
    std::fprintf(out, "\r\nIncluded files:\r\n");
    for (const fs::path& included : files) {
        // The paths come from CollectDeploymentFiles as packageFolder joined with a relative part,
        // so each line reads like 'actors/x.dat'.
        std::fprintf(out, "%s\r\n", included.lexically_relative(packageFolder).string().c_str());
    }
}
