// The compressed form of every stored or transmitted text: the Standard Compression Scheme for
// Unicode (Unicode Technical Standard #6), with a fixed subset of encoder decisions, and every
// encoded byte combined (exclusive or) with kMask. SCSUCompress and its front ends produce the
// bytes; SCSUExpand and its front ends accept any valid stream of the scheme (after unmasking).
// The stored text form (unit count, then these bytes) is written and read by SwapStream.h.
//
// Thread-safety: an encoder or decoder belongs to one thread and one text at a time; the offset
// tables are constant.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "Vireo/Support/Unicode.h"

namespace Vireo {

class Text;
class TextBuffer;

// The window state shared by both directions.
class SCSU
{
public:
    // Every byte of the compressed form is combined with this value. Stored texts depend on
    // it: it must never change.
    static constexpr uint8_t kMask = 0xA5;

    static const uint32_t sInitialDynamicOffset[8];
    static const uint32_t sStaticOffset[8];
    // Window offset indexes 0xF9-0xFF.
    static const uint32_t sFixedOffset[7];

    SCSU() noexcept { Reset(); }

    // Windows to their initial offsets, window 0 active, error flag clear.
    void Reset() noexcept;
    bool GetError() const noexcept { return fError; }

protected:
    bool InWindow(int n, uint32_t c) const noexcept
    {
        return c >= fDynamicOffset[n] && c < fDynamicOffset[n] + 0x80;
    }

    int fActiveWindow = 0;
    bool fError = false;
    uint32_t fDynamicOffset[8] = {};
};

// The encoder; a front end supplies the units.
class SCSUCompress : public SCSU
{
public:
    SCSUCompress() noexcept = default;
    SCSUCompress(const SCSUCompress&) = delete;
    SCSUCompress& operator=(const SCSUCompress&) = delete;
    virtual ~SCSUCompress() = default;

    // The number of units available to encode.
    virtual unsigned SetupBuffer() = 0;
    virtual char16_t GetChar(unsigned index) = 0;
    // The units from index on that lie in one piece of memory (count set to how many, at least
    // one), or null when the front end hands units out one by one. Lets the encoder run over
    // whole stretches without a call per unit.
    virtual const char16_t* GetStretch(unsigned index, unsigned& count);

    // The next output byte; false at the end or on an error.
    bool NextByte(char& out);
    // Fills up to capacity bytes; true when it stopped because out was full, false at the end
    // (or on an error, with produced 0).
    bool NextBytes(char* out, unsigned capacity, unsigned& produced);
    // Writes all remaining bytes in blocks of 256; an error stops it.
    void CompressNextBytes2Stream(std::ostream& out);

    // The count the stored text form announces before the bytes.
    unsigned GetUnitCount() const noexcept { return fUnitCount; }
    unsigned GetBytesProduced() const noexcept { return fBytesProduced; }
    // Set once a unit is a surrogate, a line feed or above U+01A9 (the text is not "simple").
    bool HasComplexUnits() const noexcept { return fComplex; }

protected:
    unsigned fSourcePosition = 0;
    unsigned fUnitCount = 0;

private:
    enum : uint8_t { kSingleByte = 0, kUnicode = 3 };

    // Queues the bytes of the next step; false when nothing is left.
    bool Step();
    void StepSingleByte(char16_t u);
    void StepUnicode(char16_t u);
    bool DefineWindow(uint32_t c, bool fromUnicodeMode);
    int FindDynamicWindow(uint32_t c) const noexcept;
    char16_t UnitAt(unsigned index) { return index < fUnitCount ? GetChar(index) : 0; }
    // Encodes the plain cases (ASCII and the active window in single-byte mode, units no window
    // holds in Unicode mode) straight from a stretch of the source; stops at anything else.
    void CopyRun(char* out, unsigned capacity, unsigned& produced);
    void Emit(uint8_t b) noexcept { fPending[fPendingCount++] = static_cast<uint8_t>(b ^ kMask); }

    uint8_t fOutputState = kSingleByte;
    uint8_t fPending[4] = {};
    uint8_t fPendingCount = 0;
    uint8_t fPendingIndex = 0;
    int fNextWindow = 3;
    unsigned fBytesProduced = 0;
    bool fComplex = false;
};

// Encodes a unistring (or its first maxUnits units; 0 means no limit).
class SCSUCompressFromUnistring : public SCSUCompress
{
public:
    explicit SCSUCompressFromUnistring(const unistring& text, unsigned maxUnits = 0);
    // The encoder reads the text as it goes: it must outlive the encoder.
    SCSUCompressFromUnistring(unistring&&, unsigned = 0) = delete;
    unsigned SetupBuffer() override;
    char16_t GetChar(unsigned index) override;
    const char16_t* GetStretch(unsigned index, unsigned& count) override;

private:
    const unistring& fText;
    unsigned fMaxUnits;
};

// Encodes the units of a text buffer, or the characters of a styled text (or the first maxUnits
// of them; 0 means no limit). A buffer over a stream is read window by window as the encoder
// goes; a window that cannot be read is an encoder error, which stops the output.
class SCSUCompressFromText : public SCSUCompress
{
public:
    explicit SCSUCompressFromText(const TextBuffer& text, unsigned maxUnits = 0);
    explicit SCSUCompressFromText(const Text& text, unsigned maxUnits = 0);
    // The encoder reads the text as it goes: it must outlive the encoder.
    SCSUCompressFromText(TextBuffer&&, unsigned = 0) = delete;
    SCSUCompressFromText(Text&&, unsigned = 0) = delete;
    unsigned SetupBuffer() override;
    char16_t GetChar(unsigned index) override;
    const char16_t* GetStretch(unsigned index, unsigned& count) override;
    // A window of the source could not be read: the bytes produced are no text.
    bool SourceFailed() const noexcept { return fFailed; }

private:
    const TextBuffer& fText;
    unsigned fMaxUnits;
    const char16_t* fStretch = nullptr;
    unsigned fStretchStart = 0;
    unsigned fStretchCount = 0;
    bool fFailed = false;
};

// Units are added one at a time and wait in a ring of 8 until encoded. The encoder decides on
// the units added so far, so a surrogate pair should be added whole before bytes are taken.
class SCSUCompressToStream : public SCSUCompress
{
public:
    SCSUCompressToStream() noexcept = default;
    // False when 8 units are already waiting.
    bool AddUnichar(const char16_t& unit);
    unsigned SetupBuffer() override { return fUnitCount; }
    char16_t GetChar(unsigned index) override { return fRing[index & 7]; }

private:
    char16_t fRing[8] = {};
};

// The decoder; a front end receives the units. The base class decodes and discards.
class SCSUExpand : public SCSU
{
public:
    SCSUExpand() noexcept = default;
    SCSUExpand(const SCSUExpand&) = delete;
    SCSUExpand& operator=(const SCSUExpand&) = delete;

