#include "Vireo/Support/SCSU.h"

#include <algorithm>
#include <istream>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"

namespace Vireo {

namespace {

enum : uint8_t {
    kSQ0 = 0x01,
    kSDX = 0x0B,
    kSRS = 0x0C,
    kSQU = 0x0E,
    kSCU = 0x0F,
    kSC0 = 0x10,
    kSD0 = 0x18,
    kUC0 = 0xE0,
    kUD0 = 0xE8,
    kUQU = 0xF0,
    kUDX = 0xF1,
    kURS = 0xF2
};

inline bool IsHighSurrogate(uint32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLowSurrogate(uint32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}
// Units that no window can hold (the unified ideographs, Hangul and the surrogates).
inline bool IsNoWindowUnit(uint32_t u)
{
    return u >= 0x3400 && u <= 0xDFFF;
}

#if defined(__SSE2__)
// Eight units as sixteen big-endian bytes with the stored mask.
inline __m128i UnitsToMaskedBytes(__m128i units)
{
    const __m128i swapped = _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8));
    return _mm_xor_si128(swapped, _mm_set1_epi8(static_cast<char>(SCSU::kMask)));
}

// Lanes (as 0xFFFF) whose unit lies in [low, high]; the bias makes the signed compares unsigned.
inline __m128i UnitsWithin(__m128i units, uint16_t low, uint16_t high)
{
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i v = _mm_xor_si128(units, bias);
    const __m128i above = _mm_cmpgt_epi16(v, _mm_set1_epi16(static_cast<short>((low - 1) ^ 0x8000)));
    const __m128i below = _mm_cmplt_epi16(v, _mm_set1_epi16(static_cast<short>((high + 1) ^ 0x8000)));
    return _mm_and_si128(above, below);
}
#endif

} // namespace

const uint32_t SCSU::sInitialDynamicOffset[8] = {0x0080, 0x00C0, 0x0400, 0x0600,
                                                 0x0900, 0x3040, 0x30A0, 0xFF00};
const uint32_t SCSU::sStaticOffset[8] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000};
const uint32_t SCSU::sFixedOffset[7] = {0x00C0, 0x0250, 0x0370, 0x0530, 0x3040, 0x30A0, 0xFF60};

void SCSU::Reset() noexcept
{
    std::copy(std::begin(sInitialDynamicOffset), std::end(sInitialDynamicOffset), fDynamicOffset);
    fActiveWindow = 0;
    fError = false;
}

// ---------------------------------------------------------------------------------------------
// Encoder

bool SCSUCompress::NextByte(char& out)
{
    if (fPendingIndex == fPendingCount && !Step()) return false;
    out = static_cast<char>(fPending[fPendingIndex++]);
    ++fBytesProduced;
    return true;
}

const char16_t* SCSUCompress::GetStretch(unsigned /*index*/, unsigned& count)
{
    count = 0;
    return nullptr;
}

