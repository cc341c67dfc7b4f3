// The log of a recovery.
#include "Vireo/DBEngine/Schema/RecoverInfo.h"

#include "Vireo/DBEngine/Schema/DBResource.h"

namespace Vireo {

void RecoverInfo::Log(uint32_t message, int32_t code, std::vector<unistring> params)
{
    Entry entry;
    entry.fMessage = message;
    entry.fCode = code;
    entry.fParams = std::move(params);
    if (fLogger) fLogger(entry);
    fEntries.push_back(std::move(entry));
}

size_t RecoverInfo::Count(uint32_t message) const
{
    size_t n = 0;
    for (const Entry& entry : fEntries) n += entry.fMessage == message ? 1 : 0;
    return n;
}

unistring RecoverInfo::Text(const Entry& entry)
{
    return DBResource::SetParamText(entry.fTable, entry.fMessage, 1, entry.fParams);
}

} // namespace Vireo
