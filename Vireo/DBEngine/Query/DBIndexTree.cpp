#include "Vireo/DBEngine/Query/DBIndexTree.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Vireo/Support/Task.h"

namespace Vireo {

namespace {

bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n' || c == 0x2029 || c == 0x2028; }

// Calls f(start, count) for each word of text[0, n).
template <class F> void ForEachWord(const International& language, const char16_t* text, uint32_t n, F f)
{
    uint32_t start = 0, begin = 0, end = 0;
    while (start < n && language.FindNextWordBegin(text, n, start, begin)) {
        if (!language.FindNextWordEnd(text, n, begin, end)) end = n - 1;
        f(begin, end + 1 - begin);
        start = end + 1;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Key bins

void DBIndexTree::KeyBins::Reset(const std::array<bool, kKindCount>& enabled)
{
    for (auto& keys : fKeys) keys.clear();
    fEnabled = enabled;
}

void DBIndexTree::KeyBins::AddKey(int kind, const HBAbstractKey& key)
{
    Key k = KeyOf(key);
    std::vector<Key>& keys = fKeys[kind];
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(std::move(k));
}

bool DBIndexTree::KeyBins::DeleteKey(int kind, const Key& key)
{
    std::vector<Key>& keys = fKeys[kind];
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) return false;
    keys.erase(it);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tree

DBIndexTree::DBIndexTree(const DBIndexFieldTraits& field)
    : fField(field), fLocale(field.indexLanguage), fLanguage(fLocale.GetInternational())
{
    for (int k = 0; k < kKindCount; ++k) fFlavors[k] = (field.options & kKindOption[k]) != 0;
    fCountsDirty = true;
    FlushCounts(false);
}

DBIndexTree::Key DBIndexTree::KeyOf(const HBAbstractKey& key)
{
    const unsigned char* b = key.Bytes();
    if (key.Length() < 1) return Key();
    const unsigned n = std::min<unsigned>(b[1], key.Length() - 1);
    return Key(reinterpret_cast<const char*>(b + 2), n);
}

bool DBIndexTree::IsBelowEnd(const Key& key)
{
    // KEnd is the one-byte sub-key FF.
    return key.empty() || static_cast<unsigned char>(key[0]) != 0xFF;
}

void DBIndexTree::Parse(const std::vector<unistring>& repetitions, KeyBins& bins) const
{
    bins.Reset(Flavors());
    ParseInto(repetitions, bins);
}

void DBIndexTree::ParseInto(const std::vector<unistring>& repetitions, KeyBins& bins) const
{
    const bool timestamp = fField.dataType == kKeyTypeTimestamp;
    const HBKey<4> tooLong(KTooLongEntry), invalid(KInvalidEntry), null(KNullEntry);
    DBIndexKey key;
    bool anyValue = false;
    unistring relaxed;
    for (const unistring& rep : repetitions) {
        const char16_t* text = rep.data();
        const uint32_t n = static_cast<uint32_t>(rep.size());
        uint32_t lineStart = 0;
        while (lineStart <= n) {
            uint32_t lineEnd = lineStart;
            while (lineEnd < n && !IsLineBreak(text[lineEnd])) ++lineEnd;
            const char16_t* line = text + lineStart;
            const uint32_t count = lineEnd - lineStart;
            if (count > 0) {
                anyValue = true;
                if (bins.Enabled(kValue)) {
                    const bool fit = MakeSortIndexKey(key, line, count, fField.dataType, fLanguage, fLocale,
                                                      kMakeKeyIndexValue, false, 0);
                    bins.AddKey(kValue, key);
                    if (!fit) bins.AddKey(kValue, timestamp ? invalid : tooLong);
                }
                if (bins.Enabled(kWord))
                    ForEachWord(fLanguage, line, count, [&](uint32_t b, uint32_t c) {
                        if (!MakeSortIndexKey(key, line + b, c, fField.dataType, fLanguage, fLocale, kMakeKeyIndexWord,
                                              false, 0))
                            bins.AddKey(kWord, tooLong);
                        bins.AddKey(kWord, key);
                    });
                if (bins.Enabled(kRelaxed) || bins.Enabled(kRelaxedWord)) {
                    relaxed.assign(line, count);
                    for (char16_t& c : relaxed) c = fLanguage.GetRelaxedCharacter(c);
                    if (bins.Enabled(kRelaxed)) {
                        const bool fit = MakeSortIndexKey(key, relaxed.data(), count, fField.dataType, fLanguage,
                                                          fLocale, kMakeKeyIndexValue, false, 0);
                        bins.AddKey(kRelaxed, key);
                        if (!fit) bins.AddKey(kRelaxed, tooLong);
                    }
                    if (bins.Enabled(kRelaxedWord))
                        ForEachWord(fLanguage, relaxed.data(), count, [&](uint32_t b, uint32_t c) {
                            if (!MakeSortIndexKey(key, relaxed.data() + b, c, fField.dataType, fLanguage, fLocale,
                                                  kMakeKeyIndexWord, false, 0))
                                bins.AddKey(kRelaxedWord, tooLong);
                            bins.AddKey(kRelaxedWord, key);
                        });
                }
            }
            lineStart = lineEnd + 1;
        }
    }
    if (!anyValue && bins.Enabled(kValue)) bins.AddKey(kValue, null);
}

bool DBIndexTree::AddToIndex(const Key& key, int kind, uint64_t recordId)
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return AddLocked(key, kind, recordId);
}

bool DBIndexTree::DeleteFromIndex(const Key& key, int kind, uint64_t recordId)
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return DeleteLocked(key, kind, recordId);
}

bool DBIndexTree::AddLocked(const Key& key, int kind, uint64_t recordId)
{
    Bin& bin = fBins[kind];
    auto [it, created] = bin.try_emplace(key);
    RidList& list = it->second;
    bool added = false;
    if (list.empty() || list.back() < recordId) {
        list.push_back(recordId);
        added = true;
    } else {
        auto pos = std::lower_bound(list.begin(), list.end(), recordId);
        if (pos == list.end() || *pos != recordId) {
            list.insert(pos, recordId);
            added = true;
        }
    }
    if (added && IsBelowEnd(key)) {
        ++fCounts[kind].total;
        if (created) ++fCounts[kind].unique;
        fCountsDirty = true;
    }
    return added;
}

bool DBIndexTree::DeleteLocked(const Key& key, int kind, uint64_t recordId)
{
    Bin& bin = fBins[kind];
    auto it = bin.find(key);
    if (it == bin.end()) return false;
    RidList& list = it->second;
    auto pos = std::lower_bound(list.begin(), list.end(), recordId);
    if (pos == list.end() || *pos != recordId) return false;
    list.erase(pos);
    const bool emptied = list.empty();
    if (IsBelowEnd(key)) {
        --fCounts[kind].total;
        if (emptied) --fCounts[kind].unique;
        fCountsDirty = true;
    }
    if (emptied) bin.erase(it);
    return true;
}

void DBIndexTree::Operate(const KeyBins& bins, uint64_t recordId, bool add)
{
    for (int k = 0; k < kKindCount; ++k) {
        if (!fFlavors[k]) continue;
        for (const Key& key : bins.Keys(k)) {
            if (add)
                AddLocked(key, k, recordId);
            else
                DeleteLocked(key, k, recordId);
        }
    }
}

void DBIndexTree::AddKeys(const KeyBins& bins, uint64_t recordId)
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    Operate(bins, recordId, true);
}

Error DBIndexTree::TakeLock(DBIndexLock* lock, const char* /*operation*/)
{
    if (lock == nullptr) return Error();
    return lock->Lock();
}

Error DBIndexTree::IndexAddOrRemove(const std::vector<unistring>& repetitions, uint64_t recordId, DBIndexLock* lock,
                                    bool add)
{
    KeyBins bins;
    for (;;) {
        Parse(repetitions, bins);
        Error error = TakeLock(lock, "IndexAddOrRemove");
        // Writing without the lock would race a rebuild or a flavour change: nothing is written.
        if (error.GetCode() != 0) return error;
        if (bins.EnabledFlags() == Flavors()) break;
        if (lock) lock->Unlock();
    }
    {
        std::lock_guard<std::mutex> guard(fBinMutex);
        Operate(bins, recordId, add);
    }
    FlushCounts(false);
    if (lock) lock->Unlock();
    return Error();
}

Error DBIndexTree::IndexUpdate(const std::vector<unistring>& oldRepetitions,
                               const std::vector<unistring>& newRepetitions, uint64_t recordId, DBIndexLock* lock)
{
    KeyBins oldBins, newBins;
    for (;;) {
        Parse(oldRepetitions, oldBins);
        Parse(newRepetitions, newBins);
        for (int k = 0; k < kKindCount; ++k) {
            std::vector<Key> common;
            for (const Key& key : oldBins.Keys(k))
                if (std::find(newBins.Keys(k).begin(), newBins.Keys(k).end(), key) != newBins.Keys(k).end())
                    common.push_back(key);
            for (const Key& key : common) {
                oldBins.DeleteKey(k, key);
                newBins.DeleteKey(k, key);
            }
        }
        Error error = TakeLock(lock, "IndexUpdate");
        if (error.GetCode() != 0) return error;
        const auto flavors = Flavors();
        if (oldBins.EnabledFlags() == flavors && newBins.EnabledFlags() == flavors) break;
        if (lock) lock->Unlock();
    }
    {
        std::lock_guard<std::mutex> guard(fBinMutex);
        Operate(oldBins, recordId, false);
        Operate(newBins, recordId, true);
    }
    FlushCounts(false);
    if (lock) lock->Unlock();
    return Error();
}

void DBIndexTree::Clear()
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    for (int k = 0; k < kKindCount; ++k) {
        fBins[k].clear();
        fCounts[k] = Counts();
        fFlavors[k] = false;
        fWrittenStatistics[k].clear();
    }
    fCountsDirty = false;
}