void SCSUCompress::CopyRun(char* out, unsigned capacity, unsigned& produced)
{
    while (!fError && fSourcePosition < fUnitCount && produced < capacity) {
        unsigned available = 0;
        const char16_t* stretch = GetStretch(fSourcePosition, available);
        if (stretch == nullptr || available == 0) {
            // One unit at a time: only ASCII is taken here, Step handles the rest.
            if (fOutputState != kSingleByte) return;
            const char16_t u = GetChar(fSourcePosition);
            if (!(u >= 0x20 && u < 0x80) && u != 0 && u != 9 && u != 10 && u != 13) return;
            if (u == 10) fComplex = true;
            out[produced++] = static_cast<char>(static_cast<uint8_t>(u) ^ kMask);
            ++fSourcePosition;
            ++fBytesProduced;
            continue;
        }
        const unsigned n = std::min(available, fUnitCount - fSourcePosition);
        unsigned i = 0;
        unsigned o = produced;
        // Whether the unit after stretch[i] lies in window w; -1 when it is past the stretch and
        // the step must decide.
        const auto nextInWindow = [&](unsigned at, int w) -> int {
            if (fSourcePosition + at + 1 >= fUnitCount) return 0;
            if (at + 1 >= n) return -1;
            return InWindow(w, stretch[at + 1]) ? 1 : 0;
        };
        bool switched = false; // the mode changed: go on with the rest of the stretch
        if (fOutputState == kSingleByte) {
            uint32_t offset = fDynamicOffset[fActiveWindow];
            bool complex = false;
#if defined(__SSE2__)
            // Eight units at a time while each is printable ASCII or in the active window. The
            // window's bounds are set up when it changes; a window that holds units on both
            // sides of U+01A9 (whether the text is complex) is left to the scalar loop.
            __m128i windowAbove = _mm_setzero_si128(), windowBelow = _mm_setzero_si128();
            __m128i windowShift = _mm_setzero_si128();
            bool wide = false, windowComplex = false;
            const auto setWindow = [&] {
                wide = offset < 0xFF80 && (offset > 0x01A9 || offset + 0x7F <= 0x01A9);
                windowComplex = offset > 0x01A9;
                windowAbove = _mm_set1_epi16(static_cast<short>((offset - 1) ^ 0x8000));
                windowBelow = _mm_set1_epi16(static_cast<short>((offset + 0x80) ^ 0x8000));
                windowShift = _mm_set1_epi16(static_cast<short>(offset - 0x80));
            };
            setWindow();
            const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
            const __m128i asciiAbove = _mm_set1_epi16(static_cast<short>(0x1F ^ 0x8000));
            const __m128i asciiBelow = _mm_set1_epi16(static_cast<short>(0x80 ^ 0x8000));
            const __m128i maskBytes = _mm_set1_epi8(static_cast<char>(kMask));
            unsigned wideFrom = i;
#endif
            for (; i < n && o + 2 <= capacity; ++i) {
#if defined(__SSE2__)
                if (wide && i >= wideFrom && i + 8 <= n && o + 16 <= capacity) {
                    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stretch + i));
                    const __m128i v = _mm_xor_si128(units, bias);
                    const __m128i ascii = _mm_and_si128(_mm_cmpgt_epi16(v, asciiAbove), _mm_cmplt_epi16(v, asciiBelow));
                    const __m128i window =
                        _mm_and_si128(_mm_cmpgt_epi16(v, windowAbove), _mm_cmplt_epi16(v, windowBelow));
                    if (_mm_movemask_epi8(_mm_or_si128(ascii, window)) == 0xFFFF) {
                        const __m128i values = _mm_or_si128(_mm_and_si128(ascii, units),
                                                            _mm_andnot_si128(ascii, _mm_sub_epi16(units, windowShift)));
                        const __m128i bytes = _mm_xor_si128(_mm_packus_epi16(values, values), maskBytes);
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), bytes);
                        complex |= windowComplex && _mm_movemask_epi8(window) != 0;
                        o += 8;
                        i += 7;
                        continue;
                    }
                    wideFrom = i + 8; // mixed text: try again a block further on
                }
#endif
                const char16_t u = stretch[i];
                if (u >= 0x20 && u < 0x80) {
                    out[o++] = static_cast<char>(static_cast<uint8_t>(u) ^ kMask);
                    continue;
                }
                if (u >= offset && u < offset + 0x80) {
                    out[o++] = static_cast<char>(static_cast<uint8_t>(0x80 + (u - offset)) ^ kMask);
                    complex |= u > 0x01A9;
                    continue;
                }
                if (u < 0x80) {
                    if (u != 0 && u != 9 && u != 10 && u != 13) break;
                    complex |= u == 10;
                    out[o++] = static_cast<char>(static_cast<uint8_t>(u) ^ kMask);
                    continue;
                }
                if (u >= 0xD800 && u <= 0xDFFF) break;
                // Another dynamic window: quoted when the next unit returns to the active one.
                const int w = FindDynamicWindow(u);
                if (w >= 0) {
                    const int back = nextInWindow(i, fActiveWindow);
                    if (back < 0) break;
                    if (back) {
                        out[o++] = static_cast<char>(static_cast<uint8_t>(kSQ0 + w) ^ kMask);
                    } else {
                        out[o++] = static_cast<char>(static_cast<uint8_t>(kSC0 + w) ^ kMask);
                        fActiveWindow = w;
                        offset = fDynamicOffset[w];
#if defined(__SSE2__)
                        setWindow();
#endif
                    }
                    out[o++] = static_cast<char>(static_cast<uint8_t>(0x80 + (u - fDynamicOffset[w])) ^ kMask);
                    complex |= u > 0x01A9;
                    continue;
                }
                int st = 0;
                while (st < 8 && !(u >= sStaticOffset[st] && u < sStaticOffset[st] + 0x80))
                    ++st;
                if (st == 8) {
                    // No window can hold it (no window is ever defined over these units): a lone
                    // one is quoted, a run switches to Unicode mode. Other units get a new window
                    // from the step.
                    if (!IsNoWindowUnit(u)) break;
                    const unsigned following = fUnitCount - (fSourcePosition + i) - 1;
                    bool quote = following == 0;
                    if (following >= 2) {
                        if (i + 2 >= n) break;
                        quote = !IsNoWindowUnit(stretch[i + 1]) && !IsNoWindowUnit(stretch[i + 2]);
                    }
                    complex = true;
                    if (!quote) {
                        out[o++] = static_cast<char>(kSCU ^ kMask);
                        fOutputState = kUnicode;
                        switched = true;
                        break;
                    }
                    if (o + 3 > capacity) break;
                    out[o++] = static_cast<char>(kSQU ^ kMask);
                    out[o++] = static_cast<char>(static_cast<uint8_t>(u >> 8) ^ kMask);
                    out[o++] = static_cast<char>(static_cast<uint8_t>(u) ^ kMask);
                    continue;
                }
                out[o++] = static_cast<char>(static_cast<uint8_t>(kSQ0 + st) ^ kMask);
                out[o++] = static_cast<char>(static_cast<uint8_t>(u - sStaticOffset[st]) ^ kMask);
                complex |= u > 0x01A9;
            }
            fComplex |= complex;
        } else {
            // Unicode mode stays on while the unit is one no window holds, or is followed by one
            // (or is the last of the text).
#if defined(__SSE2__)
            // Eight units at a time while every one of them stays: each is a no-window unit, or
            // is followed by one and does not look like a tag. Such a block always holds a
            // no-window unit, so the text is complex.
            bool wide = false;
            for (; i + 9 <= n && o + 16 <= capacity; i += 8) {
                const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stretch + i));
                const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stretch + i + 1));
                const __m128i alone = UnitsWithin(units, 0x3400, 0xDFFF);
                const __m128i tag = UnitsWithin(units, kUC0 << 8, (kURS << 8) | 0xFF);
                const __m128i stays = _mm_or_si128(alone, _mm_andnot_si128(tag, UnitsWithin(next, 0x3400, 0xDFFF)));
                if (_mm_movemask_epi8(stays) != 0xFFFF) break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), UnitsToMaskedBytes(units));
                o += 16;
                wide = true;
            }
            if (wide) fComplex = true;
