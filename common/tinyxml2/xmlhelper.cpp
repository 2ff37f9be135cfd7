/*
 * Implements a cursor over a tinyxml2 document, in which m_OwnsDocument decides whether this
 * cursor deletes the document. Reset is the single path that drops a document; the destructor,
 * failed loads and reassignment all go through it. Each load runs NewDocument, then the parse,
 * then TakeRoot, which keeps the document only when its root is "mappackage". Base picks the
 * current element, or the document itself when no element is entered, so building and walking
 * start at the top. Enter saves the previous element on m_Stack and Leave restores it, so nested
 * reads return to where they began.
 */
#include "common/tinyxml2/xmlhelper.h"

#include <string>
#include <utility>

#include "common/file/mymemoryfile.h"
#include "common/logging/assertion.h"
#include "common/logging/logger.h"
#include "common/resource/inplacebuffertransform.h"

namespace {

const char* const RootName = "mappackage";

} // namespace

CXMLHelper::~CXMLHelper()
{
    Reset();
}

// m_OwnsDocument keeps its default of false, so only the original cursor ever deletes the
// document.
CXMLHelper::CXMLHelper(const CXMLHelper& other)
    : m_Document(other.m_Document), m_Current(other.m_Current), m_Stack(other.m_Stack)
{
}

CXMLHelper& CXMLHelper::operator=(const CXMLHelper& other)
{
    if (this != &other) {
        // Copy first: `other` may be a cursor into the document this one owns.
        tinyxml2::XMLDocument* document = other.m_Document;
        tinyxml2::XMLElement* current = other.m_Current;
        std::vector<tinyxml2::XMLElement*> stack = other.m_Stack;
        // When this cursor owns the very document that `other` points into, Reset would delete it
        // and leave the copied pointers dangling. So only the position is taken.
        if (m_OwnsDocument && m_Document == document) {
            // Keep the document alive: this cursor goes on owning it.
            m_Current = current;
            m_Stack = std::move(stack);
            return *this;
        }
        // Drops this cursor's own document first. The borrowed pointers that follow leave
        // m_OwnsDocument false.
        Reset();
        m_Document = document;
        m_Current = current;
        m_Stack = std::move(stack);
    }
    return *this;
}

CXMLHelper::CXMLHelper(CXMLHelper&& other) noexcept
    : m_OwnsDocument(std::exchange(other.m_OwnsDocument, false)),
      m_Document(std::exchange(other.m_Document, nullptr)),
      m_Current(std::exchange(other.m_Current, nullptr)), m_Stack(std::move(other.m_Stack))
{
    // A moved-from vector is valid but its contents are unspecified, so it is cleared to leave the
    // source truly empty.
    other.m_Stack.clear();
}

CXMLHelper& CXMLHelper::operator=(CXMLHelper&& other) noexcept
{
    if (this != &other) {
        // Drops and, when owned, deletes this cursor's current document before taking the other's.
        Reset();
        m_OwnsDocument = std::exchange(other.m_OwnsDocument, false);
        m_Document = std::exchange(other.m_Document, nullptr);
        m_Current = std::exchange(other.m_Current, nullptr);
        m_Stack = std::move(other.m_Stack);
        other.m_Stack.clear();
    }
    return *this;
}

void CXMLHelper::Reset()
{
    if (m_OwnsDocument) {
        delete m_Document;
    }
    m_OwnsDocument = false;
    m_Document = nullptr;
    m_Current = nullptr;
    m_Stack.clear();
}

tinyxml2::XMLDocument* CXMLHelper::NewDocument()
{
    Reset();
    // PRESERVE_WHITESPACE keeps whitespace in text nodes as it was read.
    m_Document = new tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE);
    m_OwnsDocument = true;
    return m_Document;
}

bool CXMLHelper::TakeRoot(tinyxml2::XMLError result)
{
    if (result == tinyxml2::XML_SUCCESS) {
        // A document that parses but has any other root is still refused and dropped.
        m_Current = m_Document->FirstChildElement(RootName);
        if (m_Current) {
            return true;
        }
    }
    Reset();
    return false;
}

