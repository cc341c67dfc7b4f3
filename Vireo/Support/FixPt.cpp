#include "Vireo/Support/FixPt.h"

#include "Vireo/Support/SwapStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace Vireo {

const uint32_t FixPt::sPower10[10] = {1u,      10u,      100u,      1000u,      10000u,
                                      100000u, 1000000u, 10000000u, 100000000u, 1000000000u};

namespace {

constexpr uint64_t kBase64 = FixPt::kBase;

int ClampPrecision(int p) noexcept
{
    return std::clamp(p, FixPt::kMinPrecision, FixPt::kMaxPrecision);
}

int DigitsFor(int places) noexcept
{
    return places <= 0 ? 0 : (places + 8) / 9;
}

int FloorDiv9(int p) noexcept
{
    return p >= 0 ? p / 9 : -((-p + 8) / 9);
}

// d with its k lowest decimal places (0 to 8) cleared; constant divisors keep this off the
// hardware divider, which every normalisation would otherwise wait for.
uint32_t ClearLowPlaces(uint32_t d, int k) noexcept
{
    switch (k) {
    case 1: return d / 10u * 10u;
    case 2: return d / 100u * 100u;
    case 3: return d / 1000u * 1000u;
    case 4: return d / 10000u * 10000u;
    case 5: return d / 100000u * 100000u;
    case 6: return d / 1000000u * 1000000u;
    case 7: return d / 10000000u * 10000000u;
    case 8: return d / 100000000u * 100000000u;
    default: return d;
    }
}

int DecimalLength(uint32_t d) noexcept
{
    int n = 0;
    while (d != 0) {
        d /= 10;
        ++n;
    }
    return n;
}

// Digit scratch space on the stack for the sizes of everyday precision, on the heap beyond.
template <class T> class ScratchOf
{
public:
    explicit ScratchOf(size_t n, bool clear = true) : fSize(n)
    {
        if (n <= kInline) {
            fData = fInline;
        } else {
            fHeap = std::make_unique_for_overwrite<T[]>(n);
            fData = fHeap.get();
        }
        if (clear) std::fill_n(fData, n, T(0));
    }
    T& operator[](size_t i) noexcept { return fData[i]; }
    T* data() noexcept { return fData; }
    size_t size() const noexcept { return fSize; }

private:
    static constexpr size_t kInline = 96;
    T fInline[kInline];
    std::unique_ptr<T[]> fHeap;
    T* fData;
    size_t fSize;
};
using Scratch = ScratchOf<uint32_t>;
using Scratch64 = ScratchOf<uint64_t>;

// Quotient of the little-endian u (nu digits) by v (nv >= 1 digits, top digit non-zero) into q
// (nu - nv + 1 digits), truncated. u is overwritten.
void DivideDigits(uint32_t* u, size_t nu, const uint32_t* vIn, size_t nv, uint32_t* q)
{
    if (nu < nv) return;
    if (nv == 1) {
        const uint64_t d = vIn[0];
        uint64_t r = 0;
        for (size_t i = nu; i-- > 0;) {
            const uint64_t t = r * kBase64 + u[i];
            q[i] = static_cast<uint32_t>(t / d);
            r = t % d;
        }
        return;
    }
    // Knuth's algorithm D in base 10^9: normalise so that the divisor's top digit is large.
    const uint64_t scale = kBase64 / (static_cast<uint64_t>(vIn[nv - 1]) + 1);
    Scratch v(nv);
    Scratch un(nu + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < nv; ++i) {
        const uint64_t t = vIn[i] * scale + carry;
        v[i] = static_cast<uint32_t>(t % kBase64);
        carry = t / kBase64;
    }
    carry = 0;
    for (size_t i = 0; i < nu; ++i) {
        const uint64_t t = u[i] * scale + carry;
        un[i] = static_cast<uint32_t>(t % kBase64);
        carry = t / kBase64;
    }
    un[nu] = static_cast<uint32_t>(carry);
    const uint64_t vTop = v[nv - 1];
    const uint64_t vNext = v[nv - 2];
    // num / vTop through a reciprocal taken once: the estimate is low by at most one (num is
    // below 2^60), and one step corrects it.
    const unsigned __int128 reciprocal = (static_cast<unsigned __int128>(1) << 64) / vTop;
    for (size_t j = nu - nv + 1; j-- > 0;) {
        const uint64_t num = un[j + nv] * kBase64 + un[j + nv - 1];
        uint64_t qhat = static_cast<uint64_t>((num * reciprocal) >> 64);
        uint64_t rhat = num - qhat * vTop;
        if (rhat >= vTop) {
            ++qhat;
            rhat -= vTop;
        }
        while (qhat >= kBase64 || qhat * vNext > rhat * kBase64 + un[j + nv - 2]) {
            --qhat;
            rhat += vTop;
            if (rhat >= kBase64) break;
        }
        // un -= qhat * v. Each product splits into its two digits on its own, so the only chain
        // from digit to digit is the borrow (0 to 2: a digit loses at most two bases' worth).
        constexpr int64_t kBaseSigned = static_cast<int64_t>(kBase64);
        int64_t borrow = 0;
        uint64_t high = 0;
        for (size_t i = 0; i < nv; ++i) {
            const uint64_t p = qhat * v[i];
            const uint64_t hi = p / kBase64;
            const uint64_t lo = p - hi * kBase64;
            int64_t t = static_cast<int64_t>(un[i + j]) - static_cast<int64_t>(lo) - static_cast<int64_t>(high) - borrow;
            borrow = static_cast<int64_t>(t < 0) + static_cast<int64_t>(t < -kBaseSigned);
            t += borrow * kBaseSigned;
            un[i + j] = static_cast<uint32_t>(t);
            high = hi;
        }
        carry = high;
        int64_t t = static_cast<int64_t>(un[j + nv]) - static_cast<int64_t>(carry) - borrow;
        if (t < 0) {
            // qhat was one too large: add the divisor back.
            --qhat;
            uint64_t c = 0;
            for (size_t i = 0; i < nv; ++i) {
                const uint64_t s = static_cast<uint64_t>(un[i + j]) + v[i] + c;
                un[i + j] = static_cast<uint32_t>(s % kBase64);
                c = s / kBase64;
            }
            t += static_cast<int64_t>(c);
            t = ((t % static_cast<int64_t>(kBase64)) + static_cast<int64_t>(kBase64)) %
                static_cast<int64_t>(kBase64);
        }
        un[j + nv] = static_cast<uint32_t>(t);
        q[j] = static_cast<uint32_t>(qhat);
    }
}

} // namespace

constinit const FixPt FixPt::kNaN(ConstantTag{}, 0, kErrorValue);
constinit const FixPt FixPt::kZero(ConstantTag{}, 0, kValidNumber);
constinit const FixPt FixPt::kOne(ConstantTag{}, 1, kValidNumber);

// ---------------------------------------------------------------------------------------------
// Construction and storage

FixPt::FixPt() noexcept
{
    Initialize(kDefaultPrecision);
    isEmpty = 1;
    status = kEmptyText;
}

FixPt::FixPt(int precision)
{
    Initialize(precision);
}

void FixPt::Initialize(int precision)
{
    delete[] intDigits;
    delete[] fractDigits;
    const int p = ClampPrecision(precision);
    extraPrecision = kDefaultExtraPrecision;
    totalPlaces = static_cast<int16_t>(p + kDefaultExtraPrecision);
    fractCapacity = 3;
    fractUsed = 0;
    intCapacity = 2;
    intUsed = 1;
    isNegative = 0;
    std::fill_n(inlineDigits, 5, 0u);
    intDigits = nullptr;
    fractDigits = nullptr;
    isEmpty = 0;
    status = kValidNumber;
    ResizeFract(DigitsFor(totalPlaces));
}

FixPt::FixPt(const FixPt& other)
{
    Initialize(kDefaultPrecision);
    CopyFrom(other);
}