#endif
            for (; i < n && o + 2 <= capacity; ++i) {
                const char16_t u = stretch[i];
                if (!IsNoWindowUnit(u)) {
                    const bool last = fSourcePosition + i + 1 >= fUnitCount;
                    if (!last && i + 1 >= n) break;
                    if (!last && !IsNoWindowUnit(stretch[i + 1])) {
                        // Back to single-byte mode, into the window the coming non-ASCII text
                        // needs; a window still to be defined is left to the step.
                        int window = fActiveWindow;
                        uint32_t target = u;
                        bool found = true;
                        if (u < 0x80) {
                            unsigned k = i + 1;
                            while (k < n && stretch[k] < 0x80)
                                ++k;
                            if (k == n && fSourcePosition + n < fUnitCount) break;
                            found = k < n && !IsNoWindowUnit(stretch[k]);
                            if (found) target = stretch[k];
                        }
                        if (found && !InWindow(window, target)) {
                            window = FindDynamicWindow(target);
                            if (window < 0) break;
                        }
                        out[o++] = static_cast<char>(static_cast<uint8_t>(kUC0 + window) ^ kMask);
                        fActiveWindow = window;
                        fOutputState = kSingleByte;
                        switched = true;
                        break;
                    }
                    const uint8_t high = static_cast<uint8_t>(u >> 8);
                    if (high >= kUC0 && high <= kURS) {
                        if (o + 3 > capacity) break;
                        out[o++] = static_cast<char>(kUQU ^ kMask);
                    }
                    fComplex |= u == 0x0A || u > 0x01A9;
                } else {
                    fComplex = true;
                }
                out[o++] = static_cast<char>(static_cast<uint8_t>(u >> 8) ^ kMask);
                out[o++] = static_cast<char>(static_cast<uint8_t>(u) ^ kMask);
            }
        }
        fBytesProduced += o - produced;
        produced = o;
        fSourcePosition += i;
        if (i < n && !switched) return;
    }
}

bool SCSUCompress::NextBytes(char* out, unsigned capacity, unsigned& produced)
{
    produced = 0;
    while (produced < capacity) {
        if (fPendingIndex == fPendingCount) {
            CopyRun(out, capacity, produced);
            if (produced == capacity) break;
            if (!Step()) {
                if (fError) produced = 0;
                return false;
            }
        }
        out[produced++] = static_cast<char>(fPending[fPendingIndex++]);
        ++fBytesProduced;
    }
    return true;
}

void SCSUCompress::CompressNextBytes2Stream(std::ostream& out)
{
    char block[256];
    unsigned produced = 0;
    bool more = true;
    while (more) {
        more = NextBytes(block, sizeof block, produced);
        if (fError) return;
        if (produced > 0) out.write(block, produced);
        if (!out) {
            fError = true;
            return;
        }
    }
}

int SCSUCompress::FindDynamicWindow(uint32_t c) const noexcept
{
    for (int n = 0; n < 8; ++n)
        if (InWindow(n, c)) return n;
    return -1;
}

