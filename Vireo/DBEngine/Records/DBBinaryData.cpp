// Container values as far as field values need them; see DBBinaryData.h.
#include "Vireo/DBEngine/Records/DBBinaryData.h"

#include "Vireo/Support/Text.h"

#include <algorithm>
#include <cstring>

namespace Vireo {

DBBinaryData::DBBinaryData() : fTableKey(KUnknown), fMemberKey(KUnknown) {}

DBBinaryData::DBBinaryData(DBFileUser* fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& memberKey)
    : DBBinaryData()
{
    SetLibraryReference(fileUser, tableKey, memberKey);
}

DBBinaryData::~DBBinaryData() = default;

void DBBinaryData::Reset()
{
    fStreams.clear();
    fFileUser = nullptr;
    fTableKey = HBKey<3>(KUnknown);
    fMemberKey = HBKey<3>(KUnknown);
    fReference = false;
}

void DBBinaryData::AddStream(QuadChar code, const void* bytes, size_t n)
{
    std::string data(static_cast<const char*>(bytes), n);
    auto at = std::lower_bound(fStreams.begin(), fStreams.end(), code,
                               [](const Stream& s, QuadChar c) { return s.code < c; });
    if (at != fStreams.end() && at->code == code)
        at->bytes = std::move(data);
    else
        fStreams.insert(at, Stream{code, std::move(data)});
}

int DBBinaryData::GetIndex(QuadChar code) const
{
    for (size_t i = 0; i < fStreams.size(); ++i)
        if (fStreams[i].code == code) return static_cast<int>(i);
    return -1;
}

const std::string* DBBinaryData::GetData(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= fStreams.size()) return nullptr;
    return &fStreams[static_cast<size_t>(index)].bytes;
}

QuadChar DBBinaryData::GetMasterType() const
{
    const QuadChar main('M', 'A', 'I', 'N');
    if (GetIndex(main) >= 0) return main;
    return fStreams.empty() ? QuadChar() : fStreams.front().code;
}

void DBBinaryData::SetLibraryReference(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                       const HBAbstractKey& memberKey)
{
    fFileUser = fileUser;
    fTableKey = tableKey;
    fMemberKey = memberKey;
    fReference = true;
}

void DBBinaryData::GetCRC(CRC& out) const
{
    CRCContext context;
    for (const Stream& stream : fStreams) {
        unsigned char code[4];
        stream.code.WriteBytes(code);
        context.Update(code, 4);
        context.Update(stream.bytes.data(), stream.bytes.size());
    }
    context.Finalize(out);
}

int DBBinaryData::Compare(const DBBinaryData& a, const DBBinaryData& b)
{
    const size_t n = std::min(a.fStreams.size(), b.fStreams.size());
    for (size_t i = 0; i < n; ++i) {
        if (a.fStreams[i].code != b.fStreams[i].code) return a.fStreams[i].code < b.fStreams[i].code ? -1 : 1;
        const int c = a.fStreams[i].bytes.compare(b.fStreams[i].bytes);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (a.fStreams.size() != b.fStreams.size()) return a.fStreams.size() < b.fStreams.size() ? -1 : 1;
    return 0;
}

void DBBinaryData::ConvertToText(Text& out) const
{
    const std::string* name = GetData(GetIndex(QuadChar('F', 'N', 'A', 'M')));
    unistring units;
    if (name != nullptr) units.ConvertFromStdString(*name, Unicode::kEncoding_UTF8);
    out.Set(units.data(), static_cast<unsigned>(units.size()));
}

} // namespace Vireo
