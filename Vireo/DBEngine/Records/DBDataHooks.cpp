// The defaults of the seam between values and the subsystems not built yet; see DBDataHooks.h.
#include "Vireo/DBEngine/Records/DBDataHooks.h"

#include "Vireo/DBEngine/Records/DBBinaryData.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextIterator.h"

#include <atomic>

namespace Vireo {

namespace {

DBDataHooks gDefaultHooks;
std::atomic<DBDataHooks*> gHooks{nullptr};

} // namespace

DBDataHooks::~DBDataHooks() = default;

Error DBDataHooks::AdjustReferenceCount(DBFileUser*, const HBAbstractKey&, const HBAbstractKey&, int)
{
    return Error(-1);
}

Error DBDataHooks::LoadAllStreams(DBBinaryData& container)
{
    // Without a library, only streams already in memory are there.
    return container.CountStreams() > 0 ? Error() : Error(10);
}

Error DBDataHooks::SaveContainer(DBBinaryData&, DBFileUser*, const HBAbstractKey&, const HBAbstractKey&, DBCursor*)
{
    return Error(-1);
}

bool DBDataHooks::IsFileReferenceValid(const unistring&)
{
    return false;
}

Error DBDataHooks::LoadFileReference(const unistring&, const DBFileUser*, DBBinaryData&)
{
    return Error(10);
}

void DBDataHooks::PurgeTempFile(DBFileUser*) {}

void DBDataHooks::TranslateFindCriteria(Text& text, const Locale& from, const Locale& to, int type)
{
    // A criterion without operators is one value.
    DBData::TranslateToLocale(text, from, to, static_cast<DBDataType>(type));
}

void DBDataHooks::TranslateFonts(Text&, DBFileUser*, DBFileUser*) {}

void DBDataHooks::MakeSortIndexKey(HBAbstractKey& out, const TextIterator& iterator, int,
                                   const International& language)
{
    TextBuffer value;
    if (!iterator.GetValue(value) || value.GetLength() == 0) return;
    const unsigned n = value.GetLength();
    const char16_t* units = value.GetPointer(0, n);
    if (units == nullptr) return;
    // One sub-key of the collation key, within what a page stores.
    uint8_t key[kMaxStoredSubkey];
    uint8_t capacity = kMaxStoredSubkey;
    language.MakeKey(key, capacity, units, n, false, 0);
    if (capacity == 0) return;
    out.Set(key, capacity);
}

DBDataHooks& DBDataHooks::Get()
{
    DBDataHooks* hooks = gHooks.load(std::memory_order_acquire);
    return hooks != nullptr ? *hooks : gDefaultHooks;
}

DBDataHooks* DBDataHooks::Install(DBDataHooks* hooks)
{
    DBDataHooks* old = gHooks.exchange(hooks, std::memory_order_acq_rel);
    return old != nullptr ? old : &gDefaultHooks;
}

} // namespace Vireo
