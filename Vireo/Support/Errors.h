// Error: the 4-byte result of every operation that can fail, a 16-bit code (0 = success) and
// a 16-bit index that may attach an ExtendedError with more detail. The details live in one
// process-wide map keyed by the index; copies of an error share one detail object, which goes
// with the last copy. Also here: the detail kinds of the support library, the per-item error
// callback InteractiveErrorHandler and the dispatch-group wrapper DispatchQueueGroupBase.
//
// Thread-safety: one Error value belongs to one thread at a time, but copies of it may live on
// any threads: the map, its index counter and every attach and release are guarded by
// Error::sMapMutex. Attached ExtendedErrors are never modified; copy details out with
// Retrieve/RetrieveIt. DispatchTaskAsync may be called from any thread.
#pragma once

#include "Vireo/Support/RefCountedObj.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Vireo {

class unistring;
class ExtendedError;

namespace Platform {
class DispatchGroup;
class DispatchQueue;
} // namespace Platform

class Error
{
public:
    constexpr Error() noexcept : fCode(0), fIndex(0) {}
    // Codes are 16-bit: -1 is kept as 0xFFFF.
    constexpr Error(int code) noexcept : fCode(static_cast<uint16_t>(code)), fIndex(0) {}
    Error(const Error& other) : fCode(other.fCode), fIndex(0)
    {
        if (other.fIndex != 0) SetErrorIndexInternal(other.fIndex);
    }
    Error(Error&& other) noexcept : fCode(other.fCode), fIndex(std::exchange(other.fIndex, 0)) {}
    ~Error()
    {
        if (fIndex != 0) SetErrorIndexInternal(0);
    }

    Error& operator=(const Error& other)
    {
        if (this != &other) {
            fCode = other.fCode;
            if (fIndex != other.fIndex) SetErrorIndexInternal(other.fIndex);
        }
        return *this;
    }
    Error& operator=(Error&& other)
    {
        if (this != &other) {
            fCode = other.fCode;
            if (fIndex != other.fIndex) {
                if (fIndex != 0) SetErrorIndexInternal(0);
                fIndex = std::exchange(other.fIndex, 0);
            }
        }
        return *this;
    }
    Error& operator=(int code)
    {
        fCode = static_cast<uint16_t>(code);
        if (fIndex != 0) SetErrorIndexInternal(0);
        return *this;
    }

    // Attaches a copy of the detail; the code becomes the low 16 bits of the detail's code.
    // A detail of code 0 attaches nothing and leaves a plain success value.
    void Set(const ExtendedError& extended);

    // Moves this error from its current map entry to the entry `index` (0: none). An index
    // that is not in the map leaves the error without detail.
    void SetErrorIndexInternal(uint16_t index);

    // The attached detail or null; valid while this error keeps its index.
    ExtendedError* GetExtendedError() const;

    uint16_t GetCode() const noexcept { return fCode; }
    uint16_t GetIndex() const noexcept { return fIndex; }
    void SetCode(int code) noexcept { fCode = static_cast<uint16_t>(code); }

    explicit operator bool() const noexcept { return fCode != 0; }
    bool operator==(int code) const noexcept { return fCode == static_cast<uint16_t>(code); }
    // Two errors are equal when their codes are; the attached details do not take part.
    friend bool operator==(const Error& a, const Error& b) noexcept { return a.fCode == b.fCode; }

    // The number of extended errors attached at the moment (for diagnostics and tests).
    static std::size_t CountExtendedErrors();

    static std::mutex sMapMutex;

private:
    using Map = std::map<uint16_t, ExtendedError*>;
    // Reached through a function and never destroyed, so that errors held by static objects
    // of any library can still be released while the process exits.
    static Map& sMap();
    static uint16_t sIndex;

    uint16_t fCode;
    uint16_t fIndex;
};

static_assert(sizeof(Error) == 4);

// A bare code and ordinal; the base of every detail attached to an Error.
class ExtendedError : public RefCountedObj
{
public:
    explicit ExtendedError(int code = 0, int ordinal = 0) noexcept : fCode(code), fOrdinal(ordinal) {}
    ~ExtendedError() override;

    // A heap copy of the same concrete class, unreferenced, with the source's release policy.
    virtual ExtendedError* MakePtr() const;

    // Copies code and ordinal from the error's attached detail; false when it has none.
    bool RetrieveIt(const Error& error);

    int32_t GetCode() const noexcept { return fCode; }
    int32_t GetOrdinal() const noexcept { return fOrdinal; }
    void SetCode(int32_t code) noexcept { fCode = code; }
    void SetOrdinal(int32_t ordinal) noexcept { fOrdinal = ordinal; }

protected:
    int32_t fCode;
    int32_t fOrdinal;
};

