// Member iterators and filters: a member iterator steps through one list of a catalog (the key
// list, or one of its orderings), skips the members the file user may not see and those its
// filters reject, keeps the 1-based index of the current visible member (0 before the first, the
// count + 1 after the last, -1 when unknown) and shows the current member through one member
// object it owns and re-targets at every step. The typed templates give each catalog a typed view.
//
// Thread-safety: an iterator belongs to one thread, as its catalog does.
#pragma once

#include "Vireo/DBEngine/Schema/DBCatalog.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBMemberOrdering.h"

#include <memory>
#include <vector>

namespace Vireo {

class DBCatalog::DBMemberFilter
{
public:
    explicit DBMemberFilter(DBCatalog& catalog) : fCatalog(catalog) {}
    DBMemberFilter(const DBMemberFilter&) = delete;
    DBMemberFilter& operator=(const DBMemberFilter&) = delete;
    virtual ~DBMemberFilter();
    virtual bool MemberSatisfiesFilter(const HBAbstractKey& key) = 0;

protected:
    DBCatalog& fCatalog;
};

// Passes members by their folder state: 0 plain members only, 1 folder headers only, 2 all but
// folder ends; any other kind passes nothing.
class DBTypeFilter : public DBCatalog::DBMemberFilter
{
public:
    DBTypeFilter(DBCatalog& catalog, int32_t kind) : DBMemberFilter(catalog), fKind(kind) {}
    bool MemberSatisfiesFilter(const HBAbstractKey& key) override;

private:
    int32_t fKind;
};

class DBCatalog::DBMemberIterator
{
public:
    enum IteratorPosition : int32_t { kBeginning = 0, kEnd = 1 };

    // Takes ownership of member; the list position is set up on first use.
    DBMemberIterator(DBCatalogMember* member, IteratorPosition position, const HBAbstractKey& listKey);
    DBMemberIterator(const DBMemberIterator&) = delete;
    DBMemberIterator& operator=(const DBMemberIterator&) = delete;
    virtual ~DBMemberIterator();

    virtual bool SetIteratorAt(const HBAbstractKey& key);
    virtual bool SetupIteratedListPos(HBPosition& position) const;
    virtual bool GetNextKey(HBAbstractKey& key);
    virtual bool GetPrevKey(HBAbstractKey& key);
    virtual bool FindKeyByIndex(HBPosition& position, unsigned index, HBAbstractKey& key) const;
    virtual bool FindIndexByKey(HBPosition& position, const HBAbstractKey& key, unsigned& index) const;
    virtual unsigned FindTrueIndexFromIndex(HBPosition& position, unsigned index) const;
    virtual unsigned FindNumberAccessible() const;

    unsigned Reset(IteratorPosition position);
    bool Next(unsigned n = 1);
    bool Prev(unsigned n = 1);
    DBCatalogMember* GetCurrentMember();
    DBCatalogMember* GetIndexedMember(unsigned index);
    bool GetKeyByIndex(unsigned index, HBAbstractKey& key);
    bool GetIndexByKey(const HBAbstractKey& key, unsigned& index);
    void AddFilter(DBMemberFilter* filter);
    void RemoveFilters();
    HBPosition& GetIteratedListPos();

    bool IsValid() const noexcept { return fValid; }
    const HBAbstractKey& GetCurrentKey() const noexcept { return fCurrentKey; }
    int32_t GetIndex() const noexcept { return fIndex; }
    DBCatalog* GetCatalog() const noexcept { return fCatalog; }

protected:
    // Visible to the file user and passing every filter.
    bool Passes(const HBAbstractKey& key) const;
    // One raw step of a list position: the member key of the next or previous entry.
    virtual bool StepKey(HBPosition& position, HBAbstractKey& key, bool forward) const;

