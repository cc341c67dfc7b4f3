#include "Vireo/DBEngine/Query/DBSortTree.h"

#include <algorithm>

#include "Vireo/Support/Task.h"

namespace Vireo {

namespace {

std::string SubKeyOf(const HBAbstractKey& key)
{
    const unsigned char* b = key.Bytes();
    if (key.Length() < 1) return std::string();
    return std::string(reinterpret_cast<const char*>(b + 2), std::min<unsigned>(b[1], key.Length() - 1));
}

} // namespace

DBSortTree::DBSortTree(std::vector<DBSortTreeEntry> entries) : fEntries(std::move(entries))
{
    fLocales.reserve(fEntries.size());
    for (const DBSortTreeEntry& e : fEntries) fLocales.emplace_back(e.language);
}

DBSortTree::KeyPath DBSortTree::MakeKeyPath(const std::vector<unistring>& values,
                                            const std::vector<bool>& readable) const
{
    KeyPath path;
    path.reserve(fEntries.size());
    HBKey<220> key;
    for (size_t i = 0; i < fEntries.size(); ++i) {
        const bool invert = (fEntries[i].order & 1) != 0;
        if (i >= values.size() || (i < readable.size() && !readable[i])) {
            key = KInvalidEntry;
            if (invert) key.Invert();
        } else {
            const Locale& locale = fLocales[i];
            MakeSortKey(key, values[i].data(), static_cast<uint32_t>(values[i].size()), fEntries[i].dataType,
                        locale.GetInternational(), locale, kMakeKeySortFromWord, invert);
        }
        path.push_back(SubKeyOf(key));
    }
    return path;
}

DBSortTree::KeyPath DBSortTree::RecordKeyPath(const DBSortRecordSource& records, uint64_t recordId) const
{
    std::vector<unistring> values(fEntries.size());
    std::vector<bool> readable(fEntries.size());
    for (size_t i = 0; i < fEntries.size(); ++i) readable[i] = records.ReadValue(recordId, i, values[i]);
    return MakeKeyPath(values, readable);
}

void DBSortTree::InsertLocked(KeyPath path, uint64_t recordId, Row* row)
{
    RidList& list = fLists[path];
    auto pos = std::lower_bound(list.begin(), list.end(), recordId);
    if (pos == list.end() || *pos != recordId) {
        list.insert(pos, recordId);
        ++fRowCount;
    }
    if (row) {
        row->place = Row::kRecord;
        row->recordId = recordId;
        row->offset = 0;
        row->path = std::move(path);
    }
}

Error DBSortTree::AddAll(const DBSortRecordSource& records, Task* task)
{
    Clear();
    const uint64_t count = records.RecordCount();
    // Keys first, outside the mutex; then one sorted pass builds the lists in order.
    std::vector<std::pair<KeyPath, uint64_t>> keyed;
    keyed.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        if (task && !task->Continue(static_cast<int64_t>(i))) {
            Clear();
            return Error(1);
        }
        const uint64_t id = records.RecordIdAt(i);
        keyed.emplace_back(RecordKeyPath(records, id), id);
    }
    std::sort(keyed.begin(), keyed.end());
    std::lock_guard<std::mutex> guard(fBinMutex);
    auto hint = fLists.end();
    for (auto& [path, id] : keyed) {
        if (hint == fLists.end() || hint->first != path) hint = fLists.emplace_hint(fLists.end(), std::move(path), RidList());
        if (hint->second.empty() || hint->second.back() != id) {
            hint->second.push_back(id);
            ++fRowCount;
        }
    }
    return Error();
}

void DBSortTree::Add(const DBSortRecordSource& records, uint64_t recordId, Row* row)
{
    KeyPath path = RecordKeyPath(records, recordId);
    std::lock_guard<std::mutex> guard(fBinMutex);
    InsertLocked(std::move(path), recordId, row);
}

void DBSortTree::AddAtEnd(uint64_t recordId)
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    if (fLists.empty()) {
        InsertLocked(KeyPath(fEntries.size(), SubKeyOf(HBKey<4>(KInvalidEntry))), recordId, nullptr);
        return;
    }
    InsertLocked(fLists.rbegin()->first, recordId, nullptr);
}