bool CXMLHelper::LoadFile(const char* fileName)
{
    NewDocument();
    const tinyxml2::XMLError result = m_Document->LoadFile(fileName);
    if (result != tinyxml2::XML_SUCCESS) {
        const std::string name = fileName ? fileName : "";
        LogServiceMessage(50, ("Error Loading " + name).c_str());
        LogServiceMessage(50, ("    Error " + std::to_string(m_Document->ErrorID()) + ": " +
                               m_Document->ErrorName())
                                  .c_str());
        LogServiceMessage(50, (std::string(8, ' ') + m_Document->ErrorStr()).c_str());
    }
    // TakeRoot also handles a failed result by resetting the cursor, so a file that could not be
    // loaded leaves no document behind.
    return TakeRoot(result);
}

bool CXMLHelper::Parse(const char* text, std::size_t length)
{
    NewDocument();
    return TakeRoot(m_Document->Parse(text, length));
}

bool CXMLHelper::LoadResourceFile(const char* path)
{
    CMyMemoryFile file;
    CDecryptTransform decrypt;
    // Failing to open the resource also resets the cursor, so every failed load ends without a
    // document, as Parse's failures do.
    if (file.OpenResource(path, 0, &decrypt) == 0) {
        Reset();
        return false;
    }
    return Parse(reinterpret_cast<const char*>(file.GetBuffer()),
                 static_cast<std::size_t>(file.GetLength()));
}

bool CXMLHelper::SaveFile(const char* fileName)
{
    if (!m_Document) {
        return false;
    }
    // The second argument, compact = false, makes tinyxml2 write indented text.
    return m_Document->SaveFile(fileName, false) == tinyxml2::XML_SUCCESS;
}

tinyxml2::XMLNode* CXMLHelper::Base() const
{
    if (m_Current) {
        return m_Current;
    }
    // With no element entered, the document node acts as the parent, so walking and building start
    // at the top level.
    return m_Document;
}

std::vector<CXMLHelper> CXMLHelper::GetChildren() const
{
    std::vector<CXMLHelper> children;
    const tinyxml2::XMLNode* base = Base();
    if (!base) {
        return children;
    }
    for (const tinyxml2::XMLElement* child = base->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        CXMLHelper cursor;
        cursor.m_Document = m_Document;
        // Each child cursor borrows the document and starts with an empty stack, so calling Leave
        // on it before it enters anything is the error case.
        cursor.m_Current = const_cast<tinyxml2::XMLElement*>(child);
        children.push_back(std::move(cursor));
    }
    return children;
}

void CXMLHelper::Enter(tinyxml2::XMLElement* element)
{
    // m_Current may be null at the document level; pushing it lets Leave return to the document.
    m_Stack.push_back(m_Current);
    m_Current = element;
}

bool CXMLHelper::AddChild(const char* name)
{
    if (!m_Document) {
        // NewDocument also clears the stack, so the new element becomes a top-level child of a
        // fresh owned document.
        NewDocument();
    }
    tinyxml2::XMLElement* element = m_Document->NewElement(name);
    Base()->InsertEndChild(element);
    Enter(element);
    return true;
}

bool CXMLHelper::EnterChild(const char* name)
{
    tinyxml2::XMLNode* base = Base();
    // A null name matches any element, which is how EnterFirstChild enters the first child
    // whatever its name.
    tinyxml2::XMLElement* child = base ? base->FirstChildElement(name) : nullptr;
    if (!child) {
        return false;
    }
    Enter(child);
    return true;
}

bool CXMLHelper::EnterFirstChild()
{
    return EnterChild(nullptr);
}

void CXMLHelper::Leave()
{
    if (m_Stack.empty()) {
        // After the check reports the error, the cursor is left unchanged.
        HV_CHECK(false);
        return;
    }
    m_Current = m_Stack.back();
    m_Stack.pop_back();
}
