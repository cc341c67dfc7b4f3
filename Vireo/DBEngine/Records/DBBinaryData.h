// DBBinaryData as far as field values need it: a container value holds typed streams (a
// four-character code and its bytes, kept in code order) or refers to a member of a table's
// container library by the table key and the member key; a library reference stands for the
// member's streams, which load on demand. A container whose content is only text (a file
// reference, for example) keeps that text in its value, not here. The container subsystem owns
// the full class (loading, storing, export, thumbnails); this one keeps what values call.
//
// Thread-safety: a plain value, used by the thread that owns the DBData holding it.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/Types.h"

#include <string>
#include <vector>

namespace Vireo {

class DBFileUser;
class Text;

class DBBinaryData
{
public:
    struct Stream {
        QuadChar code;
        std::string bytes;
    };

    DBBinaryData();
    // A reference to the library member memberKey of the table tableKey of the file user's file.
    DBBinaryData(DBFileUser* fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& memberKey);
    DBBinaryData(const DBBinaryData& other) = default;
    DBBinaryData& operator=(const DBBinaryData& other) = default;
    ~DBBinaryData();

    // Empty: no stream, no reference, KUnknown library and member keys.
    void Reset();
    unsigned CountStreams() const noexcept { return static_cast<unsigned>(fStreams.size()); }
    // Streams held, or a library reference that stands for them.
    bool HasStreams() const noexcept { return !fStreams.empty() || fReference; }
    // Adds a stream, replacing one of the same code.
    void AddStream(QuadChar code, const void* bytes, size_t n);
    // The index of the stream of a code, -1 when absent.
    int GetIndex(QuadChar code) const;
    const std::string* GetData(int index) const;
    // The stream that stands for the value: "MAIN" when present, else the first.
    QuadChar GetMasterType() const;
    bool IsExportable() const noexcept { return !fStreams.empty(); }

    bool IsLibraryReference() const noexcept { return fReference; }
    DBFileUser* GetFileUser() const noexcept { return fFileUser; }
    const HBAbstractKey& GetTableKey() const noexcept { return fTableKey; }
    const HBAbstractKey& GetMemberKey() const noexcept { return fMemberKey; }
    // The member key a store gave the streams; the value becomes a reference to it.
    void SetLibraryReference(DBFileUser* fileUser, const HBAbstractKey& tableKey, const HBAbstractKey& memberKey);

    // MD5 over each stream's four code bytes followed by its bytes, in stream order.
    void GetCRC(CRC& out) const;
    // Code order of the stream lists, then byte order of the streams; -1, 0 or 1.
    static int Compare(const DBBinaryData& a, const DBBinaryData& b);
    // The text a container shows where text is asked of it: the file name of its "FNAM" stream
    // (UTF-8), else nothing. The container export owns the full text forms.
    void ConvertToText(Text& out) const;

private:
    std::vector<Stream> fStreams;
    DBFileUser* fFileUser = nullptr;
    HBKey<5> fTableKey;
    HBKey<31> fMemberKey;
    bool fReference = false;
};

} // namespace Vireo
