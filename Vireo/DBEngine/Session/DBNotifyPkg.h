// DBNotifyPkg: the payload of a close request or a disconnect (message kinds 16 to 112): the
// sending session's short name, the message text (for a close request naming a standby host, the
// standby host's address) and a 32-bit number. Senders fill it; the receiving queue rebuilds it
// from the message's three items and hands it to the file user.
//
// Stored form: three items of a DBMesg after its file id, pushed as message text, sender name,
// number and so popped back as number, sender name, message text. Texts travel cut to the
// message's item limit.
//
// Thread-safety: a plain value owned by one thread at a time.
#pragma once

#include "Vireo/Support/Unicode.h"

#include <cstdint>

namespace Vireo {

class DBMesg;

class DBNotifyPkg
{
public:
    DBNotifyPkg() = default;
    DBNotifyPkg(const unistring& senderName, const unistring& message, int32_t number)
        : fSenderName(senderName), fMessage(message), fNumber(number)
    {
    }

    // Pushes the three items; false (and the message as it was) when they do not all fit.
    bool PushInto(DBMesg& mesg) const;
    // Pops number, sender name and message text; false (package left empty) when any is
    // missing or malformed.
    bool PopFrom(DBMesg& mesg);

    const unistring& GetSenderName() const noexcept { return fSenderName; }
    void SetSenderName(const unistring& name) { fSenderName = name; }
    const unistring& GetMessage() const noexcept { return fMessage; }
    void SetMessage(const unistring& message) { fMessage = message; }
    int32_t GetNumber() const noexcept { return fNumber; }
    void SetNumber(int32_t number) noexcept { fNumber = number; }

    bool operator==(const DBNotifyPkg& other) const = default;

private:
    unistring fSenderName;
    unistring fMessage;
    int32_t fNumber = 0;
};

} // namespace Vireo
