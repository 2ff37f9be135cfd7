#include "packagedownloadservice/executive/configuration.h"

#include <stdexcept>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

#include "common/system/conversions.h"

namespace {

// Replaces `target` with the text of the child element, when the child has text.
void ReadFolderText(const tinyxml2::XMLElement& directories, const char* name, std::wstring& target)
{
    const auto* child = directories.FirstChildElement(name);
    if (child && child->GetText()) {
        target = NarrowToWide(child->GetText());
    }
}

// The address from the "url" child (empty when it is missing or has no text), then every
// child element with text as a property named by the element.
ServerAddress ReadServer(const tinyxml2::XMLElement& entry)
{
    ServerAddress server;
    const auto* url = entry.FirstChildElement("url");
    if (url && url->GetText()) {
        server.m_Address = Utf8ToWide(url->GetText());
    }
    for (const auto* child = entry.FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        if (child->GetText()) {
            server.SetProperty(Utf8ToWide(child->Name()), Utf8ToWide(child->GetText()));
        }
    }
    return server;
}

} // namespace

CConfiguration::CConfiguration(std::wstring path) : m_ConfigFilePath(std::move(path))
{
    if (m_ConfigFilePath.empty()) {
        return;
    }
    // Without a system temporary folder the configured folders must do.
    boost::system::error_code error;
    const std::wstring systemTemp = boost::filesystem::temp_directory_path(error).wstring();
    m_TempFolder = error ? std::wstring() : systemTemp;
    m_PersistedJobsFolder = m_TempFolder;

    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.LoadFile(WideToNarrow(m_ConfigFilePath).c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("Could not open configuration file!");
    }
    const auto* root = document.RootElement();
    if (!root) {
        throw std::runtime_error("XML error - no root node");
    }
    if (const auto* directories = root->FirstChildElement("directories")) {
        ReadFolderText(*directories, "tempfolder", m_TempFolder);
        ReadFolderText(*directories, "persistedjobsfolder", m_PersistedJobsFolder);
    }
    const auto* servers = root->FirstChildElement("servers");
    if (!servers) {
        throw std::runtime_error("XML error - no servers configured");
    }
    // Every sibling after the first "server" element is an entry, whatever its name.
    for (const auto* entry = servers->FirstChildElement("server"); entry;
         entry = entry->NextSiblingElement()) {
        m_Servers.push_back(ReadServer(*entry));
    }
}

CConfiguration::~CConfiguration() = default;
