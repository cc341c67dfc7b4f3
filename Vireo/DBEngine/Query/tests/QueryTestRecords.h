// A fake of the record layer for index and sort tests: records are ids with the texts of one
// field's repetitions, held in memory.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Vireo/DBEngine/Query/DBIndexTree.h"

namespace Vireo {

class FakeIndexRecords : public DBIndexRecordSource
{
public:
    void Put(uint64_t id, std::vector<unistring> repetitions)
    {
        if (fValues.find(id) == fValues.end()) fIds.push_back(id);
        fValues[id] = std::move(repetitions);
    }
    void Erase(uint64_t id)
    {
        fValues.erase(id);
        for (size_t i = 0; i < fIds.size(); ++i)
            if (fIds[i] == id) {
                fIds.erase(fIds.begin() + static_cast<long>(i));
                break;
            }
    }
    const std::vector<unistring>& Values(uint64_t id) const { return fValues.at(id); }

    uint64_t RecordCount() const override { return fIds.size(); }
    uint64_t RecordIdAt(uint64_t ordinal) const override { return fIds[ordinal]; }
    bool ReadValues(uint64_t recordId, std::vector<unistring>& repetitions) const override
    {
        auto it = fValues.find(recordId);
        if (it == fValues.end()) return false;
        repetitions = it->second;
        return true;
    }

private:
    std::vector<uint64_t> fIds;
    std::map<uint64_t, std::vector<unistring>> fValues;
};

} // namespace Vireo
