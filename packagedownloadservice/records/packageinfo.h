#pragma once
// What a query learned about a package and its base package.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/uuid.hpp>

struct PackageInfo
{
    // A transfer of the asked package that the service holds, told with the answer.
    enum class HeldTransfer
    {
        None,
        Downloading,
        WaitingForBase,
    };
    HeldTransfer held = HeldTransfer::None;
    bool baseAlreadyPresent = false;
    bool deltaAlreadyPresent = false;
    bool basePackageFound = false;
    bool deltaPackageFound = false;
    bool isDelta = false;
    boost::uuids::uuid uidDelta{};
    boost::uuids::uuid uidBase{};
    std::uint64_t deltaSize = 0;
    std::uint64_t deltaDownloadSize = 0;
    std::uint64_t baseSize = 0;
    std::uint64_t baseDownloadSize = 0;
    std::vector<std::wstring> deltaServers;
    std::vector<std::wstring> baseServers;
    std::wstring baseName;
    std::wstring baseAuthor;
    std::wstring baseDescription;
    std::wstring deltaName;
    std::wstring deltaAuthor;
    std::wstring deltaDescription;

    // Flags false, UUIDs nil, sizes 0; with `all` the server lists and texts are emptied too.
    void Clear(bool all);

    // Writes the keys in their fixed order, overwriting keys that exist already; a server
    // list is written only when it is not empty.
    void Save(boost::property_tree::wptree& node) const;
    // Reads the 17 required keys and the two optional server lists (children in tree
    // order); throws the property tree's errors.
    static PackageInfo Load(const boost::property_tree::wptree& node);

    bool operator==(const PackageInfo& other) const;
    bool operator!=(const PackageInfo& other) const { return !(*this == other); }
};
