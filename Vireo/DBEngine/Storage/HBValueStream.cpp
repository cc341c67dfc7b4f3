// Value streams; see HBValueStream.h.
#include "Vireo/DBEngine/Storage/HBValueStream.h"

#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/ByteBuffer.h"

#include <algorithm>
#include <cstring>

namespace Vireo {

namespace {

uint32_t ReadBig32(const unsigned char* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

void WriteBig32(unsigned char* bytes, uint32_t value)
{
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

const HBKey<2>& BeginKey()
{
    static const HBKey<2> key(KBegin);
    return key;
}

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Byte input

unsigned HBCharIStream::StreamBuffer::Reposition(const HBPosition& position, const HBAbstractKey& key)
{
    fPosition = position;
    fChunkSize = 0;
    fChunkOffset = 0;
    fPendingSeek = -1;
    fLoaded = false;
    fChecked = false;
    fDamaged = false;
    fChunkCount = 0;
    fTotal = fCharacters = fKind = 0;
    setg(fChunk, fChunk, fChunk);
    BlobProxy proxy(fChunk, sizeof fChunk);
    fStatus = fPosition.Get(key, proxy, true);
    if (fStatus == HBPosition::kValue) {
        fChunkSize = proxy.GetPosition();
        fTotal = fCharacters = fChunkSize;
        fKind = HBPosition::kSimpleTextKind;
        fLoaded = true;
        setg(fChunk, fChunk, fChunk + fChunkSize);
    } else if (fStatus == HBPosition::kNode) {
        HBPosition node;
        if (node.GetAnchor(fPosition, key) != 1) {
            fStatus = HBPosition::kAbsent;
            return fStatus;
        }
        fPosition = node;
        // Reading the header leaves the iteration at KBegin: the next child is chunk 1.
        unsigned char header[12] = {};
        unsigned size = 0;
        fPosition.Get(BeginKey(), header, size, sizeof header);
        fChecked = HBPosition::IsLongValueHeader(size);
        fTotal = ReadBig32(header);
        fCharacters = ReadBig32(header + 4) != 0 ? ReadBig32(header + 4) : fTotal;
        fKind = ReadBig32(header + 8);
    }
    return fStatus;
}

bool HBCharIStream::StreamBuffer::LoadNextChunk()
{
    if (fLoaded) fChunkOffset += fChunkSize;
    fChunkSize = 0;
    fLoaded = false;
    setg(fChunk, fChunk, fChunk);
    if (fDamaged || (fChecked && fChunkOffset >= fTotal)) return false;
    BlobProxy proxy(fChunk, sizeof fChunk);
    HBKey<255> key;
    const bool found = fPosition.GetNext(key, proxy) == HBPosition::kValue;
    if (!fChecked) {
        if (!found) return false;
    } else {
        // Chunks run 1, 2, ... without a gap up to the header's length: anything else is damage.
        HBKey<9> expected;
        expected.SetSerialKeyValue(fChunkCount + 1);
        if (!found || !(key == expected)) {
            MarkDamaged();
            return false;
        }
        ++fChunkCount;
    }
    fChunkSize = proxy.GetPosition();
    // Chunks left over from a longer value are never read.
    if (fChecked) fChunkSize = static_cast<unsigned>(std::min<uint64_t>(fChunkSize, fTotal - fChunkOffset));
    fLoaded = true;
    setg(fChunk, fChunk, fChunk + fChunkSize);
    return true;
}

void HBCharIStream::StreamBuffer::MarkDamaged()
{
    if (fDamaged) return;
    fDamaged = true;
    HBPosition::ReportDamagedValue(fPosition.GetFilePtr(), fTotal, fChunkOffset);
    if (fOwner != nullptr) fOwner->setstate(std::ios_base::badbit);
}

HBCharIStream::StreamBuffer::int_type HBCharIStream::StreamBuffer::underflow()
{
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (fStatus != HBPosition::kNode) return traits_type::eof();
    if (fPendingSeek >= 0 && !fLoaded) {
        const uint64_t target = static_cast<uint64_t>(fPendingSeek);
        fPendingSeek = -1;
        if (InternalSeek(target) == pos_type(off_type(-1))) return traits_type::eof();
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    }
    for (;;) {
        if (!LoadNextChunk()) return traits_type::eof();
        if (fChunkSize > 0) return traits_type::to_int_type(*gptr());
    }
}

uint64_t HBCharIStream::StreamBuffer::Current() const
{
    if (fLoaded) return fChunkOffset + static_cast<uint64_t>(gptr() - eback());
    return fPendingSeek >= 0 ? static_cast<uint64_t>(fPendingSeek) : fChunkOffset;
}

HBCharIStream::StreamBuffer::pos_type HBCharIStream::StreamBuffer::InternalSeek(uint64_t target)
{
    const pos_type failed(off_type(-1));
    // Start again at KBegin and count chunks up to the one that holds the target.
    fLoaded = false;
    fChunkOffset = 0;
    fChunkSize = 0;
    fChunkCount = 0;
    setg(fChunk, fChunk, fChunk);
    if (fDamaged) return failed;
    if (fPosition.Get(BeginKey()) == HBPosition::kAbsent) fPosition.GetBegin();
    if (target == 0) return pos_type(0);
    while (LoadNextChunk()) {
        if (target <= fChunkOffset + fChunkSize) {
            setg(fChunk, fChunk + (target - fChunkOffset), fChunk + fChunkSize);
            return pos_type(static_cast<off_type>(target));
        }
    }
    return failed;
}

HBCharIStream::StreamBuffer::pos_type HBCharIStream::StreamBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                                           std::ios_base::openmode which)
{
    const pos_type failed(off_type(-1));
    if (!(which & std::ios_base::in) || fStatus == HBPosition::kAbsent) return failed;
    int64_t target;
    if (dir == std::ios_base::beg) target = off;
    else if (dir == std::ios_base::cur) target = static_cast<int64_t>(Current()) + off;
    else target = static_cast<int64_t>(fTotal) + off;
    if (target < 0) return failed;
    const uint64_t want = static_cast<uint64_t>(target);
    if (want == Current()) return pos_type(static_cast<off_type>(want));
    if (fStatus == HBPosition::kValue) {
        if (want > fChunkSize) return failed;
        setg(fChunk, fChunk + want, fChunk + fChunkSize);
        return pos_type(static_cast<off_type>(want));
    }
    if (!fLoaded) {
        fPendingSeek = target;
        return pos_type(static_cast<off_type>(want));
    }
    if (want >= fChunkOffset && want <= fChunkOffset + fChunkSize) {
        setg(fChunk, fChunk + (want - fChunkOffset), fChunk + fChunkSize);
        return pos_type(static_cast<off_type>(want));
    }
    return InternalSeek(want);
}

HBCharIStream::StreamBuffer::pos_type HBCharIStream::StreamBuffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

HBCharIStream::HBCharIStream(const HBPosition& position, const HBAbstractKey& key)
    : SwapIStream(nullptr), std::istream(nullptr)
{
    Open(position, key);
}

HBCharIStream::HBCharIStream(const HBPosition* position, const HBAbstractKey& key)
    : SwapIStream(nullptr), std::istream(nullptr)
{
    Open(position != nullptr ? *position : HBPosition(), key);
}

HBCharIStream::HBCharIStream(const HBFile* file, const HBAbstractKey& key) : SwapIStream(nullptr), std::istream(nullptr)
{
    Open(HBPosition(file), key);
}

HBCharIStream::~HBCharIStream() = default;

void HBCharIStream::Open(const HBPosition& position, const HBAbstractKey& key)
{
    rdbuf(&fBuffer);
    fBuffer.SetOwner(this);
    fIStream = this;
    Reposition(position, key);
}

void HBCharIStream::Reposition(const HBPosition& position, const HBAbstractKey& key)
{
    clear();
    if (fBuffer.Reposition(position, key) == HBPosition::kAbsent) setstate(std::ios_base::failbit);
}

// ---------------------------------------------------------------------------------------------
// Byte output

void HBCharOStream::StreamBuffer::Reposition(HBPosition* position, const HBAbstractKey& key)
{
    Flush();
    if (position != nullptr) fPosition = position;
    fKey = key;
    fChunk = HBKey<9>(KBegin);
    fWritten = fCharacters = fKind = 0;
    fNodeMade = false;
    fFlushed = false;
    setp(fPut, fPut + sizeof fPut);
}

void HBCharOStream::StreamBuffer::SyncChunk()
{
    if (fFlushed) return;
    if (!fNodeMade) {
        // The node replaces whatever was stored, so no chunk of an older value survives.
        fPosition->PutAnchor(*fPosition, fKey);
        fNodeMade = true;
    }
    const unsigned pending = static_cast<unsigned>(pptr() - pbase());
    if (pending > 0) {
        fChunk.IncrementSerialKey(1);
        fPosition->Put(fChunk, fPut, pending);
        fWritten += pending;
    }
    setp(fPut, fPut + sizeof fPut);
}

HBCharOStream::StreamBuffer::int_type HBCharOStream::StreamBuffer::overflow(int_type c)
{
    if (fFlushed) return traits_type::eof();
    if (pptr() == epptr()) SyncChunk();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int HBCharOStream::StreamBuffer::sync()
{
    // Chunks go out only when full: the value's form is decided at Flush.
    return 0;
}

bool HBCharOStream::StreamBuffer::Flush()
{
    if (fFlushed) return fNodeMade;
    const unsigned pending = static_cast<unsigned>(pptr() - pbase());
    if (!fNodeMade &&
        (fCharacters == 0 || (fKind == HBPosition::kSimpleTextKind && fCharacters == pending))) {
        fPosition->Put(fKey, fPut, pending);
        fFlushed = true;
        setp(fPut, fPut);
        return false;
    }
    SyncChunk();
    unsigned char header[12] = {};
    unsigned length = 4;
    WriteBig32(header, fWritten);
    if (fCharacters != 0 && (fCharacters != fWritten || fKind != 0)) {
        WriteBig32(header + 4, fCharacters);
        length = 8;
        if (fKind != 0) {
            WriteBig32(header + 8, fKind);
            length = 12;
        }
    }
    fPosition->Put(BeginKey(), header, length);
    fFlushed = true;
    setp(fPut, fPut);
    return true;
}

HBCharOStream::HBCharOStream(HBPosition* position, const HBAbstractKey& key)
    : std::ostream(nullptr), fCaller(position), fBuffer(position != nullptr ? position : &fOwn)
{
    rdbuf(&fBuffer);
    fSubKeys = key.SubKeyCount();
    fBuffer.Reposition(nullptr, key);
}

HBCharOStream::HBCharOStream(const HBPosition& position, const HBAbstractKey& key)
    : std::ostream(nullptr), fOwn(position), fBuffer(&fOwn)
{
    rdbuf(&fBuffer);
    fSubKeys = key.SubKeyCount();
    fBuffer.Reposition(nullptr, key);
}

HBCharOStream::HBCharOStream(const HBFile* file, const HBAbstractKey& key)
    : std::ostream(nullptr), fOwn(file), fBuffer(&fOwn)
{
    rdbuf(&fBuffer);
    fSubKeys = key.SubKeyCount();
    fBuffer.Reposition(nullptr, key);
}

HBCharOStream::~HBCharOStream()
{
    // The value is stored; a caller's position is left where the writing put it.
    fBuffer.Flush();
}

HBCharOStream& HBCharOStream::Flush()
{
    // A value that became a node took the position into it: it goes back up, once.
    if (fBuffer.Flush()) {
        HBPosition* position = fBuffer.GetPosition();
        for (unsigned i = 0; i < fSubKeys; ++i) position->HoistAnchor();
        fSubKeys = 0;
    }
    return *this;
}

void HBCharOStream::Reposition(HBPosition* position, const HBAbstractKey& key)
{
    Flush();
    if (position != nullptr && position != fCaller) {
        fOwn = *position;
        fCaller = nullptr;
        fBuffer.Reposition(&fOwn, key);
    } else {
        fBuffer.Reposition(nullptr, key);
    }
    fSubKeys = key.SubKeyCount();
}

// ---------------------------------------------------------------------------------------------
// Text input

HBUnicodeIStream::StreamBuffer::StreamBuffer(const HBPosition& position, const HBAbstractKey& key)
    : fBytes(position, key)
{
    fCharacters = fBytes.Buffer().GetCharacters();
    setg(&fUnit, &fUnit + 1, &fUnit + 1);
}

void HBUnicodeIStream::StreamBuffer::Reposition(const HBPosition& position, const HBAbstractKey& key)
{
    fBytes.Reposition(position, key);
    fCharacters = fBytes.Buffer().GetCharacters();
    fExpander.ReStart();
    fExpander.ResetBuffer();
    fDelivered = 0;
    setg(&fUnit, &fUnit + 1, &fUnit + 1);
}

void HBUnicodeIStream::StreamBuffer::Restart()
{
    fBytes.clear();
    fBytes.seekg(0);
    fExpander.ReStart();
    fExpander.ResetBuffer();
    fDelivered = 0;
    setg(&fUnit, &fUnit + 1, &fUnit + 1);
}

HBUnicodeIStream::StreamBuffer::int_type HBUnicodeIStream::StreamBuffer::underflow()
{
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (fDelivered >= fCharacters || fExpander.GetError()) return traits_type::eof();
    std::streambuf* bytes = fBytes.rdbuf();
    for (;;) {
        char16_t unit = 0;
        if (fExpander.GetUnichar(unit)) {
            fUnit = unit;
            ++fDelivered;
            setg(&fUnit, &fUnit, &fUnit + 1);
            return traits_type::to_int_type(fUnit);
        }
        const std::streambuf::int_type c = bytes->sbumpc();
        if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) return traits_type::eof();
        if (!fExpander.NextByte(static_cast<char>(c))) return traits_type::eof();
    }
}

HBUnicodeIStream::StreamBuffer::pos_type HBUnicodeIStream::StreamBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                                                 std::ios_base::openmode which)
{
    const pos_type failed(off_type(-1));
    if (!(which & std::ios_base::in) || fBytes.Buffer().GetStatus() == HBPosition::kAbsent) return failed;
    int64_t target;
    if (dir == std::ios_base::beg) target = off;
    else if (dir == std::ios_base::cur) target = static_cast<int64_t>(Current()) + off;
    else target = static_cast<int64_t>(fCharacters) + off;
    if (target < 0) return failed;
    const uint64_t want = static_cast<uint64_t>(target);
    if (want == Current()) return pos_type(static_cast<off_type>(want));
    if (want + 1 == fDelivered && gptr() == egptr() && fDelivered > 0) {
        // One unit back: the look-ahead is shown again.
        setg(&fUnit, &fUnit, &fUnit + 1);
        return pos_type(static_cast<off_type>(want));
    }
    if (want < Current()) Restart();
    while (Current() < want) {
        if (gptr() < egptr()) {
            gbump(1);
            continue;
        }
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) return failed;
    }
    return pos_type(static_cast<off_type>(want));
}

HBUnicodeIStream::StreamBuffer::pos_type HBUnicodeIStream::StreamBuffer::seekpos(pos_type pos,
                                                                                 std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

HBUnicodeIStream::HBUnicodeIStream(const HBPosition& position, const HBAbstractKey& key)
    : IUnicodeStreamShim(nullptr), fBuffer(position, key)
{
    rdbuf(&fBuffer);
    if (fBuffer.IsAbsent()) setstate(std::ios_base::failbit);
}

HBUnicodeIStream::HBUnicodeIStream(const HBPosition* position, const HBAbstractKey& key)
    : IUnicodeStreamShim(nullptr), fBuffer(position != nullptr ? *position : HBPosition(), key)
{
    rdbuf(&fBuffer);
    if (fBuffer.IsAbsent()) setstate(std::ios_base::failbit);
}

HBUnicodeIStream::~HBUnicodeIStream() = default;

void HBUnicodeIStream::Reposition(const HBPosition& position, const HBAbstractKey& key)
{
    clear();
    fBuffer.Reposition(position, key);
    if (fBuffer.IsAbsent()) setstate(std::ios_base::failbit);
}

bool HBUnicodeIStream::CheckStream()
{
    seekg(0, std::ios_base::end);
    const bool ok = good() && !fBuffer.GetError();
    clear();
    seekg(0);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Text output

void HBUnicodeOStream::StreamBuffer::Drain()
{
    char byte = 0;
    while (fCompressor.NextByte(byte)) fBytes.put(byte);
}

HBUnicodeOStream::StreamBuffer::int_type HBUnicodeOStream::StreamBuffer::overflow(int_type c)
{
    if (fFinished) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char16_t unit = traits_type::to_char_type(c);
    ++fUnits;
    // One unit is held back so that a surrogate pair reaches the compressor whole.
    if (fHolding) {
        fCompressor.AddUnichar(fHeld);
        fHolding = false;
        if (IsHighSurrogate(fHeld)) {
            fCompressor.AddUnichar(unit);
            Drain();
            return c;
        }
        Drain();
    }
    fHeld = unit;
    fHolding = true;
    return c;
}

void HBUnicodeOStream::StreamBuffer::Finish()
{
    if (fFinished) return;
    fFinished = true;
    if (fHolding) fCompressor.AddUnichar(fHeld);
    fHolding = false;
    Drain();
    const bool simple = !fCompressor.GetError() && !fCompressor.HasComplexUnits();
    fBytes.SetCharacterInfo(fUnits, simple ? HBPosition::kSimpleTextKind : 0);
    fBytes.Flush();
}

HBUnicodeOStream::HBUnicodeOStream(const HBPosition& position, const HBAbstractKey& key)
    : std::basic_ostream<char16_t>(nullptr), fBuffer(position, key)
{
    rdbuf(&fBuffer);
}

HBUnicodeOStream::~HBUnicodeOStream()
{
    fBuffer.Finish();
}

} // namespace Vireo
