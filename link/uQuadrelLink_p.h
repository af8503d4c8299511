#pragma once
// What the link's own sources share and nobody else sees: the record of a request awaiting its
// answer.

#include "link/uQuadrelLink.h"
#include "model/uModbusFrames.h"

#include <optional>

struct TzQuadrelLink::TzPending
{
    TzModbusAnswer Record;           // the frame, the engine's number, the tag (none for a raw request)
    std::optional<TzRawRequest> Raw; // what a raw request asked for, to decode its answer
    TzLinkReplyPtr Reply;
};
