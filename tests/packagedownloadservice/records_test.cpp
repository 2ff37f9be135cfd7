/*
 * Tests how ServerAddress and PackageInfo save to and load from a boost wide property tree. It
 * checks which keys Save writes and in what order, and that Load returns an equal record. It also
 * covers how Load reads duplicate and dotted property keys, which bool and uuid texts it accepts,
 * and that it throws when a required key is missing. FilledInfo builds a record whose fields all
 * differ from their defaults, so a field lost on the way or reset by Clear shows up in an equality
 * check.
 */
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/records/packageinfo.h"
#include "packagedownloadservice/records/serveraddress.h"

using boost::property_tree::wptree;

namespace {

// Returns the top-level child keys in the tree's own order, repeats included, so tests can compare
// both the set of keys and their order.
std::vector<std::wstring> Keys(const wptree& node)
{
    std::vector<std::wstring> keys;
    for (const auto& child : node) {
        keys.push_back(child.first);
    }
    return keys;
}

// Gives every field except basePackageFound and deltaAlreadyPresent a non-default value, so that
// losing or resetting one of them breaks equality. serverCount sets the length of both server
// lists, and 0 leaves them empty.
PackageInfo FilledInfo(std::size_t serverCount)
{
    PackageInfo info;
    info.baseAlreadyPresent = true;
    info.deltaPackageFound = true;
    info.isDelta = true;
    boost::uuids::string_generator parse;
    info.uidDelta = parse(std::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    info.uidBase = parse(std::string("12345678-9abc-def0-1234-56789abcdef0"));
    // The largest 64-bit unsigned value, 18446744073709551615, which the saved text must show in
    // full.
    info.deltaSize = 18446744073709551615ull;
    info.deltaDownloadSize = 2;
    info.baseSize = 3;
    info.baseDownloadSize = 4;
    for (std::size_t i = 0; i < serverCount; ++i) {
        // Each entry carries its index, so any reordering on a round trip changes the list. The
        // delta entries contain backslashes.
        info.baseServers.push_back(L"http://server" + std::to_wstring(i) + L"/");
        info.deltaServers.push_back(L"\\\\host\\share" + std::to_wstring(i));
    }
    // Non-ASCII characters, and a newline in the base description, must survive the round trip.
    info.baseName = L"Base \u00e9\u4e2d";
    info.baseAuthor = L"author";
    info.baseDescription = L"line1\nline2";
    info.deltaName = L"Delta";
    info.deltaAuthor = L"";
    info.deltaDescription = L"desc";
    return info;
}

} // namespace

// With no properties, Save writes only the "address" key and no empty "properties" node, and Load
// then yields an empty property map.
TEST(ServerAddressRecord, SaveWithoutPropertiesWritesOnlyAddress)
{
    ServerAddress server;
    server.m_Address = L"ftp://example/";
    wptree node;
    server.Save(node);
    EXPECT_EQ(Keys(node), std::vector<std::wstring>{L"address"});
    const auto loaded = ServerAddress::Load(node);
    EXPECT_EQ(loaded.m_Address, L"ftp://example/");
    EXPECT_TRUE(loaded.m_Properties.empty());
}

TEST(ServerAddressRecord, RoundTripKeepsPropertiesAndDottedKeysNest)
{
    ServerAddress server;
    server.m_Address = L"https://h/";
    server.SetProperty(L"username", L"u");
    server.SetProperty(L"password", L"first");
    // Setting the same property twice keeps only the later value, so the round trip compares
    // against "p".
    server.SetProperty(L"password", L"p");
    wptree node;
    server.Save(node);
    EXPECT_EQ(ServerAddress::Load(node), server);

    ServerAddress dotted;
    dotted.m_Address = L"dummy://x";
    // The tree's put treats '.' as a path separator, so this key is saved as "two" with a child
    // "words". Load reads only the direct children of "properties", which gives key "two" with its
    // own empty text.
    dotted.SetProperty(L"two.words", L"value");
    wptree dottedNode;
    dotted.Save(dottedNode);
    EXPECT_EQ(dottedNode.get<std::wstring>(L"properties.two.words"), L"value");
    const auto loaded = ServerAddress::Load(dottedNode);
    ASSERT_EQ(loaded.m_Properties.size(), 1u);
    EXPECT_EQ(loaded.m_Properties.at(L"two"), L"");
}

TEST(ServerAddressRecord, LoadTakesLaterDuplicateAndNeedsAddress)
{
    wptree node;
    node.put(L"address", L"a");
    // put returns the node it created, so the two add calls below append two "SSL" children to the
    // same "properties" node; add allows duplicate keys.
    auto& properties = node.put(L"properties", L"");
    properties.add(L"SSL", L"false");
    properties.add(L"SSL", L"true");
    EXPECT_EQ(ServerAddress::Load(node).m_Properties.at(L"SSL"), L"true");

    wptree missing;
    // Without "address", Load fails with ptree_bad_path.
    EXPECT_THROW(ServerAddress::Load(missing), boost::property_tree::ptree_bad_path);
}

// Save writes nineteen keys in this fixed order, whatever order the fields were set in.
TEST(PackageInfoRecord, SaveWritesKeysInFixedOrder)
{
    wptree node;
    FilledInfo(1).Save(node);
    const std::vector<std::wstring> expected{L"baseAlreadyPresent",
                                             L"deltaAlreadyPresent",
                                             L"basePackageFound",
                                             L"deltaPackageFound",
                                             L"isDelta",
                                             L"uidDelta",
                                             L"uidBase",
                                             L"deltaSize",
                                             L"baseSize",
                                             L"deltaDownloadSize",
                                             L"baseDownloadSize",
                                             L"deltaServers",
                                             L"baseServers",
                                             L"baseName",
                                             L"baseAuthor",
                                             L"baseDescription",
                                             L"deltaName",
                                             L"deltaAuthor",
                                             L"deltaDescription"};
    EXPECT_EQ(Keys(node), expected);
    EXPECT_EQ(node.get<std::wstring>(L"isDelta"), L"true");
    EXPECT_EQ(node.get<std::wstring>(L"deltaPackageFound"), L"true");
    EXPECT_EQ(node.get<std::wstring>(L"basePackageFound"), L"false");
    EXPECT_EQ(node.get<std::wstring>(L"uidDelta"), L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(node.get<std::wstring>(L"deltaSize"), L"18446744073709551615");
    // Server lists are saved as children named server_<index> under the list key.
    EXPECT_EQ(node.get<std::wstring>(L"baseServers.server_0"), L"http://server0/");

    // Saving into a node that holds the keys already overwrites them in place.
    PackageInfo other;
    // Saving a default record into a node that already holds every key replaces each value through
    // put and adds nothing, so the node still has nineteen children.
    other.Save(node);
    EXPECT_EQ(node.get<std::wstring>(L"isDelta"), L"false");
    EXPECT_EQ(node.get<std::wstring>(L"uidBase"), L"00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(node.size(), expected.size());
}

TEST(PackageInfoRecord, RoundTripKeepsEveryFieldAndServerOrder)
{
    // 0 servers covers empty lists, 1 a single entry, and 12 two-digit indices. server_10 and
    // server_11 must come back at positions 10 and 11.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{12}}) {
        const auto info = FilledInfo(count);
        wptree node;
        info.Save(node);
        // An empty server list writes no key at all, and Load accepts its absence.
        EXPECT_EQ(node.count(L"baseServers"), count == 0 ? 0u : 1u);
        const auto loaded = PackageInfo::Load(node);
        EXPECT_EQ(loaded, info) << count << " servers";
        if (count == 12) {
            EXPECT_EQ(loaded.baseServers[10], L"http://server10/");
            EXPECT_EQ(loaded.baseServers[11], L"http://server11/");
        }
    }
}

// Only "true", "false", "1" and "0" are read as bools. Other text, including upper case, an empty
// string or a trailing character, makes Load throw ptree_bad_data.
TEST(PackageInfoRecord, BoolValueTable)
{
    struct Case
    {
        const wchar_t* text;
        bool accepted;
        bool value;
    };
    const Case cases[] = {{L"true", true, true},   {L"false", true, false}, {L"1", true, true},
                          {L"0", true, false},     {L"yes", false, false},  {L"2", false, false},
                          {L"TRUE", false, false}, {L"", false, false},     {L"1x", false, false}};
    for (const auto& c : cases) {
        wptree node;
        // Starting from a full default save means only the isDelta value differs between cases.
        PackageInfo().Save(node);
        node.put(L"isDelta", std::wstring(c.text));
        if (c.accepted) {
            EXPECT_EQ(PackageInfo::Load(node).isDelta, c.value) << std::wstring(c.text).size();
        } else {
            EXPECT_THROW(PackageInfo::Load(node), boost::property_tree::ptree_bad_data);
        }
    }
}

TEST(PackageInfoRecord, LoadAcceptsUpperCaseUuidAndRequiresScalarKeys)
{
    wptree node;
    FilledInfo(0).Save(node);
    // Upper-case hex digits in a uuid parse to the same value as the lower-case form written by
    // Save.
    node.put(L"uidBase", std::wstring(L"12345678-9ABC-DEF0-1234-56789ABCDEF0"));
    EXPECT_EQ(PackageInfo::Load(node).uidBase, FilledInfo(0).uidBase);

    // Scalar keys are required. Removing one, unlike an empty server list, makes Load throw
    // ptree_bad_path.
    node.erase(L"deltaDescription");
    EXPECT_THROW(PackageInfo::Load(node), boost::property_tree::ptree_bad_path);
}

// Clear(false) resets flags, uuids and sizes but keeps both server lists and the six name, author
// and description texts. Clear(true) brings the record back to a default-constructed one.
TEST(PackageInfoRecord, ClearKeepsListsAndTextsUnlessAll)
{
    auto info = FilledInfo(2);
    info.Clear(false);
    PackageInfo expected;
    expected.baseServers = info.baseServers;
    expected.deltaServers = info.deltaServers;
    expected.baseName = info.baseName;
    expected.baseAuthor = info.baseAuthor;
    expected.baseDescription = info.baseDescription;
    expected.deltaName = info.deltaName;
    expected.deltaAuthor = info.deltaAuthor;
    expected.deltaDescription = info.deltaDescription;
    EXPECT_EQ(info, expected);
    info.Clear(true);
    EXPECT_EQ(info, PackageInfo());
}
