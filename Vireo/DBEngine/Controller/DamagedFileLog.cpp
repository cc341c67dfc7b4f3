// The damaged-file log thread and its table of events.
#include "Vireo/DBEngine/Controller/DamagedFileLog.h"

#include "Vireo/DBEngine/Storage/EngineEvent.h"
#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/Support/Mutex.h"

#include <mutex>

namespace Vireo {

namespace {

// Serialises the check for a live queue with the installation, among log threads.
Mutex& InstallMutex()
{
    static Mutex sMutex;
    return sMutex;
}

enum ValueForm { kA, kAB, kABC, kBC, kNone, kA64 };

struct EventRow {
    uint32_t fCode;
    uint32_t fText;
    int64_t fEventNumber; // -1: the first value
    ValueForm fValues;
    bool fFlush;
};

constexpr EventRow kRows[] = {
    {60, 14, 8430, kAB, false},  {61, 15, 8431, kAB, false},  {62, 16, 8432, kA, false},
    {63, 17, 8433, kAB, false},  {64, 18, 8434, kAB, false},  {65, 19, 8435, kA, false},
    {66, 20, 8436, kAB, false},  {67, 21, 8437, kAB, false},  {68, 22, 8438, kAB, false},
    {69, 23, 8439, kA, false},   {70, 24, 8440, kA, false},   {71, 25, 8441, kAB, false},
    {72, 26, 8442, kAB, false},  {73, 27, 8443, kA, false},   {74, 28, 8444, kAB, false},
    {75, 29, 8445, kNone, false}, {80, 38, 8450, kABC, false}, {81, 39, 8451, kA, false},
    {82, 40, 8452, kA, false},   {83, 15, 8453, kAB, false},  {84, 41, 0, kA, true},
    {85, 42, 8455, kA, false},   {86, 43, 0, kA, true},       {90, 30, 0, kA, true},
    {91, 31, 0, kA, true},       {92, 32, -1, kBC, true},     {93, 33, 1, kAB, true},
    {94, 34, -1, kA, true},      {95, 35, 0, kA, true},       {96, 36, 0, kA, true},
    {97, 37, 0, kA64, true},
};

} // namespace

std::atomic<DamagedFileLogThread::Writer> DamagedFileLogThread::sWriter{nullptr};

bool DamagedFileLogThread::DescribeEvent(uint32_t code, uint32_t a, uint32_t b, uint32_t c, DamagedFileLogLine& line)
{
    for (const EventRow& row : kRows) {
        if (row.fCode != code) continue;
        line = DamagedFileLogLine();
        line.fText = row.fText;
        line.fEventNumber = row.fEventNumber < 0 ? a : static_cast<uint64_t>(row.fEventNumber);
        line.fFlush = row.fFlush;
        switch (row.fValues) {
        case kA: line.fValues = {a}; break;
        case kAB: line.fValues = {a, b}; break;
        case kABC: line.fValues = {a, b, c}; break;
        case kBC: line.fValues = {b, c}; break;
        case kNone: line.fEmptyText = true; break;
        case kA64: line.fValues = {(uint64_t(a) << 32) | b}; break;
        }
        return true;
    }
    return false;
}

DamagedFileLogThread::DamagedFileLogThread()
{
    if (HBEngine::sEngine == nullptr) return;
    std::lock_guard<Mutex> hold(InstallMutex());
    if (HBEngine::sEngine->GetEventQueue() == nullptr) {
        HBEngine::sEngine->SetEventQueue(GetMsgQ());
        fInstalled = true;
    }
}

DamagedFileLogThread::~DamagedFileLogThread()
{
    if (!fInstalled || HBEngine::sEngine == nullptr) return;
    std::lock_guard<Mutex> hold(InstallMutex());
    if (HBEngine::sEngine->GetEventQueue() == GetMsgQ()) HBEngine::sEngine->SetEventQueue(std::weak_ptr<MsgQ>());
}

void DamagedFileLogThread::Main()
{
    bool stopping = false;
    for (;;) {
        if (stopping && !GetMsgQ()->PeekMsg()) break;
        std::unique_ptr<Msg> msg(GetMsgQ()->GetMsg());
        if (msg == nullptr) continue;
        if (msg->GetMsgCode() == kMsgStop) {
            stopping = true;
            continue;
        }
        const auto* event = dynamic_cast<const EngineEventMsg*>(msg.get());
        if (event == nullptr) continue;
        DamagedFileLogLine line;
        if (!DescribeEvent(static_cast<uint32_t>(event->GetMsgCode()), event->fNumbers[0], event->fNumbers[1],
                           event->fNumbers[2], line))
            continue;
        if (Writer writer = sWriter.load(std::memory_order_acquire)) writer(line, *event);
        fLogged.fetch_add(1, std::memory_order_acq_rel);
    }
}

} // namespace Vireo
