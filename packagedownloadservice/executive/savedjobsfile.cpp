#include "packagedownloadservice/executive/savedjobsfile.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_wiarchive.hpp>
#include <boost/archive/text_woarchive.hpp>
#include <boost/property_tree/ptree_serialization.hpp>

namespace {

// UTF-32 text as UTF-16LE bytes; code points outside Unicode become U+FFFD.
std::string EncodeUtf16Le(const std::wstring& text)
{
    std::string bytes;
    bytes.reserve(text.size() * 2);
    const auto put = [&bytes](char32_t unit) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
    };
    for (const wchar_t character : text) {
        char32_t code = static_cast<char32_t>(character);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = 0xFFFD;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xD800 + (code >> 10));
            put(0xDC00 + (code & 0x3FF));
        } else {
            put(code);
        }
    }
    return bytes;
}

// UTF-16LE bytes as UTF-32 text; unpaired surrogates and a trailing odd byte become U+FFFD.
std::wstring DecodeUtf16Le(const std::string& bytes)
{
    std::wstring text;
    text.reserve(bytes.size() / 2);
    const auto unitAt = [&bytes](std::size_t index) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[index]) |
                                     (static_cast<unsigned char>(bytes[index + 1]) << 8));
    };
    std::size_t index = 0;
    for (; index + 1 < bytes.size(); index += 2) {
        const char32_t unit = unitAt(index);
        if (unit >= 0xD800 && unit <= 0xDBFF && index + 3 < bytes.size()) {
            const char32_t low = unitAt(index + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                text.push_back(
                    static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                index += 2;
                continue;
            }
        }
        text.push_back(unit >= 0xD800 && unit <= 0xDFFF ? L'\uFFFD' : static_cast<wchar_t>(unit));
    }
    if (index < bytes.size()) {
        text.push_back(L'\uFFFD');
    }
    return text;
}

} // namespace

void WriteSavedJobsFile(const boost::filesystem::path& file,
                        const boost::property_tree::wptree& root)
{
    std::wostringstream text;
    {
        boost::archive::text_woarchive archive(text, 0);
        archive << root;
    }
    const std::string bytes = EncodeUtf16Le(text.str());
    std::ofstream stream(file.string(), std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    if (!stream) {
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::output_stream_error);
    }
}

boost::property_tree::wptree ReadSavedJobsFile(const boost::filesystem::path& file)
{
    std::ifstream stream(file.string(), std::ios::binary);
    if (!stream) {
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::input_stream_error);
    }
    const std::string bytes{std::istreambuf_iterator<char>(stream),
                            std::istreambuf_iterator<char>()};
    std::wistringstream text(DecodeUtf16Le(bytes));
    boost::archive::text_wiarchive archive(text, 0);
    boost::property_tree::wptree root;
    archive >> root;
    return root;
}
