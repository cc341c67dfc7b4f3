// Engine events: numbered notices of the storage engine (forced closes, verification findings)
// and of other subsystems, posted as EngineEventMsg to the one queue the engine's event logger
// registered with HBEngine. Without a queue, or once it is gone, events are dropped.
//
// Thread-safety: EngineEventSender may be called from any thread. A message belongs to its
// poster until posted and to the receiver afterwards.
#pragma once

#include "Vireo/Support/MsgQ.h"
#include "Vireo/Support/Unicode.h"

#include <cstdint>

namespace Vireo {

class HBFile;

// Codes the storage engine posts.
constexpr uint32_t kEngineEventForcedClose = 50;
// The page checks send 64 for a duplicated index entry and 66 for an invalid physical level; the
// whole-file verification's own findings that once shared those numbers get codes of their own,
// so a receiver never has to guess from the numbers which one it got.
constexpr uint32_t kEngineEventVerifyLastKeyElsewhere = 76;   // page, other page
constexpr uint32_t kEngineEventVerifyLinksDisagree = 77;      // 0, level

class EngineEventMsg : public Msg
{
public:
    EngineEventMsg(uint32_t code, const unistring& accountName);

    uint32_t fValue = 0;
    // The client's remote-call connection and session, for events of hosting.
    uint32_t fConnectionID = 0;
    uint32_t fSessionID = 0;
    uint32_t fFileNumber = 0;
    uint32_t fNumbers[3] = {0, 0, 0};
    unistring fAccountName;
    // The client text, the login's privilege extension and a privilege set's name.
    unistring fTexts[3];
    unistring fFileName;
    // The three parts of the file's path: type keyword, directory part, file name.
    unistring fPath[3];
};

struct EngineEventSender {
    static void Send(uint32_t code, HBFile* file, uint32_t a, uint32_t b, uint32_t c);
    static void Send(uint32_t code, uint32_t value);
};

} // namespace Vireo
