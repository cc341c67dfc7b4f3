// DBSafeDeleteMgr: a file user's holds on keys of its file. A key is held while something works
// under it (an open catalog member, a deferred stream load, a running script); catalog uploads
// and deletions skip held keys. Holding a key also holds each of its ancestors once, so that a
// held ancestor tells that something below it is in use. A top-level key may carry a re-entrant
// mutex that serialises work under it: the first one handed out is the manager's own, later ones
// are made as needed and destroyed when their key is released.
//
// Keys longer than 31 bytes cannot be held; keys whose length byte is below 2 or whose first
// sub-key is empty are ignored.
//
// Thread-safety: every operation takes the manager's mutex; any thread may use it.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Mutex.h"

#include <cstdint>
#include <map>
#include <memory>

namespace Vireo {

class DBSafeDeleteMgr
{
public:
    static constexpr unsigned kMaxKeyLength = 31;
    using Key = HBKey<kMaxKeyLength>;

    DBSafeDeleteMgr() = default;
    DBSafeDeleteMgr(const DBSafeDeleteMgr&) = delete;
    DBSafeDeleteMgr& operator=(const DBSafeDeleteMgr&) = delete;
    ~DBSafeDeleteMgr();

    // Holds the key (and its ancestors); with wantMutex, the top-level key's mutex (null when
    // the key was ignored).
    ReentrantMutex* Add(const HBAbstractKey& key, bool wantMutex);
    // Releases one hold of the key; a key left unheld releases its ancestors' holds.
    void Remove(const HBAbstractKey& key);
    // Whether exactly that key is held.
    bool Exist(const HBAbstractKey& key) const;
    // The hold count of the key (0 when not held).
    int32_t CountOf(const HBAbstractKey& key) const;
    size_t Size() const;

private:
    struct Node {
        int32_t fCount = 0;
        ReentrantMutex* fMutex = nullptr;
    };
    struct KeyLess {
        bool operator()(const Key& a, const Key& b) const { return a < b; }
    };

    static bool IsHoldable(const HBAbstractKey& key);
    void ReleaseMutex(Node& node);

    std::map<Key, Node, KeyLess> fMap;
    mutable Mutex fMutex;
    ReentrantMutex fOwnMutex;
    bool fOwnMutexHandedOut = false;
};

} // namespace Vireo
