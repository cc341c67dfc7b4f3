#include "Vireo/DBEngine/Remote/RemoteTaskHandler.h"

#include "Vireo/DBEngine/Remote/RCConnection.h"
#include "Vireo/DBEngine/Remote/RCTransaction.h"

namespace Vireo {

RemoteTaskHandler::RemoteTaskHandler(RCTransaction& transaction) : fTransaction(transaction)
{
    fTransaction.SetTaskKind(0);
    fTransaction.SetPercentDone(-1);
}

bool RemoteTaskHandler::Continue(Task& task)
{
    fTransaction.SetTaskKind(task.GetKind());
    fTransaction.SetPercentDone(-1);
    if (task.GetKind() != 0 && task.GetEndValue() != 0) {
        const uint16_t tenths = task.PercentDone();
        if (tenths != Task::kPercentIndeterminate) fTransaction.SetPercentDone(static_cast<int16_t>((tenths + 5) / 10));
    }
    RCConnection* connection = fTransaction.GetConnection();
    return connection != nullptr && connection->IsUsable();
}

} // namespace Vireo