    DBCatalog* fCatalog;
    std::unique_ptr<DBCatalogMember> fMember;
    HBKey<4> fListKey;
    bool fValid = false;
    HBKey<255> fCurrentKey;
    int32_t fIndex = 0;
    bool fIgnoreAccess = true;
    std::vector<std::unique_ptr<DBMemberFilter>> fFilters;
    bool fWasOpen = false;
    bool fListReady = false;
    HBPosition fListPosition;
};

// Steps an ordering: its entries in the order of their keys, the member key being each value.
class DBMemberOrdering::DBOrderedListIterator : public DBCatalog::DBMemberIterator
{
public:
    using DBMemberIterator::DBMemberIterator;

protected:
    bool StepKey(HBPosition& position, HBAbstractKey& key, bool forward) const override;
};

template <class M> class DBMemberTypedIterator
{
public:
    virtual ~DBMemberTypedIterator() = default;
    virtual unsigned Reset(DBCatalog::DBMemberIterator::IteratorPosition position) = 0;
    virtual bool Next(unsigned n = 1) = 0;
    virtual bool Prev(unsigned n = 1) = 0;
    virtual M* Current() = 0;
    virtual M* operator[](unsigned index) = 0;
};

// The typed iterators over one list; Base is DBMemberIterator or DBOrderedListIterator.
template <class C, class M, class Base> class DBTypedListIterator : public Base, public DBMemberTypedIterator<M>
{
public:
    DBTypedListIterator(C& catalog, DBCatalog::DBMemberIterator::IteratorPosition position,
                        const HBAbstractKey& listKey)
        : Base(new M(catalog, HBKey<3>(KUnknown)), position, listKey)
    {
        Base::Reset(position);
    }
    unsigned Reset(DBCatalog::DBMemberIterator::IteratorPosition position) override { return Base::Reset(position); }
    bool Next(unsigned n = 1) override { return Base::Next(n); }
    bool Prev(unsigned n = 1) override { return Base::Prev(n); }
    M* Current() override { return static_cast<M*>(Base::GetCurrentMember()); }
    M* operator[](unsigned index) override { return static_cast<M*>(Base::GetIndexedMember(index)); }
};

template <class C, class M> class DBKeyIterator : public DBTypedListIterator<C, M, DBCatalog::DBMemberIterator>
{
public:
    explicit DBKeyIterator(C& catalog, DBCatalog::DBMemberIterator::IteratorPosition position =
                                           DBCatalog::DBMemberIterator::kBeginning)
        : DBTypedListIterator<C, M, DBCatalog::DBMemberIterator>(catalog, position, KList)
    {
    }
};

template <class C, class M>
class DBNameIterator : public DBTypedListIterator<C, M, DBMemberOrdering::DBOrderedListIterator>
{
public:
    explicit DBNameIterator(C& catalog, DBCatalog::DBMemberIterator::IteratorPosition position =
                                            DBCatalog::DBMemberIterator::kBeginning)
        : DBTypedListIterator<C, M, DBMemberOrdering::DBOrderedListIterator>(catalog, position, KNameList)
    {
    }
};

template <class C, class M>
class DBCustomOrderIterator : public DBTypedListIterator<C, M, DBMemberOrdering::DBOrderedListIterator>
{
public:
    explicit DBCustomOrderIterator(C& catalog, DBCatalog::DBMemberIterator::IteratorPosition position =
                                                   DBCatalog::DBMemberIterator::kBeginning)
        : DBTypedListIterator<C, M, DBMemberOrdering::DBOrderedListIterator>(catalog, position, KCustomList)
    {
    }
};

template <class C, class M>
class DBGlyphIterator : public DBTypedListIterator<C, M, DBMemberOrdering::DBOrderedListIterator>
{
public:
    explicit DBGlyphIterator(C& catalog, DBCatalog::DBMemberIterator::IteratorPosition position =
                                             DBCatalog::DBMemberIterator::kBeginning)
        : DBTypedListIterator<C, M, DBMemberOrdering::DBOrderedListIterator>(catalog, position, KGlyphList)
    {
    }
};

} // namespace Vireo
