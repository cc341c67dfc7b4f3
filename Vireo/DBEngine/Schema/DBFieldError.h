// Errors that name a field: DBError (the engine's form of Error) with the short display texts shown
// in place of a field or value that cannot be shown, DBFieldError (the detail that names the field
// and the file user it lives in), ProcessFieldError (attaches that detail and hands the error to
// a handler) and OverrideAllErrors (a handler that clears every error).
//
// Thread-safety: as Error; DBResource lookups take the resource lock.
#pragma once

#include "Vireo/DBEngine/Schema/DBFieldSpec.h"
#include "Vireo/Support/Errors.h"
#include "Vireo/Support/Unicode.h"

namespace Vireo {

class DBField;
class DBFileUser;

class DBError : public Error
{
public:
    using Error::Error;
    DBError(const Error& error) : Error(error) {}

    // The short display text of the error from engine string table 129 (or the query engine's
    // fixed texts, or the message an attached ErrorString carries); empty for codes without one.
    // known (when given) tells whether the code has a text of its own or is 0, 8 or 101.
    unistring GetErrorString(bool* known = nullptr) const;
    static bool IsConnectionEncryptionError(const Error& error);
};

class DBFieldError : public ErrorCount
{
public:
    // The file user is not owned: it outlives the error.
    DBFieldError(int code, const DBFileUser& fileUser, const DBFieldSpec& spec);
    ~DBFieldError() override;
    DBFieldError* MakePtr() const override;

    const DBFileUser* GetFileUser() const noexcept { return fFileUser; }
    const DBFieldSpec& GetFieldSpec() const noexcept { return fSpec; }

private:
    const DBFileUser* fFileUser;
    DBFieldSpec fSpec;
};

// When the error is set and carries no detail yet, attaches a DBFieldError naming the field; then
// hands the error to the handler, which may change or clear it.
void ProcessFieldError(const DBFileUser& fileUser, const DBFieldSpec& spec, InteractiveErrorHandler* handler,
                       Error& error);

class OverrideAllErrors : public InteractiveErrorHandler
{
public:
    void Process(Error& error) override { error = 0; }
};

// Display-name flags of DBFieldSpec names.
enum FieldNameFlags : unsigned {
    kFieldNameNoOccurrence = 1, // no "occurrence::" prefix
    kFieldNameQuote = 2,        // quote names the calculation scanner would not accept
    kFieldNameCheckAccess = 4,  // show the access error's text for a field the user may not see
};

// The display name of the spec's field (field is the spec's field in its table's catalog).
unistring GetFieldSpecName(const DBFieldSpec& spec, const DBField& field, unsigned flags);

} // namespace Vireo
