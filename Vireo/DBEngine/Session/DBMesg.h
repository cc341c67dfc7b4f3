// DBMesg: one engine message, an announcement from the code that changed something (a catalog,
// an index, a layout, records, a field value) or from a host (close requests, disconnects) to a
// session that must react. It is addressed to a session (DBMesgAddr) and carries a 32-bit code,
// whose low byte read as a signed byte is the message's kind, and a stack of items pushed by the
// sender and popped last-pushed first by the receiver. The first item of every message is the id
// of the database file it concerns (0: the session's null file user).
//
// Stored form (the marshalled bytes that travel over a connection's back channel; the buffer
// holds them at all times, all numbers big-endian):
//   0  4  destination session id        8  4  code
//   4  4  source session id            12  2  item count
//  14  2  end position: offset of the last item's length word, 16 without items
//  16  .. the items in push order, each its data bytes followed by a 2-byte length of them.
// Item data: a 32-bit number as 4 bytes; a key as its length byte and its bytes; a text as its
// UTF-16 code units (at most kMaxTextUnits, cut without splitting a surrogate pair).
// Received bytes are checked before use (SetAndUnmarshall): a message that does not fit its
// buffer or whose length chain does not lead from the end position back to offset 16 is refused.
//
// Thread-safety: a plain value owned by one thread at a time (its sender, then a queue, then the
// thread that handles it). The next link belongs to the DBMesgList that holds the message.
#pragma once

#include "Vireo/DBEngine/Session/DBMesgAddr.h"
#include "Vireo/Support/Errors.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vireo {

class HBAbstractKey;
class RCConnection;
class unistring;

class DBMesg
{
public:
    static constexpr uint32_t kHeaderSize = 16;
    // A message carrying a file id and one key.
    static constexpr uint32_t kSmallCapacity = 96;
    // Close requests, disconnects and every message received over a back channel.
    static constexpr uint32_t kLargeCapacity = 800;
    // Longest text item, in UTF-16 code units.
    static constexpr size_t kMaxTextUnits = 300;
    // Offset of the data of the second item when the first is the 4-byte file id.
    static constexpr uint32_t kSecondItemOffset = kHeaderSize + 4 + 2;

    // Kinds (the code's low byte, signed).
    static constexpr int8_t kKindNodeChange = 0;
    static constexpr int8_t kKindRecords = 1;
    static constexpr int8_t kKindCatalogChange = 2;
    static constexpr int8_t kKindWholeCatalog = 3;
    static constexpr int8_t kKindIndexChange = 5;
    static constexpr int8_t kKindFieldValue = 6;
    static constexpr int8_t kKindLayoutChange = 7;
    static constexpr int8_t kKindTextMessage = 16;
    static constexpr int8_t kKindTableMessage = 32;
    static constexpr int8_t kKindCloseStandby = 48;
    static constexpr int8_t kKindCloseFile = 64;
    static constexpr int8_t kKindCloseConnectionFiles = 80;
    static constexpr int8_t kKindDisconnectFile = 96;
    static constexpr int8_t kKindDisconnectAll = 112;
    // Code bits qualifying record notifications, and the host-side file id flag.
    static constexpr uint32_t kCodeCreated = 0x100;
    static constexpr uint32_t kCodeChanged = 0x200;
    static constexpr uint32_t kCodeDeleted = 0x400;
    static constexpr uint32_t kCodeHostFileID = 0x800;

    // The malformed-message result of SetAndUnmarshall.
    static constexpr int kErrorMalformed = -1;

    // Code 0, no items, length 16; the buffer has at least room for the header and one length
    // word.
    explicit DBMesg(uint32_t capacity);
    DBMesg(const DBMesg& other);
    DBMesg& operator=(const DBMesg& other);
    ~DBMesg();

    // Code 0, no items, reading reset; capacity and buffer kept.
    void Clear();

    // Room for an item of n bytes: where its data go, or null (and nothing changed) when the
    // message has no room for it.
    uint8_t* PushBuffer(uint16_t n);
    // Each pushes one item; false leaves the message unchanged.
    bool Push(int32_t value);
    bool Push(uint32_t value);
    bool Push(const HBAbstractKey& key);
    bool Push(const unistring& text);

