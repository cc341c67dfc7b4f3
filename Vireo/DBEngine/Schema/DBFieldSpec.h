// DBFieldSpec: the address of one repetition of a field, used wherever the engine names a field
// (layouts, finds, sorts, summaries, lookups, value lists, calculations, errors). A plain 14-byte
// value copied by value:
//
//   bytes 0-5    table key: a complete HBSerialKey<5> buffer (length byte, sub-key length byte,
//                up to four code bytes; the rest of the buffer means nothing) naming a base table
//                or a table occurrence (first code byte D0-DF); KUnknown when the spec does not
//                say through which table
//   bytes 6-11   field key, same form; KUnknown when the spec names no field
//   bytes 12-13  signed 16-bit repetition, big-endian even in memory; 1 is the first
//
// The 14 bytes are also the stored form inside summary and lookup definitions (Bytes/SetBytes).
//
// Field spec keys (GetFieldSpecKey, Set(key)) carry a whole spec in one key of at most 15 bytes:
//   field only (table KUnknown): the field key with the repetition bytes joined onto its sub-key;
//   packed (table known): one sub-key 00, table sub-key, field sub-key + repetition bytes.
// Repetition bytes: 1 none; r <= 0 one byte 00; 2-127 one byte r; 128-32767 r + 0x7F80 as two
// big-endian bytes (the first is 0x80 or more).
//
// Stream form (Write/Read): table key (length byte and bytes), field key likewise, then the two
// repetition bytes.
//
// Thread-safety: plain value; one object belongs to one thread at a time.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Vireo {

class CRCContext;
class SwapIStream;
class SwapOStream;

class DBFieldSpec
{
public:
    static constexpr unsigned kSize = 14;
    static constexpr unsigned kKeyBufferSize = 6;
    // The capacity of a field spec key: a packed key of two four-byte codes and two repetition
    // bytes (1 + 1 + 1 + 5 + 5 + 2 = 15 after the key length byte).
    static constexpr unsigned kSpecKeyCapacity = 15;

    // Names no table, no field, repetition 1.
    DBFieldSpec() noexcept;
    DBFieldSpec(const HBAbstractKey& table, const HBAbstractKey& field, short repetition = 1) noexcept;
    // From a field spec key of either form.
    explicit DBFieldSpec(const HBAbstractKey& specKey) noexcept;

    // A key longer than a five-byte serial key is taken as KUnknown.
    void Set(const HBAbstractKey& table, const HBAbstractKey& field, short repetition) noexcept;
    // Reads a field spec key of either form; a malformed key leaves field KUnknown, repetition 1.
    void Set(const HBAbstractKey& specKey) noexcept;

    HBSerialKey<5> GetTableKey() const noexcept;
    HBSerialKey<5> GetFieldKey() const noexcept;
    short GetRepetition() const noexcept
    {
        return static_cast<short>(static_cast<uint16_t>(fRepetition[0] << 8 | fRepetition[1]));
    }
    void SetTableKey(const HBAbstractKey& table) noexcept;
    void SetFieldKey(const HBAbstractKey& field) noexcept;
    void SetRepetition(short repetition) noexcept;

    // The table key names a table occurrence (first code byte D0-DF).
    bool IsTableAlias() const noexcept;
    bool IsTableKnown() const noexcept;
    // False when the field key is KUnknown.
    bool IsFieldKnown() const noexcept;

    // The field spec key: form 1 when the table is KUnknown, else the packed form.
    void GetFieldSpecKey(HBKey<kSpecKeyCapacity>& key) const;
    // The field key with the repetition bytes joined on (form 1 even when the table is known).
    void GetFieldRepetitionKey(HBAbstractKey& key) const;

    // Joins the repetition bytes onto the key's last sub-key.
    static void AppendRepetition(HBAbstractKey& key, short repetition);
    // From a key whose first sub-key starts with a field serial code: the code as the field key
    // and the repetition from the bytes after it. A malformed key gives KUnknown and 1.
    static void ExtractRepetition(const HBAbstractKey& key, HBAbstractKey& field, short& repetition);
    // A packed key: length at least 3 and first content byte 00.
    static bool IsPackedKey(const HBAbstractKey& key) noexcept;

    void Write(SwapOStream& stream) const;
    // Keys longer than five bytes are cut, the rest skipped and the stream failed; a key that is
    // not a well-formed serial key becomes KUnknown. True while the stream is good.
    bool Read(SwapIStream& stream);
    void UpdateCRC(CRCContext& context) const;

    // The 14 bytes as held.
    const unsigned char* Bytes() const noexcept { return fTable; }
    // From 14 stored bytes; keys whose length byte passes the buffer become KUnknown. False when
    // anything had to be mended.
    bool SetBytes(const unsigned char* bytes) noexcept;

    bool operator==(const DBFieldSpec& other) const noexcept;
    bool operator!=(const DBFieldSpec& other) const noexcept { return !(*this == other); }
    // An order for sorted containers: table key, field key, repetition.
    bool operator<(const DBFieldSpec& other) const noexcept;
    size_t Hash() const noexcept;

private:
    static void StoreKey(unsigned char* buffer, const HBAbstractKey& key) noexcept;

    unsigned char fTable[kKeyBufferSize];
    unsigned char fField[kKeyBufferSize];
    unsigned char fRepetition[2];
};

static_assert(sizeof(DBFieldSpec) == DBFieldSpec::kSize, "the spec's memory form is its stored form");

// A growable list that holds each spec at most once.
class DBUniqueFieldSpecList : public std::vector<DBFieldSpec>
{
public:
    // True when the spec was appended (no equal spec was listed).
    bool Add(const DBFieldSpec& spec);
};

struct DBFieldSpecHash {
    size_t operator()(const DBFieldSpec& spec) const noexcept { return spec.Hash(); }
};

} // namespace Vireo
