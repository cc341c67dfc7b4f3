// Fuzz target for received remote-call buffers: any bytes as a request dispatched to the host, whose
// handler pops arguments of every kind in an order the input chooses and then pushes a reply into
// the rest of the buffer. Pops must never read below the header or past the end, counts that lie
// must fail the pop, a failed pop must empty the argument area, the reply must stay within the
// capacity, and every text popped whole must come back the same after a push and a pop.
#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Remote/RCNetworkStack.h"
#include "Vireo/DBEngine/Remote/RCTransaction.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/Unicode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Vireo;

namespace {

constexpr int8_t kOpcode = 42;

// The pop script: the input's last byte says how many bytes before it are the script; the rest,
// from the start, is the request buffer.
thread_local const uint8_t* tl_script = nullptr;
thread_local size_t tl_scriptLength = 0;

void Check(bool condition)
{
    if (!condition) std::abort();
}

const PasswordHash& Hash()
{
    static const PasswordHash hash = [] {
        PasswordHash h(20);
        for (int i = 0; i < 20; ++i) h.GetBytes()[i] = static_cast<uint8_t>(i * 7);
        return h;
    }();
    return hash;
}

// A text that popped whole must survive another trip through a buffer unchanged.
void CheckTextTrip(const unistring& text, bool obscured, RCConnection* connection)
{
    class Trip : public RCTransaction
    {
    public:
        using RCTransaction::RCTransaction;
        void Perform() override {}
    } trip(connection, 1, static_cast<uint32_t>(text.size() * 4 + 64), 1, 1, 0, 0);
    trip.ResetCallPush();
    Check(obscured ? trip.PushEncrypt(text, Hash()) : trip.Push(text));
    unistring back;
    if (obscured)
        trip.PopEncrypt(back, Hash());
    else
        trip.Pop(back);
    Check(!trip.PopFailed() && back == text);
}

class ScriptedPops : public RCTransaction
{
public:
    using RCTransaction::RCTransaction;
    bool ValidTransaction() const override { return true; }

    void Perform() override
    {
        std::vector<unistring> texts;
        for (size_t i = 0; i < tl_scriptLength; ++i) {
            const uint32_t before = ContentAvailable();
            const bool failedBefore = PopFailed();
            const uint8_t op = tl_script[i];
            bool textPop = false;
            unistring text;
            switch (op % 14) {
                case 0: { uint8_t v; Pop(v); break; }
                case 1: { bool v; Pop(v); break; }
                case 2: { uint16_t v; Pop(v); break; }
                case 3: { uint32_t v; Pop(v); break; }
                case 4: { uint64_t v; Pop(v); break; }
                case 5: { uint8_t block[64]; Pop(block, op / 14u % 64u); break; }
                case 6: { unsigned char key[256]; Pop(key); break; }
                case 7: { HBKey<8> key; Pop(key); Check(key.Length() <= 8); break; }
                case 8: Pop(text); textPop = true; break;
                case 9: { Text styled; Pop(styled); break; }
                case 10: PopEncrypt(text, Hash()); textPop = true; break;
                case 11: {
                    const uint8_t* bytes = nullptr;
                    uint16_t n = 0;
                    PopEncrypt(bytes, n, Hash());
                    Check(bytes == nullptr ? n == 0 : bytes >= GetBuffer() + kHeaderSize && bytes + n <= GetBuffer() + before);
                    break;
                }
                case 12: {
                    const uint8_t* at = PopPtr(op / 14u);
                    Check(at == nullptr || (at >= GetBuffer() + kHeaderSize && at + op / 14u <= GetBuffer() + before));
                    break;
                }
                default: { char16_t v; Pop(v); break; }
            }
            // Pops only shrink the argument area, never into the header; a failed pop empties it.
            Check(ContentAvailable() <= before && ContentAvailable() >= kHeaderSize);
            if (PopFailed() && !failedBefore) Check(ContentAvailable() == kHeaderSize);
            if (textPop && PopFailed()) Check(text.empty());
            if (textPop && !PopFailed()) {
                CheckTextTrip(text, op % 14 == 10, GetConnection());
                texts.push_back(text);
            }
        }
        // A reply into the same buffer: pushes stop at the capacity.
        ResetPerformPush();
        for (const unistring& text : texts) {
            if (!Push(text)) break;
            Push(uint32_t(text.size()));
        }
        Check(ContentAvailable() <= GetCapacity());
    }
};

struct Setup
{
    Setup() { RCNetworkStack::RegisterTransactionClass(kOpcode, &RCTransaction::CreationFunction<ScriptedPops>, "Fuzz"); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    static RCConnection connection(1, CRC(), "fuzz");
    if (size == 0 || size > (1u << 20)) return 0;

    const size_t scriptLength = std::min<size_t>(data[size - 1], size - 1);
    const size_t length = size - 1 - scriptLength;
    tl_script = data + length;
    tl_scriptLength = scriptLength;

    // The request in a buffer of exactly its size plus a reply area, so that any read past the
    // request's end within it is caught by the checks above and any beyond it by the sanitizer.
    const uint32_t capacity = static_cast<uint32_t>(length + (scriptLength & 0x3F));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity == 0 ? 1 : capacity]);
    if (length != 0) std::memcpy(buffer.get(), data, length);
    if (length != 0) buffer[0] = static_cast<uint8_t>(kOpcode);

    RCNetworkStack::DispatchResult result = RCNetworkStack::kPerformed;
    const uint32_t reply =
        RCNetworkStack::DispatchTransaction(&connection, capacity, buffer.get(), static_cast<uint32_t>(length), &result);
    Check(reply <= capacity);
    Check(result == RCNetworkStack::kPerformed || reply == 0);
    if (length < RCTransaction::kHeaderSize) Check(result == RCNetworkStack::kBadBuffer);

    // The same bytes as a reply read by a guest: pops from offset 0, never below it.
    if (length != 0) {
        class Reply : public RCTransaction
        {
        public:
            using RCTransaction::RCTransaction;
            void Perform() override {}
        } guest(&connection, static_cast<uint32_t>(length), buffer.get(), static_cast<uint32_t>(length), false);
        guest.ResetPerformPush();
        Check(guest.PushLen(static_cast<uint32_t>(length)));
        std::memcpy(buffer.get(), data, length);
        unistring text;
        guest.Pop(text);
        if (guest.PopFailed()) Check(text.empty() && guest.ContentAvailable() == 0);
        uint64_t number = 0;
        guest.Pop(number);
        Check(guest.ContentAvailable() <= length);
    }

    // The input's bytes as text pushed with a limit: the count never passes the limit and what
    // arrives is a leading part of the text, never split inside a surrogate pair.
    if (size >= 3) {
        unistring text;
        for (size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] << 8 | data[i + 1]));
        const uint32_t limit = data[0] % 40;
        class Limited : public RCTransaction
        {
        public:
            using RCTransaction::RCTransaction;
            void Perform() override {}
        } t(&connection, 1, static_cast<uint32_t>(text.size() * 4 + 64), 1, 1, 0, 0);
        t.ResetCallPush();
        Check(t.Push(text, limit));
        Check(limit == 0 || t.ContentAvailable() <= RCTransaction::kHeaderSize + 4 + limit);
        unistring back;
        t.Pop(back);
        if (!t.PopFailed()) {
            Check(back.size() <= text.size() && text.compare(0, back.size(), back) == 0);
            if (limit != 0) Check(back.size() <= limit);
            if (limit == 0) Check(back == text);
        }
    }
    return 0;
}