FixPt::FixPt(FixPt&& other) noexcept
{
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(FixPt));
    // The moved-from value becomes a fresh precision-16 zero, which needs no allocation.
    other.intDigits = nullptr;
    other.fractDigits = nullptr;
    other.Initialize(kDefaultPrecision);
}

FixPt::~FixPt()
{
    delete[] intDigits;
    delete[] fractDigits;
}

FixPt& FixPt::operator=(const FixPt& other)
{
    if (this != &other) CopyFrom(other);
    return *this;
}

FixPt& FixPt::operator=(FixPt&& other) noexcept
{
    if (this != &other) {
        std::swap(totalPlaces, other.totalPlaces);
        std::swap(extraPrecision, other.extraPrecision);
        std::swap(fractCapacity, other.fractCapacity);
        std::swap(fractUsed, other.fractUsed);
        std::swap(intCapacity, other.intCapacity);
        std::swap(intUsed, other.intUsed);
        std::swap(isNegative, other.isNegative);
        std::swap(inlineDigits, other.inlineDigits);
        std::swap(intDigits, other.intDigits);
        std::swap(fractDigits, other.fractDigits);
        std::swap(isEmpty, other.isEmpty);
        std::swap(status, other.status);
    }
    return *this;
}

void FixPt::CopyFrom(const FixPt& other)
{
    ZeroDigits();
    EnsureIntCapacity(other.intUsed);
    EnsureFractCapacity(other.fractUsed);
    totalPlaces = other.totalPlaces;
    extraPrecision = other.extraPrecision;
    intUsed = other.intUsed;
    fractUsed = other.fractUsed;
    for (int i = -fractUsed; i < intUsed; ++i)
        At(i) = other.At(i);
    isNegative = other.isNegative;
    isEmpty = other.isEmpty;
    status = other.status;
}

void FixPt::EnsureIntCapacity(int n)
{
    if (n <= intCapacity) return;
    if (n > std::numeric_limits<uint16_t>::max()) throw std::bad_alloc();
    const int cap = std::min(std::max(2 * static_cast<int>(intCapacity), n),
                             static_cast<int>(std::numeric_limits<uint16_t>::max()));
    auto* fresh = new uint32_t[cap - 2]();
    if (intDigits != nullptr) std::copy_n(intDigits, intCapacity - 2, fresh);
    delete[] intDigits;
    intDigits = fresh;
    intCapacity = static_cast<uint16_t>(cap);
}

void FixPt::EnsureFractCapacity(int n)
{
    if (n <= fractCapacity) return;
    if (n + 2 > std::numeric_limits<uint16_t>::max()) throw std::bad_alloc();
    const int cap = n + 2;
    auto* fresh = new uint32_t[cap - 3]();
    if (fractDigits != nullptr) std::copy_n(fractDigits, fractCapacity - 3, fresh);
    delete[] fractDigits;
    fractDigits = fresh;
    fractCapacity = static_cast<uint16_t>(cap);
}

// Digits outside the ones in use are kept zero, so growing the count needs no clearing.
void FixPt::ResizeFract(int n)
{
    EnsureFractCapacity(n);
    for (int k = n + 1; k <= fractUsed; ++k)
        At(-k) = 0;
    fractUsed = static_cast<int16_t>(n);
}

void FixPt::SetPlaces(int precision, int extra)
{
    extraPrecision = static_cast<int16_t>(extra);
    totalPlaces = static_cast<int16_t>(precision + extra);
    ResizeFract(DigitsFor(totalPlaces));
    Trim();
}

void FixPt::SetWorkingPlaces(int precision, int extra)
{
    SetPlaces(std::clamp(precision, 0, 30000), std::clamp(extra, 0, 1000));
}

void FixPt::ZeroDigits() noexcept
{
    // Inline digits outside the ones in use are zero already, so all five may be cleared.
    if (fractUsed > 3) std::fill_n(fractDigits, fractUsed - 3, 0u);
    std::fill_n(inlineDigits, 5, 0u);
    if (intUsed > 2) std::fill_n(intDigits, intUsed - 2, 0u);
    intUsed = 1;
}

inline void FixPt::ReadDigits(int lo, int hi, uint32_t* out) const noexcept
{
    if (lo >= -3 && hi <= 2) {
        // Inline digits only.
        for (int i = lo; i < hi; ++i)
            *out++ = i < intUsed && i >= -fractUsed ? inlineDigits[i >= 0 ? i : 1 - i] : 0;
        return;
    }
    int i = lo;
    for (; i < hi && i < -fractUsed; ++i)
        *out++ = 0;
    // Heap fraction digit i lives at fractDigits[-i - 4]: the lowest digit at the highest address.
    for (; i < hi && i < -3; ++i)
        *out++ = fractDigits[-i - 4];
    for (; i < hi && i < 2; ++i)
        *out++ = i < intUsed ? inlineDigits[i >= 0 ? i : 1 - i] : 0;
    for (; i < hi && i < intUsed; ++i)
        *out++ = intDigits[i - 2];
    for (; i < hi; ++i)
        *out++ = 0;
}

void FixPt::WriteDigits(int lo, int hi, const uint32_t* in) noexcept
{
    int i = lo;
    for (; i < hi && i < -3; ++i)
        fractDigits[-i - 4] = *in++;
    for (; i < hi && i < 2; ++i)
        inlineDigits[i >= 0 ? i : 1 - i] = *in++;
    for (; i < hi; ++i)
        intDigits[i - 2] = *in++;
}

void FixPt::Zero() noexcept
{
    ZeroDigits();
    isNegative = 0;
    status = kValidNumber;
    isEmpty = 0;
}

void FixPt::SetEmpty()
{
    Zero();
    isEmpty = 1;
    status = kEmptyText;
}

void FixPt::SetError()
{
    Zero();
    status = kErrorValue;
}

void FixPt::Negate() noexcept
{
    if (status != kErrorValue && !MagnitudeIsZero()) isNegative = !isNegative;
}

void FixPt::SetValue(const unsigned* digits, int count, int startIndex)
{
    Zero();
    for (int i = 0; i < count; ++i) {
        const int index = startIndex - i;
        if (index < -fractUsed) break;
        SetDigit(index, digits[i]);
    }
    Norm();
}

void FixPt::Set(bool negative, const std::vector<unsigned char>& intDigitsIn,
                const std::vector<unsigned char>& fractDigitsIn)
{
    const int p = GetPrecision();
    if (static_cast<int>(fractDigitsIn.size()) > p)
        SetPlaces(std::min(static_cast<int>(fractDigitsIn.size()), kMaxPrecision), extraPrecision);
    Zero();
    size_t first = 0;
    while (first < intDigitsIn.size() && intDigitsIn[first] == 0)
        ++first;
    const size_t n = intDigitsIn.size() - first;
    for (size_t k = 0; k < n; ++k) {
        // k counts from the units place upwards.
        const unsigned d = intDigitsIn[intDigitsIn.size() - 1 - k] % 10;
        if (d == 0) continue;
        const int index = static_cast<int>(k / 9);
        SetDigit(index, GetDigit(index) + d * sPower10[k % 9]);
    }
    const size_t places = std::min(fractDigitsIn.size(), static_cast<size_t>(std::max<int>(totalPlaces, 0)));
    for (size_t k = 0; k < places; ++k) {
        const unsigned d = fractDigitsIn[k] % 10;
        const int index = -static_cast<int>(k / 9) - 1;
        if (d == 0 || -index > fractUsed) continue;
        At(index) += d * sPower10[8 - k % 9];
    }
    isNegative = negative ? 1 : 0;
    Norm();
}

uint32_t FixPt::GetDigit(int index) const noexcept
{
    if (index >= intUsed || index < -fractUsed) return 0;
    return At(index);
}

void FixPt::SetDigit(int index, unsigned value)
{
    if (index >= 0) {
        if (index >= intUsed) {
            Expand(index);
            if (value == 0) return;
            intUsed = static_cast<int16_t>(index + 1);
        }
        At(index) = value;
    } else if (-index <= fractUsed) {
        At(index) = value;
    }
}

