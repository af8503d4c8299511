#include "panel/uWriteChain.h"

#include "diagnostics/uTempLog.h"

#include <memory>

void TellWriteChainFailure(const std::vector<TzLinkReplyPtr> &aChain, const QString &aWhat)
{
    // Shared by the batch's connections: told once, whichever write fails first.
    auto told = std::make_shared<bool>(false);
    for (const TzLinkReplyPtr &reply : aChain) {
        // The connection lives in the reply and goes with it.
        QObject::connect(reply.get(), &TzLinkReply::finished, reply.get(), [told, aWhat, write = reply.get()] {
            if (write->Answered() || *told)
                return;
            *told = true;
            TempLogAdd(QStringLiteral("%1 не записаны: %2").arg(aWhat, write->OutcomeText()), LogMaroon);
        });
    }
}
