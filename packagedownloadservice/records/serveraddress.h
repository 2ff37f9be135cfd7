#pragma once
// One transfer server: its address and its named properties.
#include <map>
#include <string>

#include <boost/property_tree/ptree.hpp>

struct ServerAddress
{
    // "http://", "https://", "ftp://" or "dummy://" URL, or a share path "\\host\share...".
    std::wstring m_Address;
    // "username", "password", "SSL", ... ordered by plain code-unit comparison of the key.
    std::map<std::wstring, std::wstring> m_Properties;

    // Stores the value under the key, replacing an existing one.
    void SetProperty(std::wstring key, std::wstring value);

    // Writes "address" and, when there are properties, "properties" with one node per
    // property reached by the key as a path (a key holding "." becomes nested nodes).
    void Save(boost::property_tree::wptree& node) const;
    // Reads "address" (required) and every direct child of "properties"; throws the
    // property tree's errors.
    static ServerAddress Load(const boost::property_tree::wptree& node);

    bool operator==(const ServerAddress& other) const
    {
        return m_Address == other.m_Address && m_Properties == other.m_Properties;
    }
    bool operator!=(const ServerAddress& other) const { return !(*this == other); }
};
