// DBCalcFormula: a stored formula. A formula lives in one node of the file's key tree, under
// three one-byte sub-keys:
//   4 KAlias    the key of the context table occurrence (at most 6 bytes; absent = KUnknown)
//   5 KFormula  the tokenized text, rebuilt into text with today's names
//   6 KPolish   the polish stream of the optimised tree (prefix order, big-endian)
// A loaded formula holds the polish bytes and an input stream over them; its settings
// (auto-extend, evaluate if empty, repetition, more repetitions) are the caller's for each solve.
//
// The tokenized text is read back with today's names (Get), searched for field references
// (UsesField) and repaired during recovery (Recover); every reader of it is bounds-checked and
// ends at the stored bytes' end, keeping what came before a damaged token.
//
// Thread-safety: one formula object is used by one thread at a time (the stream over its bytes
// is its own); the static operations work on the position given and may run on any thread.
#pragma once

#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/RefCountedObj.h"
#include "Vireo/Support/SwapStream.h"

#include <string>
#include <vector>

namespace Vireo {

class CRCContext;
class DBCalc;
class DBCalcNameSource;
class DBFileUser;
class HBPosition;
class Locale;
class RecoverInfo;
class Text;

class DBCalcFormula : public RefCountedObj
{
public:
    static constexpr unsigned char kAliasKey = 4;
    static constexpr unsigned char kFormulaKey = 5;
    static constexpr unsigned char kPolishKey = 6;

    // Loads the context table occurrence and the polish bytes of the node position is anchored
    // at; a node without KPolish gives an empty stream.
    DBCalcFormula(DBFileUser* fileUser, const HBPosition& position);
    DBCalcFormula(const DBCalcFormula& other);
    DBCalcFormula& operator=(const DBCalcFormula& other);
    ~DBCalcFormula() override;

    // A new formula loaded from the node at key under position (no reference yet: the caller
    // holds it through a RefCountedObjPtr), or null when there is no such node.
    static DBCalcFormula* Get(DBFileUser* fileUser, const HBPosition& position, const HBAbstractKey& key);
    // The tree of the node's KPolish (position anchored at the node), or null when it is
    // missing or unreadable. The caller deletes the tree.
    static DBCalc* LoadCalc(DBFileUser* fileUser, const HBPosition& position);
    // KAlias of the node (position anchored at it); KUnknown when absent or malformed.
    static void LoadTableAliasKey(const HBPosition& position, HBSerialKey<5>& key);
    // Stores an optimised tree: KAlias, then the polish stream under KPolish (position
    // anchored at the node). A tree without a stored form is refused (1224) before anything
    // is written.
    static Error StoreTree(HBPosition& node, const DBCalc& tree, const HBAbstractKey& context);

    // Whether a text that failed to parse with this error is to be stored as a text literal:
    // by the low three bits of the flags (4 any error; 2 errors 102, 106, 1204 whose scan error
    // starts at 0; 1 errors 102, 106 starting at 0, or 1218).
    static bool ShouldAutoQuote(const Error& error, uint32_t flags);
    // The text as one text literal: made literal, then enclosed in quotation marks.
    static void QuoteText(Text& text);

    // Parses the text in the context of the table occurrence and stores it under the node at
    // key: the context, the polish stream of the optimised tree and the tokenized text. An
    // empty text deletes the node. A parse error is returned with its scan error and nothing
    // is stored, unless the auto-quote rule of the flags stores the text as a literal instead.
    static Error Set(HBPosition& position, const HBAbstractKey& key, const Text& text,
                     const HBAbstractKey& context, DBCalcNameSource* names, const Locale& locale, uint32_t flags);
    // Rebuilds the stored text from KFormula with today's names and gives the stored context.
    // Error 10 (empty text, context KUnknown) when the node or its tokenized text is missing;
    // otherwise the rebuild's error, the text then holding what came before a damaged token.
    static Error Get(const HBPosition& position, const HBAbstractKey& key, Text& text, HBSerialKey<5>& context,
                     DBCalcNameSource* names, const Locale& locale);
    // Whether the tokenized text under the node at key refers to the field (any field for
    // KUnknown) through one of the table occurrences. False for an empty list, a missing node
    // or text; a damaged text answers from the tokens before the damage.
    static bool UsesField(const HBPosition& position, const HBAbstractKey& key,
                          const std::vector<HBSerialKey<5>>& tableOccurrences, const HBSerialKey<5>& field);
    // Repairs the tokenized text of the node at key; true when it was rewritten (and logged).
    static bool Recover(HBPosition& position, const HBAbstractKey& key, RecoverInfo& info);
    // Copies a tokenized text token by token, repairing payloads and logging each repair; a
    // token cut short ends the copy (the text before it is kept). True when out differs from a
    // plain copy; false also when a token that recovery does not handle (200-219) is met, out
    // then being of no use and nothing logged.
    static bool RecoverText(SwapIStream& in, SwapOStream& out, RecoverInfo& info);
    // Copies one field reference's payload (qualifier, context, field, repetition), repairing
    // it; true when it changed or could not be read whole (nothing is written then).
    static bool RecoverField(SwapIStream& in, SwapOStream& out, RecoverInfo& info);

    // Parses without storing. Where the auto-quote rule applies, or the text holds only white
    // space and comments, the caller's text becomes a quoted literal and the answer is success.
    static Error IsValid(Text& text, const HBAbstractKey& context, DBCalcNameSource* names, const Locale& locale,
                         uint32_t flags);

    // Feeds the polish bytes, then the table-occurrence key, into the checksum.
    void UpdateCRC(CRCContext& context) const;

    DBFileUser* GetFileUser() const noexcept { return fFileUser; }
    const std::string& GetPolish() const noexcept { return fPolish; }
    const HBSerialKey<5>& GetTableOccurrence() const noexcept { return fTableOccurrence; }
    // The stream over the polish bytes, cleared and at offset 0.
    SwapIStream& RewoundStream() const;

    bool fAutoExtend = false;
    bool fEvaluateIfEmpty = true;
    uint16_t fRepetition = 1;
    bool fMoreRepetitions = false;

private:
    DBFileUser* fFileUser;
    std::string fPolish;
    mutable BufferSwapIStream fStream;
    HBSerialKey<5> fTableOccurrence;
};

} // namespace Vireo