bool DBIndexTree::SetIndexFlavor(int kind, bool on)
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    const bool previous = fFlavors[kind];
    fFlavors[kind] = on;
    fCountsDirty = true;
    return previous;
}

bool DBIndexTree::IsFlavorOn(int kind) const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return fFlavors[kind];
}

std::array<bool, DBIndexTree::kKindCount> DBIndexTree::Flavors() const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return fFlavors;
}

void DBIndexTree::ResetForBuild(uint32_t options)
{
    Clear();
    for (int k = 0; k < kKindCount; ++k)
        if (options & kKindOption[k]) SetIndexFlavor(k, true);
}

Error DBIndexTree::AddAll(const DBIndexRecordSource& records, Task* task)
{
    const uint64_t count = records.RecordCount();
    SetIsBulkOperation(true);
    const std::array<bool, kKindCount> flavors = Flavors();
    KeyBins bins;
    std::vector<unistring> values;
    std::vector<BulkRun> runs(1);
    // Keys are made first, outside the bin mutex; then one sorted load writes every list.
    for (uint64_t i = 0; i < count; ++i) {
        if (task && !task->Continue(static_cast<int64_t>(i))) {
            SetIsBulkOperation(false);
            Clear();
            return Error(1);
        }
        const uint64_t id = records.RecordIdAt(i);
        values.clear();
        if (!records.ReadValues(id, values)) continue;
        bins.Reset(flavors);
        ParseInto(values, bins);
        AppendToRun(bins, id, runs[0]);
    }
    runs[0].Sort();
    BulkLoad(runs);
    SetIsBulkOperation(false);
    FlushCounts(true);
    return Error();
}

