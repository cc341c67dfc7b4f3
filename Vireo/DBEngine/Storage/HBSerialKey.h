// Serial keys and the small typed keys. A serial key is one sub-key holding a serial number in
// an order-preserving code of 1 to 8 bytes (the leading one bits of the first byte give the
// length), so that the key order is the numeric order. HBSerialKey<N> names schema members
// (N = 5) and records (N = 9); HBTransformer and SerialKeyIncrementer raise a node's serial
// counter in place; HBInt16Key and HBInt32Key hold big-endian integers; HBCompositeKey is an
// ordered list of keys.
//
// Thread-safety: plain values, one thread at a time. The counter update is made atomic by the
// position that runs the transformer under the file's write lock.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/ByteBuffer.h"

#include <cstdint>
#include <vector>

namespace Vireo {

// Class prefix of the first code byte and start of each class, for code lengths 1-9 (index 0
// unused).
extern const unsigned char sSerialBaseValues[10];
extern const uint64_t sSerialOffsets[10];

template <unsigned N> class HBSerialKey : public HBKey<N>
{
public:
    HBSerialKey() noexcept = default;
    explicit HBSerialKey(uint64_t value) noexcept { this->SetSerialKeyValue(value); }
    explicit HBSerialKey(const HBAbstractKey& key) noexcept : HBKey<N>(key) {}
    // As HBAbstractKey::GenerateSerialKey, refusing serials whose code does not fit this key.
    template <class Position> void GenerateSerialKey(Position& position, unsigned n);
};

class HBTransformer
{
public:
    HBTransformer() = default;
    HBTransformer(const HBTransformer&) = delete;
    HBTransformer& operator=(const HBTransformer&) = delete;
    virtual ~HBTransformer();
    // Called with whether a value is stored; true when the buffer is to be written back.
    virtual bool operator()(bool exists) { return exists; }
    virtual BlobProxy& Blob() { return fBlob; }

protected:
    BlobProxy fBlob;
};

// Takes n serials from a stored counter. The stored value is read into a private key of full
// capacity, so that a damaged counter can never overrun the caller's key; the caller's key
// receives the first new serial.
class SerialKeyIncrementer : public HBTransformer
{
public:
    // capacity: the room of the caller's key. A first serial that does not fit leaves the
    // counter unwritten and the key KUnknown.
    SerialKeyIncrementer(HBAbstractKey& key, unsigned n, unsigned capacity = 255);
    bool operator()(bool exists) override;
    BlobProxy& Blob() override { return fProxy; }
    const HBAbstractKey& First() const { return fFirst; }

private:
    HBAbstractKey& fKey;
    HBKey<255> fCounter;
    PStringProxy fProxy;
    HBKey<255> fFirst;
    unsigned fCount;
    unsigned fCapacity;
};

template <class Position> void HBAbstractKey::GenerateSerialKey(Position& position, unsigned n)
{
    SerialKeyIncrementer incrementer(*this, n, Capacity());
    position.Transform(HBKey<2>(KSerNum), incrementer);
}

template <unsigned N>
template <class Position>
void HBSerialKey<N>::GenerateSerialKey(Position& position, unsigned n)
{
    SerialKeyIncrementer incrementer(*this, n, N);
    position.Transform(HBKey<2>(KSerNum), incrementer);
}

class HBInt16Key : public HBKey<3>
{
public:
    explicit HBInt16Key(uint16_t value = 0) noexcept { SetValue(value); }
    void SetValue(uint16_t value) noexcept;
    uint16_t GetValue() const noexcept;
    void Increment(int n) noexcept { SetValue(static_cast<uint16_t>(GetValue() + n)); }
};

class HBInt32Key : public HBKey<5>
{
public:
    explicit HBInt32Key(uint32_t value = 0) noexcept { SetValue(value); }
    void SetValue(uint32_t value) noexcept;
    uint32_t GetValue() const noexcept;
    void Increment(int n) noexcept { SetValue(GetValue() + static_cast<uint32_t>(n)); }
    void Decrement(int n) noexcept { SetValue(GetValue() - static_cast<uint32_t>(n)); }
};

class HBCompositeKey
{
public:
    explicit HBCompositeKey(size_t reserve = 0) { fParts.reserve(reserve); }
    void AddKey(const HBKey<220>& key) { fParts.push_back(key); }
    size_t Count() const noexcept { return fParts.size(); }
    const HBKey<220>& operator[](size_t i) const { return fParts[i]; }
    bool operator<(const HBCompositeKey& other) const;

private:
    std::vector<HBKey<220>> fParts;
};

} // namespace Vireo
