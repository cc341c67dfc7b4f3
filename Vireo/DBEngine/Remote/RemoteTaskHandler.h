// RemoteTaskHandler: the task handler of a host thread while it performs a remote transaction. It
// notes the kind and progress of the host-side task in the transaction for the host's call
// statistics, and cancels the operation once the guest's connection is gone.
//
// Thread-safety: belongs to the one thread that performs the transaction.
#pragma once

#include "Vireo/Support/Task.h"

namespace Vireo {

class RCTransaction;

class RemoteTaskHandler : public TaskHandler
{
public:
    // Sets the transaction's task kind to 0 and its percentage to unknown (-1).
    explicit RemoteTaskHandler(RCTransaction& transaction);

    // Notes the task's kind and, for a task of some kind with an end value, its percentage
    // rounded from tenths; false (cancel) once the connection is no longer usable.
    bool Continue(Task& task) override;

private:
    RCTransaction& fTransaction;
};

} // namespace Vireo
