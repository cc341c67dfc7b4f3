// DBStrMap: a name map of the calculation vocabulary, a vector of (name, value) pairs kept in
// case-insensitive order and searched by binary search, with the whole-word prefix search the
// scanner needs (names may hold spaces, so the longest name that ends at a word boundary wins)
// and a reverse lookup by value that yields a not-found pair when no entry has the value.
// Names may repeat: an equal name is inserted ahead of the existing ones.
//
// Thread-safety: a map is a plain value; concurrent reads are safe, writes need the owner's
// exclusion (the process-wide maps of DBCalcScan say how they get it).
#pragma once

#include "Vireo/Support/Unicode.h"
#include "Vireo/Support/UnicodeChar.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vireo {

template <class T> struct DBStrPair
{
    unistring fName;
    T fValue{};
};

// True for the characters that end a word in a prefix search whatever the word predicate says:
// spaces, line and paragraph separators and the controls U+0009-U+000D.
inline bool IsCalcNameBreak(char16_t c) noexcept
{
    if (c >= 0x0009 && c <= 0x000D)
        return true;
    const unsigned category = Unicode::GetCategory(c);
    return category == Unicode::kCat_SpaceSeparator || category == Unicode::kCat_LineSeparator ||
           category == Unicode::kCat_ParagraphSeparator;
}

template <class T> class DBStrMap
{
public:
    using WordPredicate = bool (*)(char16_t);

    explicit DBStrMap(DBStrPair<T> notFound = {}) : fNotFound(std::move(notFound)) {}

    size_t Count() const noexcept { return fEntries.size(); }
    const DBStrPair<T>& operator[](size_t i) const { return fEntries[i]; }
    const DBStrPair<T>& GetNotFound() const noexcept { return fNotFound; }

    // Inserts in sorted position, ahead of any entry with an equal name.
    void Add(const unistring& name, const T& value)
    {
        int slot = FindSlot(0, static_cast<int>(fEntries.size()), name.data(), static_cast<int>(name.size()));
        size_t at = static_cast<size_t>(std::max(slot, 0));
        while (at < fEntries.size() && fEntries[at].fName.CaseInsensitiveCompare(name) < 0)
            ++at;
        fEntries.insert(fEntries.begin() + static_cast<std::ptrdiff_t>(at), DBStrPair<T>{name, value});
    }

    // Binary search of [low, high) for text[0, length): the slot of an equal name, or of the
    // longest entry that is a prefix of the text, or where the text would go.
    int FindSlot(int low, int high, const char16_t* text, int length) const
    {
        while (low != high) {
            const int mid = low + (high - low) / 2;
            const unistring& name = fEntries[static_cast<size_t>(mid)].fName;
            const int nameLength = static_cast<int>(name.size());
            const int c = Compare(text, name.data(), std::min(length, nameLength));
            if (c != 0) {
                if (c < 0)
                    high = mid;
                else
                    low = mid + 1;
                continue;
            }
            if (nameLength < length) {
                const int later = FindSlot(mid + 1, high, text, length);
                return (later > mid && later < high) ? later : mid;
            }
            if (nameLength == length)
                return mid;
            high = mid;
        }
        return low;
    }

    // The longest entry that is a whole word at the start of the zero-terminated text; a name
    // of no characters never matches.
    bool FindPrefix(const char16_t* text, uint32_t& matchLength, T& value, WordPredicate isWordChar) const
    {
        return FindPrefix(text, Length(text), matchLength, value, isWordChar);
    }

    // The same over text[0, length); the character after the text counts as its end.
    bool FindPrefix(const char16_t* text, size_t length, uint32_t& matchLength, T& value,
                    WordPredicate isWordChar) const
    {
        if (fEntries.empty() || length == 0)
            return false;
        int slot = FindSlot(0, static_cast<int>(fEntries.size()), text, static_cast<int>(length));
        if (slot < 0)
            return false;
        // A text that sorts after every entry may still begin with the last names.
        if (slot >= static_cast<int>(fEntries.size()))
            slot = static_cast<int>(fEntries.size()) - 1;
        matchLength = 0;
        const char16_t first = Fold(text[0]);
        for (int i = slot; i >= 0; --i) {
            const unistring& name = fEntries[static_cast<size_t>(i)].fName;
            if (name.empty())
                break; // empty names sort first; none can be a word
            // Every earlier entry starts with a smaller character: none can be a prefix.
            if (Fold(name[0]) != first)
                break;
            if (name.size() > length || Compare(text, name.data(), static_cast<int>(name.size())) != 0)
                continue;
            const char16_t next = name.size() < length ? text[name.size()] : u'\0';
            if (next == 0 || IsCalcNameBreak(next) || !isWordChar(next)) {
                matchLength = static_cast<uint32_t>(name.size());
                value = fEntries[static_cast<size_t>(i)].fValue;
                return true;
            }
        }
        return false;
    }

    // True when an entry matches the whole name.
    bool FindExact(const unistring& name, uint32_t& matchLength, T& value, WordPredicate isWordChar) const
    {
        uint32_t length = 0;
        T found{};
        if (!FindPrefix(name.data(), name.size(), length, found, isWordChar) || length != name.size())
            return false;
        matchLength = length;
        value = found;
        return true;
    }

    // The value of the entry whose whole name equals name (ignoring case); the not-found value
    // when there is none.
    const T& Find(const unistring& name) const
    {
        const int slot = FindSlot(0, static_cast<int>(fEntries.size()), name.data(), static_cast<int>(name.size()));
        if (slot >= 0 && static_cast<size_t>(slot) < fEntries.size()) {
            const unistring& found = fEntries[static_cast<size_t>(slot)].fName;
            if (found.size() == name.size() && Compare(found.data(), name.data(), static_cast<int>(name.size())) == 0)
                return fEntries[static_cast<size_t>(slot)].fValue;
        }
        return fNotFound.fValue;
    }

    // The first entry in sorted order with that value, or the not-found pair.
    const DBStrPair<T>& FindByValue(const T& value) const
    {
        for (const DBStrPair<T>& entry : fEntries)
            if (entry.fValue == value)
                return entry;
        return fNotFound;
    }

    // Removes the first entry with that value; true when one was there.
    bool Remove(const T& value)
    {
        for (auto it = fEntries.begin(); it != fEntries.end(); ++it)
            if (it->fValue == value) {
                fEntries.erase(it);
                return true;
            }
        return false;
    }

    void Clear() noexcept { fEntries.clear(); }

private:
    static int Compare(const char16_t* a, const char16_t* b, int count)
    {
        return count <= 0 ? 0 : Unicode::StringCaseCompare(a, b, static_cast<unsigned>(count));
    }
    // The simple lower-case mapping that the comparison folds with.
    static char16_t Fold(char16_t c) { return Unicode::FoldCase(c, Unicode::kCaseLower, 0); }
    static size_t Length(const char16_t* text)
    {
        size_t n = 0;
        while (text[n])
            ++n;
        return n;
    }

    std::vector<DBStrPair<T>> fEntries;
    DBStrPair<T> fNotFound;
};

} // namespace Vireo
