// DBFileUser::GetValue: the Get-function values a file user answers without a user interface.
#include "Vireo/DBEngine/Controller/DBFile.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Session/DBSession.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/DateTime.h"
#include "Vireo/Support/Directory.h"
#include "Vireo/Support/FixPt.h"
#include "Vireo/Support/Machines.h"
#include "Vireo/Support/Text.h"
#include "Vireo/Support/TextBuffer.h"

#include <string>

namespace Vireo {

namespace {

constexpr int kErrNotAnswered = 1223;
constexpr int kErrNotLive = 100;
constexpr int kErrGuestConnectionGone = 20605;
constexpr uint32_t kEngineBuildNumber = 357796;

// A random (version 4) UUID as 36 upper-case characters with hyphens after bytes 4, 6, 8 and 10.
std::string UUIDText(const unsigned char (&bytes)[16])
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

void NewUUID(unsigned char (&bytes)[16])
{
    Random_Bytes(bytes, 16);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
}

void SetNumber(DBData& value, long long number)
{
    FixPt fixed;
    fixed = number;
    value.SetAsNumber(fixed);
}

} // namespace

Error DBFileUser::GetValue(uint16_t selector, const DBCursor* cursor, int16_t repetition, DBData& value)
{
    const DBFile* file = fFile;
    if (file != nullptr && file->IsHosted() && file->GetConnection() == nullptr) return Error(kErrGuestConnectionGone);
    const Locale& locale = GetLocale();
    const bool live = IsConnected() && file != nullptr;
    // On a host working for a guest, values of this machine (its folders, its paths) are never
    // given out: the guest gets its own or nothing.
    const bool forGuest = IsUserSpoofed() || GetSpoofedNetGuestFile() != nullptr;
    auto text = [&](const unistring& content) { return value.SetAsText(content, locale); };
    auto ascii = [&](const char* content) { return text(unistring(content, Unicode::kEncoding_UTF8)); };

    switch (selector) {
    case 1001:
        return text(ApplicationInfo::GetInstance().GetVersionString());
    case 1005:
        return text(file != nullptr ? file->GetPath().GetName() : UniversalPath().GetName());
    case 1006: {
        uint64_t size = 0;
        if (!live) {
            SetNumber(value, 0);
            return Error(kErrNotLive);
        }
        (void)File::GetFileSize(file->GetPath(), size);
        SetNumber(value, static_cast<long long>(size));
        return Error();
    }
    case 1007: case 1019: case 1020: case 1027: case 1043:
        // Record facts need the record context, which only a cursor gives.
        if (cursor == nullptr) {
            SetNumber(value, 0);
            return Error();
        }
        value.Clear();
        return Error(kErrNotAnswered);
    case 1014: {
        if (!live) {
            SetNumber(value, 0);
            return Error(kErrNotLive);
        }
        // Network access through "qbapp" is granted by the extended privileges, which are not
        // read here: the file counts as single-user.
        SetNumber(value, 0);
        return Error();
    }
    case 1030:
        if (!live) {
            SetNumber(value, 1);
            return Error(kErrNotLive);
        }
        SetNumber(value, 1);
        return Error();
    case 1031: {
        DBSession* session = GetSession();
        return text(session != nullptr ? session->GetShortSessionName() : unistring());
    }
    case 1032: {
        if (!live) {
            (void)text(unistring());
            return Error(kErrNotLive);
        }
        if (GetAuthenticationInfo().GetType() == DBAuthenticationInfo::kAuthGuest) return ascii("[Guest]");
        return text(GetAuthenticationInfo().GetAccountName());
    }
    case 1034:
        if (!live) return Error(kErrNotLive);
        return text(GetPrivilegeSetNameNonLocalized());
    case 1036:
        return ascii("TCP/IP");
    case 1037: case 1038:
        value.Clear();
        return cursor == nullptr ? Error() : Error(kErrNotAnswered);
    case 1040: {
        if (forGuest) return text(unistring());
        if (!live) return Error(kErrNotLive);
        UniversalPath path(file->GetPath());
        if (path.GetType() == UniversalPath::kType_FilePlatform) path.SetType(UniversalPath::kType_File);
        return text(path.GetUserEntryFormat());
    }
    case 1068:
        SetNumber(value, repetition);
        return Error();
    case 1072: case 1073: case 1074: case 1077: case 1081: case 1086: case 1089:
        return text(unistring());
    case 1085:
        SetNumber(value, 100);
        return Error();
    case 1087:
        SetNumber(value, kEngineBuildNumber);
        return Error();
    case 1093: {
        value.Clear();
        // A folder of this machine is never listed for a guest.
        if (forGuest) return Error();
        DBData documents;
        if (Error error = GetValue(1073, cursor, repetition, documents)) return error;
        unistring folderText;
        if (!documents.IsEmpty()) {
            const TextBuffer& buffer = documents.GetAsText().GetBuffer();
            buffer.Get(folderText, 0, buffer.GetLength());
        }
        if (folderText.empty()) return Error();
        UniversalPath folderPath;
        if (!folderPath.SetUserEntryFormat(UniversalPath::kType_File + unistring(u":") + folderText)) return Error();
        UniversalPathList listed;
        (void)Directory(folderPath).EnumerateContents(listed, ForEachFileFunctor::kAllEntries);
        if (listed.empty()) return Error();
        const unistring first = listed.front().GetUserEntryFormat();
        const size_t colon = first.find(u':');
        if (colon == unistring::npos) return Error();
        unistring joined;
        for (size_t i = 0; i < listed.size(); ++i) {
            if (i != 0) joined.push_back(u'\r');
            const unistring entry = listed[i].GetUserEntryFormat();
            if (entry.size() > colon + 1) joined += entry.substr(colon + 1);
        }
        return text(joined);
    }
    case 1101: {
        unsigned char bytes[16];
        NewUUID(bytes);
        return ascii(UUIDText(bytes).c_str());
    }
    case 1104:
        SetNumber(value, DateTime::NowAsMicroSecSinceEpoch() / 1000);
        return Error();
    case 1108:
        if (file == nullptr || !file->IsEncryptionEnabled()) return ascii("0");
        return text(unistring(u"1\r") + file->GetBaseName());
    case 1115:
        return ascii("x86_64");
    case 1122: {
        unsigned char bytes[24];
        Random_Bytes(bytes, 8);
        unsigned char uuid[16];
        NewUUID(uuid);
        for (int i = 0; i < 16; ++i)
            bytes[8 + i] = uuid[i];
        // 24 bytes as one unsigned big-endian number, built in decimal digits.
        std::string digits = "0";
        for (unsigned char byte : bytes) {
            int carry = byte;
            for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
                const int d = (*it - '0') * 256 + carry;
                *it = static_cast<char>('0' + d % 10);
                carry = d / 10;
            }
            while (carry > 0) {
                digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
                carry /= 10;
            }
        }
        FixPt number;
        number.SetPlain(digits);
        value.SetAsNumber(number);
        return Error();
    }
    default:
        value.Clear();
        return Error(kErrNotAnswered);
    }
}

} // namespace Vireo
