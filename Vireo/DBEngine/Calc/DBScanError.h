// DBScanError: the detail the scanner and the parser attach to an error: its code and the span
// of formula text that caused it, as UTF-16 offsets from 0 (start inclusive, end exclusive).
//
// Thread-safety: a plain value; attached copies are never modified.
#pragma once

#include "Vireo/Support/Errors.h"

#include <cstdint>

namespace Vireo {

class DBScanError : public ExtendedError
{
public:
    explicit DBScanError(int32_t code = 0) noexcept : ExtendedError(code) {}
    ~DBScanError() override;
    DBScanError* MakePtr() const override;

    void SetScanError(int32_t code, int32_t start, int32_t end) noexcept
    {
        fCode = code;
        fStart = start;
        fEnd = end;
    }
    // Copies code, start and end when the error's detail is a DBScanError.
    bool Retrieve(const Error& error);

    int32_t GetStart() const noexcept { return fStart; }
    int32_t GetEnd() const noexcept { return fEnd; }
    void SetStart(int32_t start) noexcept { fStart = start; }
    void SetEnd(int32_t end) noexcept { fEnd = end; }

private:
    int32_t fStart = 0;
    int32_t fEnd = 0;
};

} // namespace Vireo