int DBIndexTree::BulkRun::Compare(const BulkEntry& a, const BulkRun& otherRun, const BulkEntry& b) const
{
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    const size_t n = std::min(a.length, b.length);
    const int c = n == 0 ? 0 : std::memcmp(bytes.data() + a.offset, otherRun.bytes.data() + b.offset, n);
    if (c != 0) return c;
    if (a.length != b.length) return a.length < b.length ? -1 : 1;
    if (a.recordId != b.recordId) return a.recordId < b.recordId ? -1 : 1;
    return 0;
}

void DBIndexTree::BulkRun::Sort()
{
    std::sort(entries.begin(), entries.end(), [this](const BulkEntry& a, const BulkEntry& b) { return Less(a, b); });
}

void DBIndexTree::AppendToRun(const KeyBins& bins, uint64_t recordId, BulkRun& run)
{
    for (int k = 0; k < kKindCount; ++k) {
        if (!bins.Enabled(k)) continue;
        for (const Key& key : bins.Keys(k)) run.Add(k, key.data(), key.size(), recordId);
    }
}

void DBIndexTree::BulkLoad(std::vector<BulkRun>& runs)
{
    // A k-way merge over the runs' heads; the smallest entry comes next.
    struct Head
    {
        BulkRun* run;
        size_t index;
        const BulkEntry& Entry() const { return run->entries[index]; }
    };
    auto greater = [](const Head& a, const Head& b) { return b.run->Compare(b.Entry(), *a.run, a.Entry()) < 0; };
    std::vector<Head> heap;
    for (BulkRun& run : runs)
        if (!run.entries.empty()) heap.push_back(Head{&run, 0});
    std::make_heap(heap.begin(), heap.end(), greater);

    std::lock_guard<std::mutex> guard(fBinMutex);
    std::array<Bin::iterator, kKindCount> last;
    for (int k = 0; k < kKindCount; ++k) last[k] = fBins[k].end();
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), greater);
        Head& head = heap.back();
        const BulkEntry& entry = head.Entry();
        const int k = entry.kind;
        if (k >= 0 && k < kKindCount && fFlavors[k]) {
            Bin& bin = fBins[k];
            const std::string_view key(head.run->bytes.data() + entry.offset, entry.length);
            bool created = false;
            if (last[k] == bin.end() || std::string_view(last[k]->first) != key) {
                // Keys arrive in order, so into an empty tree each new one goes at the end; a
                // tree that held keys already is searched.
                auto found = bin.end();
                if (!bin.empty() && !(std::string_view(std::prev(bin.end())->first) < key))
                    found = bin.lower_bound(Key(key));
                if (found != bin.end() && std::string_view(found->first) == key) {
                    last[k] = found;
                } else {
                    last[k] = bin.emplace_hint(found, Key(key), RidList());
                    created = true;
                }
            }
            RidList& list = last[k]->second;
            bool added = false;
            if (list.empty() || list.back() < entry.recordId) {
                list.push_back(entry.recordId);
                added = true;
            } else if (!std::binary_search(list.begin(), list.end(), entry.recordId)) {
                list.insert(std::lower_bound(list.begin(), list.end(), entry.recordId), entry.recordId);
                added = true;
            }
            if (added && IsBelowEnd(last[k]->first)) {
                ++fCounts[k].total;
                if (created) ++fCounts[k].unique;
                fCountsDirty = true;
            }
        }
        if (++head.index < head.run->entries.size())
            std::push_heap(heap.begin(), heap.end(), greater);
        else
            heap.pop_back();
    }
    for (BulkRun& run : runs) run = BulkRun();
}

