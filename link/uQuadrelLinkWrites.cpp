// The link's requests: reads and writes of tags and raw requests, each queued on the engine at
// the place its priority gives, recorded for its answer and given a reply; value read-back; and
// the writes handed over one at a time so that a batch (a pulse-width apply, the network
// settings, a step of a light sequence) reaches the module in the order it was given.

#include "link/uQuadrelLink.h"
#include "link/uQuadrelLink_p.h"

#include "common/uUtils.h"
#include "model/uQuadrelMap.h"
#include "port/uFreePort.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

TzLinkReplyPtr TzQuadrelLink::RefusedReply(int aID, TzLinkReplyPtr aReply)
{
    if (!aReply) {
        aReply = std::make_shared<TzLinkReply>();
        aReply->fID = aID;
    }
    aReply->fOutcome = TzReplyOutcome::Refused;
    // Finished already; the signal still comes, from the event loop, for a caller connecting now.
    QMetaObject::invokeMethod(aReply.get(), [aReply] { emit aReply->finished(); }, Qt::QueuedConnection);
    return aReply;
}

TzLinkReplyPtr TzQuadrelLink::Queue(std::unique_ptr<TzPending> aPending, const TzTag *aTag, int aTagPlace,
                                    TzPriority aPriority, int aFunction, const QString &aValue)
{
    TzPending &pending = *aPending;
    const TStringBytes &frame = pending.Record.Cmd;
    const int address = frame.Size() > 0 ? frame[1] : -1;
    std::optional<uint32_t> uid;
    switch (aPriority) {
    case TzPriority::Tag:
        uid = aTag && aTag->Force ? fEngine->SendCmdForce(frame, address, aTagPlace) : fEngine->SendCmd(frame, address);
        break;
    case TzPriority::Forced: uid = fEngine->SendCmdForce(frame, address, aTagPlace); break;
    case TzPriority::Head: uid = fEngine->SendCmdForce(frame, address, std::max(aTagPlace, 1)); break;
    }
    if (!uid) // the very same frame is still waiting in the queue
        return RefusedReply(0, pending.Reply);
    pending.Record.Code = *uid;
    pending.Record.TimeStamp = GetTickCount32();
    pending.Reply->fRequest = *uid;

    TzPortObsRec rec;
    rec.Port = aTag && aTag->Device ? aTag->Device->Port : fComPort;
    rec.Index = static_cast<int32_t>(*uid);
    rec.Addr = address;
    rec.Func = aFunction;
    rec.Reg = aTag ? aTag->Reg : (frame.Size() >= 4 ? frame[3] << 8 | frame[4] : 0);
    rec.Cmd = frame.AsBytes();
    rec.Name = aTag ? aTag->OPCName : QString();
    rec.Value = aValue;
    TzLinkReplyPtr reply = pending.Reply;
    fPending.push_back(std::move(aPending));
    emit RequestQueued(rec);
    return reply;
}

TzLinkReplyPtr TzQuadrelLink::Read(TzTag *aTag, TzPriority aPriority)
{
    if (!aTag || !fEngine || !fEngineOpen)
        return RefusedReply(aTag ? aTag->ID : 0);
    auto pending = std::make_unique<TzPending>();
    pending->Record.Cmd = BuildModbusReadRTU(*aTag);
    if (pending->Record.Cmd.Size() == 0)
        return RefusedReply(aTag->ID);
    pending->Record.Tag = aTag;
    pending->Reply = std::make_shared<TzLinkReply>();
    pending->Reply->fID = aTag->ID;
    return Queue(std::move(pending), aTag, aTag->ReadPriority, aPriority, aTag->ReadCmd, QString());
}

TzLinkReplyPtr TzQuadrelLink::Read(int aID, TzPriority aPriority)
{
    return Read(fDevice ? fDevice->GetTagByID(aID) : nullptr, aPriority);
}

TzLinkReplyPtr TzQuadrelLink::Write(TzTag *aTag, double aValue, TzPriority aPriority)
{
    return WriteTag(aTag, aValue, aPriority, nullptr);
}

TzLinkReplyPtr TzQuadrelLink::Write(int aID, double aValue, TzPriority aPriority)
{
    return Write(fDevice ? fDevice->GetTagByID(aID) : nullptr, aValue, aPriority);
}

TzLinkReplyPtr TzQuadrelLink::WriteTag(TzTag *aTag, double aValue, TzPriority aPriority, TzLinkReplyPtr aReply)
{
    if (!aReply) {
        aReply = std::make_shared<TzLinkReply>();
        aReply->fID = aTag ? aTag->ID : 0;
    }
    auto pending = std::make_unique<TzPending>();
    double carried = 0;
    if (aTag && fEngine && fEngineOpen)
        pending->Record.Cmd = BuildModbusWriteRTU(*aTag, aValue, &carried);
    if (pending->Record.Cmd.Size() == 0)
        return RefusedReply(0, aReply);
    pending->Record.Tag = aTag;
    pending->Reply = aReply;
    aReply->fValue = carried;
    TzLinkReplyPtr reply = Queue(std::move(pending), aTag, aTag->WritePriority, aPriority, aTag->WriteCmd,
                                 QString::number(carried, 'g', 15));
    if (!Refused(reply))
        aTag->SetValue(carried);
    return reply;
}

