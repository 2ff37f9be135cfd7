/*
 * Implements clearing, property-tree storage and comparison of PackageInfo. Save writes each flag,
 * UUID, size and text under a key of its own name, and each non-empty server list as a child of
 * numbered entries. Load reads the same keys back and treats an absent list as empty. Equality
 * compares the members listed by Fields; held is not saved, loaded, cleared or compared.
 */
#include "packagedownloadservice/records/packageinfo.h"

#include <tuple>

#include <boost/uuid/uuid_io.hpp>

namespace {

using boost::property_tree::wptree;

// Adds one child per server, keyed server_0, server_1 and so on in list order, then replaces any
// child already under key; an empty list writes nothing. For example, {L"a", L"b"} becomes
// key.server_0 = a and key.server_1 = b.
void SaveServerList(wptree& node, const wchar_t* key, const std::vector<std::wstring>& servers)
{
    if (servers.empty()) {
        return;
    }
    wptree list;
    for (std::size_t index = 0; index < servers.size(); ++index) {
        list.add_child(L"server_" + std::to_wstring(index), wptree(servers[index]));
    }
    node.put_child(key, list);
}

// Takes the data of every child in tree order and ignores the child keys, so the server_N
// numbering is not checked; a missing key gives an empty list.
std::vector<std::wstring> LoadServerList(const wptree& node, const wchar_t* key)
{
    std::vector<std::wstring> servers;
    if (const auto list = node.get_child_optional(key)) {
        for (const auto& entry : *list) {
            servers.push_back(entry.second.data());
        }
    }
    return servers;
}

// Ties references to every compared member in one order so that operator== is a single tuple
// comparison; a member added to PackageInfo is compared only once it is listed here.
auto Fields(const PackageInfo& info)
{
    return std::tie(info.baseAlreadyPresent, info.deltaAlreadyPresent, info.basePackageFound,
                    info.deltaPackageFound, info.isDelta, info.uidDelta, info.uidBase,
                    info.deltaSize, info.deltaDownloadSize, info.baseSize, info.baseDownloadSize,
                    info.deltaServers, info.baseServers, info.baseName, info.baseAuthor,
                    info.baseDescription, info.deltaName, info.deltaAuthor, info.deltaDescription);
}

} // namespace

void PackageInfo::Clear(bool all)
{
    baseAlreadyPresent = false;
    deltaAlreadyPresent = false;
    basePackageFound = false;
    deltaPackageFound = false;
    isDelta = false;
    uidDelta = boost::uuids::uuid{};
    uidBase = boost::uuids::uuid{};
    deltaSize = 0;
    deltaDownloadSize = 0;
    baseSize = 0;
    baseDownloadSize = 0;
    if (all) {
        deltaServers.clear();
        baseServers.clear();
        baseName.clear();
        baseAuthor.clear();
        baseDescription.clear();
        deltaName.clear();
        deltaAuthor.clear();
        deltaDescription.clear();
    }
}

void PackageInfo::Save(wptree& node) const
{
    node.put(L"baseAlreadyPresent", baseAlreadyPresent);
    node.put(L"deltaAlreadyPresent", deltaAlreadyPresent);
    node.put(L"basePackageFound", basePackageFound);
    node.put(L"deltaPackageFound", deltaPackageFound);
    node.put(L"isDelta", isDelta);
    // The UUIDs are written and read through the stream operators from uuid_io, as their usual
    // hyphenated text.
    node.put(L"uidDelta", uidDelta);
    node.put(L"uidBase", uidBase);
    node.put(L"deltaSize", deltaSize);
    node.put(L"baseSize", baseSize);
    node.put(L"deltaDownloadSize", deltaDownloadSize);
    node.put(L"baseDownloadSize", baseDownloadSize);
    SaveServerList(node, L"deltaServers", deltaServers);
    SaveServerList(node, L"baseServers", baseServers);
    node.put(L"baseName", baseName);
    node.put(L"baseAuthor", baseAuthor);
    node.put(L"baseDescription", baseDescription);
    node.put(L"deltaName", deltaName);
    node.put(L"deltaAuthor", deltaAuthor);
    node.put(L"deltaDescription", deltaDescription);
}

PackageInfo PackageInfo::Load(const wptree& node)
{
    PackageInfo info;
    // Each get without a default throws when its key is missing or its text does not convert, so a
    // node lacking any of these keys cannot be loaded.
    info.baseAlreadyPresent = node.get<bool>(L"baseAlreadyPresent");
    info.deltaAlreadyPresent = node.get<bool>(L"deltaAlreadyPresent");
    info.basePackageFound = node.get<bool>(L"basePackageFound");
    info.deltaPackageFound = node.get<bool>(L"deltaPackageFound");
    info.isDelta = node.get<bool>(L"isDelta");
    info.uidDelta = node.get<boost::uuids::uuid>(L"uidDelta");
    info.uidBase = node.get<boost::uuids::uuid>(L"uidBase");
    info.deltaSize = node.get<std::uint64_t>(L"deltaSize");
    info.baseSize = node.get<std::uint64_t>(L"baseSize");
    info.deltaDownloadSize = node.get<std::uint64_t>(L"deltaDownloadSize");
    info.baseDownloadSize = node.get<std::uint64_t>(L"baseDownloadSize");
    info.deltaServers = LoadServerList(node, L"deltaServers");
    info.baseServers = LoadServerList(node, L"baseServers");
    info.baseName = node.get<std::wstring>(L"baseName");
    info.baseAuthor = node.get<std::wstring>(L"baseAuthor");
    info.baseDescription = node.get<std::wstring>(L"baseDescription");
    info.deltaName = node.get<std::wstring>(L"deltaName");
    info.deltaAuthor = node.get<std::wstring>(L"deltaAuthor");
    info.deltaDescription = node.get<std::wstring>(L"deltaDescription");
    return info;
}

bool PackageInfo::operator==(const PackageInfo& other) const
{
    return Fields(*this) == Fields(other);
}