bool SCSUCompress::Step()
{
    fPendingCount = 0;
    fPendingIndex = 0;
    if (fError || fSourcePosition >= fUnitCount) return false;
    char16_t u = GetChar(fSourcePosition);
    if (u == 0x000A || u > 0x01A9) fComplex = true;
    if (fOutputState == kSingleByte)
        StepSingleByte(u);
    else
        StepUnicode(u);
    return fPendingCount > 0;
}

void SCSUCompress::StepSingleByte(char16_t u)
{
    uint32_t c = u;
    unsigned length = 1;
    if (IsHighSurrogate(u) && fSourcePosition + 1 < fUnitCount &&
        IsLowSurrogate(UnitAt(fSourcePosition + 1))) {
        c = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(UnitAt(fSourcePosition + 1)) - 0xDC00);
        length = 2;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
        // An unpaired surrogate is still one unit of the announced count: quote it as it is
        // so that the text comes back unchanged.
        Emit(kSQU);
        Emit(static_cast<uint8_t>(u >> 8));
        Emit(static_cast<uint8_t>(u));
        fSourcePosition += 1;
        return;
    }

    if (c < 0x80) {
        if (c == 0 || c == 9 || c == 10 || c == 13 || c >= 0x20) {
            Emit(static_cast<uint8_t>(c));
        } else {
            Emit(kSQ0);
            Emit(static_cast<uint8_t>(c));
        }
        fSourcePosition += 1;
        return;
    }
    if (InWindow(fActiveWindow, c)) {
        Emit(static_cast<uint8_t>(0x80 + (c - fDynamicOffset[fActiveWindow])));
        fSourcePosition += length;
        return;
    }
    int n = FindDynamicWindow(c);
    if (n >= 0) {
        unsigned next = fSourcePosition + length;
        if (next < fUnitCount && InWindow(fActiveWindow, UnitAt(next))) {
            Emit(static_cast<uint8_t>(kSQ0 + n));
        } else {
            Emit(static_cast<uint8_t>(kSC0 + n));
            fActiveWindow = n;
        }
        Emit(static_cast<uint8_t>(0x80 + (c - fDynamicOffset[n])));
        fSourcePosition += length;
        return;
    }
    for (n = 0; n < 8; ++n) {
        if (c >= sStaticOffset[n] && c < sStaticOffset[n] + 0x80) {
            Emit(static_cast<uint8_t>(kSQ0 + n));
            Emit(static_cast<uint8_t>(c - sStaticOffset[n]));
            fSourcePosition += length;
            return;
        }
    }
    // A new window; the character itself goes out on the next step from that window.
    if (DefineWindow(c, false)) return;

    // No window can hold it: quote a lone one, switch for a run.
    unsigned following = fUnitCount - fSourcePosition - 1;
    if (following == 0 || (following >= 2 && !IsNoWindowUnit(UnitAt(fSourcePosition + 1)) &&
                           !IsNoWindowUnit(UnitAt(fSourcePosition + 2)))) {
        Emit(kSQU);
        Emit(static_cast<uint8_t>(c >> 8));
        Emit(static_cast<uint8_t>(c));
        fSourcePosition += 1;
    } else {
        Emit(kSCU);
        fOutputState = kUnicode;
    }
}

void SCSUCompress::StepUnicode(char16_t u)
{
    if (fSourcePosition + 1 < fUnitCount && !IsNoWindowUnit(u) &&
        !IsNoWindowUnit(UnitAt(fSourcePosition + 1))) {
        // Back to single-byte mode, into the window the coming non-ASCII text needs.
        uint32_t target = u;
        bool found = true;
        if (u < 0x80) {
            found = false;
            for (unsigned i = fSourcePosition + 1; i < fUnitCount; ++i) {
                char16_t g = GetChar(i);
                if (g < 0x80) continue;
                if (!IsNoWindowUnit(g)) {
                    target = g;
                    found = true;
                }
                break;
            }
        }
        fOutputState = kSingleByte;
        if (!found) {
            Emit(static_cast<uint8_t>(kUC0 + fActiveWindow));
            return;
        }
        int n = InWindow(fActiveWindow, target) ? fActiveWindow : FindDynamicWindow(target);
        if (n >= 0) {
            Emit(static_cast<uint8_t>(kUC0 + n));
            fActiveWindow = n;
            return;
        }
        if (!DefineWindow(target, true)) Emit(static_cast<uint8_t>(kUC0 + fActiveWindow));
        return;
    }
    uint8_t high = static_cast<uint8_t>(u >> 8);
    if (high >= kUC0 && high <= kURS) Emit(kUQU);
    Emit(high);
    Emit(static_cast<uint8_t>(u));
    fSourcePosition += 1;
}