    // Reading starts again at the last item.
    void Reset();
    // The data of the next item to read and its length; null (n = 0) once every item was read.
    const uint8_t* PopBuffer(uint16_t& n);
    // Each reads one item; false (out left as it was) when none is left or the item is not of
    // that form. A key too long for out's capacity is read as KBegin, as key assignment does.
    bool Pop(int32_t& value);
    bool Pop(uint32_t& value);
    bool Pop(HBAbstractKey& key);
    bool Pop(unistring& text);

    // Writes the header from the fields and returns the buffer (length bytes in use); null for
    // a message whose buffer was handed over.
    const uint8_t* Marshall();
    // Takes the marshalled bytes of a received message: checks them (see
    // CheckMarshalledForm), copies them, reads the header and prepares reading from the last
    // item. The source address gets the connection, the destination none. On error the
    // message is left cleared with no addresses.
    Error SetAndUnmarshall(RCConnection* connection, const uint8_t* bytes, uint32_t length);
    // Whether bytes are a well-formed message for a buffer of capacity bytes: the header fits,
    // the length chain walks from the end position back to offset 16 through exactly the item
    // count, the first item is a 4-byte file id, and a record notification's second item (its
    // data at offset 22) is a whole key.
    static bool CheckMarshalledForm(const uint8_t* bytes, uint32_t length, uint32_t capacity);

    // Gives the buffer away (to a back-channel queue); the message is left with capacity 0 and
    // length 0 and accepts no pushes.
    std::unique_ptr<uint8_t[]> TakeBuffer();

    // The file id of the first item; false when the message has no 4-byte first item.
    bool GetFileID(int32_t& fileID) const;
    // Rewrites the first item's file id; false when there is none.
    bool SetFileID(int32_t fileID);
    // The data and length of item index (0: the first pushed); null when there is no such item.
    const uint8_t* GetItem(uint16_t index, uint16_t& n) const;

    // A leading part of text of at most maxUnits code units that does not end between the two
    // halves of a surrogate pair.
    static unistring CutText(const unistring& text, size_t maxUnits);

    uint32_t GetCode() const noexcept { return fCode; }
    void SetCode(uint32_t code) noexcept { fCode = code; }
    int8_t GetKind() const noexcept { return static_cast<int8_t>(fCode & 0xFF); }
    static int8_t KindOf(uint32_t code) noexcept { return static_cast<int8_t>(code & 0xFF); }
    uint16_t GetItemCount() const noexcept { return fItemCount; }
    uint16_t GetEndPosition() const noexcept { return fEndPosition; }
    uint32_t GetLength() const noexcept { return fLength; }
    uint32_t GetCapacity() const noexcept { return fCapacity; }
    int16_t GetReadCount() const noexcept { return fReadCount; }
    uint16_t GetReadPosition() const noexcept { return fReadPosition; }
    const uint8_t* GetBuffer() const noexcept { return fBuffer.get(); }

    DBMesgAddr& GetDestination() noexcept { return fDestination; }
    const DBMesgAddr& GetDestination() const noexcept { return fDestination; }
    void SetDestination(const DBMesgAddr& address) { fDestination = address; }
    DBMesgAddr& GetSource() noexcept { return fSource; }
    const DBMesgAddr& GetSource() const noexcept { return fSource; }

    DBMesg* GetNext() const noexcept { return fNext; }
    void SetNext(DBMesg* next) noexcept { fNext = next; }

private:
    uint16_t ReadLengthWord(uint32_t at) const;
    void WriteLengthWord(uint32_t at, uint16_t n);

    DBMesgAddr fDestination;
    DBMesgAddr fSource;
    uint32_t fCode = 0;
    uint16_t fItemCount = 0;
    uint16_t fEndPosition = kHeaderSize;
    uint32_t fLength = kHeaderSize;
    // Items left to read behind the one at the read position; -1 once every item was read.
    int16_t fReadCount = -1;
    uint16_t fReadPosition = kHeaderSize;
    uint32_t fCapacity = 0;
    std::unique_ptr<uint8_t[]> fBuffer;
    DBMesg* fNext = nullptr;
};

} // namespace Vireo
