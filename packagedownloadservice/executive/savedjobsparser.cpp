#include "packagedownloadservice/executive/savedjobsparser.h"

#include <boost/archive/archive_exception.hpp>

namespace {

using Tree = boost::property_tree::wptree;

[[noreturn]] void Damaged()
{
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
}

// The tokens as the archive writes them: decimal numbers separated by white space, and strings
// written as their length, one separator character and the characters.
class CArchiveText
{
public:
    explicit CArchiveText(const std::wstring& text) : m_Text(text) {}

    std::size_t Number()
    {
        while (m_Position < m_Text.size() && IsSpace(m_Text[m_Position])) {
            ++m_Position;
        }
        const std::size_t start = m_Position;
        std::size_t value = 0;
        while (m_Position < m_Text.size() && m_Text[m_Position] >= L'0' &&
               m_Text[m_Position] <= L'9') {
            // No number in a valid archive comes near this; larger ones are damage.
            if (m_Position - start >= 12) {
                Damaged();
            }
            value = value * 10 + static_cast<std::size_t>(m_Text[m_Position] - L'0');
            ++m_Position;
        }
        if (m_Position == start) {
            Damaged();
        }
        return value;
    }

    std::wstring String()
    {
        const std::size_t length = Number();
        // The separator, then the characters: both must be in the text.
        if (m_Position >= m_Text.size() || length > m_Text.size() - m_Position - 1) {
            Damaged();
        }
        ++m_Position;
        std::wstring value = m_Text.substr(m_Position, length);
        m_Position += length;
        return value;
    }

private:
    static bool IsSpace(wchar_t c) { return c == L' ' || c == L'\n' || c == L'\r' || c == L'\t'; }

    const std::wstring& m_Text;
    std::size_t m_Position = 0;
};

class CTreeReader
{
public:
    explicit CTreeReader(const std::wstring& text) : m_Text(text) {}

    Tree Read()
    {
        if (m_Text.String() != L"serialization::archive") {
            Damaged();
        }
        m_LibraryVersion = m_Text.Number();
        ClassInfo();
        Tree root;
        ReadNode(root, 0);
        return root;
    }

private:
    // Written before the first object of a class: its tracking (never on for trees) and its
    // version.
    void ClassInfo()
    {
        if (m_Text.Number() != 0) {
            Damaged();
        }
        m_Text.Number();
    }

    // Children as a counted collection of (key, tree) pairs, then the node's data. Each child
    // uses up text, so a huge count runs out of text instead of memory.
    void ReadNode(Tree& node, std::size_t depth)
    {
        if (depth > kSavedJobsMaxDepth) {
            Damaged();
        }
        std::size_t count = m_Text.Number();
        if (m_LibraryVersion > 3) {
            m_Text.Number(); // item version
        }
        for (; count > 0; --count) {
            if (!m_PairSeen) {
                ClassInfo();
                m_PairSeen = true;
            }
            std::wstring key = m_Text.String();
            Tree& child = node.push_back({std::move(key), Tree()})->second;
            ReadNode(child, depth + 1);
        }
        node.data() = m_Text.String();
    }

    CArchiveText m_Text;
    std::size_t m_LibraryVersion = 0;
    bool m_PairSeen = false;
};

} // namespace

boost::property_tree::wptree ParseSavedJobsArchive(const std::wstring& text)
{
    return CTreeReader(text).Read();
}