void FixPt::Expand(int index)
{
    EnsureIntCapacity(index + 1);
}

unsigned FixPt::GetDecimalDigit(int position) const noexcept
{
    const int index = FloorDiv9(position);
    const int offset = position - 9 * index;
    return GetDigit(index) / sPower10[offset] % 10;
}

// ---------------------------------------------------------------------------------------------
// Precision

void FixPt::SetPrecision(int p)
{
    SetPlaces(ClampPrecision(p), extraPrecision);
}

void FixPt::SetPrecision(const FixPt& other)
{
    const int x = other.extraPrecision >= 1 ? other.extraPrecision : extraPrecision;
    SetPlaces(other.GetPrecision(), x);
}

void FixPt::SetMaxPrecision(const FixPt& a, const FixPt& b)
{
    const int x = std::max({static_cast<int>(extraPrecision), static_cast<int>(a.extraPrecision),
                            static_cast<int>(b.extraPrecision)});
    const int p = std::max({GetPrecision(), a.GetPrecision(), b.GetPrecision()});
    if (x != extraPrecision || p != GetPrecision()) SetPlaces(p, x);
}

void FixPt::SetExtraPrecision(int x)
{
    if (x < 1) return;
    SetPlaces(GetPrecision(), std::min(x, 1000));
}

void FixPt::SetFractUsed(short n)
{
    if (n < 0) n = 0;
    if (n > fractCapacity) EnsureFractCapacity(n);
    ResizeFract(n);
}

int FixPt::RemoveExtraPrecision()
{
    const int old = extraPrecision;
    if (old > 0) {
        const int p = GetPrecision();
        if (status != kErrorValue) RoundAt(p, true);
        SetPlaces(p, 0);
    }
    return old;
}

void FixPt::SetPrecisionExact(int n)
{
    n = ClampPrecision(n);
    const bool error = status == kErrorValue;
    if (!error) RoundAt(n, true);
    const int keep = DigitsFor(n);
    if (keep < fractUsed) {
        ResizeFract(keep);
        // Give the surplus back: the kept heap digits move into a block of exactly their size.
        if (fractDigits != nullptr) {
            uint32_t* fresh = keep > 3 ? new uint32_t[keep - 3]() : nullptr;
            if (fresh != nullptr) std::copy_n(fractDigits, keep - 3, fresh);
            delete[] fractDigits;
            fractDigits = fresh;
            fractCapacity = static_cast<uint16_t>(std::max(keep, 3));
        }
    }
    if (extraPrecision > 2) {
        totalPlaces = static_cast<int16_t>(totalPlaces - (extraPrecision - 2));
        extraPrecision = 2;
    }
    if (!error) Norm();
}

// ---------------------------------------------------------------------------------------------
// Tests and comparison

bool FixPt::MagnitudeIsZero() const noexcept
{
    for (int i = -fractUsed; i < intUsed; ++i)
        if (At(i) != 0) return false;
    return true;
}

bool FixPt::FractionIsZero() const noexcept
{
    for (int k = 1; k <= fractUsed; ++k)
        if (At(-k) != 0) return false;
    return true;
}

bool FixPt::IsZero() const noexcept
{
    if (status == kErrorValue) return false;
    if (fractUsed == 0) return MagnitudeIsZero();
    for (int i = -fractUsed + 1; i < intUsed; ++i)
        if (At(i) != 0) return false;
    // Places beyond P + X in the last digit do not count.
    const uint32_t last = At(-fractUsed);
    const int placesInLast = totalPlaces - 9 * (fractUsed - 1);
    if (placesInLast >= 9) return last == 0;
    if (placesInLast <= 0) return true;
    return last / sPower10[9 - placesInLast] == 0;
}

bool FixPt::IsWholeNumber() const noexcept
{
    return FractionIsZero();
}

int FixPt::Sign() const noexcept
{
    if (IsZero()) return 0;
    return isNegative ? -1 : 1;
}

