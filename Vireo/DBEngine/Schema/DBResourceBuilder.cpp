// Building string resource files from their text source; see DBResourceBuilder.h.
#include "Vireo/DBEngine/Schema/DBResourceBuilder.h"

#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/UniversalPath.h"

#include <set>
#include <tuple>

namespace Vireo {

namespace {

constexpr int kErrBadSource = 2;
constexpr int kErrBadPath = -1;
constexpr int kErrNotWritten = 10;

// A decimal number of at most max, all of text.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// Well-formed UTF-8: no stray or missing continuation bytes, overlong forms, surrogates or code
// points past U+10FFFF (the converter would take such bytes without complaint).
bool IsWellFormedUTF8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        unsigned count = 0;
        uint32_t cp = 0, min = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            count = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            count = 2, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            count = 3, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i - 1 < count) return false;
        for (unsigned k = 1; k <= count; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += count + 1;
    }
    return true;
}

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Resolves the escapes of a text; false on an unknown or cut escape.
bool Unescape(const unistring& raw, unistring& text)
{
    text.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'\\') {
            text.push_back(raw[i]);
            continue;
        }
        if (++i == raw.size()) return false;
        switch (raw[i]) {
        case u'\\':
            text.push_back(u'\\');
            break;
        case u'n':
            text.push_back(u'\n');
            break;
        case u'r':
            text.push_back(u'\r');
            break;
        case u't':
            text.push_back(u'\t');
            break;
        case u'p':
            text.push_back(DBResource::kParamMarker);
            break;
        case u'u': {
            if (raw.size() - i < 5) return false;
            unsigned unit = 0;
            for (size_t k = 1; k <= 4; ++k) {
                const int h = HexValue(raw[i + k]);
                if (h < 0) return false;
                unit = unit * 16 + static_cast<unsigned>(h);
            }
            text.push_back(static_cast<char16_t>(unit));
            i += 4;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

} // namespace

Error DBResourceBuilder::ParseSource(const std::string& source, std::vector<DBResourceEntry>& entries,
                                     unsigned& badLine)
{
    entries.clear();
    badLine = 0;
    std::set<std::tuple<uint32_t, uint64_t, uint32_t>> seen;
    bool haveTable = false;
    uint32_t table = 0;
    unsigned lineNumber = 0;
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        std::string line = source.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;

        auto fail = [&]() {
            entries.clear();
            badLine = lineNumber;
            return Error(kErrBadSource);
        };
        const size_t space = line.find(' ');
        const std::string head = line.substr(0, space);
        if (head == "table") {
            uint64_t value = 0;
            if (space == std::string::npos || !ParseNumber(line.substr(space + 1), UINT32_MAX, value))
                return fail();
            table = static_cast<uint32_t>(value);
            haveTable = true;
            continue;
        }
        if (!haveTable || space == std::string::npos) return fail();
        DBResourceEntry entry;
        entry.fTable = table;
        const size_t dot = head.find('.');
        uint64_t number = 0, part = 1;
        // The last string number has no successor to be stored under.
        if (!ParseNumber(head.substr(0, dot), UINT64_MAX - 1, number)) return fail();
        if (dot != std::string::npos && !ParseNumber(head.substr(dot + 1), UINT32_MAX, part)) return fail();
        entry.fNumber = number;
        entry.fPart = static_cast<uint32_t>(part);
        unistring raw;
        const std::string rest = line.substr(space + 1);
        if (!IsWellFormedUTF8(rest)) return fail();
        if (!rest.empty() && (!raw.ConvertFromStdString(rest, Unicode::kEncoding_UTF8) || raw.empty()))
            return fail();
        if (!Unescape(raw, entry.fText)) return fail();
        if (!seen.emplace(entry.fTable, entry.fNumber, entry.fPart).second) return fail();
        entries.push_back(std::move(entry));
    }
    return Error();
}

Error DBResourceBuilder::PutResourceString(HBPosition& root, const DBResourceEntry& entry)
{
    HBKey<DBResource::kMaxKeyPath> path;
    if (!DBResource::MakeStringKeyPath(entry.fTable, entry.fNumber, entry.fPart, path))
        return Error(kErrBadPath);
    root.Put(path, entry.fText);
    return Error();
}

Error DBResourceBuilder::WriteResourceFile(const std::vector<DBResourceEntry>& entries,
                                           const UniversalPath& destination)
{
    UniversalPath building = destination;
    building.SetName(destination.GetName() + u".building");
    {
        // A stray file of an earlier failed build is no use.
        HBFile stray(building);
        if (stray.Exists()) stray.Delete();
    }
    Error result;
    {
        HBFile file(building);
        if (Error error = file.CreateOpen(nullptr, nullptr); error) return error;
        {
            HBPosition root(&file);
            for (const DBResourceEntry& entry : entries) {
                if (result = PutResourceString(root, entry); result) break;
            }
            // Read back: a text that does not come back whole fails the build.
            for (size_t i = 0; !result && i < entries.size(); ++i) {
                HBKey<DBResource::kMaxKeyPath> path;
                unistring text;
                DBResource::MakeStringKeyPath(entries[i].fTable, entries[i].fNumber, entries[i].fPart, path);
                if (root.Get(path, text) == HBPosition::kAbsent || text != entries[i].fText)
                    result = Error(kErrNotWritten);
            }
        }
        const Error closed = file.Close();
        if (!result) result = closed;
        if (result) {
            file.Delete();
            return result;
        }
    }
    if (Error error = RenameFileOrDirectory(building, destination.GetName(), true); error) {
        HBFile(building).Delete();
        return error;
    }
    return Error();
}

Error DBResourceBuilder::BuildResourceFile(const std::string& source, const UniversalPath& destination,
                                           unsigned& badLine)
{
    std::vector<DBResourceEntry> entries;
    if (Error error = ParseSource(source, entries, badLine); error) return error;
    return WriteResourceFile(entries, destination);
}

} // namespace Vireo
