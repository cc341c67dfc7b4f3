// Holds on keys of a file and the mutexes of top-level keys.
#include "Vireo/DBEngine/Controller/DBSafeDeleteMgr.h"

#include <mutex>

namespace Vireo {

namespace {

// The key's first sub-key alone.
DBSafeDeleteMgr::Key TopLevelOf(const HBAbstractKey& key)
{
    const unsigned char* raw = key.Bytes();
    unsigned char top[DBSafeDeleteMgr::kMaxKeyLength + 1] = {};
    const unsigned first = raw[1];
    top[0] = static_cast<unsigned char>(1 + first);
    for (unsigned i = 0; i <= first; ++i)
        top[1 + i] = raw[1 + i];
    return DBSafeDeleteMgr::Key(top);
}

} // namespace

DBSafeDeleteMgr::~DBSafeDeleteMgr()
{
    std::lock_guard<Mutex> hold(fMutex);
    for (auto& entry : fMap)
        ReleaseMutex(entry.second);
    fMap.clear();
}

bool DBSafeDeleteMgr::IsHoldable(const HBAbstractKey& key)
{
    if (key.Length() < 2 || key.Length() > kMaxKeyLength || !key.IsValid()) return false;
    return key.Bytes()[1] != 0;
}

void DBSafeDeleteMgr::ReleaseMutex(Node& node)
{
    if (node.fMutex == nullptr) return;
    if (node.fMutex == &fOwnMutex) {
        fOwnMutexHandedOut = false;
    } else {
        delete node.fMutex;
    }
    node.fMutex = nullptr;
}

ReentrantMutex* DBSafeDeleteMgr::Add(const HBAbstractKey& key, bool wantMutex)
{
    if (!IsHoldable(key)) return nullptr;
    std::lock_guard<Mutex> hold(fMutex);
    const Key held(key);
    auto found = fMap.find(held);
    if (found != fMap.end()) {
        ++found->second.fCount;
    } else {
        fMap.emplace(held, Node{1, nullptr});
        // Each ancestor is held once more; the walk stops at the first already held.
        Key parent(held);
        while (parent.SubKeyCount() > 1) {
            parent.TruncateLast();
            auto ancestor = fMap.find(parent);
            if (ancestor != fMap.end()) {
                ++ancestor->second.fCount;
                break;
            }
            fMap.emplace(parent, Node{1, nullptr});
        }
    }
    if (!wantMutex) return nullptr;
    auto top = fMap.find(TopLevelOf(held));
    if (top == fMap.end()) return nullptr;
    if (top->second.fMutex == nullptr) {
        if (!fOwnMutexHandedOut) {
            fOwnMutexHandedOut = true;
            top->second.fMutex = &fOwnMutex;
        } else {
            top->second.fMutex = new ReentrantMutex;
        }
    }
    return top->second.fMutex;
}

void DBSafeDeleteMgr::Remove(const HBAbstractKey& key)
{
    if (!IsHoldable(key)) return;
    std::lock_guard<Mutex> hold(fMutex);
    Key current(key);
    for (;;) {
        auto found = fMap.find(current);
        if (found == fMap.end()) return;
        if (--found->second.fCount > 0) return;
        ReleaseMutex(found->second);
        fMap.erase(found);
        if (current.SubKeyCount() <= 1 || fMap.empty()) return;
        current.TruncateLast();
    }
}

bool DBSafeDeleteMgr::Exist(const HBAbstractKey& key) const
{
    if (key.Length() > kMaxKeyLength) return false;
    std::lock_guard<Mutex> hold(fMutex);
    return fMap.find(Key(key)) != fMap.end();
}

int32_t DBSafeDeleteMgr::CountOf(const HBAbstractKey& key) const
{
    if (key.Length() > kMaxKeyLength) return 0;
    std::lock_guard<Mutex> hold(fMutex);
    auto found = fMap.find(Key(key));
    return found == fMap.end() ? 0 : found->second.fCount;
}

size_t DBSafeDeleteMgr::Size() const
{
    std::lock_guard<Mutex> hold(fMutex);
    return fMap.size();
}

} // namespace Vireo