int FixPt::CompareMagnitude(const FixPt& a, const FixPt& b) noexcept
{
    const int top = std::max(a.intUsed, b.intUsed) - 1;
    const int low = -std::max(a.fractUsed, b.fractUsed);
    for (int i = top; i >= low; --i) {
        const uint32_t x = a.GetDigit(i);
        const uint32_t y = b.GetDigit(i);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool FixPt::operator==(const FixPt& b) const noexcept
{
    const bool ea = status == kErrorValue;
    const bool eb = b.status == kErrorValue;
    if (ea || eb) return ea && eb;
    if (isNegative != b.isNegative) return false;
    const int top = std::max(intUsed, b.intUsed) - 1;
    const int low = -std::max(fractUsed, b.fractUsed);
    for (int i = top; i >= low; --i)
        if (GetDigit(i) != b.GetDigit(i)) return false;
    return true;
}

bool FixPt::operator<(const FixPt& b) const noexcept
{
    if (status == kErrorValue || b.status == kErrorValue || this == &b) return false;
    if (isNegative != b.isNegative) return isNegative != 0;
    const int c = CompareMagnitude(*this, b);
    return isNegative ? c > 0 : c < 0;
}

bool FixPt::operator==(int v) const
{
    if (status == kErrorValue || isEmpty) return false;
    if (v == 0) return IsZero();
    FixPt t(kDefaultPrecision);
    t = v;
    return *this == t;
}

bool FixPt::operator<(int v) const
{
    if (status == kErrorValue || isEmpty) return false;
    if (v == 0) return !IsZero() && isNegative;
    FixPt t(kDefaultPrecision);
    t = v;
    return *this < t;
}

// ---------------------------------------------------------------------------------------------
// Magnitude helpers

void FixPt::Carry(int index, unsigned amount)
{
    if (index < -fractUsed) return;
    uint64_t c = amount;
    while (c != 0) {
        if (index >= intUsed) {
            EnsureIntCapacity(index + 1);
            intUsed = static_cast<int16_t>(index + 1);
        }
        const uint64_t t = At(index) + c;
        At(index) = static_cast<uint32_t>(t % kBase64);
        c = t / kBase64;
        ++index;
    }
}

void FixPt::Borrow(int index, unsigned amount)
{
    if (index < -fractUsed) return;
    uint64_t b = amount;
    while (b != 0 && index < intUsed) {
        const uint64_t low = b % kBase64;
        uint64_t high = b / kBase64;
        int64_t t = static_cast<int64_t>(At(index)) - static_cast<int64_t>(low);
        if (t < 0) {
            t += static_cast<int64_t>(kBase64);
            ++high;
        }
        At(index) = static_cast<uint32_t>(t);
        b = high;
        ++index;
    }
}

void FixPt::AddMagnitude(const FixPt& b)
{
    if (status == kErrorValue || b.status == kErrorValue) return;
    const FixPt* src = &b;
    FixPt copy;
    if (&b == this) {
        copy = b;
        src = &copy;
    }
    SetMaxPrecision(*this, *src);
    if (src->intUsed > intUsed) {
        EnsureIntCapacity(src->intUsed);
        intUsed = src->intUsed;
    }
    const int low = -std::min(src->fractUsed, fractUsed);
    uint32_t c = 0;
    for (int i = low; i < src->intUsed; ++i) {
        uint32_t t = At(i) + src->At(i) + c;
        c = t >= kBase ? 1 : 0;
        if (c) t -= kBase;
        At(i) = t;
    }
    if (c) Carry(src->intUsed, 1);
    Norm();
}

void FixPt::SubMagnitude(const FixPt& b)
{
    if (status == kErrorValue || b.status == kErrorValue) return;
    if (&b == this) {
        ZeroDigits();
        return;
    }
    if (CompareMagnitude(*this, b) < 0) {
        // The larger magnitude minus the smaller, so no borrow runs off the top.
        FixPt t(b);
        t.SubMagnitude(*this);
        const uint8_t sign = isNegative;
        CopyFrom(t);
        isNegative = sign;
        Norm();
        return;
    }
    SetMaxPrecision(*this, b);
    const int low = -std::min(b.fractUsed, fractUsed);
    uint32_t borrow = 0;
    const int top = std::min(b.intUsed, intUsed);
    for (int i = low; i < top; ++i) {
        const uint32_t s = b.At(i) + borrow;
        if (At(i) >= s) {
            At(i) -= s;
            borrow = 0;
        } else {
            At(i) = At(i) + kBase - s;
            borrow = 1;
        }
    }
    if (borrow) Borrow(top, 1);
    Norm();
}

void FixPt::StoreMagnitude(const uint32_t* digits, size_t count, int lowIndex)
{
    ZeroDigits();
    size_t top = count;
    while (top > 0 && digits[top - 1] == 0)
        --top;
    const int highIndex = lowIndex + static_cast<int>(top) - 1;
    if (highIndex >= intUsed) {
        EnsureIntCapacity(highIndex + 1);
        intUsed = static_cast<int16_t>(highIndex + 1);
    }
    // Digits below the fraction in use are dropped.
    const int from = std::max(lowIndex, -static_cast<int>(fractUsed));
    if (from <= highIndex) WriteDigits(from, highIndex + 1, digits + (from - lowIndex));
}

bool FixPt::AddSamePlaces(const FixPt& a, const FixPt& b, bool subtract, FixPt& result)
{
    const int f = a.fractUsed;
    if (b.totalPlaces != a.totalPlaces || b.extraPrecision != a.extraPrecision || b.fractUsed != f ||
        f != DigitsFor(a.totalPlaces))
        return false;
    const int top = std::max(a.intUsed, b.intUsed);
    const size_t n = static_cast<size_t>(f + top);
    Scratch xa(n + 1, false), xb(n, false);
    a.ReadDigits(-f, top, xa.data());
    b.ReadDigits(-f, top, xb.data());
    // The first operand F and the second S: a and b, or for a - b the negated subtrahend cut to
    // the places and then the minuend, as the general path takes them.
    const uint32_t* pf = xa.data();
    const uint32_t* ps = xb.data();
    bool signF = a.isNegative != 0;
    bool signS = b.isNegative != 0;
    if (subtract) {
        const int places = a.totalPlaces;
        if (f > 0 && places % 9 != 0) xb[0] = ClearLowPlaces(xb[0], 9 - places % 9);
        bool zero = true;
        for (size_t k = 0; k < n && zero; ++k)
            zero = xb[k] == 0;
        std::swap(pf, ps);
        signS = signF;
        signF = zero ? b.isNegative != 0 : b.isNegative == 0;
    }
    uint32_t* z = xa.data(); // the sum overwrites the operand it reads in step
    bool negative = signF;
    if (signF == signS) {
        uint32_t c = 0;
        for (size_t k = 0; k < n; ++k) {
            uint32_t t = pf[k] + ps[k] + c;
            c = t >= kBase ? 1 : 0;
            z[k] = c ? t - kBase : t;
        }
        z[n] = c;
    } else {
        size_t k = n;
        while (k > 0 && pf[k - 1] == ps[k - 1])
            --k;
        if (k > 0 && pf[k - 1] < ps[k - 1]) {
            std::swap(pf, ps);
            negative = signS;
        }
        uint32_t borrow = 0;
        for (k = 0; k < n; ++k) {
            const uint32_t s = ps[k] + borrow;
            borrow = pf[k] < s ? 1 : 0;
            z[k] = borrow ? pf[k] + kBase - s : pf[k] - s;
        }
        z[n] = 0;
    }
    result.totalPlaces = a.totalPlaces;
    result.extraPrecision = a.extraPrecision;
    result.ResizeFract(f);
    result.EnsureIntCapacity(top + 1);
    for (int i = top + 1; i < result.intUsed; ++i)
        result.At(i) = 0;
    result.WriteDigits(-f, top + 1, z);
    result.intUsed = static_cast<int16_t>(top + 1);
    result.isNegative = negative ? 1 : 0;
    result.isEmpty = 0;
    result.status = kValidNumber;
    result.Norm();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Addition and subtraction

void FixPt::AddSigned(const FixPt& b, bool keepStatus)
{
    if (isNegative == b.isNegative) {
        AddMagnitude(b);
        if (!keepStatus) {
            status = kValidNumber;
            isEmpty = 0;
        }
    } else {
        const int c = CompareMagnitude(*this, b);
        if (c >= 0) {
            SubMagnitude(b);
        } else {
            FixPt t(b);
            t.SetMaxPrecision(*this, b);
            t.SubMagnitude(*this);
            const int16_t sign = t.isNegative;
            CopyFrom(t);
            isNegative = static_cast<uint8_t>(sign);
        }
        status = kValidNumber;
        isEmpty = 0;
    }
    Norm();
}

void FixPt::Add(const FixPt& b, FixPt& result) const
{
    if (status == kErrorValue || b.status == kErrorValue) {
        result.SetError();
        return;
    }
    // Everyday case: both inline, same places and sign, no carry out of digit 1.
    if (intDigits == nullptr && fractDigits == nullptr && b.intDigits == nullptr &&
        b.fractDigits == nullptr && result.intDigits == nullptr && result.fractDigits == nullptr &&
        totalPlaces == b.totalPlaces && extraPrecision == b.extraPrecision && fractUsed == b.fractUsed &&
        isNegative == b.isNegative && inlineDigits[1] + b.inlineDigits[1] + 1 < kBase) {
        static constexpr int kOrder[5] = {4, 3, 2, 0, 1}; // digits -3 to 1, lowest first
        uint32_t sum[5];
        uint32_t c = 0;
        for (int slot : kOrder) {
            uint32_t t = inlineDigits[slot] + b.inlineDigits[slot] + c;
            c = t >= kBase ? 1 : 0;
            sum[slot] = c ? t - kBase : t;
        }
        std::copy_n(sum, 5, result.inlineDigits);
        result.totalPlaces = totalPlaces;
        result.extraPrecision = extraPrecision;
        result.fractUsed = fractUsed;
        result.intUsed = sum[1] != 0 ? 2 : 1;
        result.isNegative = isNegative;
        result.isEmpty = 0;
        result.status = kValidNumber;
        return;
    }
    if (AddSamePlaces(*this, b, false, result)) return;
    FixPt copy;
    const FixPt* pb = &b;
    if (&b == &result && &b != this) {
        copy = b;
        pb = &copy;
    }
    if (&result != this) result.CopyFrom(*this);
    result.isEmpty = 0;
    result.AddSigned(*pb, false);
    result.status = kValidNumber;
}

FixPt& FixPt::operator+=(const FixPt& b)
{
    if (status == kErrorValue || b.status == kErrorValue) {
        SetError();
        return *this;
    }
    if (&b == this) {
        FixPt copy(b);
        AddSigned(copy, true);
    } else {
        AddSigned(b, true);
    }
    return *this;
}

void FixPt::Subtract(const FixPt& b, FixPt& result) const
{
    if (status == kErrorValue || b.status == kErrorValue) {
        result.SetError();
        return;
    }
    const int p = std::max({GetPrecision(), b.GetPrecision(), result.GetPrecision()});
    const int x = std::max(extraPrecision, b.extraPrecision);
    if (p == GetPrecision() && AddSamePlaces(*this, b, true, result)) return;
    FixPt t(b);
    t.isEmpty = 0;
    t.SetPlaces(p, x);
    if (!t.MagnitudeIsZero()) t.isNegative = !t.isNegative;
    t.AddSigned(*this, false);
    t.status = kValidNumber;
    t.isEmpty = 0;
    result = std::move(t);
}

FixPt& FixPt::operator-=(const FixPt& b)
{
    if (status == kErrorValue || b.status == kErrorValue) {
        SetError();
        return *this;
    }
    FixPt t(b);
    if (!t.MagnitudeIsZero()) t.isNegative = !t.isNegative;
    AddSigned(t, true);
    return *this;
}

FixPt& FixPt::operator+=(int a)
{
    if (status == kErrorValue) return *this;
    if (a < 0 || a >= static_cast<int>(kBase)) {
        FixPt t(kDefaultPrecision);
        t = a;
        AddSigned(t, true);
    } else {
        Add(static_cast<unsigned>(a));
    }
    return *this;
}

FixPt& FixPt::operator-=(int a)
{
    if (status == kErrorValue) return *this;
    if (a < 0 || a >= static_cast<int>(kBase)) {
        FixPt t(kDefaultPrecision);
        t = -static_cast<long long>(a);
        AddSigned(t, true);
    } else {
        Sub(static_cast<unsigned>(a));
    }
    return *this;
}

namespace {
// Whether the integer part of the digits is at least a.
bool IntegerAtLeast(const FixPt& v, unsigned a)
{
    if (v.GetIntUsed() > 2) return true;
    const uint64_t n = static_cast<uint64_t>(v.GetDigit(1)) * FixPt::kBase + v.GetDigit(0);
    return n >= a;
}
} // namespace

void FixPt::Add(unsigned a)
{
    if (status == kErrorValue) return;
    if (!isNegative) {
        Carry(0, a);
    } else if (IntegerAtLeast(*this, a)) {
        Borrow(0, a);
        Norm();
    } else {
        FixPt t(kDefaultPrecision);
        t = a;
        AddSigned(t, true);
    }
}

void FixPt::Sub(unsigned a)
{
    if (status == kErrorValue) return;
    if (isNegative) {
        Carry(0, a);
    } else if (IntegerAtLeast(*this, a)) {
        Borrow(0, a);
        Norm();
    } else {
        FixPt t(kDefaultPrecision);
        t = -static_cast<long long>(a);
        AddSigned(t, true);
    }
}

// ---------------------------------------------------------------------------------------------
// Multiplication

void FixPt::Multiply(const FixPt& b, FixPt& result) const
{
    if (status == kErrorValue || b.status == kErrorValue || intUsed > kMaxIntDigits ||
        b.intUsed > kMaxIntDigits) {
        result.SetError();
        return;
    }
    if (InlineProduct(b, result)) return;
    Product(b, result, false);
}

void FixPt::MultiplyExact(const FixPt& b, FixPt& result) const
{
    Product(b, result, true);
}

namespace {

// floor(m * X / base^n) for the n little-endian digits X of x (1 <= n): the carry that the
// digits of a row below the result's last digit pass up. The top two digits settle it unless
// the rest could still carry, then the whole chain is run.
uint32_t RowCarry(const uint32_t* x, size_t n, uint64_t m) noexcept
{
    if (n == 1) return static_cast<uint32_t>(x[0] * m / kBase64);
    const uint64_t p1 = x[n - 1] * m;
    const uint64_t p2 = x[n - 2] * m;
    constexpr uint64_t kBase2 = kBase64 * kBase64;
    uint64_t low = (p1 % kBase64) * kBase64 + p2; // below 2 * base^2
    uint64_t e = p1 / kBase64;
    if (low >= kBase2) {
        ++e;
        low -= kBase2;
    }
    // The digits below the top two add less than m units of base^-2.
    if (n == 2 || low + m <= kBase2) return static_cast<uint32_t>(e);
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i)
        carry = (x[i] * m + carry) / kBase64;
    return static_cast<uint32_t>(carry);
}

} // namespace

// The schoolbook product row by row (a row is this value times one digit of b): each row's
// digits below the result's last fraction digit are dropped, the carry they pass up is kept.
// Summed column by column here, which gives the same digits: the kept columns exactly, plus
// each row's carry out of its dropped part. With exact set nothing is dropped.
void FixPt::Product(const FixPt& b, FixPt& result, bool exact) const
{
    // Significant digit ranges of both operands.
    int la = -fractUsed, ha = intUsed - 1;
    while (la < ha && At(la) == 0)
        ++la;
    int lb = -b.fractUsed, hb = b.intUsed - 1;
    while (lb < hb && b.At(lb) == 0)
        ++lb;
    const int p = std::max({result.GetPrecision(), GetPrecision(), b.GetPrecision()});
    const int x = std::max({result.extraPrecision, extraPrecision, b.extraPrecision});
    const int low = exact ? la + lb : std::max(la + lb, -DigitsFor(p + x));
    const size_t na = static_cast<size_t>(ha - la + 1);
    const size_t nb = static_cast<size_t>(hb - lb + 1);
    Scratch da(na, false), db(nb, false);
    ReadDigits(la, ha + 1, da.data());
    b.ReadDigits(lb, hb + 1, db.data());
    const uint32_t* pa = da.data();
    const uint32_t* pb = db.data();
    // Carries out of the dropped parts of the rows enter the lowest kept column.
    uint64_t carry = 0;
    for (size_t j = 0; j < nb; ++j) {
        const int dropped = low - (lb + static_cast<int>(j)) - la; // digits of this below low
        if (dropped > 0 && static_cast<size_t>(dropped) <= na && pb[j] != 0)
            carry += RowCarry(pa, static_cast<size_t>(dropped), pb[j]);
    }
    // Row by row into 64-bit column sums (a row adds one product below 10^18 to each column
    // it reaches), folded back below 10^9 every 16 rows so that no sum overflows.
    const size_t first = static_cast<size_t>(low - la - lb);
    const size_t columns = na + nb - 1;
    const size_t kept = columns > first ? columns - first : 0;
    Scratch64 acc(kept + 2);
    uint64_t* const sums = acc.data();
    sums[0] = carry;
    // Two passes split every sum on its own (no chain of divisions from column to column), a
    // third passes carries of at most one; what would leave the top column is dropped.
    const auto fold = [&] {
        for (int pass = 0; pass < 2; ++pass) {
            uint64_t up = 0;
            for (size_t k = 0; k < kept + 2; ++k) {
                const uint64_t v = sums[k];
                const uint64_t q = v / kBase64;
                sums[k] = v - q * kBase64 + up;
                up = q;
            }
        }
        uint64_t c = 0;
        for (size_t k = 0; k < kept + 2; ++k) {
            const uint64_t v = sums[k] + c;
            c = v >= kBase64 ? 1 : 0;
            sums[k] = c ? v - kBase64 : v;
        }
    };
    int rows = 0;
    for (size_t j = 0; j < nb; ++j) {
        const uint64_t m = pb[j];
        const size_t i0 = first > j ? first - j : 0;
        if (m == 0 || i0 >= na) continue;
        uint64_t* __restrict dst = sums + (i0 + j - first);
        const uint32_t* __restrict src = pa + i0;
        const size_t count = na - i0;
        for (size_t i = 0; i < count; ++i)
            dst[i] += src[i] * m;
        if (++rows == 16) {
            fold();
            rows = 0;
        }
    }
    fold();
    Scratch prod(kept + 2);
    for (size_t k = 0; k < kept + 2; ++k)
        prod[k] = static_cast<uint32_t>(sums[k]);
    const size_t out = kept + 2;
    const uint8_t negative = (isNegative != b.isNegative) ? 1 : 0;
    result.Zero();
    result.SetPlaces(p, x);
    // Places beyond P + X in the last digit are cut by the normalisation, not rounded.
    result.StoreMagnitude(prod.data(), out, low);
    result.isNegative = negative;
    result.Norm();
}

// The same sums as Product over the five inline digits of each operand (digits -3 to 1, zero
// where unused): zero digits change neither the kept columns nor the rows' carries.
bool FixPt::InlineProduct(const FixPt& b, FixPt& result) const
{
    // Heap digits outside the ones in use are zero, so only the digits in use matter.
    if (intUsed > 2 || fractUsed > 3 || b.intUsed > 2 || b.fractUsed > 3) return false;
    const int p = std::max({result.GetPrecision(), GetPrecision(), b.GetPrecision()});
    const int x = std::max({result.extraPrecision, extraPrecision, b.extraPrecision});
    const int kept = DigitsFor(p + x);
    if (kept > 3) return false;
    const uint32_t da[5] = {inlineDigits[4], inlineDigits[3], inlineDigits[2], inlineDigits[0], inlineDigits[1]};
    const uint32_t db[5] = {b.inlineDigits[4], b.inlineDigits[3], b.inlineDigits[2], b.inlineDigits[0],
                            b.inlineDigits[1]};
    // Column i + j holds digit i of a times digit j of b, at index i + j - 6; the lowest kept
    // index is -kept.
    const int first = 6 - kept;
    uint64_t sums[8] = {};
    for (int j = 0; j < 5; ++j) {
        const uint64_t m = db[j];
        if (m == 0) continue;
        const int dropped = first - j;
        if (dropped > 0 && dropped <= 5) sums[0] += RowCarry(da, static_cast<size_t>(dropped), m);
        for (int i = dropped > 0 ? dropped : 0; i < 5; ++i)
            sums[i + j - first] += da[i] * m;
    }
    uint32_t digits[8];
    uint64_t c = 0;
    for (int k = 0; k < 8; ++k) {
        const uint64_t v = sums[k] + c;
        c = v / kBase64;
        digits[k] = static_cast<uint32_t>(v - c * kBase64);
    }
    // digits[k] is index k - kept.
    int high = 7;
    while (high > kept && digits[high] == 0)
        --high;
    const uint8_t negative = (isNegative != b.isNegative) ? 1 : 0;
    result.ZeroDigits();
    result.totalPlaces = static_cast<int16_t>(p + x);
    result.extraPrecision = static_cast<int16_t>(x);
    result.ResizeFract(kept);
    result.EnsureIntCapacity(high - kept + 1);
    result.WriteDigits(-kept, high - kept + 1, digits);
    result.intUsed = static_cast<int16_t>(high - kept + 1);
    result.isNegative = negative;
    result.isEmpty = 0;
    result.status = kValidNumber;
    result.Norm();
    return true;
}

FixPt& FixPt::operator*=(const FixPt& b)
{
    FixPt a(*this);
    if (&b == this) {
        FixPt c(b);
        a.Multiply(c, *this);
    } else {
        a.Multiply(b, *this);
    }
    return *this;
}

void FixPt::Multiply(unsigned m, FixPt& result) const
{
    if (status == kErrorValue) {
        result.SetError();
        return;
    }
    const int la = -fractUsed;
    const size_t n = static_cast<size_t>(intUsed - la);
    Scratch prod(n + 2);
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t t = static_cast<uint64_t>(At(la + static_cast<int>(i))) * m + carry;
        prod[i] = static_cast<uint32_t>(t % kBase64);
        carry = t / kBase64;
    }
    prod[n] = static_cast<uint32_t>(carry % kBase64);
    prod[n + 1] = static_cast<uint32_t>(carry / kBase64);
    const uint8_t negative = isNegative;
    result.Zero();
    result.StoreMagnitude(prod.data(), prod.size(), la);
    result.isNegative = negative;
    result.Norm();
}

// ---------------------------------------------------------------------------------------------
// Division

// |a| / |b| cut after fractDigitsWanted fraction digits into out's magnitude (its places are
// raised to hold them). Returns 15 for a zero divisor.
unsigned FixPt::DivideMagnitudes(const FixPt& a, const FixPt& b, int fractDigitsWanted, FixPt& out)
{
    int lb = -b.fractUsed, hb = b.intUsed - 1;
    while (hb >= lb && b.At(hb) == 0)
        --hb;
    if (hb < lb) return kDivideByZero;
    while (b.At(lb) == 0)
        ++lb;
    int la = -a.fractUsed, ha = a.intUsed - 1;
    while (ha >= la && a.At(ha) == 0)
        --ha;
    if (out.fractUsed < fractDigitsWanted) out.ResizeFract(fractDigitsWanted);
    if (ha < la) {
        out.ZeroDigits();
        return kOK;
    }
    while (a.At(la) == 0)
        ++la;
    // a / b = A / B * base^(la - lb); the wanted quotient is floor(A * base^shift / B).
    const int shift = la - lb + fractDigitsWanted;
    const int na = ha - la + 1;
    const int nb = hb - lb + 1;
    const int drop = shift < 0 ? -shift : 0;
    if (drop >= na) {
        out.ZeroDigits();
        return kOK;
    }
    const int nu = na - drop + (shift > 0 ? shift : 0);
    if (nu < nb) {
        out.ZeroDigits();
        return kOK;
    }
    Scratch u(static_cast<size_t>(nu));
    Scratch bd(static_cast<size_t>(nb));
    const int pad = shift > 0 ? shift : 0;
    for (int i = drop; i < na; ++i)
        u[static_cast<size_t>(i - drop + pad)] = a.At(la + i);
    for (int i = 0; i < nb; ++i)
        bd[static_cast<size_t>(i)] = b.At(lb + i);
    Scratch q(static_cast<size_t>(nu - nb + 1));
    DivideDigits(u.data(), static_cast<size_t>(nu), bd.data(), static_cast<size_t>(nb), q.data());
    out.StoreMagnitude(q.data(), q.size(), -fractDigitsWanted);
    return kOK;
}

unsigned FixPt::Divide(const FixPt& b, FixPt& result) const
{
    if (status == kErrorValue || b.status == kErrorValue) {
        result.SetError();
        return kOK;
    }
    if (intUsed > kMaxIntDigits || b.intUsed > kMaxIntDigits) {
        result.SetError();
        return kOutOfRange;
    }
    if (b.MagnitudeIsZero()) {
        result.SetError();
        return kDivideByZero;
    }
    RoundedQuotient(b, result);
    return kOK;
}

// The exact quotient cut one digit past P + X places of the result, then rounded half away
// from zero: cutting first never changes which way the half goes.
void FixPt::RoundedQuotient(const FixPt& b, FixPt& result) const
{
    const uint8_t negative = (isNegative != b.isNegative) ? 1 : 0;
    const int p = result.GetPrecision();
    const int x = result.extraPrecision;
    FixPt q;
    q.Zero();
    q.SetPlaces(p, x);
    DivideMagnitudes(*this, b, DigitsFor(p + x + 1), q);
    q.RoundAt(p + x, true);
    q.SetPlaces(p, x);
    q.isNegative = negative;
    q.Norm();
    q.status = kValidNumber;
    q.isEmpty = 0;
    result = std::move(q);
}

FixPt& FixPt::operator/=(const FixPt& b)
{
    FixPt a(*this);
    a.Divide(b, *this);
    return *this;
}

void FixPt::DivideTo(unsigned divisor, int topIndex, FixPt& result) const
{
    if (status == kErrorValue) {
        result.SetError();
        return;
    }
    if (divisor == 0) {
        result.SetError();
        return;
    }
    // The divisor as a value whose single digit sits so that the quotient's top digit lands at
    // topIndex.
    FixPt d(kDefaultPrecision);
    const int index = (intUsed - 1) - topIndex;
    if (index < 0) d.SetWorkingPlaces(-index * 9, 0);
    d.Carry(index, divisor);
    // One-digit division has no limit on the dividend's integer digits.
    RoundedQuotient(d, result);
}

unsigned FixPt::Divide(unsigned d, FixPt& result) const
{
    if (status == kErrorValue) {
        result.SetError();
        return kOK;
    }
    if (d == 0) {
        result.SetError();
        return kDivideByZero;
    }
    DivideTo(d, intUsed - 1, result);
    result.status = kValidNumber;
    return kOK;
}

unsigned FixPt::Div(const FixPt& b, FixPt& result) const
{
    if (status == kErrorValue || b.status == kErrorValue) {
        result.SetError();
        return kOK;
    }
    if (intUsed > kMaxIntDigits || b.intUsed > kMaxIntDigits) {
        result.SetError();
        return kOutOfRange;
    }
    if (b.MagnitudeIsZero()) {
        result.SetError();
        return kDivideByZero;
    }
    // Floor of the exact quotient, so a quotient just below a whole number is not rounded up
    // to it before flooring.
    FixPt q;
    q.Zero();
    q.SetPlaces(result.GetPrecision(), result.extraPrecision);
    DivideMagnitudes(*this, b, 0, q);
    const bool negative = isNegative != b.isNegative;
    if (negative) {
        FixPt back;
        back.Zero();
        q.MultiplyExact(b, back);
        back.isNegative = 0;
        FixPt a(*this);
        a.isNegative = 0;
        if (CompareMagnitude(back, a) != 0) q.Carry(0, 1);
        q.isNegative = !q.MagnitudeIsZero();
    }
    q.status = kValidNumber;
    q.Norm();
    result = std::move(q);
    return kOK;
}

unsigned FixPt::Mod(const FixPt& b, FixPt& result) const
{
    if (status == kErrorValue || b.status == kErrorValue) {
        result.SetError();
        return kOK;
    }
    if (b.MagnitudeIsZero() && !b.isEmpty) {
        FixPt copy(*this);
        copy.status = kValidNumber;
        result = std::move(copy);
        return kOK;
    }
    FixPt q;
    q.Zero();
    q.SetPlaces(result.GetPrecision(), result.extraPrecision);
    const unsigned code = Div(b, q);
    if (code != kOK) return code;
    // The product can exceed the multiplication limit (a tiny divisor), yet it is exact here.
    FixPt qb;
    qb.Zero();
    q.MultiplyExact(b, qb);
    Subtract(qb, result);
    return kOK;
}

FixPt& FixPt::operator%=(const FixPt& b)
{
    FixPt a(*this);
    a.Mod(b, *this);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Decimal shifts

void FixPt::Mult10(int n)
{
    if (status == kErrorValue || n <= 0) return;
    const int la = -fractUsed;
    const size_t count = static_cast<size_t>(intUsed - la);
    Scratch digits(count + 1);
    uint64_t carry = 0;
    const uint64_t factor = sPower10[n % 9];
    for (size_t i = 0; i < count; ++i) {
        const uint64_t t = static_cast<uint64_t>(At(la + static_cast<int>(i))) * factor + carry;
        digits[i] = static_cast<uint32_t>(t % kBase64);
        carry = t / kBase64;
    }
    digits[count] = static_cast<uint32_t>(carry);
    StoreMagnitude(digits.data(), digits.size(), la + n / 9);
    Norm();
}

void FixPt::Div10(int n)
{
    if (status == kErrorValue || n <= 0) return;
    const int la = -fractUsed;
    const size_t count = static_cast<size_t>(intUsed - la);
    Scratch digits(count + 1);
    // Dividing by 10^r equals multiplying by 10^(9 - r) and moving one digit further down.
    const int r = n % 9;
    const int down = n / 9 + (r != 0 ? 1 : 0);
    const uint64_t factor = r != 0 ? sPower10[9 - r] : 1;
    uint64_t carry = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t t = static_cast<uint64_t>(At(la + static_cast<int>(i))) * factor + carry;
        digits[i] = static_cast<uint32_t>(t % kBase64);
        carry = t / kBase64;
    }
    digits[count] = static_cast<uint32_t>(carry);
    StoreMagnitude(digits.data(), digits.size(), la - down);
    Norm();
}

// ---------------------------------------------------------------------------------------------
// Rounding

// Rounds (addHalf) or cuts the magnitude at `places` decimal places; negative places round to
// tens, hundreds and so on. Works on every digit in use, guard places included.
void FixPt::RoundAt(int places, bool addHalf)
{
    const int keepPos = -places; // lowest decimal position kept
    if (addHalf) {
        const int halfPos = keepPos - 1;
        const int index = FloorDiv9(halfPos);
        if (index >= -fractUsed) {
            // Only when some digit below the kept ones might be non-zero.
            Carry(index, 5u * sPower10[halfPos - 9 * index]);
        }
    }
    const int keepIndex = FloorDiv9(keepPos);
    for (int i = -fractUsed; i < std::min<int>(keepIndex, intUsed); ++i)
        At(i) = 0;
    if (keepIndex >= intUsed) {
        ZeroDigits();
    } else if (keepIndex >= -fractUsed) {
        const uint32_t unit = sPower10[keepPos - 9 * keepIndex];
        At(keepIndex) = At(keepIndex) / unit * unit;
    }
    Norm();
}

void FixPt::Round(int places)
{
    if (status == kErrorValue) return;
    RoundAt(places, true);
    status = kValidNumber;
}

void FixPt::Truncate(int places)
{
    if (status == kErrorValue) return;
    RoundAt(places, false);
    status = kValidNumber;
}

void FixPt::Floor(bool removeExtra)
{
    if (status == kErrorValue) return;
    if (removeExtra) RemoveExtraPrecision();
    if (isNegative && !FractionIsZero()) Sub(1);
    for (int k = 1; k <= fractUsed; ++k)
        At(-k) = 0;
    Norm();
}

void FixPt::Ceiling(bool removeExtra)
{
    if (status == kErrorValue) return;
    if (removeExtra) RemoveExtraPrecision();
    if (!isNegative && !FractionIsZero()) Add(1u);
    for (int k = 1; k <= fractUsed; ++k)
        At(-k) = 0;
    Norm();
}

void FixPt::Split(FixPt& fraction)
{
    if (status == kErrorValue) {
        fraction = *this;
        return;
    }
    FixPt f(*this);
    for (int i = 0; i < f.intUsed; ++i)
        f.At(i) = 0;
    f.Norm();
    RoundAt(0, false);
    fraction = std::move(f);
}

void FixPt::Norm() noexcept
{
    while (intUsed > 1 && At(intUsed - 1) == 0)
        --intUsed;
    Trim();
    if (isNegative && MagnitudeIsZero()) isNegative = 0;
}

void FixPt::Trim() noexcept
{
    const int places = totalPlaces;
    const int index = DigitsFor(places);
    if (places <= 0 || places % 9 == 0 || index > fractUsed) return;
    uint32_t& last = At(-index);
    last = ClearLowPlaces(last, 9 - places % 9);
}

// ---------------------------------------------------------------------------------------------
// Conversions

FixPt& FixPt::operator=(int v)
{
    return *this = static_cast<long long>(v);
}

FixPt& FixPt::operator=(unsigned int v)
{
    return *this = static_cast<unsigned long long>(v);
}

FixPt& FixPt::operator=(long long v)
{
    const unsigned long long magnitude =
        v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    *this = magnitude;
    isNegative = (v < 0) ? 1 : 0;
    return *this;
}

FixPt& FixPt::operator=(unsigned long long v)
{
    Zero();
    for (int i = 0; v != 0; ++i) {
        SetDigit(i, static_cast<unsigned>(v % kBase64));
        v /= kBase64;
    }
    return *this;
}

FixPt& FixPt::operator=(double v)
{
    if (!std::isfinite(v)) {
        Zero();
        status = kNoNumber;
        return *this;
    }
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.20g", v);
    SetPlain(text, static_cast<size_t>(std::max(n, 0)));
    return *this;
}

FixPt::ParsingResults FixPt::SetPlain(const char* text, size_t length)
{
    // Plain text is for constants and tests: generous bounds, still bounded.
    constexpr size_t kMaxDigits = 4000;
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == length) {
        SetEmpty();
        return kEmptyText;
    }
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    std::vector<unsigned char> intPart, fractPart;
    bool any = false;
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        if (intPart.size() >= kMaxDigits) {
            SetError();
            return kErrorValue;
        }
        intPart.push_back(static_cast<unsigned char>(text[i++] - '0'));
        any = true;
    }
    if (i < length && text[i] == '.') {
        ++i;
        while (i < length && text[i] >= '0' && text[i] <= '9') {
            if (fractPart.size() >= kMaxDigits) {
                SetError();
                return kErrorValue;
            }
            fractPart.push_back(static_cast<unsigned char>(text[i++] - '0'));
            any = true;
        }
    }
    if (!any) {
        Zero();
        status = kNoNumber;
        return kNoNumber;
    }
    ParsingResults result = kValidNumber;
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < length && (text[j] == '+' || text[j] == '-')) expNegative = text[j++] == '-';
        int exponent = 0;
        bool expDigits = false;
        while (j < length && text[j] >= '0' && text[j] <= '9') {
            exponent = std::min(exponent * 10 + (text[j++] - '0'), 100000);
            expDigits = true;
        }
        if (expDigits) {
            if (exponent >= kMaxPrecision) {
                SetError();
                return kErrorValue;
            }
            i = j;
            for (int k = 0; k < exponent; ++k) {
                if (!expNegative) {
                    if (fractPart.empty()) {
                        intPart.push_back(0);
                    } else {
                        intPart.push_back(fractPart.front());
                        fractPart.erase(fractPart.begin());
                    }
                } else {
                    if (intPart.empty()) {
                        fractPart.insert(fractPart.begin(), 0);
                    } else {
                        fractPart.insert(fractPart.begin(), intPart.back());
                        intPart.pop_back();
                    }
                }
            }
            if (intPart.size() > kMaxDigits || fractPart.size() > kMaxDigits) {
                SetError();
                return kErrorValue;
            }
        } else {
            result = kPartialNumber;
        }
    }
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < length) result = kPartialNumber;
    Set(negative, intPart, fractPart);
    status = result;
    return result;
}

