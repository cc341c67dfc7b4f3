// RefCountedObj: the intrusive reference count on which extended errors, swap streams and
// other shared objects rest, and RefCountedObjPtr, the holder of one such reference.
//
// Thread-safety: AddReference and RemoveReference are atomic and may be called from any
// thread; at most one caller ever destroys the object. A RefCountedObjPtr itself is not
// synchronised: one holder belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace Vireo {

class RefCountedObj
{
public:
    RefCountedObj() noexcept : fDeleteWhenReleased(1), fRefCount(0) {}
    // A copy is a new object: it starts unreferenced but keeps the source's release policy.
    RefCountedObj(const RefCountedObj& other) noexcept
        : fDeleteWhenReleased(other.fDeleteWhenReleased.load(std::memory_order_relaxed)), fRefCount(0)
    {
    }
    // Assigning the contents of another object leaves this object's count and policy alone.
    RefCountedObj& operator=(const RefCountedObj&) noexcept { return *this; }
    // Called once the last reference is gone; deletes the object through its destructor.
    virtual void DestroyObject();
    virtual ~RefCountedObj() = default;

    // Both return the new count.
    int32_t AddReference() noexcept;
    int32_t RemoveReference();

    int32_t GetReferenceCount() const noexcept { return fRefCount.load(std::memory_order_acquire); }

    // Objects that live on the stack or inside another object clear this so that the
    // release of their last reference does not delete them.
    void SetDeleteWhenReleased(bool deleteIt) noexcept
    {
        fDeleteWhenReleased.store(deleteIt ? 1 : 0, std::memory_order_release);
    }
    bool GetDeleteWhenReleased() const noexcept
    {
        return fDeleteWhenReleased.load(std::memory_order_acquire) != 0;
    }

private:
    std::atomic<uint8_t> fDeleteWhenReleased;
    std::atomic<int32_t> fRefCount;
};

// Holds one reference to a T (any class with a RefCountedObj part).
template <class T> class RefCountedObjPtr
{
public:
    RefCountedObjPtr() noexcept = default;
    explicit RefCountedObjPtr(T* object) { Set(object); }
    RefCountedObjPtr(const RefCountedObjPtr& other) { Set(other.fPtr); }
    RefCountedObjPtr(RefCountedObjPtr&& other) noexcept : fPtr(std::exchange(other.fPtr, nullptr)) {}
    ~RefCountedObjPtr()
    {
        if (fPtr != nullptr) fPtr->RemoveReference();
    }

    RefCountedObjPtr& operator=(const RefCountedObjPtr& other)
    {
        Set(other.fPtr);
        return *this;
    }
    RefCountedObjPtr& operator=(RefCountedObjPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(fPtr, std::exchange(other.fPtr, nullptr));
            if (old != nullptr) old->RemoveReference();
        }
        return *this;
    }
    RefCountedObjPtr& operator=(T* object)
    {
        Set(object);
        return *this;
    }

    // The new object gains its reference before the old one loses its own, so that an old
    // object holding the last reference to the new one cannot take it down on the way out.
    void Set(T* object)
    {
        if (object == fPtr) return;
        T* old = fPtr;
        fPtr = object;
        if (object != nullptr) object->AddReference();
        if (old != nullptr) old->RemoveReference();
    }

    T* Get() const noexcept { return fPtr; }
    T* operator->() const noexcept { return fPtr; }
    T& operator*() const noexcept { return *fPtr; }
    explicit operator bool() const noexcept { return fPtr != nullptr; }

private:
    T* fPtr = nullptr;
};

} // namespace Vireo
