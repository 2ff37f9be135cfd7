#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/resource/resourceutils.h"
#include "common/tinyxml2/xmlhelper.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

namespace {

void WriteText(const boost::filesystem::path& path, const std::string& text)
{
    std::ofstream(path.string(), std::ios::binary) << text;
}

bool Parse(CXMLHelper& xml, const std::string& text)
{
    return xml.Parse(text.data(), text.size());
}

std::string CurrentName(const CXMLHelper& xml)
{
    return xml.m_Current ? xml.m_Current->Name() : "<document>";
}

void ExpectEmpty(const CXMLHelper& xml)
{
    EXPECT_EQ(xml.m_Document, nullptr);
    EXPECT_FALSE(xml.m_OwnsDocument);
    EXPECT_EQ(xml.m_Current, nullptr);
    EXPECT_TRUE(xml.m_Stack.empty());
}

const char* const Sample = "<?xml version=\"1.0\"?>\n"
                           "<mappackage version=\"3\">\n"
                           "  <!-- comment -->\n"
                           "  <name>Ridge</name>\n"
                           "  <files><file n=\"a\"/>text<file n=\"b\"/></files>\n"
                           "  <empty/>\n"
                           "</mappackage>\n";

} // namespace

TEST(XmlHelperLoad, WrongRootFailsSilently)
{
    ScratchFolder folder;
    const auto path = folder.path() / "map.xml";
    WriteText(path, "<map><mappackage/></map>");
    ScopedCapturingLog log;
    CXMLHelper xml;
    EXPECT_FALSE(xml.LoadFile(path.string().c_str()));
    ExpectEmpty(xml);
    EXPECT_FALSE(Parse(xml, "<map/>"));
    EXPECT_FALSE(Parse(xml, "<mappackage><open></mappackage>"));
    ExpectEmpty(xml);
    EXPECT_TRUE(log->Lines().empty());
}

TEST(XmlHelperLoad, UnreadableFilesLogThreeLines)
{
    ScratchFolder folder;
    const auto malformed = (folder.path() / "bad.xml").string();
    WriteText(malformed, "<mappackage><name></mappackage>");
    const auto missing = (folder.path() / "missing.xml").string();
    for (const std::string& path : {malformed, missing}) {
        ScopedCapturingLog log;
        CXMLHelper xml;
        EXPECT_FALSE(xml.LoadFile(path.c_str()));
        ExpectEmpty(xml);
        const auto lines = log->Lines();
        ASSERT_EQ(lines.size(), 3u) << path;
        for (const auto& line : lines) {
            EXPECT_EQ(line.logger, "serviceLogger");
            EXPECT_EQ(line.level, LogLevel::Error);
        }
        EXPECT_EQ(lines[0].text, "Error Loading " + path);
        EXPECT_EQ(lines[1].text.rfind("    Error ", 0), 0u);
        EXPECT_NE(lines[1].text.find(": XML_ERROR_"), std::string::npos);
        EXPECT_EQ(lines[2].text.rfind("        ", 0), 0u);
        EXPECT_GT(lines[2].text.size(), 8u);
    }
    ScopedCapturingLog log;
    CXMLHelper xml;
    EXPECT_FALSE(xml.LoadFile(missing.c_str()));
    EXPECT_EQ(log->Lines().at(1).text, "    Error 3: XML_ERROR_FILE_NOT_FOUND");
}

TEST(XmlHelperNavigation, Script)
{
    CXMLHelper xml;
    ASSERT_TRUE(Parse(xml, Sample));
    EXPECT_TRUE(xml.m_OwnsDocument);
    EXPECT_EQ(CurrentName(xml), "mappackage");
    EXPECT_TRUE(xml.m_Stack.empty());

    const auto top = xml.GetChildren();
    ASSERT_EQ(top.size(), 3u); // the comment is not a child
    EXPECT_EQ(CurrentName(top[0]), "name");
    EXPECT_FALSE(top[0].m_OwnsDocument);
    EXPECT_EQ(top[0].m_Document, xml.m_Document);

    ASSERT_TRUE(xml.EnterChild("files"));
    const auto files = xml.GetChildren(); // the text between is not a child
    ASSERT_EQ(files.size(), 2u);
    EXPECT_STREQ(files[1].m_Current->Attribute("n"), "b");
    ASSERT_TRUE(xml.EnterFirstChild());
    EXPECT_STREQ(xml.m_Current->Attribute("n"), "a");
    EXPECT_TRUE(xml.GetChildren().empty());
    EXPECT_FALSE(xml.EnterFirstChild());
    EXPECT_FALSE(xml.EnterChild("file"));
    xml.Leave();
    xml.Leave();
    EXPECT_EQ(CurrentName(xml), "mappackage");

    ASSERT_TRUE(xml.AddChild("deltas"));
    ASSERT_TRUE(xml.AddChild("delta"));
    EXPECT_EQ(xml.m_Stack.size(), 2u);
    xml.Leave();
    xml.Leave();
    EXPECT_EQ(CurrentName(xml), "mappackage");
    EXPECT_STREQ(xml.m_Current->LastChildElement()->Name(), "deltas");
    EXPECT_STREQ(xml.m_Current->LastChildElement()->FirstChildElement()->Name(), "delta");

    // Leaving with an empty stack is reported and keeps the current element.
    ScopedCapturingLog log;
    xml.Leave();
    EXPECT_EQ(CurrentName(xml), "mappackage");
    ASSERT_EQ(log->Lines().size(), 1u);
    EXPECT_EQ(log->Lines()[0].logger, "assertion");
    EXPECT_EQ(log->Lines()[0].text.rfind("Assertion failed! 'false ", 0), 0u);
}