std::string FixPt::GetPlainText() const
{
    if (status == kErrorValue) return "?";
    if (isEmpty) return std::string();
    std::string s;
    if (isNegative) s.push_back('-');
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", At(intUsed - 1));
    s += buf;
    for (int i = intUsed - 2; i >= 0; --i) {
        std::snprintf(buf, sizeof buf, "%09u", At(i));
        s += buf;
    }
    if (totalPlaces > 0) {
        s.push_back('.');
        for (int place = 1; place <= totalPlaces; ++place)
            s.push_back(static_cast<char>('0' + GetDecimalDigit(-place)));
    }
    return s;
}

double FixPt::AsFloat() const noexcept
{
    if (status == kErrorValue || isEmpty) return 0.0;
    double s = 0.0;
    for (int k = fractUsed; k >= 1; --k)
        s = (s + At(-k)) / 1e9;
    double scale = 1.0;
    for (int i = 0; i < intUsed; ++i) {
        s += At(i) * scale;
        scale *= 1e9;
    }
    return isNegative ? -s : s;
}

long long FixPt::AsLongLong() const noexcept
{
    if (status == kErrorValue || isEmpty) return 0;
    // Past the 64-bit range the value saturates rather than wrapping.
    const unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    bool over = intUsed > 3 || GetDigit(2) > 9;
    unsigned long long m = 0;
    if (!over) {
        m = static_cast<unsigned long long>(GetDigit(2)) * 1000000000000000000ull;
        m += static_cast<unsigned long long>(GetDigit(1)) * kBase64;
        if (m > limit - GetDigit(0))
            over = true;
        else
            m += GetDigit(0);
    }
    if (over)
        return isNegative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    return isNegative ? -static_cast<long long>(m) : static_cast<long long>(m);
}

