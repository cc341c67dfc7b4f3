// The engine's tab-separated log files; see DBLogger.h.
#include "Vireo/DBEngine/Session/DBLogger.h"

#include "Vireo/DBEngine/Schema/DBResource.h"
#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/File.h"

namespace Vireo {

namespace {

unistring Decimal(int64_t value)
{
    unistring text;
    return unistring::NumToString(text, value);
}

} // namespace

DBLogger::DBLogger(const UniversalPath& path, bool createAnew) : Logger(path, createAnew)
{
    SetDefaultOptions();
}

DBLogger::~DBLogger() = default;

void DBLogger::SetDefaultOptions()
{
    SetFlags(GetFlags() | 0xF01u);
    fSeparator = u"\t";
    fHeader = DBResource::GetResourceString(kHeaderTable, kHeaderString, 1);
    fHeader.ReplaceAll(u"@", u"\t");
}

void DBLogger::Log(const unistring& text)
{
    LogString(text, 0);
}

void DBLogger::LogString(const unistring& text, int32_t level)
{
    unifileostream& out = GetOStream();
    if (!fHeaderWritten) {
        fHeaderWritten = true;
        // Only an empty file (or one holding just a byte-order mark) gets the header.
        uint64_t size = 0;
        if (!fHeader.empty() && fFile.PlatformGetEOF(&size).GetCode() == 0 && size <= 4) {
            Logger::Log(fHeader);
            WriteLineEnding();
        }
    }
    const uint32_t options = GetFlags();
    const bool separators = (options & kOptionSeparators) != 0;
    if ((options & kOptionTime) != 0) {
        DateTime now;
        now.NowMicroSec();
        out << static_cast<const std::u16string&>(now.AsUnistringLog());
        if (separators) out << static_cast<const std::u16string&>(fSeparator);
    }
    if ((options & kOptionPrefix) != 0) {
        out << static_cast<const std::u16string&>(fPrefix);
        if (separators) out << static_cast<const std::u16string&>(fSeparator);
    }
    if ((options & kOptionLevel) != 0) {
        out << static_cast<const std::u16string&>(Decimal(level));
        if (separators) out << static_cast<const std::u16string&>(fSeparator);
    }
    out << static_cast<const std::u16string&>(text);
    WriteLineEnding();
}

void DBLogger::Log(uint32_t table, uint32_t index, int32_t level, const unistring& text)
{
    LogString(DBResource::SetParamText(table, index, 1, text, 0), level);
}

void DBLogger::Log(uint32_t table, uint32_t index, int32_t level, int64_t first)
{
    Log(table, uint64_t(index), level, std::vector<unistring>{Decimal(first)});
}

void DBLogger::Log(uint32_t table, uint32_t index, int32_t level, int64_t first, int64_t second)
{
    Log(table, uint64_t(index), level, std::vector<unistring>{Decimal(first), Decimal(second)});
}

void DBLogger::Log(uint32_t table, uint32_t index, int32_t level, int64_t first, int64_t second, int64_t third)
{
    Log(table, uint64_t(index), level, std::vector<unistring>{Decimal(first), Decimal(second), Decimal(third)});
}

void DBLogger::Log(uint32_t table, uint32_t index, int32_t level, int64_t first, int64_t second,
                   const unistring& text)
{
    Log(table, uint64_t(index), level, std::vector<unistring>{Decimal(first), Decimal(second), text});
}

void DBLogger::Log(uint32_t table, uint64_t index, int32_t level, const std::vector<unistring>& params)
{
    LogString(DBResource::SetParamText(table, index, 1, params), level);
}

} // namespace Vireo