    virtual void ResetBuffer() {}
    virtual void AppendUnichar(char16_t) {}
    // A run of decoded units in order; the base hands them to AppendUnichar one by one.
    virtual void AppendUnichars(const char16_t* units, unsigned count);
    // 0 when the target is good.
    virtual int FinalizeBuffer() { return 0; }
    virtual void SetSizeExpected(unsigned) {}
    virtual ~SCSUExpand() = default;

    // Feed bytes; false on an error (the error flag is then set and stays set).
    bool NextByte(char byte);
    bool NextBytes(const char* bytes, unsigned count);
    // True when the input ended outside a multi-byte sequence and the target is good.
    bool Finish();
    void ReStart();
    // Reads and decodes exactly the bytes of a text of expectedUnits units, never reading past
    // its last byte, then applies the Finish test.
    bool RetrieveBytes4Stream(std::istream& in, int expectedUnits);

    unsigned GetUnitsProduced() const noexcept { return fUnitsProduced; }

protected:
    void SetError() noexcept { fError = true; }

private:
    enum : uint8_t {
        kSingleByte = 0,
        kWindowIndex = 1,
        kExtendedHigh = 2,
        kExtendedLow = 3,
        kQuoteHigh = 4,
        kQuoteLow = 5,
        kQuoteByte = 6,
        kUnicode = 7,
        kUnicodeHigh = 8,
        kUnicodeLow = 9
    };

    bool Interpret(uint8_t b);
    void Produce(uint32_t codePoint);
    bool DefineFromIndex(int window, uint8_t index);
    // Decoded units wait in fOut and reach the front end a block at a time; every call that
    // feeds bytes hands them all over before it returns.
    void Put(char16_t unit)
    {
        if (fOutCount == kOutBlock) FlushOut();
        fOut[fOutCount++] = unit;
        ++fUnitsProduced;
    }
    void FlushOut();

    static constexpr unsigned kOutBlock = 512;

    uint8_t fInputState = kSingleByte;
    uint8_t fHeldByte = 0;
    // The window of a pending SQn, SDn or UDn.
    int fQuoteWindow = 0;
    // Where a quoted unit (SQU in single-byte mode, UQU in Unicode mode) returns to.
    uint8_t fReturnState = kSingleByte;
    unsigned fUnitsProduced = 0;
    unsigned fOutCount = 0;
    char16_t fOut[kOutBlock];
};

class SCSUExpandToUnistring : public SCSUExpand
{
public:
    explicit SCSUExpandToUnistring(unistring& target);
    void ResetBuffer() override;
    void AppendUnichar(char16_t unit) override;
    void AppendUnichars(const char16_t* units, unsigned count) override;
    // Reserves at most a modest amount: the count comes from stored bytes and is not trusted.
    void SetSizeExpected(unsigned units) override;

private:
    unistring& fTarget;
};

// Decodes into a text buffer, or into the characters of a styled text, whose runs are then
// dropped. The units are stored in runs; the announced size is trusted for one window at most.
class SCSUExpandToText : public SCSUExpand
{
public:
    explicit SCSUExpandToText(TextBuffer& target);
    explicit SCSUExpandToText(Text& target);
    ~SCSUExpandToText() override;
    void ResetBuffer() override;
    void AppendUnichar(char16_t unit) override;
    void AppendUnichars(const char16_t* units, unsigned count) override;
    // Stores the units still pending; 2 when the target could not take them.
    int FinalizeBuffer() override;
    void SetSizeExpected(unsigned units) override;

private:
    bool Flush();

    TextBuffer* fBuffer = nullptr;
    Text* fText = nullptr;
    char16_t fPending[1024] = {};
    unsigned fPendingCount = 0;
    bool fStoreFailed = false;
};

// Hands the units out one by one. At most two units can wait (one byte never makes more);
// a third before the first is taken is an error rather than a lost unit.
class SCSUExpandToStream : public SCSUExpand
{
public:
    SCSUExpandToStream() noexcept = default;
    void ResetBuffer() override { fWaiting = 0; }
    void AppendUnichar(char16_t unit) override;
    // False when no unit is waiting.
    bool GetUnichar(char16_t& unit);

private:
    char16_t fUnits[2] = {};
    uint8_t fFirst = 0;
    uint8_t fWaiting = 0;
};

} // namespace Vireo
