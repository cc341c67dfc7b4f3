// DBDataHooks: the one seam between field values and the subsystems they call that are not
// built yet: the container library (reference counts, storing container streams, loading a
// reference's streams), file references of containers, the find-request translator, the font
// catalog, the session's scratch file and the index-key builder. Each hook has a safe default: storing and counting refuse
// with -1, a file reference is never resolved (so stored text can never make a host read a
// file), find criteria and fonts are left as they are, and index keys are collation keys of the
// value's text. The subsystems install their own hooks when they exist; tests install fakes.
//
// Thread-safety: Install swaps the process-wide hooks atomically; install before values are used
// and keep the object alive while it is installed. The hooks themselves must be thread-safe.
#pragma once

#include "Vireo/Support/Errors.h"

#include <cstdint>

namespace Vireo {

class DBBinaryData;
class DBCursor;
class DBFileUser;
class HBAbstractKey;
class International;
class Locale;
class Text;
class TextIterator;
class unistring;

class DBDataHooks
{
public:
    virtual ~DBDataHooks();

    // DBLibrary::AdjustReferenceCount: change the member's reference count by change.
    virtual Error AdjustReferenceCount(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                       const HBAbstractKey& memberKey, int change);
    // DBBinaryData::LoadAll: every stream of the container in memory.
    virtual Error LoadAllStreams(DBBinaryData& container);
    // DBBinaryData::Save: the streams stored in the table's library; on success the container
    // refers to its member.
    virtual Error SaveContainer(DBBinaryData& container, DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                const HBAbstractKey& key, DBCursor* cursor);
    // DBBinaryData::IsFileReferenceValid: whether a container's text is a file reference. No
    // text is one by default, so stored text is never taken for a path.
    virtual bool IsFileReferenceValid(const unistring& text);
    // ResolveFileReference and LoadFromFile in one: the file a reference names, loaded into out.
    // Refuses with 10 unless a resolver confined to the database folder and its base directories
    // is installed.
    virtual Error LoadFileReference(const unistring& reference, const DBFileUser* base, DBBinaryData& out);
    // DBFindParser and DBRequestTranslator: find criteria rewritten for another locale.
    virtual void TranslateFindCriteria(Text& text, const Locale& from, const Locale& to, int type);
    // DBFontStyleTranslator: font ids of character styles rewritten from one file's catalog to
    // another's.
    virtual void TranslateFonts(Text& text, DBFileUser* from, DBFileUser* to);
    // DBSession::PurgeTempFile of the file user's session, before a stored container reference
    // is loaded; nothing by default (sessions keep no scratch file yet).
    virtual void PurgeTempFile(DBFileUser* fileUser);
    // DBMetaTree::MakeSortIndexKey: the index key of the iterator's current value.
    virtual void MakeSortIndexKey(HBAbstractKey& out, const TextIterator& iterator, int type,
                                  const International& language);

    static DBDataHooks& Get();
    // Installs hooks (null: the defaults again); returns the ones installed before.
    static DBDataHooks* Install(DBDataHooks* hooks);
};

} // namespace Vireo
