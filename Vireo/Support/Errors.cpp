#include "Vireo/Support/Errors.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

std::mutex Error::sMapMutex;
uint16_t Error::sIndex = 0;

Error::Map& Error::sMap()
{
    static Map* map = new Map;
    return *map;
}

std::size_t Error::CountExtendedErrors()
{
    std::lock_guard<std::mutex> lock(sMapMutex);
    return sMap().size();
}

void Error::Set(const ExtendedError& extended)
{
    fCode = static_cast<uint16_t>(extended.GetCode());
    if (fCode == 0) {
        if (fIndex != 0) SetErrorIndexInternal(0);
        return;
    }

    // The copy is made outside the lock: copying a detail may itself copy errors.
    ExtendedError* copy = extended.MakePtr();
    ExtendedError* released = nullptr;
    {
        std::lock_guard<std::mutex> lock(sMapMutex);
        Map& map = sMap();

        // Indexes rise and wrap, skipping 0 and every index still attached, so that an error
        // never receives another's details. With all of them in use nothing is attached.
        uint16_t candidate = static_cast<uint16_t>(sIndex + 1);
        if (candidate == 0) candidate = 1;
        Map::iterator it = map.lower_bound(candidate);
        bool found = false;
        for (unsigned tries = 0; tries < 0xFFFFu; ++tries) {
            if (it == map.end() || it->first != candidate) {
                found = true;
                break;
            }
            ++it;
            if (++candidate == 0) {
                candidate = 1;
                it = map.begin();
            }
        }

        if (found) {
            sIndex = candidate;
            map.emplace_hint(it, candidate, copy);
            copy->AddReference();
            copy = nullptr;
        }

        // Leave the old entry and take the new one in the same locked step.
        if (fIndex != 0) {
            Map::iterator old = map.find(fIndex);
            if (old != map.end()) {
                released = old->second;
                if (released->GetReferenceCount() <= 1)
                    map.erase(old);
                else {
                    released->RemoveReference();
                    released = nullptr;
                }
            }
        }
        fIndex = found ? candidate : 0;
    }
    if (released != nullptr) released->RemoveReference();
    if (copy != nullptr) copy->DestroyObject();
}

void Error::SetErrorIndexInternal(uint16_t index)
{
    if (index == fIndex) return;
    ExtendedError* released = nullptr;
    {
        std::lock_guard<std::mutex> lock(sMapMutex);
        Map& map = sMap();
        if (fIndex != 0) {
            Map::iterator old = map.find(fIndex);
            if (old != map.end()) {
                // The count drops under the lock: were it dropped after, two last holders
                // on two threads could both see another holder and leave a dead entry behind.
                if (old->second->GetReferenceCount() <= 1) {
                    released = old->second;
                    map.erase(old);
                } else
                    old->second->RemoveReference();
            }
        }
        fIndex = index;
        if (index != 0) {
            Map::iterator entry = map.find(index);
            if (entry == map.end())
                fIndex = 0;
            else
                entry->second->AddReference();
        }
    }
    // The last reference goes outside the lock: destroying a detail may release errors too.
    if (released != nullptr) released->RemoveReference();
}

ExtendedError* Error::GetExtendedError() const
{
    if (fIndex == 0) return nullptr;
    std::lock_guard<std::mutex> lock(sMapMutex);
    Map& map = sMap();
    Map::const_iterator entry = map.find(fIndex);
    return entry == map.end() ? nullptr : entry->second;
}

ExtendedError::~ExtendedError() = default;

ExtendedError* ExtendedError::MakePtr() const
{
    return new ExtendedError(*this);
}

bool ExtendedError::RetrieveIt(const Error& error)
{
    const ExtendedError* attached = error.GetExtendedError();
    if (attached == nullptr) return false;
    fCode = attached->fCode;
    fOrdinal = attached->fOrdinal;
    return true;
}

ErrorCount::~ErrorCount() = default;

ErrorCount* ErrorCount::MakePtr() const
{
    return new ErrorCount(*this);
}

ErrorCount& ErrorCount::operator+=(int code) noexcept
{
    if (code != 0) {
        fCode = code;
        ++fOrdinal;
    }
    return *this;
}

