// Record-id lists; see DBRidList.h.
#include "Vireo/DBEngine/Query/DBRidList.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Query/DBRidListIter.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <algorithm>
#include <limits>

namespace Vireo {

const HBPosition NoPosition;
DBRidList NoRidList(true);

namespace {

// Blocks read ahead per pass over a list's node.
constexpr size_t kBatch = 128;

// The blocks of a list in id order, read in batches; empty for a list that is not usable.
class BlockStream
{
public:
    BlockStream(HBPosition& position, bool usable) : fPosition(position), fMore(usable) {}

    DBBitmap* Peek()
    {
        while (fIndex >= fBlocks.size()) {
            if (!fMore) return nullptr;
            fMore = DBBitmap::LoadRun(fPosition, fNext, kBatch, fBlocks, fNext);
            fIndex = 0;
        }
        return &fBlocks[fIndex];
    }
    void Pop() { ++fIndex; }
    // The first block at or after base.
    DBBitmap* SeekTo(RecordId base)
    {
        DBBitmap* block;
        while ((block = Peek()) != nullptr && block->GetLow() < base) Pop();
        return block;
    }

private:
    HBPosition& fPosition;
    std::vector<DBBitmap> fBlocks;
    size_t fIndex = 0;
    RecordId fNext = 0;
    bool fMore;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Locking

DBAbstractRidList::ComboLocker::ComboLocker(const DBAbstractRidList* a, const DBAbstractRidList* b, bool lock)
{
    if (!lock) return;
    if (b == a) b = nullptr;
    if (a != nullptr && !a->fLocking) a = nullptr;
    if (b != nullptr && !b->fLocking) b = nullptr;
    if (a == nullptr) std::swap(a, b);
    if (b != nullptr && std::less<const DBAbstractRidList*>()(b, a)) std::swap(a, b);
    fFirst = a;
    fSecond = b;
    if (fFirst != nullptr) fFirst->fMutex.Grab();
    if (fSecond != nullptr) fSecond->fMutex.Grab();
}

DBAbstractRidList::ComboLocker::~ComboLocker()
{
    if (fSecond != nullptr) fSecond->fMutex.Release();
    if (fFirst != nullptr) fFirst->fMutex.Release();
}

// ---------------------------------------------------------------------------------------------
// Life

DBAbstractRidList::DBAbstractRidList(bool locking) : fLocking(locking) {}

DBAbstractRidList::~DBAbstractRidList()
{
    // An iterator left registered would otherwise point at a list that is gone.
    for (DBRidListIter* iterator : fIterators) iterator->fList = nullptr;
}

bool DBAbstractRidList::Initialize(const HBPosition& position, const HBAbstractKey& key, bool create)
{
    ComboLocker lock(this, nullptr, true);
    WriteBack();
    HBPosition& own = Position();
    bool valid = false;
    if (position.IsValid(true)) {
        if (key.IsEmpty()) {
            if (&own != &position) own = position;
            valid = own.IsValid(true);
        } else if (create) {
            own.SetAnchor(position, key);
            valid = own.IsValid(true);
        } else {
            valid = own.GetAnchor(position, key) != HBPosition::kAbsent;
        }
    }
    if (!valid && &own != &position) own.Invalidate();
    fDetached = !valid;
    fCached.Reset(0);
    fCount = -1;
    fDirectoryValid = false;
    // Every iterator starts again before the first id of the new node.
    for (DBRidListIter* iterator : fIterators) {
        iterator->fCurrent = kRidBegin;
        iterator->fBlock.SetLoaded(false);
    }
    return valid;
}

void DBAbstractRidList::Disassociate()
{
    ComboLocker lock(this, nullptr, true);
    WriteBack();
    fDetached = true;
    Position().Invalidate();
    fCached.Reset(0);
    fCount = -1;
    InternalNotifyOfChange(kRidBegin, kRidEnd);
}

void DBAbstractRidList::Flush(bool release)
{
    ComboLocker lock(this, nullptr, true);
    if (!Usable()) return;
    WriteBack();
    if (release) fCached.SetLoaded(false);
}

bool DBAbstractRidList::IsValid() const
{
    ComboLocker lock(this, nullptr, true);
    return Usable();
}

void DBAbstractRidList::Register(DBRidListIter* iterator) const
{
    ComboLocker lock(this, nullptr, iterator->fUsage == DBRidListIter::kOrdinary);
    if (std::find(fIterators.begin(), fIterators.end(), iterator) == fIterators.end()) fIterators.push_back(iterator);
}

void DBAbstractRidList::UnRegister(DBRidListIter* iterator) const
{
    ComboLocker lock(this, nullptr, iterator->fUsage == DBRidListIter::kOrdinary);
    std::erase(fIterators, iterator);
}

// ---------------------------------------------------------------------------------------------
// Internal steps

void DBAbstractRidList::WriteBack() const
{
    if (fCached.IsLoaded() && fCached.IsModified() && Usable()) fCached.Store(Position());
}

void DBAbstractRidList::CoverId(RecordId id) const
{
    if (fCached.IsLoaded() && fCached.Covers(id)) return;
    WriteBack();
    if (Usable())
        fCached.Load(Position(), id);
    else
        fCached.Reset(id);
    fCached.SetLoaded(true);
}

bool DBAbstractRidList::StoredIdAfter(RecordId id, bool inclusive, RecordId& out) const
{
    if (!Usable() || id == kRidEnd) return false;
    HBPosition& position = Position();
    HBKey<9> from;
    from.SetSerialKeyValue(id);
    if (inclusive && position.Get(from) != HBPosition::kAbsent) {
        out = id;
        return true;
    }
    if (!inclusive) position.Get(from);
    HBKey<255> key;
    unsigned size = 0;
    while (position.GetNext(key, nullptr, size, 1) != HBPosition::kAbsent) {
        if (!key.IsValidSerialKey()) continue;
        const RecordId at = key.GetSerialKeyValue();
        if (at < id || (at == id && !inclusive) || at > kRidMax) continue;
        out = at;
        return true;
    }
    return false;
}

bool DBAbstractRidList::StoredIdBefore(RecordId id, RecordId& out) const
{
    if (!Usable()) return false;
    HBPosition& position = Position();
    if (id == kRidEnd) {
        position.GetEnd();
    } else {
        HBKey<9> from;
        from.SetSerialKeyValue(id);
        position.Get(from);
    }
    HBKey<255> key;
    BlobProxy nothing(nullptr, 0);
    while (position.GetPrev(key, nothing) != HBPosition::kAbsent) {
        if (!key.IsValidSerialKey()) continue;
        const RecordId at = key.GetSerialKeyValue();
        if (at >= id || at > kRidMax) continue;
        out = at;
        return true;
    }
    return false;
}

bool DBAbstractRidList::InternalLoad(DBBitmap& target, RecordId id) const
{
    WriteBack();
    if (id == kRidEnd) {
        RecordId last = 0;
        if (!StoredIdBefore(kRidEnd, last)) {
            target.Reset(0);
            return false;
        }
        id = last;
    }
    if (fCached.IsLoaded() && fCached.Covers(id)) {
        target = fCached;
        target.SetModified(false);
        target.SetLastBlock(false);
        return true;
    }
    if (!Usable()) {
        target.Reset(id);
        return false;
    }
    return target.Load(Position(), id);
}

bool DBAbstractRidList::InternalLoadNext(DBBitmap& target, RecordId id) const
{
    if (id == kRidEnd) return false;
    WriteBack();
    RecordId at = 0;
    if (!StoredIdAfter(DBBitmap::BaseOf(id) + DBBitmap::kBlockIds - 1, false, at)) return false;
    InternalLoad(target, at);
    return true;
}

bool DBAbstractRidList::InternalLoadPrev(DBBitmap& target, RecordId id) const
{
    WriteBack();
    RecordId at = 0;
    if (!StoredIdBefore(id == kRidEnd ? kRidEnd : DBBitmap::BaseOf(id), at)) return false;
    InternalLoad(target, at);
    return true;
}

void DBAbstractRidList::InternalStore(const DBBitmap& block)
{
    if (fCached.IsLoaded() && fCached.GetLow() == block.GetLow()) {
        fCached = block;
    } else {
        WriteBack();
        fCached = block;
        fCached.SetLastBlock(false);
    }
    fCached.SetLoaded(true);
    fCached.SetModified(true);
    WriteBack();
    fCount = -1;
    fDirectoryValid = false;
}

void DBAbstractRidList::InternalClear()
{
    if (fCount != 0) {
        if (Usable()) Position().DeleteBelow();
    } else {
        WriteBack();
    }
    fCount = 0;
    fCached.Reset(0);
    InternalNotifyOfChange(kRidBegin, kRidEnd);
}

void DBAbstractRidList::InternalCopy(const DBAbstractRidList& other)
{
    if (!Usable() || &other == this) return;
    other.WriteBack();
    if (other.Usable() && Position().CopyFromAnchor(other.GetRidListPosition(), 0)) {
        fCached = other.fCached;
        fCount = other.fCount;
        InternalNotifyOfChange(kRidBegin, kRidEnd);
        return;
    }
    InternalClear();
}

int64_t DBAbstractRidList::InternalGetCount() const
{
    if (fCount >= 0) return fCount;
    if (!Usable()) return fCount = 0;
    WriteBack();
    int64_t n = 0;
    BlockStream blocks(Position(), true);
    for (DBBitmap* block; (block = blocks.Peek()) != nullptr; blocks.Pop()) n += block->GetCount();
    return fCount = n;
}

void DBAbstractRidList::InternalNotifyOfChange(RecordId first, RecordId last) const
{
    // Single ids keep the directory up to date themselves; anything wider makes it stale.
    if (first != last) fDirectoryValid = false;
    for (DBRidListIter* iterator : fIterators) iterator->NotifyOfChange(first, last);
}

void DBAbstractRidList::EnsureDirectory() const
{
    if (fDirectoryValid) return;
    fDirectory.clear();
    fBeforeValid = false;
    if (Usable()) {
        WriteBack();
        BlockStream blocks(Position(), true);
        for (DBBitmap* block; (block = blocks.Peek()) != nullptr; blocks.Pop())
            fDirectory.push_back({block->GetLow(), block->GetCount()});
    }
    fDirectoryValid = true;
}

void DBAbstractRidList::AdjustDirectory(RecordId id, int delta) const
{
    if (!fDirectoryValid) return;
    const RecordId base = DBBitmap::BaseOf(id);
    auto at = std::lower_bound(fDirectory.begin(), fDirectory.end(), base,
                               [](const BlockCount& e, RecordId b) { return e.base < b; });
    if (at != fDirectory.end() && at->base == base)
        at->count += delta;
    else if (delta > 0)
        fDirectory.insert(at, {base, delta});
    fBeforeValid = false;
}

long DBAbstractRidList::DirectoryIndex(RecordId base) const
{
    auto at = std::upper_bound(fDirectory.begin(), fDirectory.end(), base,
                               [](RecordId b, const BlockCount& e) { return b < e.base; });
    return static_cast<long>(at - fDirectory.begin()) - 1;
}

int64_t DBAbstractRidList::InternalCountThrough(RecordId id) const
{
    if (!Usable() || id == kRidBegin) return 0;
    if (id == kRidEnd) return InternalGetCount();
    EnsureDirectory();
    if (!fBeforeValid) {
        fBefore.resize(fDirectory.size());
        int64_t n = 0;
        for (size_t i = 0; i < fDirectory.size(); ++i) fBefore[i] = n, n += fDirectory[i].count;
        fBeforeValid = true;
    }
    const long i = DirectoryIndex(DBBitmap::BaseOf(id));
    if (i < 0) return 0;
    if (fDirectory[static_cast<size_t>(i)].base != DBBitmap::BaseOf(id))
        return fBefore[static_cast<size_t>(i)] + fDirectory[static_cast<size_t>(i)].count;
    CoverId(id);
    return fBefore[static_cast<size_t>(i)] + fCached.CountThrough(id);
}

RecordId DBAbstractRidList::InternalSelect(int64_t n) const
{
    if (n < 1 || !Usable()) return kRidEnd;
    if (fCount >= 0 && n > fCount) return kRidEnd;
    EnsureDirectory();
    if (!fBeforeValid) {
        fBefore.resize(fDirectory.size());
        int64_t total = 0;
        for (size_t i = 0; i < fDirectory.size(); ++i) fBefore[i] = total, total += fDirectory[i].count;
        fBeforeValid = true;
    }
    // The first block whose ids reach position n.
    size_t lo = 0, hi = fDirectory.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (fBefore[mid] + fDirectory[mid].count < n)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == fDirectory.size()) return kRidEnd;
    CoverId(fDirectory[lo].base);
    return fCached.Select(n - fBefore[lo]);
}

// ---------------------------------------------------------------------------------------------
// Single ids

bool DBAbstractRidList::IsSet(RecordId id) const
{
    ComboLocker lock(this, nullptr, true);
    if (id > kRidMax || !Usable()) return false;
    CoverId(id);
    return fCached.Test(id);
}

bool DBAbstractRidList::Add(RecordId id)
{
    ComboLocker lock(this, nullptr, true);
    if (id > kRidMax) return false;
    CoverId(id);
    if (!fCached.Set(id)) return false;
    if (fCount >= 0) ++fCount;
    AdjustDirectory(id, 1);
    InternalNotifyOfChange(id, id);
    return true;
}

bool DBAbstractRidList::Remove(RecordId id)
{
    ComboLocker lock(this, nullptr, true);
    if (id > kRidMax) return false;
    CoverId(id);
    if (!fCached.Clr(id)) return false;
    if (fCount > 0) --fCount;
    AdjustDirectory(id, -1);
    InternalNotifyOfChange(id, id);
    return true;
}

void DBAbstractRidList::AddRange(RecordId first, long long n)
{
    ComboLocker lock(this, nullptr, true);
    if (first > kRidMax || n <= 0) return;
    if (static_cast<RecordId>(n - 1) > kRidMax - first) n = static_cast<long long>(kRidMax - first + 1);
    const long long total = n;
    const bool known = fCount >= 0;
    int64_t added = 0;
    RecordId current = first;
    while (n > 0) {
        CoverId(current);
        added += fCached.SetBits(current, n, known);
    }
    if (known) fCount += added;
    if (!known || added > 0) InternalNotifyOfChange(first, first + static_cast<RecordId>(total));
}

void DBAbstractRidList::Clear()
{
    ComboLocker lock(this, nullptr, true);
    InternalClear();
}

bool DBAbstractRidList::IsClear() const
{
    ComboLocker lock(this, nullptr, true);
    if (fCount >= 0) return fCount == 0;
    if (fCached.IsLoaded() && !fCached.IsEmpty()) return false;
    WriteBack();
    if (!Usable()) {
        fCount = 0;
        return true;
    }
    DBBitmap first;
    RecordId at = 0;
    if (StoredIdAfter(kRidBegin, true, at)) {
        // Runs of zero words alone do not make the list non-empty.
        BlockStream blocks(Position(), true);
        if (blocks.Peek() != nullptr) return false;
    }
    fCount = 0;
    return true;
}

bool DBAbstractRidList::HasOneRid() const
{
    ComboLocker lock(this, nullptr, true);
    if (fCount >= 0) return fCount == 1;
    if (fCached.IsLoaded() && fCached.HasMoreThanOne()) return false;
    if (!Usable()) return false;
    WriteBack();
    int64_t n = 0;
    BlockStream blocks(Position(), true);
    for (DBBitmap* block; (block = blocks.Peek()) != nullptr && n <= 1; blocks.Pop()) n += block->GetCount();
    if (n <= 1) fCount = n;
    return n == 1;
}

int64_t DBAbstractRidList::GetCount() const
{
    ComboLocker lock(this, nullptr, true);
    return InternalGetCount();
}

int64_t DBAbstractRidList::GetKnownCount() const
{
    ComboLocker lock(this, nullptr, true);
    return fCount;
}

// ---------------------------------------------------------------------------------------------
// Whole lists. Each writes the cached blocks back first, so that storage holds both lists
// entirely, then walks the blocks of both in id order and counts the blocks it leaves.

void DBAbstractRidList::Copy(const DBAbstractRidList& other)
{
    if (&other == this) return;
    ComboLocker lock(this, &other, true);
    InternalCopy(other);
}

void DBAbstractRidList::AndRids(const DBAbstractRidList& other)
{
    if (&other == this) return;
    ComboLocker lock(this, &other, true);
    if (!Usable()) return;
    if (!other.Usable()) {
        InternalClear();
        return;
    }
    WriteBack();
    other.WriteBack();
    fCached.SetLoaded(false);
    BlockStream mine(Position(), true), theirs(other.Position(), true);
    int64_t count = 0;
    for (DBBitmap* block; (block = mine.Peek()) != nullptr; mine.Pop()) {
        const DBBitmap* match = theirs.SeekTo(block->GetLow());
        if (match != nullptr && match->GetLow() == block->GetLow())
            block->And(*match, false);
        else
            block->Clear(), block->SetModified(true);
        if (block->IsModified()) block->Store(Position());
        count += block->GetCount();
    }
    fCount = count;
    InternalNotifyOfChange(kRidBegin, kRidEnd);
}

void DBAbstractRidList::AndRids(const DBAbstractRidList& a, const DBAbstractRidList& b)
{
    if (&a == &b) {
        Copy(a);
    } else if (this == &b) {
        AndRids(a);
    } else if (this == &a) {
        AndRids(b);
    } else {
        Combine(a, b, CombineOp::kAnd);
    }
}

void DBAbstractRidList::Combine(const DBAbstractRidList& a, const DBAbstractRidList& b, CombineOp op)
{
    // The three mutexes, the lower address first.
    const DBAbstractRidList* lists[3] = {this, &a, &b};
    std::sort(std::begin(lists), std::end(lists), std::less<const DBAbstractRidList*>());
    for (const DBAbstractRidList* list : lists)
        if (list->fLocking) list->fMutex.Grab();
    struct Unlock {
        const DBAbstractRidList* const* lists;
        ~Unlock()
        {
            for (int i = 2; i >= 0; --i)
                if (lists[i]->fLocking) lists[i]->fMutex.Release();
        }
    } unlock{lists};
    if (!Usable()) return;
    a.WriteBack();
    b.WriteBack();
    InternalClear();
    int64_t count = 0;
    BlockStream left(a.Position(), a.Usable()), right(b.Position(), b.Usable());
    auto put = [&](DBBitmap& block) {
        if (block.IsEmpty()) return;
        block.Store(Position(), true);
        count += block.GetCount();
    };
    if (op == CombineOp::kOr) {
        for (;;) {
            DBBitmap* l = left.Peek();
            DBBitmap* r = right.Peek();
            if (l == nullptr && r == nullptr) break;
            if (r == nullptr || (l != nullptr && l->GetLow() < r->GetLow())) {
                put(*l);
                left.Pop();
            } else if (l == nullptr || r->GetLow() < l->GetLow()) {
                put(*r);
                right.Pop();
            } else {
                l->Or(*r, false);
                put(*l);
                left.Pop();
                right.Pop();
            }
        }
    } else {
        for (DBBitmap* block; (block = left.Peek()) != nullptr; left.Pop()) {
            const DBBitmap* match = right.SeekTo(block->GetLow());
            const bool same = match != nullptr && match->GetLow() == block->GetLow();
            if (op == CombineOp::kDiff) {
                if (same) block->Diff(*match, false);
            } else {
                if (!same) continue;
                block->And(*match, false);
            }
            put(*block);
        }
    }
    fCount = count;
    InternalNotifyOfChange(kRidBegin, kRidEnd);
}

void DBAbstractRidList::OrRids(const DBAbstractRidList& other)
{
    if (&other == this) return;
    ComboLocker lock(this, &other, true);
    if (!Usable() || !other.Usable()) return;
    WriteBack();
    other.WriteBack();
    fCached.SetLoaded(false);
    const int64_t old = fCount;
    int64_t added = 0;
    BlockStream mine(Position(), true), theirs(other.Position(), true);
    for (DBBitmap* block; (block = theirs.Peek()) != nullptr; theirs.Pop()) {
        DBBitmap* match = mine.SeekTo(block->GetLow());
        if (match != nullptr && match->GetLow() == block->GetLow()) {
            added += match->Or(*block, true);
            if (match->IsModified()) match->Store(Position());
        } else {
            added += block->GetCount();
            block->Store(Position());
        }
    }
    fCount = old >= 0 ? old + added : -1;
    InternalNotifyOfChange(kRidBegin, kRidEnd);
}

void DBAbstractRidList::OrRids(const DBAbstractRidList& a, const DBAbstractRidList& b)
{
    if (&a == &b) {
        Copy(a);
    } else if (this == &a) {
        OrRids(b);
    } else if (this == &b) {
        OrRids(a);
    } else {
        Combine(a, b, CombineOp::kOr);
    }
}

void DBAbstractRidList::PruneRids(const DBAbstractRidList& other)
{
    ComboLocker lock(this, &other, true);
    if (!Usable() || !other.Usable()) return;
    if (&other == this) {
        InternalClear();
        return;
    }
    WriteBack();
    other.WriteBack();
    fCached.SetLoaded(false);
    const int64_t old = fCount;
    int64_t removed = 0;
    BlockStream mine(Position(), true), theirs(other.Position(), true);
    for (DBBitmap* block; (block = theirs.Peek()) != nullptr; theirs.Pop()) {
        DBBitmap* match = mine.SeekTo(block->GetLow());
        if (match == nullptr) break;
        if (match->GetLow() != block->GetLow()) continue;
        removed += match->Diff(*block, true);
        if (match->IsModified()) match->Store(Position());
    }
    fCount = old >= 0 ? old - removed : -1;
    InternalNotifyOfChange(kRidBegin, kRidEnd);
}

void DBAbstractRidList::InvertRids(const DBAbstractRidList& other)
{
    ComboLocker lock(this, &other, true);
    if (!Usable()) {
        InternalCopy(other);
        return;
    }
    if (!other.Usable()) return;
    if (&other == this) {
        InternalClear();
        return;
    }
    WriteBack();
    other.WriteBack();
    fCached.SetLoaded(false);
    // Both lists' blocks in one merge; the result is counted as it is made, so nothing is
    // presumed about how the two lists overlap.
    int64_t count = 0;
    BlockStream mine(Position(), true), theirs(other.Position(), true);
    for (;;) {
        DBBitmap* m = mine.Peek();
        DBBitmap* t = theirs.Peek();
        if (m == nullptr && t == nullptr) break;
        if (t == nullptr || (m != nullptr && m->GetLow() < t->GetLow())) {
            m->Clear();
            m->Store(Position());
            mine.Pop();
        } else if (m == nullptr || t->GetLow() < m->GetLow()) {
            count += t->GetCount();
            t->Store(Position());
            theirs.Pop();
        } else {
            count += m->Invert(*t);
            m->Store(Position());
            mine.Pop();
            theirs.Pop();
        }
    }
    fCount = count;
    InternalNotifyOfChange(kRidBegin, kRidEnd);
}

void DBAbstractRidList::DiffRids(const DBAbstractRidList& a, const DBAbstractRidList& b)
{
    if (!a.IsValid()) {
        Clear();
    } else if (!b.IsValid()) {
        Copy(a);
    } else if (&a == &b) {
        Clear();
    } else if (this == &b) {
        InvertRids(a);
    } else if (this == &a) {
        PruneRids(b);
    } else {
        Combine(a, b, CombineOp::kDiff);
    }
}

void DBAbstractRidList::CopyNodeTo(HBPosition& position) const
{
    ComboLocker lock(this, nullptr, true);
    WriteBack();
    if (Usable()) position.CopyFromAnchor(Position(), 0);
}

void DBAbstractRidList::CopyNodeFrom(const HBPosition& position)
{
    ComboLocker lock(this, nullptr, true);
    WriteBack();
    if (!Usable()) return;
    Position().CopyFromAnchor(position, 0);
    // What was cached or counted belonged to the node's old contents.
    fCached.Reset(0);
    fCount = -1;
    InternalNotifyOfChange(kRidBegin, kRidEnd);
}

// ---------------------------------------------------------------------------------------------
// Positions

bool DBAbstractRidList::GetRowOffset(DBRow& row) const
{
    ComboLocker lock(this, nullptr, true);
    if (!Usable()) return false;
    const RecordId id = row.GetId();
    if (id == kRidBegin || id == kRidEnd) {
        row.SetOffset(0);
        return false;
    }
    CoverId(id);
    if (!fCached.Test(id)) {
        row.SetOffset(0);
        return false;
    }
    row.SetOffset(InternalCountThrough(id));
    return true;
}

bool DBAbstractRidList::PrivateGetRidAbsolute(long long n, DBRow& row) const
{
    if (n < 1) {
        row.Set(kRidBegin, 0);
        return false;
    }
    const RecordId id = InternalSelect(n);
    if (id == kRidEnd) {
        row.Set(kRidEnd, 0);
        return false;
    }
    row.Set(id, n);
    return true;
}

bool DBAbstractRidList::GetRidAbsolute(const long long& n, DBRow& row) const
{
    ComboLocker lock(this, nullptr, true);
    return PrivateGetRidAbsolute(n, row);
}

bool DBAbstractRidList::GetRidRelative(const long long& delta, DBRow& row) const
{
    ComboLocker lock(this, nullptr, true);
    const RecordId id = row.GetId();
    const bool present = id != kRidBegin && id != kRidEnd && Usable() && (CoverId(id), fCached.Test(id));
    if (row.GetOffset() > 0) {
        long long target = row.GetOffset() + delta;
        if (delta > 0 && target < row.GetOffset()) target = delta;
        if (delta > 0 && !present) {
            --target;
            row.SetOffset(row.GetOffset() - 1);
        }
        return PrivateGetRidAbsolute(target, row);
    }
    // Offset unknown: the row moves delta ids from where it stands and its offset stays unknown.
    // A zero step leaves it where it is.
    if (delta == 0) return present;
    long long target;
    if (delta > 0) {
        if (id == kRidEnd) return false;
        const int64_t through = InternalCountThrough(id);
        target = through + delta;
        if (target < through) target = std::numeric_limits<long long>::max();
    } else {
        if (id == kRidBegin) return false;
        const int64_t before = id == kRidEnd ? InternalGetCount() : InternalCountThrough(id) - (present ? 1 : 0);
        target = before + 1 + delta;
    }
    if (target < 1) {
        row.Set(kRidBegin, 0);
        return false;
    }
    const RecordId found = InternalSelect(target);
    if (found == kRidEnd) {
        row.Set(kRidEnd, 0);
        return false;
    }
    row.Set(found, 0);
    return true;
}

RecordId DBAbstractRidList::Select(int64_t n) const
{
    ComboLocker lock(this, nullptr, true);
    return InternalSelect(n);
}

int64_t DBAbstractRidList::Rank(RecordId id) const
{
    DBRow row(id, 0);
    return GetRowOffset(row) ? row.GetOffset() : 0;
}

// ---------------------------------------------------------------------------------------------
// Lists on nodes

DBRidList::DBRidList(bool locking) : DBAbstractRidList(locking) {}

DBRidList::DBRidList(const HBPosition& position, const HBAbstractKey& key, bool locking) : DBAbstractRidList(locking)
{
    Initialize(position, key, true);
}

DBRidList::DBRidList(const HBFile* file, const HBAbstractKey& key, bool locking) : DBAbstractRidList(locking)
{
    HBPosition root;
    if (file != nullptr) root.SetAnchorToRoot(file);
    Initialize(root, key, true);
}

DBRidList::~DBRidList()
{
    Flush(false);
}

DBTempRidList::DBTempRidList(const DBFileUser& user) : DBTempRidList(user.GetTempFile()) {}

DBTempRidList::DBTempRidList(HBFile* file) : DBAbstractRidList(false), fPosition(file)
{
    MarkDetached(!fPosition.IsValid(true));
}

DBTempRidList::~DBTempRidList()
{
    Flush(false);
}

} // namespace Vireo