bool SCSUCompress::DefineWindow(uint32_t c, bool fromUnicodeMode)
{
    uint32_t offset = 0;
    int index = -1;
    for (int i = 1; i < 7; ++i) {
        if (c >= sFixedOffset[i] && c < sFixedOffset[i] + 0x80) {
            offset = sFixedOffset[i];
            index = 0xF9 + i;
            break;
        }
    }
    if (index < 0) {
        if (c < 0x3400) {
            offset = c & ~0x7Fu;
            index = static_cast<int>(c >> 7);
        } else if (c >= 0xE000 && c <= 0xFFFF) {
            offset = c & ~0x7Fu;
            index = static_cast<int>((c - 0xAC00) >> 7);
        } else if (c <= 0xFFFF) {
            return false;
        }
    }
    int n = fNextWindow;
    fNextWindow = (fNextWindow + 1) & 7;
    if (index >= 0) {
        Emit(static_cast<uint8_t>((fromUnicodeMode ? kUD0 : kSD0) + n));
        Emit(static_cast<uint8_t>(index));
    } else {
        offset = c & ~0x7Fu;
        uint32_t parameter = (uint32_t(n) << 13) + ((c - 0x10000) >> 7);
        Emit(fromUnicodeMode ? kUDX : kSDX);
        Emit(static_cast<uint8_t>(parameter >> 8));
        Emit(static_cast<uint8_t>(parameter));
    }
    fDynamicOffset[n] = offset;
    fActiveWindow = n;
    return true;
}

SCSUCompressFromUnistring::SCSUCompressFromUnistring(const unistring& text, unsigned maxUnits)
    : fText(text), fMaxUnits(maxUnits)
{
    fUnitCount = SCSUCompressFromUnistring::SetupBuffer();
}

unsigned SCSUCompressFromUnistring::SetupBuffer()
{
    size_t length = fText.size();
    if (length > 0xFFFFFFFFu) length = 0xFFFFFFFFu;
    unsigned count = static_cast<unsigned>(length);
    if (fMaxUnits != 0 && fMaxUnits < count) count = fMaxUnits;
    return count;
}

char16_t SCSUCompressFromUnistring::GetChar(unsigned index)
{
    return index < fText.size() ? fText[index] : char16_t(0);
}

const char16_t* SCSUCompressFromUnistring::GetStretch(unsigned index, unsigned& count)
{
    const unsigned end = std::min<unsigned>(fUnitCount, static_cast<unsigned>(fText.size()));
    count = index < end ? end - index : 0;
    return count > 0 ? fText.data() + index : nullptr;
}

SCSUCompressFromText::SCSUCompressFromText(const TextBuffer& text, unsigned maxUnits)
    : fText(text), fMaxUnits(maxUnits)
{
    fUnitCount = SCSUCompressFromText::SetupBuffer();
}

SCSUCompressFromText::SCSUCompressFromText(const Text& text, unsigned maxUnits)
    : SCSUCompressFromText(text.GetBuffer(), maxUnits)
{
}

unsigned SCSUCompressFromText::SetupBuffer()
{
    unsigned count = fText.GetLength();
    if (fMaxUnits != 0 && fMaxUnits < count) count = fMaxUnits;
    return count;
}

char16_t SCSUCompressFromText::GetChar(unsigned index)
{
    if (index >= fText.GetLength()) return 0;
    if (index < fStretchStart || index - fStretchStart >= fStretchCount) {
        // After one failed window the output is marked bad anyway: read no further.
        if (fFailed) return 0;
        unsigned count = TextBuffer::kNoPosition;
        fStretch = fText.TryGetPointer(index, count);
        fStretchStart = index;
        fStretchCount = fStretch != nullptr ? count : 0;
        if (fStretchCount == 0) {
            // An encoder error stops the output, so no zeros are passed off as the text.
            fFailed = true;
            fError = true;
            return 0;
        }
    }
    return fStretch[index - fStretchStart];
}

const char16_t* SCSUCompressFromText::GetStretch(unsigned index, unsigned& count)
{
    count = 0;
    if (index >= fText.GetLength()) return nullptr;
    GetChar(index); // brings in the stretch that holds index
    if (fFailed) return nullptr;
    count = fStretchCount - (index - fStretchStart);
    return fStretch + (index - fStretchStart);
}

