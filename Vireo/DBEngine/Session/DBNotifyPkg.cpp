#include "Vireo/DBEngine/Session/DBNotifyPkg.h"

#include "Vireo/DBEngine/Session/DBMesg.h"

namespace Vireo {

bool DBNotifyPkg::PushInto(DBMesg& mesg) const
{
    // Copy back on failure, so that a package that does not fit leaves no partial items.
    const DBMesg before(mesg);
    if (mesg.Push(fMessage) && mesg.Push(fSenderName) && mesg.Push(fNumber)) return true;
    DBMesg* next = mesg.GetNext();
    mesg = before;
    mesg.SetNext(next);
    return false;
}

bool DBNotifyPkg::PopFrom(DBMesg& mesg)
{
    int32_t number = 0;
    unistring sender, message;
    if (!mesg.Pop(number) || !mesg.Pop(sender) || !mesg.Pop(message)) {
        *this = DBNotifyPkg();
        return false;
    }
    fNumber = number;
    fSenderName = std::move(sender);
    fMessage = std::move(message);
    return true;
}

} // namespace Vireo