int FixPt::DecimalDigitsLeftOfDecPt() const noexcept
{
    const uint32_t top = At(intUsed - 1);
    if (top == 0) return 0;
    return 9 * (intUsed - 1) + DecimalLength(top);
}

int FixPt::DecimalDigitsRightOfDecPt() const noexcept
{
    if (status == kErrorValue || isEmpty) return 0;
    const int p = std::min(GetPrecision(), 9 * static_cast<int>(fractUsed));
    for (int place = p; place >= 1; --place)
        if (GetDecimalDigit(-place) != 0) return place;
    return 0;
}

int FixPt::FirstDecimalDigitRightOfDecPt() const noexcept
{
    const int p = std::min(GetPrecision(), 9 * static_cast<int>(fractUsed));
    for (int place = 1; place <= p; ++place)
        if (GetDecimalDigit(-place) != 0) return place;
    return 0;
}

bool FixPt::ShouldUseScientific() const noexcept
{
    if (intUsed >= 2) return At(0) == 0;
    if (At(0) != 0) return false;
    if (GetDigit(-1) != 0) return false;
    return !MagnitudeIsZero();
}

void FixPt::ConvertToScientific(int& exponent)
{
    int first = 0;
    for (int place = 1; place <= 9 * fractUsed; ++place) {
        if (GetDecimalDigit(-place) != 0) {
            first = place;
            break;
        }
    }
    if (DecimalDigitsLeftOfDecPt() > 0 || first == 0) {
        exponent = DecimalDigitsLeftOfDecPt() - 1;
        if (exponent > 0) {
            SetPlaces(std::min(GetPrecision() + exponent, kMaxPrecision), extraPrecision);
            Div10(exponent);
        }
    } else {
        exponent = -first;
        Mult10(first);
    }
}

