// DBStrMap: a sorted map of names to values with exact and longest-prefix lookup, used by the
// formula scanner for custom, built-in and plug-in function names. Names compare by Unicode
// case-insensitive comparison of their common length; when that part is equal, the shorter name
// sorts first. A name equal to a stored one (ignoring case) is inserted in front of it.
//
// Thread-safety: none; a map is built by one thread and then only read or copied.
#pragma once

#include "Vireo/Support/Unicode.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace Vireo {

// Case-insensitive comparison of the first n code units of two names: <0, 0 or >0.
int DBStrMapCompare(const char16_t* a, const char16_t* b, size_t n);

template <class V> struct DBStrPair
{
    unistring fName;
    V fValue{};
};

template <class V> class DBStrMap
{
public:
    explicit DBStrMap(DBStrPair<V> defaultPair) : fDefault(std::move(defaultPair)) {}

    // The slot of an exact match; of a longer stored prefix of name when one follows a stored
    // prefix; otherwise where name would be inserted. Searches the pairs in [low, high).
    size_t FindSlot(size_t low, size_t high, const char16_t* name, size_t length) const
    {
        // Each round either returns or shrinks the range, so the prefix recursion is bounded
        // by the number of pairs.
        while (low != high) {
            const size_t mid = (low + high) / 2;
            const unistring& stored = fPairs[mid].fName;
            const size_t common = std::min(stored.size(), length);
            const int order = DBStrMapCompare(name, stored.data(), common);
            if (order != 0) {
                if (order < 0)
                    high = mid;
                else
                    low = mid + 1;
                continue;
            }
            if (stored.size() > length) {
                high = mid;
                continue;
            }
            if (stored.size() == length) return mid;
            const size_t longer = FindSlot(mid + 1, high, name, length);
            return (longer > mid && longer < high) ? longer : mid;
        }
        return low;
    }
    size_t FindSlot(const unistring& name) const { return FindSlot(0, fPairs.size(), name.data(), name.size()); }

    void Add(const unistring& name, const V& value)
    {
        size_t slot = FindSlot(name);
        while (slot < fPairs.size() && Less(fPairs[slot].fName, name)) ++slot;
        // In front of the first pair equal to the name.
        while (slot > 0 && !Less(fPairs[slot - 1].fName, name)) --slot;
        fPairs.insert(fPairs.begin() + static_cast<std::ptrdiff_t>(slot), DBStrPair<V>{name, value});
    }
    bool Remove(const V& value)
    {
        for (auto it = fPairs.begin(); it != fPairs.end(); ++it) {
            if (it->fValue == value) {
                fPairs.erase(it);
                return true;
            }
        }
        return false;
    }
    // The pair at a slot; the default pair past the end.
    const DBStrPair<V>& operator[](size_t slot) const { return slot < fPairs.size() ? fPairs[slot] : fDefault; }
    // The value of the name, compared whole; the default value when absent.
    const V& Find(const unistring& name) const
    {
        const size_t slot = FindSlot(name);
        if (slot < fPairs.size() && fPairs[slot].fName.size() == name.size() &&
            DBStrMapCompare(fPairs[slot].fName.data(), name.data(), name.size()) == 0)
            return fPairs[slot].fValue;
        return fDefault.fValue;
    }
    size_t size() const noexcept { return fPairs.size(); }
    const std::vector<DBStrPair<V>>& Pairs() const noexcept { return fPairs; }

    // The map's order of two whole names.
    static bool Less(const unistring& a, const unistring& b)
    {
        const int order = DBStrMapCompare(a.data(), b.data(), std::min(a.size(), b.size()));
        return order != 0 ? order < 0 : a.size() < b.size();
    }

private:
    std::vector<DBStrPair<V>> fPairs;
    DBStrPair<V> fDefault;
};

} // namespace Vireo
