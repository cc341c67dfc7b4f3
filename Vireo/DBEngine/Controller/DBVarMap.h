// DBVarMap: one map of calculation variables of a file user: the global variables ("$$" names,
// living as long as the file user) or the scoped ones ("$" names). Names compare without regard
// to letter case; a repetition other than 1 is its own variable, keyed by the name, a backslash
// and the repetition's digits. The map owns its values.
//
// Hibernation form of a map (swap-stream forms: SCSU text ended by 0, big-endian numbers), per
// variable in map order: its key (text), its declared type (1 byte), a temporary key of the
// working file under which the value itself is saved (length byte n <= 31, then n bytes); an
// empty text ends the map.
//
// Thread-safety: one mutex guards the map. GetVariableValue and GetVarMap return with it held
// (in the returned Holder); release the holder before any other call on the same map, except
// SetVariableValue with that same holder, which does not take the mutex again.
#pragma once

#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/Unicode.h"

#include <map>
#include <memory>
#include <mutex>

namespace Vireo {

class DBData;

class DBVarMap
{
public:
    struct VarLessThan {
        bool operator()(const unistring& a, const unistring& b) const;
    };
    using Map = std::map<unistring, std::unique_ptr<DBData>, VarLessThan>;

    // A pointer with the map's mutex held until the holder goes (or Release).
    template <class T> class Holder
    {
    public:
        Holder() = default;
        Holder(T* object, std::unique_lock<Mutex> lock) : fObject(object), fLock(std::move(lock)) {}
        T* get() const noexcept { return fObject; }
        T* operator->() const noexcept { return fObject; }
        T& operator*() const noexcept { return *fObject; }
        explicit operator bool() const noexcept { return fObject != nullptr; }
        void Release()
        {
            fObject = nullptr;
            if (fLock.owns_lock()) fLock.unlock();
        }
        bool HoldsMutexOf(const DBVarMap& map) const { return fLock.owns_lock() && fLock.mutex() == &map.fMutex; }

    private:
        T* fObject = nullptr;
        std::unique_lock<Mutex> fLock;
    };

    DBVarMap() = default;
    DBVarMap(const DBVarMap&) = delete;
    DBVarMap& operator=(const DBVarMap&) = delete;
    ~DBVarMap();

    Holder<DBData> GetVariableValue(const unistring& name) const;
    Holder<const Map> GetVarMap() const;
    // Stores the value (the map takes it) under the name; false, with the value left to the
    // caller, when validate is set and the name is not a variable name.
    bool SetVariableValue(const unistring& name, std::unique_ptr<DBData>& value, bool validate);
    // Stores back a value got from GetVariableValue of this map (its mutex stays held).
    bool SetVariableValue(const unistring& name, Holder<DBData>& value, bool validate);
    bool DeleteVariable(const unistring& name);
    void ClearVariables();
    size_t Count() const;

    // Whether the name is a variable name; a bracketed repetition is rewritten into the key form
    // ($x[1] -> $x, $x[2] -> $x\2).
    static bool ValidVariableName(unistring& name);
    // A calculation name: not empty, not starting with a digit, no operator, separator or space.
    static bool IsValidCalcName(const unistring& name);

private:
    bool SetVariableValueImpl(const unistring& name, std::unique_ptr<DBData>& value, bool validate, bool held);

    mutable Mutex fMutex;
    Map fMap;
};

} // namespace Vireo