bool DBSortTree::Delete(const DBSortRecordSource& records, uint64_t recordId)
{
    Row row;
    row.recordId = recordId;
    row.place = Row::kRecord;
    if (!Find(records, row)) return false;
    std::lock_guard<std::mutex> guard(fBinMutex);
    auto it = fLists.find(row.path);
    if (it == fLists.end()) return false;
    auto pos = std::lower_bound(it->second.begin(), it->second.end(), recordId);
    if (pos == it->second.end() || *pos != recordId) return false;
    it->second.erase(pos);
    --fRowCount;
    if (it->second.empty()) fLists.erase(it);
    return true;
}

void DBSortTree::Clear()
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    fLists.clear();
    fRowCount = 0;
}

uint64_t DBSortTree::RowCount() const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return fRowCount;
}

bool DBSortTree::Find(const DBSortRecordSource& records, Row& row) const
{
    KeyPath path = RecordKeyPath(records, row.recordId);
    std::lock_guard<std::mutex> guard(fBinMutex);
    auto it = fLists.find(path);
    if (it == fLists.end() || !std::binary_search(it->second.begin(), it->second.end(), row.recordId)) {
        // The record's keys changed since it was added: look for it list by list.
        it = std::find_if(fLists.begin(), fLists.end(), [&](const auto& entry) {
            return std::binary_search(entry.second.begin(), entry.second.end(), row.recordId);
        });
        if (it == fLists.end()) {
            row.path.clear();
            row.offset = 0;
            return false;
        }
    }
    row.place = Row::kRecord;
    row.path = it->first;
    row.offset = OffsetLocked(row);
    return true;
}

