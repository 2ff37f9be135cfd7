/*
 * Converts a ServerAddress to and from a property tree node. Load passes each child of
 * "properties" through SetProperty, so of two children with the same key the later one wins.
 */
#include "packagedownloadservice/records/serveraddress.h"

#include <utility>

void ServerAddress::SetProperty(std::wstring key, std::wstring value)
{
    m_Properties[std::move(key)] = std::move(value);
}

void ServerAddress::Save(boost::property_tree::wptree& node) const
{
    node.put(L"address", m_Address);
    if (m_Properties.empty()) {
        return;
    }
    // put returns the node it created or overwrote, and the properties are written beneath it.
    auto& properties = node.put(L"properties", std::wstring());
    for (const auto& [key, value] : m_Properties) {
        properties.put(boost::property_tree::wpath(key, L'.'), value);
    }
}

ServerAddress ServerAddress::Load(const boost::property_tree::wptree& node)
{
    ServerAddress server;
    server.m_Address = node.get<std::wstring>(L"address");
    if (const auto properties = node.get_child_optional(L"properties")) {
        for (const auto& [key, child] : *properties) {
            server.SetProperty(key, child.data());
        }
    }
    return server;
}