bool SCSUCompressToStream::AddUnichar(const char16_t& unit)
{
    if (fUnitCount - fSourcePosition >= 8) return false;
    fRing[fUnitCount & 7] = unit;
    ++fUnitCount;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Decoder

void SCSUExpand::AppendUnichars(const char16_t* units, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        AppendUnichar(units[i]);
}

void SCSUExpand::FlushOut()
{
    const unsigned n = fOutCount;
    fOutCount = 0;
    if (n > 0) AppendUnichars(fOut, n);
}

void SCSUExpand::ReStart()
{
    fOutCount = 0;
    ResetBuffer();
    Reset();
    fInputState = kSingleByte;
    fReturnState = kSingleByte;
    fHeldByte = 0;
    fQuoteWindow = 0;
    fUnitsProduced = 0;
}

void SCSUExpand::Produce(uint32_t codePoint)
{
    if (codePoint > 0xFFFF) {
        codePoint -= 0x10000;
        Put(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
        Put(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
        Put(static_cast<char16_t>(codePoint));
    }
}

bool SCSUExpand::DefineFromIndex(int window, uint8_t x)
{
    uint32_t offset;
    if (x == 0 || (x >= 0xA8 && x <= 0xF8)) return false;
    if (x < 0x68)
        offset = uint32_t(x) * 0x80;
    else if (x < 0xA8)
        offset = uint32_t(x) * 0x80 + 0xAC00;
    else
        offset = sFixedOffset[x - 0xF9];
    fDynamicOffset[window] = offset;
    fActiveWindow = window;
    return true;
}

bool SCSUExpand::NextByte(char byte)
{
    if (fError) return false;
    const bool ok = Interpret(static_cast<uint8_t>(static_cast<uint8_t>(byte) ^ kMask));
    FlushOut();
    if (!ok) {
        fError = true;
        return false;
    }
    return !fError;
}

bool SCSUExpand::NextBytes(const char* bytes, unsigned count)
{
    if (fError) return false;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes);
    unsigned i = 0;
    while (i < count) {
        // The plain runs go straight into the output block: ASCII and the active window in
        // single-byte mode, unit pairs in Unicode mode.
        if (fOutCount == kOutBlock) {
            FlushOut();
            if (fError) return false;
        }
        char16_t* const first = fOut + fOutCount;
        char16_t* o = first;
        // A byte gives at most one unit here, so the run is bounded by the room in the block.
        const unsigned room = kOutBlock - fOutCount;
        bool switched = false; // a mode change taken here: go on without the step
        if (fInputState == kSingleByte) {
            uint32_t offset = fDynamicOffset[fActiveWindow];
            bool bmpWindow = offset <= 0xFFFF - 0x7F;
            const unsigned end = i + std::min(count - i, room);
            unsigned wideFrom = i;
            for (; i < end; ++i) {
#if defined(__SSE2__)
                // Sixteen bytes at a time while none is a tag or control: ASCII and window bytes.
                if (i >= wideFrom && bmpWindow && i + 16 <= end) {
                    const __m128i bytes = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                                        _mm_set1_epi8(static_cast<char>(kMask)));
                    const __m128i printable = _mm_cmpgt_epi8(_mm_xor_si128(bytes, _mm_set1_epi8(static_cast<char>(0x80))),
                                                             _mm_set1_epi8(static_cast<char>(0x1F ^ 0x80)));
                    if (_mm_movemask_epi8(printable) == 0xFFFF) {
                        const __m128i zero = _mm_setzero_si128();
                        const __m128i shift = _mm_set1_epi16(static_cast<short>(offset - 0x80));
                        const __m128i limit = _mm_set1_epi16(0x7F);
                        __m128i low = _mm_unpacklo_epi8(bytes, zero);
                        __m128i high = _mm_unpackhi_epi8(bytes, zero);
                        low = _mm_add_epi16(low, _mm_and_si128(_mm_cmpgt_epi16(low, limit), shift));
                        high = _mm_add_epi16(high, _mm_and_si128(_mm_cmpgt_epi16(high, limit), shift));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), low);
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), high);
                        o += 16;
                        i += 15;
                        continue;
                    }
                    wideFrom = i + 16; // mixed bytes: try again a block further on
                }
#endif
                const uint8_t b = static_cast<uint8_t>(in[i] ^ kMask);
                if (b >= 0x20 && b < 0x80) {
                    *o++ = b;
                } else if (b >= 0x80 && bmpWindow) {
                    *o++ = static_cast<char16_t>(offset + (b - 0x80));
                } else if (b >= kSC0 && b < kSC0 + 8) {
                    fActiveWindow = b - kSC0;
                    offset = fDynamicOffset[fActiveWindow];
                    bmpWindow = offset <= 0xFFFF - 0x7F;
                } else if (b == kSCU) {
                    fInputState = kUnicode;
                    ++i;
                    switched = true;
                    break;
                } else if (b == kSQU && i + 2 < count) {
                    *o++ = static_cast<char16_t>((static_cast<uint8_t>(in[i + 1] ^ kMask) << 8) |
                                                 static_cast<uint8_t>(in[i + 2] ^ kMask));
                    i += 2;
                } else if (b >= kSQ0 && b < kSQ0 + 8 && i + 1 < count) {
                    const uint8_t q = static_cast<uint8_t>(in[i + 1] ^ kMask);
                    const uint32_t c = q < 0x80 ? sStaticOffset[b - kSQ0] + q : fDynamicOffset[b - kSQ0] + (q - 0x80);
                    if (c > 0xFFFF) break;
                    *o++ = static_cast<char16_t>(c);
                    ++i;
                } else {
                    break;
                }
            }
        } else if (fInputState == kUnicode) {
            const unsigned end = i + 2 * std::min((count - i) / 2, room);
#if defined(__SSE2__)
            // Eight pairs at a time while none starts with a tag byte.
            for (; i + 16 <= end; i += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                const __m128i units = UnitsToMaskedBytes(bytes); // the mask and the swap undo themselves
                if (_mm_movemask_epi8(UnitsWithin(units, kUC0 << 8, (kURS << 8) | 0xFF)) != 0) break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), units);
                o += 8;
            }
