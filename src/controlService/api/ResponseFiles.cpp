#include "ResponseFiles.h"

#include "ApiWire.h"

#include "Logger.h"
#include "StringHelpers.h"

#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/remove_whitespace.hpp>
#include <boost/archive/iterators/transform_width.hpp>

#include <windows.h>
#include <io.h>
#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace {

using namespace boost::archive::iterators;
using Base64Decoder = transform_width<binary_from_base64<remove_whitespace<std::string::const_iterator>>, 8, 6>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileOwner = std::unique_ptr<std::FILE, FileCloser>;

// GetTempFileNameW's prefix of a file not yet in its place.
constexpr const wchar_t* StagedPrefix = L"new";

} // namespace

bool decodeBase64(const std::wstring& text, std::string& decoded)
{
    // Padding followed by a line end is still padding.
    const size_t last = text.find_last_not_of(L"= \t\r\n\v\f");
    if (last == std::wstring::npos)
        return false;
    std::string encoded;
    encoded.reserve(last + 1);
    for (size_t i = 0; i <= last; ++i) {
        // The decoder would take a "=" inside the text for zero bits.
        if (text[i] > 0x7f || text[i] == L'=')
            return false;
        encoded += static_cast<char>(text[i]);
    }
    // The decoder cannot tell where the input ends inside a byte, so it is asked for whole bytes only.
    const size_t characters = std::count_if(encoded.begin(), encoded.end(),
                                            [](unsigned char c) { return !std::isspace(c); });
    const size_t bytes = characters * 6 / 8;
    decoded.clear();
    decoded.reserve(bytes);
    try {
        Base64Decoder next(encoded.cbegin());
        for (size_t i = 0; i < bytes; ++i, ++next)
            decoded += static_cast<char>(*next);
    } catch (const std::exception&) {
        decoded.clear();
        return false;
    }
    return true;
}

bool decodeResponseFile(const boost::property_tree::wptree& reply, const std::wstring& key,
                        const std::wstring& fileName, std::string& decoded)
{
    const std::wstring value = reply.get<std::wstring>(key);
    if (value.empty() || value == ApiWire::NullText) {
        Logger::instance().write(toNarrowString(fileName), "leaved as is");
        return false;
    }
    if (!decodeBase64(value, decoded) || decoded.empty()) {
        Logger::instance().write(toNarrowString(fileName), "update failed");
        return false;
    }
    return true;
}

StagedFile::StagedFile(std::wstring path) : path_(std::move(path)) {}

StagedFile::~StagedFile()
{
    discard();
}

void StagedFile::discard()
{
    if (!staged_.empty())
        DeleteFileW(staged_.c_str());
    staged_.clear();
}

bool StagedFile::write(const std::string& bytes)
{
    discard();
    const wchar_t* const name = PathFindFileNameW(path_.c_str());
    const std::wstring folder = path_.substr(0, static_cast<std::wstring::size_type>(name - path_.c_str()));
    wchar_t temporary[MAX_PATH] = {};
    // A new file of a name nobody else holds, in the same folder so that the move is a rename.
    if (folder.empty() || !GetTempFileNameW(folder.c_str(), StagedPrefix, 0, temporary))
        return false;
    staged_ = temporary;
    FileOwner file(_wfopen(staged_.c_str(), L"w"));
    if (!file)
        return false;
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    const bool flushed = std::fflush(file.get()) == 0 && _commit(_fileno(file.get())) == 0;
    // Closing flushes what is still buffered: its failure loses data too.
    return std::fclose(file.release()) == 0 && flushed && written == bytes.size();
}

bool StagedFile::commit()
{
    if (staged_.empty())
        return false;
    if (!MoveFileExW(staged_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    staged_.clear();
    return true;
}