ErrorString::ErrorString(int code, const unistring& text) : ExtendedError(code, 0), fText(text) {}

ErrorString::ErrorString(const Error& error) : ExtendedError(error.GetCode(), 0)
{
    Retrieve(error);
}

ErrorString::~ErrorString() = default;

ErrorString* ErrorString::MakePtr() const
{
    return new ErrorString(*this);
}

bool ErrorString::Retrieve(const Error& error)
{
    const ErrorString* attached = dynamic_cast<const ErrorString*>(error.GetExtendedError());
    if (attached == nullptr) return false;
    fCode = attached->fCode;
    fOrdinal = attached->fOrdinal;
    fText = attached->fText;
    return true;
}

unistring ErrorString::GetText() const
{
    return unistring(fText);
}

void ErrorString::SetText(const unistring& text)
{
    fText = text;
}

ErrorDetail::~ErrorDetail() = default;

ErrorDetail* ErrorDetail::MakePtr() const
{
    return new ErrorDetail(*this);
}

bool ErrorDetail::Retrieve(const Error& error)
{
    const ErrorDetail* attached = dynamic_cast<const ErrorDetail*>(error.GetExtendedError());
    if (attached == nullptr) return false;
    fCode = attached->fCode;
    fOrdinal = attached->fOrdinal;
    fDetail = attached->fDetail;
    return true;
}

DBFileError::DBFileError(int code, const Error& error, const unistring& pathType, const unistring& directory,
                         const unistring& fileName, const unistring& text)
    : ExtendedError(code, 0), fError(error), fPathType(pathType), fDirectory(directory), fFileName(fileName),
      fText(text)
{
}

DBFileError::DBFileError(int code, const unistring& pathType, const unistring& directory,
                         const unistring& fileName, const unistring& text)
    : ExtendedError(code, 0), fError(code), fPathType(pathType), fDirectory(directory), fFileName(fileName),
      fText(text)
{
}

DBFileError::~DBFileError() = default;

unistring DBFileError::GetPathType() const
{
    return unistring(fPathType);
}

unistring DBFileError::GetDirectory() const
{
    return unistring(fDirectory);
}

unistring DBFileError::GetFileName() const
{
    return unistring(fFileName);
}

unistring DBFileError::GetText() const
{
    return unistring(fText);
}

DBFileError* DBFileError::MakePtr() const
{
    return new DBFileError(*this);
}

bool DBFileError::Retrieve(const Error& error)
{
    const DBFileError* attached = dynamic_cast<const DBFileError*>(error.GetExtendedError());
    if (attached == nullptr) return false;
    *this = *attached;
    return true;
}

ErrorCertificate::ErrorCertificate(int code, const unsigned char* der, std::size_t length)
    : ExtendedError(code, 0)
{
    if (der != nullptr && length != 0) fCertificate.assign(der, der + length);
}

ErrorCertificate::~ErrorCertificate() = default;

ErrorCertificate* ErrorCertificate::MakePtr() const
{
    return new ErrorCertificate(*this);
}

bool ErrorCertificate::Retrieve(const Error& error)
{
    const ErrorCertificate* attached = dynamic_cast<const ErrorCertificate*>(error.GetExtendedError());
    if (attached == nullptr) return false;
    *this = *attached;
    return true;
}

DispatchQueueGroupBase::~DispatchQueueGroupBase() = default;

void DispatchQueueGroupBase::DispatchTaskAsync(DispatchQueueObject* object)
{
    if (object == nullptr) return;
    if (fQueue == nullptr) {
        object->dispatchCallBack();
        return;
    }
    // The work holds the group so that it can still leave it after this object has gone.
    std::shared_ptr<Platform::DispatchGroup> group = fGroup;
    if (group != nullptr) group->Enter();
    try {
        fQueue->Async([group, object] {
            struct Leaver
            {
                Platform::DispatchGroup* group;
                ~Leaver()
                {
                    if (group != nullptr) group->Leave();
                }
            } leaver{group.get()};
            object->dispatchCallBack();
        });
    } catch (...) {
        if (group != nullptr) group->Leave();
        throw;
    }
}

} // namespace Vireo