#endif
            for (; i < end; i += 2) {
                const uint8_t high = static_cast<uint8_t>(in[i] ^ kMask);
                if (high >= kUC0 && high <= kURS) {
                    if (high < kUC0 + 8) {
                        fActiveWindow = high - kUC0;
                        fInputState = kSingleByte;
                        ++i;
                        switched = true;
                    }
                    break;
                }
                *o++ = static_cast<char16_t>((high << 8) | static_cast<uint8_t>(in[i + 1] ^ kMask));
            }
        }
        const unsigned made = static_cast<unsigned>(o - first);
        fOutCount += made;
        fUnitsProduced += made;
        if (made == room || switched) continue; // a full block is handed over first
        if (i == count) break;
        if (!Interpret(static_cast<uint8_t>(in[i++] ^ kMask))) {
            FlushOut();
            fError = true;
            return false;
        }
        if (fError) {
            FlushOut();
            return false;
        }
    }
    FlushOut();
    return !fError;
}

bool SCSUExpand::Interpret(uint8_t b)
{
    switch (fInputState) {
    case kSingleByte:
        if (b >= 0x80) {
            Produce(fDynamicOffset[fActiveWindow] + (b - 0x80));
        } else if (b >= 0x20 || b == 0 || b == 9 || b == 10 || b == 13) {
            Produce(b);
        } else if (b >= kSQ0 && b <= kSQ0 + 7) {
            fQuoteWindow = b - kSQ0;
            fInputState = kQuoteByte;
        } else if (b == kSDX) {
            fInputState = kExtendedHigh;
        } else if (b == kSRS) {
            return false;
        } else if (b == kSQU) {
            fReturnState = kSingleByte;
            fInputState = kQuoteHigh;
        } else if (b == kSCU) {
            fInputState = kUnicode;
        } else if (b >= kSC0 && b < kSC0 + 8) {
            fActiveWindow = b - kSC0;
        } else { // SD0-SD7
            fQuoteWindow = b - kSD0;
            fInputState = kWindowIndex;
        }
        return true;

    case kWindowIndex:
        fInputState = kSingleByte;
        return DefineFromIndex(fQuoteWindow, b);

    case kExtendedHigh:
        fHeldByte = b;
        fInputState = kExtendedLow;
        return true;

    case kExtendedLow: {
        int window = fHeldByte >> 5;
        fDynamicOffset[window] = 0x10000 + ((((uint32_t(fHeldByte) & 0x1F) << 8) + b) * 0x80);
        fActiveWindow = window;
        fInputState = kSingleByte;
        return true;
    }

    case kQuoteHigh:
        fHeldByte = b;
        fInputState = kQuoteLow;
        return true;

    case kQuoteLow:
        Produce((uint32_t(fHeldByte) << 8) | b);
        fInputState = fReturnState;
        return true;

    case kQuoteByte:
        if (b < 0x80)
            Produce(sStaticOffset[fQuoteWindow] + b);
        else
            Produce(fDynamicOffset[fQuoteWindow] + (b - 0x80));
        fInputState = kSingleByte;
        return true;

    case kUnicode:
        if (b >= kUC0 && b < kUC0 + 8) {
            fActiveWindow = b - kUC0;
            fInputState = kSingleByte;
        } else if (b >= kUD0 && b < kUD0 + 8) {
            fQuoteWindow = b - kUD0;
            fInputState = kWindowIndex;
        } else if (b == kUQU) {
            fReturnState = kUnicode;
            fInputState = kQuoteHigh;
        } else if (b == kUDX) {
            fInputState = kExtendedHigh;
        } else if (b == kURS) {
            return false;
        } else {
            fHeldByte = b;
            fInputState = kUnicodeLow;
        }
        return true;

    case kUnicodeHigh: // not entered: UQU goes through kQuoteHigh
        fHeldByte = b;
        fInputState = kUnicodeLow;
        return true;

    case kUnicodeLow:
        Produce((uint32_t(fHeldByte) << 8) | b);
        fInputState = kUnicode;
        return true;
    }
    return false;
}