bool DBSortTree::SameGroup(const KeyPath& a, const KeyPath& b, unsigned level) const
{
    const size_t n = fEntries.size();
    const size_t prefix = level >= n ? 1 : n - level + 1;
    for (size_t i = 0; i < prefix && i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

size_t DBSortTree::BoundPrefix(uint16_t groupLevel) const
{
    const size_t n = fEntries.size();
    if (groupLevel == 0) return n;
    if (groupLevel >= n) return 0;
    return n - groupLevel;
}

namespace {

bool SharePrefix(const DBSortTree::KeyPath& a, const DBSortTree::KeyPath& b, size_t prefix)
{
    for (size_t i = 0; i < prefix; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

} // namespace

bool DBSortTree::StepForwardLocked(Row& row, uint64_t n) const
{
    if (row.place == Row::kEnd) return n == 0;
    const bool fromBegin = row.place == Row::kBegin;
    ListMap::const_iterator list;
    size_t index = 0;
    if (fromBegin) {
        list = fLists.end();
    } else {
        list = fLists.find(row.path);
        if (list == fLists.end()) return false;
        index = static_cast<size_t>(std::lower_bound(list->second.begin(), list->second.end(), row.recordId) -
                                    list->second.begin());
        // A row whose id left its list stands before the next id.
        if (index >= list->second.size() || list->second[index] != row.recordId) --index;
    }
    const KeyPath start = fromBegin ? KeyPath() : row.path;
    const size_t bound = fromBegin ? 0 : BoundPrefix(row.groupLevel);
    uint64_t made = 0;
    bool stopped = false;
    while (made < n) {
        ListMap::const_iterator next = list;
        size_t nextIndex = index + 1;
        if (row.stepLevel == 0 && list != fLists.end() && nextIndex < list->second.size()) {
            index = nextIndex;
            ++made;
            continue;
        }
        // To the next list (a record step) or the next group's first list (a group step).
        next = list == fLists.end() ? fLists.begin() : std::next(list);
        if (row.stepLevel != 0 && list != fLists.end())
            while (next != fLists.end() && SameGroup(next->first, list->first, row.stepLevel)) ++next;
        if (next == fLists.end()) {
            row.place = Row::kEnd;
            row.recordId = 0;
            row.offset = 0;
            row.path.clear();
            return false;
        }
        if (!fromBegin && !SharePrefix(next->first, start, bound)) {
            stopped = true;
            break;
        }
        list = next;
        index = 0;
        ++made;
    }
    if (list == fLists.end()) return made == n;
    const uint64_t oldOffset = row.offset;
    row.place = Row::kRecord;
    row.recordId = list->second[index];
    row.path = list->first;
    if (row.stepLevel == 0 && (oldOffset != 0 || fromBegin))
        row.offset = oldOffset + made;
    else
        row.offset = 0;
    return !stopped;
}

bool DBSortTree::StepBackLocked(Row& row, uint64_t n) const
{
    if (row.place == Row::kBegin) return n == 0;
    const bool fromEnd = row.place == Row::kEnd;
    using RevIt = ListMap::const_reverse_iterator;
    RevIt list;
    size_t index = 0; // counted from the list's start
    if (fromEnd) {
        list = fLists.rend();
    } else {
        auto forward = fLists.find(row.path);
        if (forward == fLists.end()) return false;
        list = RevIt(std::next(forward));
        index = static_cast<size_t>(std::lower_bound(forward->second.begin(), forward->second.end(), row.recordId) -
                                    forward->second.begin());
    }
    const KeyPath start = fromEnd ? KeyPath() : row.path;
    const size_t bound = fromEnd ? 0 : BoundPrefix(row.groupLevel);
    uint64_t made = 0;
    bool stopped = false;
    while (made < n) {
        if (row.stepLevel == 0 && list != fLists.rend() && index > 0) {
            --index;
            ++made;
            continue;
        }
        RevIt prev = list == fLists.rend() ? fLists.rbegin() : std::next(list);
        if (row.stepLevel != 0) {
            // To the first list of the previous group (of this group when not at its start).
            if (list != fLists.rend())
                while (prev != fLists.rend() && SameGroup(prev->first, list->first, row.stepLevel)) ++prev;
            if (prev != fLists.rend())
                while (std::next(prev) != fLists.rend() && SameGroup(std::next(prev)->first, prev->first, row.stepLevel))
                    ++prev;
        }
        if (prev == fLists.rend()) {
            row.place = Row::kBegin;
            row.recordId = 0;
            row.offset = 0;
            row.path.clear();
            return false;
        }
        if (!fromEnd && !SharePrefix(prev->first, start, bound)) {
            stopped = true;
            break;
        }
        list = prev;
        index = row.stepLevel == 0 ? list->second.size() - 1 : 0;
        ++made;
    }
    if (list == fLists.rend()) return made == n;
    const uint64_t oldOffset = row.offset;
    row.place = Row::kRecord;
    row.recordId = list->second[index];
    row.path = list->first;
    if (row.stepLevel != 0)
        row.offset = 0;
    else if (fromEnd && oldOffset == 0)
        row.offset = fRowCount + 1 - made;
    else
        row.offset = oldOffset >= made && oldOffset != 0 ? oldOffset - made : 0;
    return !stopped;
}

bool DBSortTree::StepForward(Row& row, uint64_t n) const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return StepForwardLocked(row, n);
}

bool DBSortTree::StepBack(Row& row, uint64_t n) const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return StepBackLocked(row, n);
}

bool DBSortTree::GetRowKeyAbsolute(int64_t n, Row& row) const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    row.path.clear();
    if (n <= 0) {
        row.place = Row::kBegin, row.recordId = 0, row.offset = 0;
        return false;
    }
    if (static_cast<uint64_t>(n) > fRowCount) {
        row.place = Row::kEnd, row.recordId = 0, row.offset = 0;
        return false;
    }
    // Whole lists are skipped by their counts.
    uint64_t remaining = static_cast<uint64_t>(n);
    for (const auto& [path, list] : fLists) {
        if (remaining <= list.size()) {
            row.place = Row::kRecord;
            row.recordId = list[remaining - 1];
            row.path = path;
            row.offset = static_cast<uint64_t>(n);
            return true;
        }
        remaining -= list.size();
    }
    return false;
}

uint64_t DBSortTree::OffsetLocked(const Row& row) const
{
    uint64_t before = 0;
    for (const auto& [path, list] : fLists) {
        if (path == row.path) {
            auto pos = std::lower_bound(list.begin(), list.end(), row.recordId);
            if (pos == list.end() || *pos != row.recordId) return 0;
            return before + static_cast<uint64_t>(pos - list.begin()) + 1;
        }
        before += list.size();
    }
    return 0;
}

bool DBSortTree::GetRowOffset(Row& row) const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    if (row.place != Row::kRecord) return false;
    row.offset = OffsetLocked(row);
    return row.offset != 0;
}

std::vector<uint64_t> DBSortTree::Ids() const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    std::vector<uint64_t> ids;
    ids.reserve(fRowCount);
    for (const auto& entry : fLists) ids.insert(ids.end(), entry.second.begin(), entry.second.end());
    return ids;
}

std::map<DBSortTree::KeyPath, DBSortTree::RidList> DBSortTree::Lists() const
{
    std::lock_guard<std::mutex> guard(fBinMutex);
    return fLists;
}

} // namespace Vireo