DBIndexTree::Counts DBIndexTree::GetCounts(int kind) const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return fFlavors[kind] ? fCounts[kind] : Counts();
}

std::array<unsigned char, 16> DBIndexTree::EncodeStatistics(const Counts& counts)
{
    std::array<unsigned char, 16> out{};
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<unsigned char>(counts.total >> (56 - 8 * i));
        out[8 + i] = static_cast<unsigned char>(counts.unique >> (56 - 8 * i));
    }
    return out;
}

bool DBIndexTree::DecodeStatistics(const unsigned char* bytes, size_t length, Counts& counts)
{
    if (bytes == nullptr || length != 16) return false;
    counts = Counts();
    for (int i = 0; i < 8; ++i) {
        counts.total = (counts.total << 8) | bytes[i];
        counts.unique = (counts.unique << 8) | bytes[8 + i];
    }
    return true;
}

void DBIndexTree::FlushCounts(bool force)
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    if (!force && !fCountsDirty) return;
    for (int k = 0; k < kKindCount; ++k) {
        if (!fFlavors[k]) continue;
        const auto bytes = EncodeStatistics(fCounts[k]);
        fWrittenStatistics[k].assign(bytes.begin(), bytes.end());
    }
    fCountsDirty = false;
}

std::array<std::vector<unsigned char>, DBIndexTree::kKindCount> DBIndexTree::WrittenStatistics() const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return fWrittenStatistics;
}

DBIndexTree::RidList DBIndexTree::GetEntryRidList(int kind, const Key& key) const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    auto it = fBins[kind].find(key);
    return it == fBins[kind].end() ? RidList() : it->second;
}

DBIndexTree::Bin DBIndexTree::CopyBin(int kind) const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return fBins[kind];
}

bool DBIndexTree::operator==(const DBIndexTree& other) const
{
    if (this == &other) return true;
    std::scoped_lock guard(fBinMutex, other.fBinMutex);
    return fBins == other.fBins && fCounts == other.fCounts && fFlavors == other.fFlavors;
}

bool DBIndexTree::SetIsBulkOperation(bool on)
{
    bool expected = !on;
    return fBulk.compare_exchange_strong(expected, on);
}

} // namespace Vireo
