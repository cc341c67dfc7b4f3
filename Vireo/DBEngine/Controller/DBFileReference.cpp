// File references: the stored path list and its repair, mode filtering, resolution to a file user
// of the same session, and the scrambler of stored login calculations.
#include "Vireo/DBEngine/Controller/DBFileReference.h"

#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBValueStream.h"
#include "Vireo/Support/Mutex.h"
#include "Vireo/Support/SwapStream.h"

#include <openssl/evp.h>

#include <cstring>
#include <mutex>

namespace Vireo {

namespace {

constexpr size_t kPasswordTextLength = 7;
constexpr size_t kSaltTextLength = 7;
constexpr size_t kDerivedLength = 256;
// A key longer than this (as stored, with its length byte) does not fit the salt.
constexpr unsigned kMaxCodedKeySize = 8;

struct ScramblerTexts {
    Mutex fMutex;
    std::string fPassword = "Lodestn";
    std::string fSalt = "Qb:Calc";
};

ScramblerTexts& Texts()
{
    static ScramblerTexts* const sTexts = new ScramblerTexts;
    return *sTexts;
}

bool IsAbsoluteLocal(const UniversalPath& path)
{
    return path.GetType() != UniversalPath::kType_QBNet && path.IsAbsolute();
}

} // namespace

const unistring DBFileReference::kPathType_Local_Windows(u"filewin");
const unistring DBFileReference::kPathType_Local_Macintosh(u"filemac");
const unistring DBFileReference::kPathType_Local_Unix(u"fileunix");

bool DBFileReference::IsOdbcReference(const UniversalPath& path)
{
    return path.GetType() == UniversalPath::kType_Odbc;
}

// ---- Path lists ----

bool DBFileReference::ParseUniversalPathList(const std::string& bytes, UniversalPathList& paths, bool keepValidOnly,
                                             bool& dropped)
{
    paths.clear();
    dropped = false;
    if (bytes.empty()) return true;
    BufferSwapIStream stream(bytes.data(), static_cast<unsigned>(bytes.size()), false);
    uint32_t count = 0;
    stream.Get(count);
    if (stream.StreamFailed()) {
        dropped = true;
        return false;
    }
    // The count is not trusted for allocation: paths are kept only as they are read whole.
    for (uint32_t i = 0; i < count; ++i) {
        unistring type, directory, name;
        stream.Get(type);
        stream.Get(directory);
        stream.Get(name);
        if (stream.StreamFailed()) {
            dropped = true;
            return false;
        }
        UniversalPath path(type, directory, name);
        if (keepValidOnly && !path.IsValid()) {
            dropped = true;
            continue;
        }
        paths.push_back(std::move(path));
    }
    return true;
}

bool DBFileReference::ReadUniversalPathList(UniversalPathList& paths, const HBPosition& position,
                                            const HBAbstractKey& key)
{
    HBPosition reader(position);
    std::string bytes;
    paths.clear();
    if (reader.GetValue(key, bytes) == HBPosition::kAbsent) return true;
    bool dropped = false;
    return ParseUniversalPathList(bytes, paths, false, dropped);
}

void DBFileReference::WriteUniversalPathList(const UniversalPathList& paths, HBPosition& position,
                                             const HBAbstractKey& key)
{
    StringSwapStream stream;
    UniversalPathListToStream(paths, stream);
    const std::string bytes = stream.str();
    HBCharOStream out(&position, key);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.Flush();
}

bool DBFileReference::RecoverUniversalPathList(HBPosition& position, const HBAbstractKey& key)
{
    std::string bytes;
    if (position.GetValue(key, bytes) == HBPosition::kAbsent) return false;
    UniversalPathList kept;
    bool dropped = false;
    const bool whole = ParseUniversalPathList(bytes, kept, true, dropped);
    if (whole && !dropped) return false;
    WriteUniversalPathList(kept, position, key);
    return true;
}

UniversalPathList DBFileReference::FilterPathsForMode(const UniversalPathList& paths, int32_t mode, bool fileFound)
{
    UniversalPathList kept;
    for (const UniversalPath& path : paths) {
        switch (mode) {
        case kModeLocalOnly:
            if (path.GetType() == UniversalPath::kType_QBNet) continue;
            break;
        case kModeNoAbsolute:
            if (IsAbsoluteLocal(path)) continue;
            break;
        case kModeOpenOnly:
            if (!fileFound) continue;
            break;
        default:
            break;
        }
        kept.push_back(path);
    }
    return kept;
}

// ---- Resolution ----

Error DBFileReference::Resolve(DBFileUser& referrer, const UniversalPathList& paths, bool interactive,
                               std::shared_ptr<DBFileUser>& out)
{
    out.reset();
    DBSession* session = referrer.GetSession();
    if (session == nullptr) return Error(kErrReferenceMissing);
    auto nullUser = [session]() {
        DBFileUser* user = session->GetNullFileUser();
        return user != nullptr ? user->GetSharedPtr() : nullptr;
    };
    // While the session restores from hibernation nothing asks the user.
    if (session->GetFileReferenceMode() == 4) interactive = false;

    if (!paths.empty() && IsOdbcReference(paths.front())) {
        out = referrer.IsConnected() ? referrer.GetSharedPtr() : nullUser();
        return referrer.IsConnected() ? Error() : Error(kErrNotResolved);
    }

    // The candidates as an open file would be named: relative paths against the referrer's file,
    // an extensionless path also with the database extension.
    UniversalPathList candidates;
    unistring extension = HBEngine::sEngine != nullptr ? HBEngine::sEngine->GetFileExtension() : unistring();
    const DBFile* referrerFile = referrer.GetFile();
    for (const UniversalPath& given : paths) {
        UniversalPath path(given);
        if (!path.IsAbsolute() && path.GetType() != UniversalPath::kType_QBNet) {
            if (referrerFile == nullptr || !referrerFile->IsLocal() || path.SetAbsoluteFrom(referrerFile->GetPath()))
                continue;
        }
        if (!path.HasExtension() && !extension.empty()) {
            UniversalPath with(path);
            with.SetExtension(extension);
            candidates.push_back(std::move(with));
        }
        candidates.push_back(std::move(path));
    }
    bool fileFound = false;
    std::shared_ptr<DBFileUser> found;
    {
        std::lock_guard<ReentrantMutex> hold(DBSession::sDBFileListChangeMutex);
        const DBSessionFileMatches matches(candidates, extension, unistring());
        DBSession::sDBFileList.ForEach([&](DBFile* file) {
            if (found != nullptr || (file->GetFileSharingFlags() & DBFile::kFlagClosing) != 0 || !matches.IsMatch(file))
                return;
            fileFound = true;
            auto user = file->GetFileUserBySession(*session);
            if (user != nullptr && user->IsAlive()) found = std::move(user);
        });
    }
    if (found != nullptr) {
        out = std::move(found);
        return Error();
    }
    if (!referrer.IsConnected()) {
        out = nullUser();
        return Error(kErrReferenceMissing);
    }
    if (!interactive) {
        out = nullUser();
        return Error(kErrNotResolved);
    }
    const UniversalPathList allowed = FilterPathsForMode(paths, session->GetFileReferenceMode(), fileFound);
    if (allowed.empty()) {
        out = nullUser();
        return Error(kErrNotResolved);
    }
    Error error = session->OpenFileUser(out, allowed, &referrer, DBAuthenticationInfo(), 0, nullptr);
    if (error) out = nullUser();
    return error;
}

// ---- Scrambler ----

bool DBFileReference::SetScramblerTexts(const std::string& passwordText, const std::string& saltText)
{
    if (passwordText.size() != kPasswordTextLength || saltText.size() != kSaltTextLength) return false;
    ScramblerTexts& texts = Texts();
    std::lock_guard<Mutex> hold(texts.fMutex);
    texts.fPassword = passwordText;
    texts.fSalt = saltText;
    return true;
}

Error DBFileReference::CodeBytes(uint32_t value, const HBAbstractKey& key, std::string& bytes)
{
    if (key.Size() > kMaxCodedKeySize) return Error(kErrNotResolved);
    unsigned char password[8] = {};
    unsigned char salt[8] = {};
    {
        ScramblerTexts& texts = Texts();
        std::lock_guard<Mutex> hold(texts.fMutex);
        std::memcpy(password, texts.fPassword.data(), 4);
        std::memcpy(salt, texts.fSalt.data(), kSaltTextLength);
    }
    password[4] = static_cast<unsigned char>(value >> 24);
    password[5] = static_cast<unsigned char>(value >> 16);
    password[6] = static_cast<unsigned char>(value >> 8);
    password[7] = static_cast<unsigned char>(value);
    // The key as stored, right-aligned at the end of the salt.
    std::memcpy(salt + sizeof salt - key.Size(), key.Bytes(), key.Size());

    unsigned char derived[kDerivedLength] = {};
    if (PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password), sizeof password, salt, sizeof salt, 1,
                               static_cast<int>(kDerivedLength), derived) != 1)
        return Error(kErrNotResolved);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ derived[i % kDerivedLength]);
    std::memset(derived, 0, sizeof derived);
    std::memset(password, 0, sizeof password);
    return Error();
}

Error DBFileReference::CopyCodedStream(uint32_t value, const HBPosition& source, HBPosition& destination,
                                       const HBAbstractKey& key)
{
    HBPosition reader(source);
    std::string bytes;
    if (reader.GetValue(key, bytes) == HBPosition::kAbsent) return Error();
    if (Error error = CodeBytes(value, key, bytes)) return error;
    HBCharOStream out(&destination, key);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.Flush();
    return Error();
}

} // namespace Vireo
