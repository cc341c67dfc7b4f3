// Fuzz target for engine messages received over a back channel: any bytes as a message's
// marshalled form, and as a back-channel packet of such messages. A message is taken only when
// its length chain holds; a taken message must give back exactly its items within its bytes, in
// any mix of pops, and marshal back to the same bytes; a refused one is left empty. Messages
// built from the input's items must always be taken back unchanged.
#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Session/DBMesg.h"
#include "Vireo/DBEngine/Session/DBNotifications.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Unicode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Vireo;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

// Every pop stays within the message's item bytes; pops end after exactly the item count.
void CheckPops(DBMesg& mesg, uint8_t script)
{
    const uint8_t* begin = mesg.GetBuffer() + DBMesg::kHeaderSize;
    const uint8_t* end = mesg.GetBuffer() + mesg.GetLength();
    mesg.Reset();
    uint32_t popped = 0;
    for (uint32_t i = 0; i <= mesg.GetItemCount(); ++i) {
        switch ((script >> (i % 4 * 2)) & 3) {
            case 0: {
                uint16_t n = 0;
                const uint8_t* data = mesg.PopBuffer(n);
                if (data == nullptr) {
                    Check(n == 0);
                    Check(popped == mesg.GetItemCount());
                    return;
                }
                Check(data >= begin && data + n + 2 <= end);
                break;
            }
            case 1: { int32_t v; mesg.Pop(v); break; }
            case 2: { HBKey<8> key; if (mesg.Pop(key)) Check(key.Length() <= 8); break; }
            default: { unistring text; if (mesg.Pop(text)) Check(text.size() * 2 + 2 <= size_t(end - begin)); break; }
        }
        ++popped;
    }
    uint16_t n = 0;
    Check(mesg.PopBuffer(n) == nullptr && n == 0);
}

void CheckMessage(RCConnection* connection, const uint8_t* data, size_t size, uint32_t capacity, uint8_t script)
{
    DBMesg mesg(capacity);
    const Error error = mesg.SetAndUnmarshall(connection, data, static_cast<uint32_t>(size));
    if (error) {
        Check(error == DBMesg::kErrorMalformed);
        Check(mesg.GetItemCount() == 0 && mesg.GetLength() == DBMesg::kHeaderSize);
        return;
    }
    Check(size <= mesg.GetCapacity() && mesg.GetLength() == size);
    Check(mesg.GetSource().GetConnection() == connection && mesg.GetDestination().GetConnection() == nullptr);
    int32_t fileID = 0;
    Check(mesg.GetFileID(fileID));
    DBNotifications::ChooseQueue(mesg);
    CheckPops(mesg, script);
    // A copy marshals back to the very bytes.
    DBMesg copy(mesg);
    const uint8_t* bytes = copy.Marshall();
    Check(std::memcmp(bytes, data, size) == 0);
    // Items after the file id can be added until the buffer is full, and still read back.
    while (copy.Push(uint32_t(0x01020304))) {}
    Check(copy.GetLength() <= copy.GetCapacity());
    uint32_t last = 0;
    if (copy.GetItemCount() > mesg.GetItemCount()) {
        copy.Reset();
        Check(copy.Pop(last) && last == 0x01020304);
    }
}

// A message pushed from the input's bytes: file id, then items chosen by the input.
void CheckBuilt(RCConnection* connection, const uint8_t* data, size_t size)
{
    DBMesg built(DBMesg::kLargeCapacity);
    built.SetCode(size > 0 ? data[0] : 0);
    built.Push(int32_t(size));
    size_t at = 1;
    std::vector<std::vector<uint8_t>> items;
    while (at + 1 < size) {
        const size_t n = std::min<size_t>(data[at] % 64, size - at - 1);
        const uint8_t* item = data + at + 1;
        if (data[at] & 0x80) {
            unistring text;
            for (size_t i = 0; i + 1 < n; i += 2) text.push_back(char16_t(item[i] << 8 | item[i + 1]));
            if (!built.Push(text)) break;
        } else {
            HBKey<> key;
            key.Append(item, static_cast<int>(std::min<size_t>(n, 60)));
            if (!built.Push(key)) break;
        }
        at += n + 1;
    }
    const uint8_t* bytes = built.Marshall();
    DBMesg back(DBMesg::kLargeCapacity);
    // Kind 1 needs a key in second place; anything else built here is well formed.
    const bool recordWithoutKey = built.GetKind() == DBMesg::kKindRecords && built.GetItemCount() < 2;
    const Error error = back.SetAndUnmarshall(connection, bytes, built.GetLength());
    // The well-formed bytes with one byte changed and cut short: the checks must hold still.
    if (size > 2) {
        std::vector<uint8_t> spoiled(bytes, bytes + built.GetLength());
        spoiled[data[size - 2] % spoiled.size()] ^= data[size - 1] | 1;
        CheckMessage(connection, spoiled.data(), spoiled.size(), DBMesg::kLargeCapacity, data[1]);
        CheckMessage(connection, spoiled.data(), spoiled.size() - data[2] % spoiled.size(), DBMesg::kLargeCapacity,
                     data[0]);
    }
    if (recordWithoutKey) return;
    if (built.GetKind() == DBMesg::kKindRecords && size > 1 && (data[1] & 0x80)) return;
    Check(!error);
    Check(std::memcmp(back.Marshall(), bytes, built.GetLength()) == 0);
}

int32_t gDelivered = 0;

void CountingCallback(RCConnection*, int32_t, const uint8_t* bytes, uint32_t length)
{
    // The entry's bytes are read whole, as the receiving side does.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += bytes[i];
    (void)sum;
    ++gDelivered;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RCConnection connection(1, CRC(), "fuzz");
    if (size > (1u << 16)) return 0;
    const uint8_t script = size > 0 ? data[size - 1] : 0;

    // The input as one message, in a received message's buffer and in a tight one.
    CheckMessage(&connection, data, size, DBMesg::kLargeCapacity, script);
    CheckMessage(&connection, data, size, static_cast<uint32_t>(size / 2 + 16), script);
    CheckBuilt(&connection, data, size);

    // The input as a back-channel packet: complete entries only, each handed over once.
    RCConnection::BackChannelCallback previous = RCConnection::sBackChannelCallback.exchange(&CountingCallback);
    gDelivered = 0;
    const int32_t count = connection.ProcessBackChannel(data, static_cast<uint32_t>(size));
    Check(count == gDelivered || (count == -1 && gDelivered == 0) || (count == 0 && gDelivered == 0));
    Check(count <= int32_t(size / 6 + 1));
    // And through the engine's own entry, which checks every message it is handed.
    RCConnection::sBackChannelCallback.store(&DBNotifications::ProcessBackChannel);
    connection.ProcessBackChannel(data, static_cast<uint32_t>(size));
    RCConnection::sBackChannelCallback.store(previous);
    return 0;
}