TEST(XmlHelperNavigation, EmptyCursor)
{
    CXMLHelper xml;
    EXPECT_TRUE(xml.GetChildren().empty());
    EXPECT_FALSE(xml.EnterChild("mappackage"));
    EXPECT_FALSE(xml.EnterFirstChild());
    EXPECT_FALSE(xml.SaveFile("/nonexistent/never.xml"));
    // Adding to a cursor without a document starts a new one.
    ASSERT_TRUE(xml.AddChild("mappackage"));
    EXPECT_TRUE(xml.m_OwnsDocument);
    EXPECT_EQ(xml.m_Document->FirstChildElement(), xml.m_Current);
}

TEST(XmlHelperSave, RoundTripKeepsSpecialAndNonAsciiText)
{
    ScratchFolder folder;
    const auto path = (folder.path() / "out.xml").string();
    const std::string text = "Fjällbacka & <Ørsted> \"quoted\" 'single' 東京";
    {
        CXMLHelper xml;
        xml.NewDocument();
        ASSERT_TRUE(xml.AddChild("mappackage"));
        xml.m_Current->SetAttribute("title", text.c_str());
        ASSERT_TRUE(xml.AddChild("name"));
        xml.m_Current->SetText(text.c_str());
        ASSERT_TRUE(xml.SaveFile(path.c_str()));
        EXPECT_FALSE(xml.SaveFile((folder.path() / "no" / "out.xml").string().c_str()));
    }
    CXMLHelper xml;
    ASSERT_TRUE(xml.LoadFile(path.c_str()));
    EXPECT_EQ(xml.m_Current->Attribute("title"), text);
    ASSERT_TRUE(xml.EnterChild("name"));
    EXPECT_EQ(xml.m_Current->GetText(), text);
}

TEST(XmlHelperResource, LoadsEntryZero)
{
    ScratchFolder folder;
    const auto xmlPath = (folder.path() / "metadata.xml").string();
    WriteText(xmlPath, Sample);
    const auto mrf = (folder.path() / "metadata.mrf").string();
    ResourceUtils::CreateResourceFile(mrf.c_str(), {0}, {xmlPath}, "");
    const auto other = (folder.path() / "other.mrf").string();
    ResourceUtils::CreateResourceFile(other.c_str(), {1}, {xmlPath}, "");

    ScopedCapturingLog log;
    CXMLHelper xml;
    ASSERT_TRUE(xml.LoadResourceFile(mrf.c_str()));
    EXPECT_EQ(CurrentName(xml), "mappackage");
    ASSERT_TRUE(xml.EnterChild("name"));
    EXPECT_STREQ(xml.m_Current->GetText(), "Ridge");

    // A container without entry 0 leaves no document.
    EXPECT_FALSE(xml.LoadResourceFile(other.c_str()));
    ExpectEmpty(xml);
    EXPECT_FALSE(xml.LoadResourceFile((folder.path() / "missing.mrf").string().c_str()));
    EXPECT_TRUE(log->Lines().empty());
}

TEST(XmlHelperLifetime, FailedReloadLeavesACleanCursor)
{
    ScratchFolder folder;
    const auto bad = (folder.path() / "bad.xml").string();
    WriteText(bad, "<mappackage><unclosed></mappackage>");
    CXMLHelper xml;
    ASSERT_TRUE(Parse(xml, Sample));
    ASSERT_TRUE(xml.EnterChild("files"));
    ASSERT_TRUE(xml.EnterFirstChild());

    EXPECT_FALSE(xml.LoadFile(bad.c_str()));
    ExpectEmpty(xml);
    ScopedCapturingLog log;
    xml.Leave(); // reported, nothing dangling is touched
    EXPECT_EQ(log->Lines().size(), 1u);
    ASSERT_TRUE(xml.AddChild("mappackage"));
    xml.Leave();
    EXPECT_EQ(xml.m_Current, nullptr);

    // A successful reload starts from a fresh stack as well.
    ASSERT_TRUE(xml.EnterChild("mappackage"));
    ASSERT_TRUE(Parse(xml, Sample));
    EXPECT_TRUE(xml.m_Stack.empty());
    EXPECT_EQ(CurrentName(xml), "mappackage");
}

TEST(XmlHelperLifetime, CopiesShareAndMovesTransfer)
{
    CXMLHelper owner;
    ASSERT_TRUE(Parse(owner, Sample));
    ASSERT_TRUE(owner.EnterChild("files"));
    {
        CXMLHelper copy(owner);
        EXPECT_FALSE(copy.m_OwnsDocument);
        EXPECT_EQ(copy.m_Document, owner.m_Document);
        EXPECT_EQ(CurrentName(copy), "files");
        EXPECT_EQ(copy.m_Stack.size(), 1u);
        CXMLHelper assigned;
        ASSERT_TRUE(Parse(assigned, "<mappackage/>"));
        assigned = owner; // drops its own document, shares the owner's
        EXPECT_FALSE(assigned.m_OwnsDocument);
        EXPECT_EQ(CurrentName(assigned), "files");
    }
    // The owner's document survived its copies.
    EXPECT_EQ(owner.GetChildren().size(), 2u);

    // Assigning one of its own child cursors keeps the owner owning.
    CXMLHelper child = owner.GetChildren()[0];
    owner = child;
    EXPECT_TRUE(owner.m_OwnsDocument);
    EXPECT_STREQ(owner.m_Current->Attribute("n"), "a");

    CXMLHelper moved(std::move(owner));
    EXPECT_TRUE(moved.m_OwnsDocument);
    ExpectEmpty(owner);
    CXMLHelper target;
    target = std::move(moved);
    EXPECT_TRUE(target.m_OwnsDocument);
    ExpectEmpty(moved);
    EXPECT_STREQ(target.m_Current->Attribute("n"), "a");
}