// ---------------------------------------------------------------------------------------------
// Stored form

void FixPt::WriteAsPolish(SwapOStream& out) const
{
    if (isEmpty && status != kErrorValue) {
        out.Put(static_cast<uint8_t>(0));
        return;
    }
    if (status == kErrorValue) {
        out.Put(static_cast<uint8_t>(1));
        return;
    }
    out.Put(static_cast<uint8_t>(2));
    const int p = GetPrecision();
    out.Put(static_cast<int16_t>(isNegative ? -intUsed : intUsed));
    out.Put(static_cast<int16_t>(p));
    for (int i = intUsed - 1; i >= 0; --i)
        out.Put(At(i));
    // The fraction as it stands at P + 2 places.
    const int places = p + 2;
    const int count = DigitsFor(places);
    for (int k = 1; k <= count; ++k) {
        uint32_t d = GetDigit(-k);
        if (k == count && places % 9 != 0) {
            const uint32_t unit = sPower10[9 - places % 9];
            d = d / unit * unit;
        }
        out.Put(d);
    }
}

void FixPt::ReadAsPolish(SwapIStream& in)
{
    Zero();
    uint8_t tag = 0;
    in.Get(tag);
    if (in.StreamFailed()) {
        SetError();
        return;
    }
    if (tag == 1) {
        SetError();
        return;
    }
    if (tag == 0) {
        SetEmpty();
        return;
    }
    int16_t intCount = 0, precision = 0;
    in.Get(intCount);
    in.Get(precision);
    if (in.StreamFailed()) {
        SetError();
        return;
    }
    const int p = ClampPrecision(std::abs(static_cast<int>(precision)));
    SetPlaces(p, extraPrecision);
    const int ints = std::abs(static_cast<int>(intCount));
    const int fracts = DigitsFor(p + 2);
    // The digits are gathered as they arrive, so that a false count costs no more room than the
    // bytes really there.
    std::vector<uint32_t> digits;
    for (int i = ints - 1; i >= -fracts; --i) {
        uint32_t d = 0;
        in.Get(d);
        if (in.StreamFailed() || d >= kBase) {
            // A short or corrupt number: nothing half-read is passed on as a value.
            in.SetFailed();
            SetError();
            return;
        }
        digits.push_back(d);
    }
    EnsureIntCapacity(std::max(ints, 1));
    size_t k = 0;
    for (int i = ints - 1; i >= -fracts; --i, ++k) {
        if (i >= 0) {
            SetDigit(i, digits[k]);
        } else if (-i <= fractUsed) {
            At(i) = digits[k];
        }
    }
    isNegative = intCount < 0 ? 1 : 0;
    Norm();
}

void FixPt::SkipAsPolish(SwapIStream& in)
{
    uint8_t tag = 0;
    in.Get(tag);
    if (in.StreamFailed() || tag == 0 || tag == 1) return;
    int16_t intCount = 0, precision = 0;
    in.Get(intCount);
    in.Get(precision);
    if (in.StreamFailed()) return;
    const int p = ClampPrecision(std::abs(static_cast<int>(precision)));
    const uint64_t digits = static_cast<uint64_t>(std::abs(static_cast<int>(intCount))) + DigitsFor(p + 2);
    in.Skip(digits * 4);
}

} // namespace Vireo