// Collects the errors of a batch: the last non-zero code and, in the ordinal, how many.
class ErrorCount : public ExtendedError
{
public:
    ErrorCount() noexcept = default;
    ~ErrorCount() override;
    ErrorCount* MakePtr() const override;

    ErrorCount& operator+=(int code) noexcept;

    int32_t GetValue() const noexcept { return fValue; }
    void SetValue(int32_t value) noexcept { fValue = value; }

private:
    int32_t fValue = 0;
};

// A code with a message text.
class ErrorString : public ExtendedError
{
public:
    ErrorString() noexcept = default;
    ErrorString(int code, const unistring& text);
    // The error's code, ordinal 0 and an empty text, then whatever Retrieve finds attached.
    explicit ErrorString(const Error& error);
    ~ErrorString() override;
    ErrorString* MakePtr() const override;

    // Copies code, ordinal and text when the error's detail is an ErrorString.
    bool Retrieve(const Error& error);

    unistring GetText() const;
    void SetText(const unistring& text);

private:
    std::u16string fText;
};

// A code with a platform error number in the ordinal and a detail value (for file errors the
// byte offset of the failed operation).
class ErrorDetail : public ExtendedError
{
public:
    ErrorDetail() noexcept = default;
    ErrorDetail(int code, int platformError, int64_t detail) noexcept
        : ExtendedError(code, platformError), fDetail(detail)
    {
    }
    ~ErrorDetail() override;
    ErrorDetail* MakePtr() const override;

    bool Retrieve(const Error& error);

    int64_t GetDetail() const noexcept { return fDetail; }
    void SetDetail(int64_t detail) noexcept { fDetail = detail; }

private:
    int64_t fDetail = 0;
};

// A file error: its code, the underlying error, the file's path (type keyword, directory and
// file name) and a text.
class DBFileError : public ExtendedError
{
public:
    DBFileError() = default;
    // Keeps the given underlying error.
    DBFileError(int code, const Error& error, const unistring& pathType, const unistring& directory,
                const unistring& fileName, const unistring& text);
    // The code is also the underlying error's code.
    DBFileError(int code, const unistring& pathType, const unistring& directory, const unistring& fileName,
                const unistring& text);
    ~DBFileError() override;
    DBFileError* MakePtr() const override;

    bool Retrieve(const Error& error);

    const Error& GetError() const noexcept { return fError; }
    unistring GetPathType() const;
    unistring GetDirectory() const;
    unistring GetFileName() const;
    unistring GetText() const;

private:
    Error fError;
    std::u16string fPathType;
    std::u16string fDirectory;
    std::u16string fFileName;
    std::u16string fText;
};

// A certificate problem with the peer's certificate (its DER bytes; empty when none).
class ErrorCertificate : public ExtendedError
{
public:
    ErrorCertificate() = default;
    ErrorCertificate(int code, const unsigned char* der, std::size_t length);
    ~ErrorCertificate() override;
    ErrorCertificate* MakePtr() const override;

    bool Retrieve(const Error& error);

    const std::vector<unsigned char>& GetCertificate() const noexcept { return fCertificate; }

private:
    std::vector<unsigned char> fCertificate;
};

// Handed (possibly null) to operations on many items: Process sees the error met on one item
// and may leave it, record it, or clear it to 0 to let the operation carry on.
class InteractiveErrorHandler
{
public:
    virtual ~InteractiveErrorHandler() = default;
    virtual void Process(Error& error) = 0;
};

// A work item for DispatchQueueGroupBase.
class DispatchQueueObject
{
public:
    virtual ~DispatchQueueObject() = default;
    virtual void dispatchCallBack() {}
};

// Holds a dispatch group and queue that the deriving class makes; work submitted through
// DispatchTaskAsync runs on the queue's workers as members of the group. Waiting for the group
// is the deriving class's business; the items must outlive their run.
class DispatchQueueGroupBase
{
public:
    DispatchQueueGroupBase() = default;
    virtual ~DispatchQueueGroupBase();
    DispatchQueueGroupBase(const DispatchQueueGroupBase&) = delete;
    DispatchQueueGroupBase& operator=(const DispatchQueueGroupBase&) = delete;

    // A null object does nothing. Without a queue the item runs at once on the caller's thread.
    void DispatchTaskAsync(DispatchQueueObject* object);

protected:
    std::shared_ptr<Platform::DispatchGroup> fGroup;
    std::shared_ptr<Platform::DispatchQueue> fQueue;
};

} // namespace Vireo
