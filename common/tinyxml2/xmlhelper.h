#pragma once
// Walks and builds the "mappackage" metadata document on top of tinyxml2. It loads the
// document from an XML file, from entry 0 of a model resource file or from text, and refuses
// any other root. Moving between elements keeps a stack, so reading code can enter a child,
// read it and Leave back to where it was. Copies only borrow the document, which lets
// GetChildren hand out one cursor per child cheaply. The members are public because the
// metadata reader and writer work on the tinyxml2 elements directly.
#include <cstddef>
#include <vector>

#include <tinyxml2.h>

class CXMLHelper
{
public:
    CXMLHelper() = default;
    ~CXMLHelper();
    // A copy shares the document and never owns it: it is valid while the owner keeps it.
    CXMLHelper(const CXMLHelper& other);
    CXMLHelper& operator=(const CXMLHelper& other);
    // A move transfers ownership; the source is left empty.
    CXMLHelper(CXMLHelper&& other) noexcept;
    CXMLHelper& operator=(CXMLHelper&& other) noexcept;

    // Loads an XML file whose root is "mappackage"; a file tinyxml2 cannot load logs three
    // error lines. On failure the cursor has no document.
    bool LoadFile(const char* fileName);
    // Parses entry 0 of a model resource file.
    bool LoadResourceFile(const char* path);
    // Parses `length` bytes of XML text whose root is "mappackage"; never logs.
    bool Parse(const char* text, std::size_t length);
    // Writes the document as indented XML text; false without a document or on an error.
    bool SaveFile(const char* fileName);

    // One non-owning cursor per child element of the current element (or of the document).
    std::vector<CXMLHelper> GetChildren() const;
    // Appends a new element to the current element (or to the document, which is created
    // when there is none) and enters it.
    bool AddChild(const char* name);
    // Enters the first child element with that name.
    bool EnterChild(const char* name);
    bool EnterFirstChild();
    // Returns to the element entered from; an empty stack is a programming error.
    void Leave();

    // Creates a new owned document, replacing (and dropping) the current one.
    tinyxml2::XMLDocument* NewDocument();
    // Drops the document (deleting it when owned) and clears the cursor.
    void Reset();

    bool m_OwnsDocument = false;
    tinyxml2::XMLDocument* m_Document = nullptr;
    tinyxml2::XMLElement* m_Current = nullptr;
    std::vector<tinyxml2::XMLElement*> m_Stack;

private:
    // Takes the root "mappackage" of a freshly loaded document; drops it on failure.
    bool TakeRoot(tinyxml2::XMLError result);
    void Enter(tinyxml2::XMLElement* element);
    tinyxml2::XMLNode* Base() const;
};
