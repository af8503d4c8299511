#pragma once
// Tells the operator when a batch of writes (a pulse-width apply, the network settings) did not
// all reach the module: the first write that ends otherwise than answered is told in the log,
// once for the batch, with what became of it. A batch that went through says nothing: the poll
// shows its values.

#include "link/uLinkReply.h"

#include <QString>

#include <vector>

void TellWriteChainFailure(const std::vector<TzLinkReplyPtr> &aChain, const QString &aWhat);
