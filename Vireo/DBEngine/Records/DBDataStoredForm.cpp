// The stored form of field values: reading and writing a value's text under its key, loading
// and saving field values, and the text of stored container references; see DBData.h.
#include "Vireo/DBEngine/Records/DBBinaryData.h"
#include "Vireo/DBEngine/Records/DBData.h"
#include "Vireo/DBEngine/Records/DBDataHooks.h"
#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Records/StoredFormKeys.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBValueStream.h"
#include "Vireo/Support/SCSU.h"
#include "Vireo/Support/SwapStream.h"
#include "Vireo/Support/Text.h"

#include <sstream>

namespace Vireo {

namespace {

// A stored reference is a handful of hexadecimal groups; longer texts are never one.
constexpr unsigned kMaxReferenceText = 4096;

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

void RunKey(HBAbstractKey& out, const HBAbstractKey& key, const unsigned char* run)
{
    out.Concat(key, HBKey<3>(KEnd), HBKey<3>(run));
}

} // namespace

Error DBData::ReadText(const HBPosition& position, const HBAbstractKey& key, uint32_t styles)
{
    Text& text = GetTextObj();
    // The text lets go of its stream first, so that the count below sees other holders only.
    text.Reset(nullptr);
    if (styles == kPresenceOnly) {
        HBPosition probe(position);
        if (probe.Get(key) == HBPosition::kAbsent) return Error(position.IsValid(true) ? 8 : 10);
        return Error();
    }
    try {
        // The stored form (absent, leaf or node) and its flags, from the header.
        HBCharIStream header(position, key);
        const unsigned form = header.Buffer().GetStatus();
        const uint32_t flags = header.Buffer().GetKind();
        // One compressed byte never gives more than two units: a larger count is damage, and
        // trusting it would size the text from it.
        if (form == HBPosition::kNode &&
            header.Buffer().GetCharacters() > 2ull * static_cast<uint64_t>(header.Buffer().GetTotal()))
            throw Error(2);
        if (fInputStream && fInputStream->GetReferenceCount() == 1)
            fInputStream->Reposition(position, key);
        else
            fInputStream.Set(new HBUnicodeIStream(position, key));
        if (form == HBPosition::kAbsent) {
            fSimpleText = true;
            if (position.IsValid(true)) return Error();
            fInputStream.Set(nullptr);
            return Error(10);
        }
        Error e = text.Reset(fInputStream.Get());
        if (e) throw e;
        fSimpleText = (flags & kStoredSimpleText) != 0;
        if (form == HBPosition::kNode) {
            if ((styles & kStoredCharacterStyles) != 0 && (flags & kStoredCharacterStyles) != 0) {
                HBKey<255> runKey;
                RunKey(runKey, key, KCharacterRunKey);
                HBCharIStream runs(position, runKey);
                if (!text.LoadCharacterStyles(runs)) throw Error(2);
            }
            if ((styles & kStoredParagraphStyles) != 0 && (flags & kStoredParagraphStyles) != 0) {
                HBKey<255> runKey;
                RunKey(runKey, key, KParagraphRunKey);
                HBCharIStream runs(position, runKey);
                if (!text.LoadParagraphStyles(runs)) throw Error(2);
            }
        }
        return Error();
    } catch (...) {
        text.Reset(nullptr);
        fInputStream.Set(nullptr);
        return Error(2);
    }
}

Error DBData::WriteText(const HBPosition& position, const HBAbstractKey& key)
{
    if (!position.IsValid(true)) return Error(10);
    Text& text = GetTextObj();
    // A text still reading from storage is read whole first: writing may replace the very node
    // it reads (or one a copy of it reads), and the rest would be lost.
    if (!text.GetBuffer().IsFullyLoaded() && text.GetBuffer().LoadFromStream()) return Error(2);
    uint32_t flags = text.HasNonDefaultStyle(true) & (kStoredCharacterStyles | kStoredParagraphStyles);
    // Compressed whole before anything is stored, so that a text that does not compress leaves
    // the stored value as it was.
    std::ostringstream bytes;
    SCSUCompressFromText compressor(text);
    compressor.CompressNextBytes2Stream(bytes);
    if (compressor.GetError() || compressor.SourceFailed()) return Error(2);
    fSimpleText = !compressor.HasComplexUnits();
    if (fSimpleText) flags |= kStoredSimpleText;

    // The stream copies the position; the caller's is left alone.
    HBPosition* target = const_cast<HBPosition*>(&position);
    if (!fOutputStream)
        fOutputStream = std::make_unique<HBCharOStream>(position, key);
    else
        fOutputStream->Reposition(target, key);
    const std::string compressed = bytes.str();
    fOutputStream->write(compressed.data(), static_cast<std::streamsize>(compressed.size()));
    fOutputStream->SetCharacterInfo(text.GetLength(), flags);
    fOutputStream->Flush();
    if ((flags & kStoredCharacterStyles) != 0) {
        HBKey<255> runKey;
        RunKey(runKey, key, KCharacterRunKey);
        fOutputStream->Reposition(target, runKey);
        SwapOStream runs(fOutputStream.get());
        text.SaveCharacterStyles(runs, false);
        fOutputStream->Flush();
    }
    if ((flags & kStoredParagraphStyles) != 0) {
        HBKey<255> runKey;
        RunKey(runKey, key, KParagraphRunKey);
        fOutputStream->Reposition(target, runKey);
        SwapOStream runs(fOutputStream.get());
        text.SaveParagraphStyles(runs, false);
        fOutputStream->Flush();
    }
    if (fOutputStream->bad()) return Error(10);
    return position.IsValid(true) ? Error() : Error(10);
}

Error DBData::Load(DBFileUser* fileUser, const HBPosition& position, const HBAbstractKey& key, DBDataType type,
                   uint32_t styles, const HBAbstractKey& tableKey)
{
    fFontsFileUser = fLocaleFileUser = fileUser;
    fLocale = DBFileUser::GetLocale(fileUser);
    GetTextObj();
    fTextValid = true;
    fCurrent = kDBType_Text;
    fDeclaredType = type;
    fPrimaryValid = type == kDBType_Text;
    fFindCriteria = false;
    const Error e = ReadText(position, key, styles);
    if (type != kDBType_Container) return e;

    DBDataHooks::Get().PurgeTempFile(fileUser);
    const TextBuffer& buffer = fText->GetBuffer();
    const unsigned n = buffer.GetLength();
    if (n == 0 || n > kMaxReferenceText || buffer.GetUnit(n - 1) != kMemberKeyEnd) return e;
    unistring units;
    buffer.Get(units, 0, n);
    HBKey<31> memberKey;
    if (!ParseMemberKeyText(units.data(), static_cast<unsigned>(units.size()), memberKey)) return e;
    if (fContainer == nullptr) fContainer = new DBBinaryData();
    fContainer->Reset();
    fContainer->SetLibraryReference(fileUser, tableKey, memberKey);
    fText->Reset(nullptr);
    fTextValid = false;
    fCurrent = kDBType_Container;
    fPrimaryValid = true;
    return e;
}

Error DBData::Save(DBFileUser* fileUser, HBPosition& position, const HBAbstractKey& key, DBDataType type,
                   const HBAbstractKey& tableKey, DBCursor* cursor)
{
    if (type == kDBType_Container && ContainerHasStreams()) {
        DBBinaryData& container = *fContainer;
        DBDataHooks& hooks = DBDataHooks::Get();
        Error e;
        if (container.IsLibraryReference() && container.GetFileUser() == fileUser &&
            container.GetTableKey() == tableKey && container.GetMemberKey() != HBKey<3>(KUnknown)) {
            e = hooks.AdjustReferenceCount(fileUser, tableKey, container.GetMemberKey(), 1);
        } else {
            e = hooks.LoadAllStreams(container);
            if (!e) e = hooks.SaveContainer(container, fileUser, tableKey, key, cursor);
        }
        if (e) return e;
        // The reference text goes through the text object, whose own text is kept aside.
        Text kept;
        const bool keep = fTextValid && fText != nullptr && fText->GetLength() > 0;
        if (keep) kept.Set(*fText);
        unistring reference;
        GetMemberKeyText(container.GetMemberKey(), reference);
        Text& text = GetTextObj();
        e = text.Set(reference.data(), static_cast<unsigned>(reference.size()));
        if (!e) e = WriteText(position, key);
        text.Reset(nullptr);
        if (keep) text.Set(kept);
        return e;
    }
    Translate(fileUser, type, DBFileUser::GetLocale(fileUser));
    GetAsText();
    if (IsEmpty()) {
        position.Delete(key);
        return position.IsValid(true) ? Error() : Error(10);
    }
    return WriteText(position, key);
}

Error DBData::FullyLoadFromStream()
{
    if (!fTextValid || fText == nullptr) return Error();
    return fText->GetBuffer().LoadFromStream();
}

void DBData::GetMemberKeyText(const HBAbstractKey& memberKey, unistring& out)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    out.clear();
    HKeyPos at;
    bool first = true;
    while (at.GetNextSubkey(memberKey.Bytes())) {
        const unsigned char* subkey = at.Current();
        if (!first) out.push_back(u'.');
        first = false;
        for (unsigned i = 1; i <= subkey[0]; ++i) {
            out.push_back(kHex[subkey[i] >> 4]);
            out.push_back(kHex[subkey[i] & 0x0F]);
        }
    }
    out.push_back(kMemberKeyEnd);
}

bool DBData::ParseMemberKeyText(const char16_t* units, unsigned n, HBAbstractKey& out)
{
    if (units == nullptr || n == 0 || units[n - 1] != kMemberKeyEnd) return false;
    unsigned char key[kMaxMemberKeyBytes + 1] = {};
    unsigned used = 0;
    unsigned start = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (units[i] != u'.' && i != n - 1) continue;
        const unsigned digits = i - start;
        if (digits == 0 || digits > kMaxMemberKeyGroup) return false;
        const unsigned length = (digits + 1) / 2;
        if (used + 1 + length >= kMaxMemberKeyBytes) return false;
        key[used + 1] = static_cast<unsigned char>(length);
        // Digits pair from the end of the group: an odd count gives a leading half byte.
        unsigned char* sub = key + used + 2;
        for (unsigned d = 0; d < digits; ++d) {
            const int v = HexValue(units[i - 1 - d]);
            if (v < 0) return false;
            unsigned char& byte = sub[length - 1 - d / 2];
            byte = static_cast<unsigned char>(d % 2 == 0 ? v : byte | (v << 4));
        }
        used += 1 + length;
        start = i + 1;
    }
    key[0] = static_cast<unsigned char>(used);
    out = key;
    return true;
}

} // namespace Vireo
