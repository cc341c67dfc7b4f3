// DBLogger: the engine's user-readable log files (recovery and verification, consistency checks,
// damaged-file reports, conversion, imports). Each entry is one line: optional leading columns
// (time, a fixed prefix, a level number), each followed by the separator, then the message, under
// a header line naming the columns that is written once, into an empty file only. Messages are
// numbered engine strings with their parameters filled in. Distinct from the debug log.
//
// Option bits share the word of Logger's: 0x100 time column, 0x200 prefix column, 0x400 a
// separator after each leading column, 0x800 level column. The defaults set 0xF01 (all columns,
// flush after every line), a tab as separator and engine string 129/98 as the header, its '@'
// signs turned into tabs.
//
// Thread-safety: none; a logger belongs to the one operation that writes it.
#pragma once

#include "Vireo/Support/Logger.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>
#include <vector>

namespace Vireo {

class DBLogger : public Logger
{
public:
    static constexpr uint32_t kOptionTime = 0x100;
    static constexpr uint32_t kOptionPrefix = 0x200;
    static constexpr uint32_t kOptionSeparators = 0x400;
    static constexpr uint32_t kOptionLevel = 0x800;
    static constexpr uint32_t kHeaderTable = 129;
    static constexpr uint64_t kHeaderString = 98;

    // Binds the file; nothing is written until the first line.
    DBLogger(const UniversalPath& path, bool createAnew);
    ~DBLogger() override;

    // The message alone, at level 0.
    void Log(const unistring& text) override;
    // Writes one whole line.
    virtual void LogString(const unistring& text, int32_t level);
    // Engine string (table, index) with its parameters filled in.
    void Log(uint32_t table, uint32_t index, int32_t level, const unistring& text);
    void Log(uint32_t table, uint32_t index, int32_t level, int64_t first);
    void Log(uint32_t table, uint32_t index, int32_t level, int64_t first, int64_t second);
    void Log(uint32_t table, uint32_t index, int32_t level, int64_t first, int64_t second, int64_t third);
    void Log(uint32_t table, uint32_t index, int32_t level, int64_t first, int64_t second, const unistring& text);
    void Log(uint32_t table, uint64_t index, int32_t level, const std::vector<unistring>& params);

    void SetDefaultOptions();
    const unistring& GetSeparator() const noexcept { return fSeparator; }
    void SetSeparator(const unistring& separator) { fSeparator = separator; }
    const unistring& GetPrefix() const noexcept { return fPrefix; }
    void SetPrefix(const unistring& prefix) { fPrefix = prefix; }
    const unistring& GetHeader() const noexcept { return fHeader; }
    void SetHeader(const unistring& header) { fHeader = header; }

private:
    unistring fSeparator;
    unistring fPrefix;
    unistring fHeader;
    bool fHeaderWritten = false;
};

} // namespace Vireo