bool SCSUExpand::Finish()
{
    if (!fError && (fInputState == kSingleByte || fInputState == kUnicode) && FinalizeBuffer() == 0)
        return true;
    fError = true;
    return false;
}

bool SCSUExpand::RetrieveBytes4Stream(std::istream& in, int expectedUnits)
{
    const unsigned expected = expectedUnits > 0 ? static_cast<unsigned>(expectedUnits) : 0;
    char block[256];
    while (!fError && fUnitsProduced < expected) {
        // One byte yields at most two units, so a read of half the missing units never takes
        // a byte that belongs to what follows the text.
        unsigned missing = expected - fUnitsProduced;
        unsigned want = std::clamp(missing / 2, 1u, unsigned(sizeof block));
        in.read(block, want);
        unsigned got = static_cast<unsigned>(in.gcount());
        if (got > 0 && !NextBytes(block, got)) return false;
        if (got < want) break;
    }
    if (fUnitsProduced != expected) {
        fError = true;
        return false;
    }
    return Finish();
}

SCSUExpandToUnistring::SCSUExpandToUnistring(unistring& target) : fTarget(target)
{
    fTarget.clear();
}

void SCSUExpandToUnistring::ResetBuffer()
{
    fTarget.clear();
}

void SCSUExpandToUnistring::AppendUnichar(char16_t unit)
{
    fTarget.push_back(unit);
}

void SCSUExpandToUnistring::AppendUnichars(const char16_t* units, unsigned count)
{
    fTarget.append(units, count);
}

void SCSUExpandToUnistring::SetSizeExpected(unsigned units)
{
    constexpr unsigned kMaxTrustedReserve = 65536;
    fTarget.reserve(std::min(units, kMaxTrustedReserve));
}

SCSUExpandToText::SCSUExpandToText(TextBuffer& target) : fBuffer(&target)
{
    fBuffer->Reset(0u);
}

SCSUExpandToText::SCSUExpandToText(Text& target) : fText(&target)
{
    fText->Reset(nullptr);
}

SCSUExpandToText::~SCSUExpandToText()
{
    // Units decoded but never finalised still reach the target, as each one would have.
    Flush();
}

void SCSUExpandToText::ResetBuffer()
{
    fPendingCount = 0;
    fStoreFailed = false;
    if (fBuffer != nullptr)
        fBuffer->Reset(0u);
    else
        fText->Reset(nullptr);
}

void SCSUExpandToText::AppendUnichar(char16_t unit)
{
    fPending[fPendingCount++] = unit;
    if (fPendingCount == sizeof fPending / sizeof fPending[0]) Flush();
}

void SCSUExpandToText::AppendUnichars(const char16_t* units, unsigned count)
{
    constexpr unsigned kCapacity = sizeof fPending / sizeof fPending[0];
    while (count > 0) {
        const unsigned n = std::min(count, kCapacity - fPendingCount);
        std::copy(units, units + n, fPending + fPendingCount);
        fPendingCount += n;
        units += n;
        count -= n;
        if (fPendingCount == kCapacity) Flush();
    }
}

bool SCSUExpandToText::Flush()
{
    if (fPendingCount > 0 && !fStoreFailed) {
        Error err = fBuffer != nullptr ? fBuffer->Insert(fPending, fBuffer->GetLength(), fPendingCount)
                                       : fText->Append(fPending, fPendingCount);
        if (err.GetCode() != 0) {
            fStoreFailed = true;
            SetError();
        }
    }
    fPendingCount = 0;
    return !fStoreFailed;
}

int SCSUExpandToText::FinalizeBuffer()
{
    return Flush() ? 0 : 2;
}

void SCSUExpandToText::SetSizeExpected(unsigned units)
{
    // The count comes from stored bytes: room for one window at most is taken on its word.
    const unsigned capacity = std::min(units, TextBuffer::kMaxWindow);
    if (fBuffer != nullptr) {
        fBuffer->Reset(capacity);
    } else {
        fText->Reset(nullptr);
    }
}

void SCSUExpandToStream::AppendUnichar(char16_t unit)
{
    if (fWaiting == 2) {
        SetError();
        return;
    }
    fUnits[(fFirst + fWaiting) & 1] = unit;
    ++fWaiting;
}

bool SCSUExpandToStream::GetUnichar(char16_t& unit)
{
    if (fWaiting == 0) return false;
    unit = fUnits[fFirst];
    fFirst ^= 1;
    --fWaiting;
    return true;
}

} // namespace Vireo
