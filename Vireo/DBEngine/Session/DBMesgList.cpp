#include "Vireo/DBEngine/Session/DBMesgList.h"

#include "Vireo/DBEngine/Session/DBMesg.h"

#include <mutex>

namespace Vireo {

namespace {

void DestroyChain(DBMesg* head)
{
    while (head != nullptr) {
        DBMesg* next = head->GetNext();
        delete head;
        head = next;
    }
}

} // namespace

DBMesgList::~DBMesgList()
{
    DestroyChain(fHead);
}

void DBMesgList::AddMessage(DBMesg* mesg)
{
    if (mesg == nullptr) return;
    mesg->SetNext(nullptr);
    std::lock_guard<Mutex> guard(*this);
    if (fTail != nullptr) fTail->SetNext(mesg);
    else fHead = mesg;
    fTail = mesg;
}

DBMesg* DBMesgList::GetMessage()
{
    std::lock_guard<Mutex> guard(*this);
    DBMesg* head = fHead;
    if (head == nullptr) return nullptr;
    fHead = head->GetNext();
    if (fHead == nullptr) fTail = nullptr;
    head->SetNext(nullptr);
    return head;
}

bool DBMesgList::HasMessages() const
{
    std::lock_guard<Mutex> guard(const_cast<DBMesgList&>(*this));
    return fHead != nullptr;
}

uint32_t DBMesgList::CountMessages() const
{
    std::lock_guard<Mutex> guard(const_cast<DBMesgList&>(*this));
    uint32_t count = 0;
    for (const DBMesg* m = fHead; m != nullptr; m = m->GetNext()) ++count;
    return count;
}

void DBMesgList::MergeLists(DBMesg* keptHead, DBMesg* keptTail, DBMesg* restHead, DBMesg* restTail)
{
    if (keptHead == nullptr && restHead == nullptr) return;
    std::lock_guard<Mutex> guard(*this);
    // Read the list under the mutex: what was appended during the round goes behind.
    DBMesg* head = nullptr;
    DBMesg* tail = nullptr;
    auto append = [&](DBMesg* chainHead, DBMesg* chainTail) {
        if (chainHead == nullptr) return;
        if (tail != nullptr) tail->SetNext(chainHead);
        else head = chainHead;
        tail = chainTail;
    };
    append(keptHead, keptTail);
    append(restHead, restTail);
    append(fHead, fTail);
    tail->SetNext(nullptr);
    fHead = head;
    fTail = tail;
}

} // namespace Vireo
