// MutexedMap: a map of weak references to shared objects, keyed and ordered by the objects'
// addresses and guarded by one mutex. Sessions and database files keep their file users in such
// maps: the map never keeps an object alive, and every lookup hands out a strong reference, so
// an object found stays valid while the caller holds it; entries whose object is gone are
// skipped.
//
// Thread-safety: every operation takes the map's mutex for its own length. Grab and Release let a
// caller keep the map still around work of its own; the mutex is not re-entrant, so no operation
// of the map may be called while the caller holds it, nor from the callbacks of for_each and
// find_if, which run under it.
#pragma once

#include "Vireo/Support/Mutex.h"

#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Vireo {

template <class T> class MutexedMap
{
public:
    using Weak = std::weak_ptr<T>;
    using Shared = std::shared_ptr<T>;

    MutexedMap() = default;
    MutexedMap(const MutexedMap&) = delete;
    MutexedMap& operator=(const MutexedMap&) = delete;

    void Grab() const { fMutex.Grab(); }
    void Release() const { fMutex.Release(); }

    // Enters the object unless it is present already; an expired reference is not entered. An
    // entry left by an object that is gone yields its address to a new object born there.
    bool insert_if_unique(const Weak& object)
    {
        const Shared strong = object.lock();
        if (!strong) return false;
        std::lock_guard<Mutex> hold(fMutex);
        const auto [it, inserted] = fMap.emplace(strong.get(), object);
        if (inserted) return true;
        if (!it->second.expired()) return false;
        it->second = object;
        return true;
    }
    // Erases by address; true when an entry went.
    bool remove(const T* object)
    {
        std::lock_guard<Mutex> hold(fMutex);
        return fMap.erase(object) != 0;
    }
    // The object's strong reference, empty when it is not entered or gone.
    Shared find(const T* object) const
    {
        std::lock_guard<Mutex> hold(fMutex);
        const auto it = fMap.find(object);
        return it == fMap.end() ? Shared() : it->second.lock();
    }
    // The first live object, in address order, for which pred answers true.
    template <class Pred> Shared find_if(Pred pred) const
    {
        std::lock_guard<Mutex> hold(fMutex);
        for (const auto& entry : fMap) {
            if (Shared strong = entry.second.lock(); strong && pred(*strong)) return strong;
        }
        return Shared();
    }
    // Calls fn with every entry's weak reference, live or not.
    template <class Fn> void for_each(Fn fn) const
    {
        std::lock_guard<Mutex> hold(fMutex);
        for (const auto& entry : fMap)
            fn(entry.second);
    }
    // Calls fn with every entry's address, live or not, under the map's mutex: an address stays
    // valid only while its object cannot leave the map without that mutex.
    template <class Fn> void for_each_address(Fn fn) const
    {
        std::lock_guard<Mutex> hold(fMutex);
        for (const auto& entry : fMap)
            fn(entry.first);
    }
    std::vector<Weak> copy_vector() const
    {
        std::lock_guard<Mutex> hold(fMutex);
        std::vector<Weak> out;
        out.reserve(fMap.size());
        for (const auto& entry : fMap)
            out.push_back(entry.second);
        return out;
    }
    // The entry with the greatest key; empty for an empty map.
    Weak back() const
    {
        std::lock_guard<Mutex> hold(fMutex);
        return fMap.empty() ? Weak() : std::prev(fMap.end())->second;
    }
    // The entry at position in key order; empty past the end.
    Weak at(std::size_t position) const
    {
        std::lock_guard<Mutex> hold(fMutex);
        if (position >= fMap.size()) return Weak();
        return std::next(fMap.begin(), static_cast<std::ptrdiff_t>(position))->second;
    }
    std::size_t size() const
    {
        std::lock_guard<Mutex> hold(fMutex);
        return fMap.size();
    }
    bool empty() const
    {
        std::lock_guard<Mutex> hold(fMutex);
        return fMap.empty();
    }

private:
    mutable Mutex fMutex;
    std::map<const T*, Weak> fMap;
};

} // namespace Vireo