TzLinkReplyPtr TzQuadrelLink::RawRequest(const TzRawRequest &aRequest, TzPriority aPriority)
{
    if (!fEngine || !fEngineOpen)
        return RefusedReply();
    auto pending = std::make_unique<TzPending>();
    pending->Record.Cmd = BuildModbusRawRTU(aRequest);
    if (pending->Record.Cmd.Size() == 0)
        return RefusedReply();
    pending->Raw = aRequest;
    pending->Reply = std::make_shared<TzLinkReply>();
    const bool writes = aRequest.Function == 5 || aRequest.Function == 6;
    // A raw request has no place of its own: the tail, or the first place near the head.
    return Queue(std::move(pending), nullptr, 1, aPriority, aRequest.Function,
                 writes ? QString::number(aRequest.Values.front()) : QString());
}

void TzQuadrelLink::SetRegByID(int aID, double aValue, bool aForced)
{
    if (!fConnected || !fDevice)
        return;
    TzTag *tag = fDevice->GetTagByID(aID);
    if (tag && !Refused(Write(tag, aValue, aForced ? TzPriority::Forced : TzPriority::Tag)))
        TellOutputCommands(aID, aValue);
}

void TzQuadrelLink::TellOutputCommands(int aID, double aValue)
{
    using namespace QuadrelMap;
    const int bits = int(aValue);
    if (aID == RegStates1to16 || aID == RegStates17to20) {
        const int first = aID == RegStates1to16 ? 1 : 17;
        const int last = aID == RegStates1to16 ? 16 : OutputCount;
        for (int n = first; n <= last; ++n)
            emit OutputCommanded(n, (bits >> (n - first)) & 1, fCommandSource);
        return;
    }
    const int offset = aID - FirstOutputCoil;
    if (offset >= 0 && offset % OutputStride == 0 && offset / OutputStride < OutputCount)
        emit OutputCommanded(offset / OutputStride + 1, bits != 0, fCommandSource);
}

void TzQuadrelLink::SendDOUT(int aIndex, bool aOn)
{
    SetRegByID(QuadrelMap::OutputCoil(aIndex), aOn ? 1 : 0, false);
}

bool TzQuadrelLink::TryValueByID(int aID, double &aValue) const
{
    if (!fDevice)
        return false;
    const TzTag *tag = fDevice->GetTagByID(aID);
    if (!tag || !tag->Enabled || tag->Quality() != QualityGood || tag->ModbusError)
        return false;
    aValue = tag->Value();
    return true;
}

bool TzQuadrelLink::TryValueByID(int aID, int &aValue) const
{
    double value = 0;
    if (!TryValueByID(aID, value))
        return false;
    aValue = static_cast<int>(std::trunc(value));
    return true;
}

void TzQuadrelLink::ClearRequests()
{
    if (fEngine)
        fEngine->ClearRequestList();
}

TzLinkReplyPtr TzQuadrelLink::SetRegInOrder(int aID, double aValue)
{
    if (!fConnected || !fDevice || !fDevice->GetTagByID(aID))
        return RefusedReply(aID);
    // The same write right behind itself changes nothing: it shares that write's reply. An
    // earlier one may be followed by writes that change the same output, so it does not stand in
    // for this one.
    if (!fOrderedWrites.empty() && fOrderedWrites.back().ID == aID && fOrderedWrites.back().Value == aValue)
        return fOrderedWrites.back().Reply;
    auto reply = std::make_shared<TzLinkReply>();
    reply->fID = aID;
    reply->fValue = aValue;
    fOrderedWrites.push_back({aID, aValue, reply});
    TellOutputCommands(aID, aValue);
    if (!fOrderedWriteOut)
        SendNextOrderedWrite();
    return reply;
}

TzLinkReplyPtr TzQuadrelLink::SendDOUTInOrder(int aIndex, bool aOn)
{
    return SetRegInOrder(QuadrelMap::OutputCoil(aIndex), aOn ? 1 : 0);
}

void TzQuadrelLink::SendNextOrderedWrite()
{
    fOrderedWriteOut.reset();
    while (!fOrderedWrites.empty() && fConnected && fDevice && fEngine) {
        TzOrderedWrite next = std::move(fOrderedWrites.front());
        fOrderedWrites.pop_front();
        // Near the head of the queue, so the write waits at most for the request on the line. The
        // template's tags carry write priority 0, which would queue even a forced write behind a
        // whole poll cycle: on a silent module, seconds for every write of the chain.
        TzLinkReplyPtr reply = WriteTag(fDevice->GetTagByID(next.ID), next.Value, TzPriority::Head, next.Reply);
        if (!Refused(reply)) {
            // The next write follows this one's end, whatever it is. The connection goes with the
            // reply, so a link that is gone or a connection that ended hears nothing of it.
            fOrderedWriteOut = reply;
            connect(reply.get(), &TzLinkReply::finished, this, [this, write = reply.get()] {
                if (fOrderedWriteOut.get() == write)
                    SendNextOrderedWrite();
            });
            return;
        }
        // Refused: the very same frame is still waiting in the engine, which carries it anyway.
    }
    // Writes left over when the connection ended belong to it: they never reach a later one.
    if (!fConnected)
        ClearOrderedWrites(TzReplyOutcome::ConnectionEnded);
}

void TzQuadrelLink::ClearOrderedWrites(TzReplyOutcome aOutcome)
{
    // Their replies end: nothing of them will reach the module.
    std::deque<TzOrderedWrite> dropped;
    dropped.swap(fOrderedWrites);
    fOrderedWriteOut.reset();
    for (TzOrderedWrite &write : dropped)
        if (!write.Reply->IsFinished()) {
            write.Reply->fOutcome = aOutcome;
            emit write.Reply->finished();
        }
}
