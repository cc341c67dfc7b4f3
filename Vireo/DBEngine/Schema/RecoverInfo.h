// RecoverInfo: what the recovery of a damaged database file carries from catalog to catalog: the
// log of repairs (each entry an engine string of table 151 with its code and parameters, handed
// to the logger when one is set and kept in order otherwise) and the count of repaired members.
//
// Thread-safety: one recovery task uses it at a time.
#pragma once

#include "Vireo/Support/Unicode.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Vireo {

class RecoverInfo
{
public:
    struct Entry
    {
        uint32_t fTable = 151;
        uint32_t fMessage = 0;
        int32_t fCode = 0;
        std::vector<unistring> fParams;
    };
    using Logger = std::function<void(const Entry&)>;

    RecoverInfo() = default;
    explicit RecoverInfo(Logger logger) : fLogger(std::move(logger)) {}

    void Log(uint32_t message, int32_t code, std::vector<unistring> params = {});
    // The entries logged so far (kept whether or not a logger is set).
    const std::vector<Entry>& GetEntries() const noexcept { return fEntries; }
    // The number of entries with this message number.
    size_t Count(uint32_t message) const;
    // The text of an entry: engine string of its table and number with the parameters put in.
    static unistring Text(const Entry& entry);

    uint32_t fRepairedCount = 0;

private:
    Logger fLogger;
    std::vector<Entry> fEntries;
};

} // namespace Vireo
