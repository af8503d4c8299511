// The link's connection: opening the engine, the probe and its one-second decision, letting go,
// and the dispatch of every answer the engine hands over.

#include "link/uQuadrelLink.h"
#include "link/uQuadrelLink_p.h"

#include "common/uUtils.h"
#include "link/uLinkLog.h"
#include "model/uConnectionRules.h"
#include "model/uQuadrelMap.h"
#include "port/uFreePort.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// A second for the probe's answer.
constexpr int ProbeWaitMs = 1000;

} // namespace

TzQuadrelLink::TzQuadrelLink(QObject *aParent) : QObject(aParent)
{
    fProbeTimer = new QTimer(this);
    fProbeTimer->setObjectName(QStringLiteral("ConnectBtnTimer"));
    fProbeTimer->setInterval(ProbeWaitMs);
    connect(fProbeTimer, &QTimer::timeout, this, &TzQuadrelLink::ProbeTimeUp);
    fPollTimer = new QTimer(this);
    fPollTimer->setObjectName(QStringLiteral("OprosTimer"));
    fPollTimer->setInterval(250);
    connect(fPollTimer, &QTimer::timeout, this, &TzQuadrelLink::OprosTimerTimer);
}

TzQuadrelLink::~TzQuadrelLink()
{
    fPollTimer->stop();
    fProbeTimer->stop();
    ClearOrderedWrites(TzReplyOutcome::ConnectionEnded);
    EndPendingReplies();
    if (fEngine) {
        fEngine->ClearRequestList();
        fEngine->Stop();
    }
    // The engine goes before the device: its last hand-overs find the link gone and are dropped.
    fEngine.reset();
}

bool TzQuadrelLink::ByEthernet() const
{
    return fEngine && fEngine->ByEthernet();
}

bool TzQuadrelLink::Connect(const TzLinkSettings &aSettings)
{
    fSettings = aSettings;
    fFirstCycleAndPoll = aSettings.FirstCycleAndPoll;
    fProbeAddress = aSettings.Address;
    fProbedType = -1;
    fProbeException = 0;
    fProbeTimer->start(aSettings.ProbeWaitMs);
    // Whatever the previous connection still awaited ends with it.
    ClearOrderedWrites(TzReplyOutcome::ConnectionEnded);
    EndPendingReplies();
    if (fDevice)
        fDevice->DevAddr = aSettings.Address;
    // A new connection: what the previous one left (a restart's wait, ordered writes not yet
    // handed over) is not carried into it.
    ++fConnectionSerial;
    // A first cycle cut short by a disconnect leaves the poll lock set; a new connection starts clean.
    if (fDevice)
        fDevice->IsLocked = false;

    // The engine takes this connection's line or converter as its own settings.
    TzLineSettings line;
    line.PortName = aSettings.PortName;
    line.ComPort = aSettings.ComPort;
    fComPort = aSettings.ComPort;
    line.DCB.BaudRate = aSettings.BaudRate;
    line.Timeouts.ChooseAll(aSettings.Timeouts);
    line.AnswerEndRule = aSettings.AnswerEndRule;
    TzDCB &dcb = line.DCB;
    dcb.ByteSize = 8;
    const TzLineFormatRow &format = LineFormatRow(aSettings.Format);
    dcb.Parity = format.Parity;
    dcb.StopBits = format.StopBits;
    line.ByEthernet = aSettings.ByEthernet;
    line.Converter.Host = aSettings.Host;
    line.Converter.UdpPort = aSettings.UdpPort;
    line.Converter.WaitTime = aSettings.WaitMs;
    line.Converter.Tries = aSettings.Tries;
    fEngineOpen = false;
    fEngine.reset();
    fEngine = std::make_unique<TzFreePort>();
    fEngine->SetOnAsyncAnswerProc([this](const TzAnswerRec &aAnswerRec) { ModbusAsyncAnswer(aAnswerRec); });

    if (!fEngine->Start(line))
        return false;
    fEngineOpen = true;
    fPending.clear();
    fEngine->ClearRequestList();
    ForgetOutputValues();
    SendProbe();
    return true;
}

void TzQuadrelLink::Disconnect()
{
    fPollTimer->stop();
    fProbeTimer->stop();
    ClearOrderedWrites(TzReplyOutcome::ConnectionEnded);
    fEngineOpen = false;
    if (fEngine)
        fEngine->Stop();
    EndPendingReplies();
    const bool wasConnected = std::exchange(fConnected, false);
    MarkStale(false);
    if (wasConnected)
        emit Disconnected();
}

void TzQuadrelLink::SendProbe()
{
    // The previous probe's record, if its answer never came, was dropped with the pending list.
    fProbeDevice = NewQuadrelDevice(fProbeAddress);
    // One input register, read with function 4.
    TzTag *probe = fProbeDevice->AddRegisterTag(QuadrelMap::RegDeviceType, {2, 2, 2, 18, 4, 0});
    probe->Enabled = true;
    probe->GUID = QStringLiteral("{355ADFD2-9A2A-4E26-8DE3-0FB81E88BD68}");
    probe->OnResponse = [this](TzTag *aTag) { ProbeAnswer(aTag); };
    GetModbusRegRTU(probe);
}

void TzQuadrelLink::ProbeAnswer(TzTag *aTag)
{
    fProbedType = aTag ? int(aTag->Value()) : -1;
    fProbeException = aTag && aTag->ModbusError ? std::max(1, aTag->ModbusErrorCode) : 0;
    fConnected = aTag && aTag->Value() == QuadrelMap::DeviceType;
    if (fConnected) {
        // Confirmed: the one-second check has done its job. Left running, its next tick after a
        // disconnect would report the healthy connection as a failed one.
        fProbeTimer->stop();
        fLastAnswer.start();
        // The first cycle's own read of the type register is refused as a copy of the probe,
        // whose request is still being handed over: the probe's answer is the module's type.
        if (fDevice)
            fDevice->DevVersion = QuadrelMap::DeviceType;
    }
    emit ProbeAnswered(fConnected);
    if (fFirstCycleAndPoll)
        LetsDoIt();
}

void TzQuadrelLink::ProbeTimeUp()
{
    if (fConnected)
        return;
    fProbeTimer->stop();
    fEngineOpen = false;
    if (fEngine)
        fEngine->Stop();
    EndPendingReplies();
    emit ConnectFailed();
}

void TzQuadrelLink::ModbusAsyncAnswer(const TzAnswerRec &aAnswerRec)
{
    const auto found = std::find_if(fPending.begin(), fPending.end(), [&aAnswerRec](const auto &aEntry) {
        return aEntry->Record.Code == aAnswerRec.UID;
    });
    if (found == fPending.end()) {
        Log(QStringLiteral("Неизвестный UID (%1):   Ответ: %2")
                .arg(aAnswerRec.UID)
                .arg(FrameToDecimalText(aAnswerRec.Answer)),
            TzLinkLogKind::Failure);
        return;
    }
    // Taken out before anything is told: a listener may queue or end requests meanwhile.
    const std::unique_ptr<TzPending> pending = std::move(*found);
    fPending.erase(found);

    if (aAnswerRec.ErrCode == 0 && fConnected) {
        fLastAnswer.start();
        if (fValuesStale)
            MarkStale(false);
    }

    TzPortObsRec announcement;
    announcement.Port = aAnswerRec.ComPort;
    announcement.Index = static_cast<int32_t>(aAnswerRec.UID);
    announcement.Cmd = aAnswerRec.Answer.AsBytes();
    emit AnswerHandled(announcement);

    // A reply the connection's end has finished already keeps that outcome; the answer still
    // updates the tag, as every answer does.
    TzLinkReply &reply = *pending->Reply;
    const bool ended = reply.IsFinished();
    if (!ended) {
        reply.fErrCode = aAnswerRec.ErrCode;
        reply.fAnswer = aAnswerRec.Answer.AsBytes();
        switch (aAnswerRec.ErrCode) {
        case ErrAnswerOK: reply.fOutcome = TzReplyOutcome::Answered; break;
        case ErrNoAnswer: reply.fOutcome = TzReplyOutcome::NoAnswer; break;
        case ErrAnswerCRC: reply.fOutcome = TzReplyOutcome::DamagedAnswer; break;
        default: reply.fOutcome = TzReplyOutcome::ConnectionEnded; break;
        }
    }
    if (pending->Record.Tag)
        HandleTagAnswer(*pending, aAnswerRec, ended);
    else if (pending->Raw && !ended && aAnswerRec.ErrCode == ErrAnswerOK && pending->Raw->Address != 0)
        DecodeRawAnswer(*pending, aAnswerRec); // a broadcast ends as sent: nobody answers it
    PollReadAnswered(aAnswerRec.UID);
    if (!ended)
        emit reply.finished();
}

void TzQuadrelLink::HandleTagAnswer(TzPending &aPending, const TzAnswerRec &aAnswerRec, bool aReplyEnded)
{
    TzTag *tag = aPending.Record.Tag;
    TzLinkReply &reply = *aPending.Reply;
    TzPortObsRec announcement;
    announcement.Port = fComPort;
    announcement.Index = static_cast<int32_t>(aAnswerRec.UID);
    announcement.Cmd = aAnswerRec.Answer.AsBytes();
    bool decoded = false;
    if (aAnswerRec.ErrCode != 0) {
        tag->SetQuality(QualityFailed);
    } else {
        // Every answer is decoded, also for a tag whose last answer was an exception: the decoder
        // clears the exception as soon as a regular answer arrives.
        decoded = ApplyModbusAnswer(aPending.Record, aAnswerRec.Answer, 0);
        if (tag->OnResponse)
            tag->OnResponse(tag);
        TellAnswered(tag);
    }
    if (decoded) {
        announcement.Value = QString::number(tag->Value(), 'g', 15);
        emit AnswerHandled(announcement);
    }
    if (tag->IsLast) {
        tag->IsLast = false;
        if (tag->Device) {
            tag->Device->IsLocked = false;
            AfterFirstUpdate();
        }
    }
    const int function = aPending.Record.Cmd.Size() > 2 ? aPending.Record.Cmd[2] : 0;
    const bool write = function == 5 || function == 6 || function == 15 || function == 16;
    // An exception is counted for the answer that carried it: a later failure to answer at all
    // leaves the tag's exception mark in place but is no second exception.
    if (tag->ModbusError && aAnswerRec.ErrCode == 0) {
        announcement.Value = QStringLiteral("ErrCode: ") + tag->ModbusErrorCodeStr;
        emit AnswerHandled(announcement);
        const int code = tag->ModbusErrorCode;
        const int slot = code >= 1 && code <= 8 ? code : 9;
        ++fModbusErrors[size_t(slot)];
        emit ExceptionCounted(code, fModbusErrors[size_t(slot)]);
        if (!aReplyEnded) {
            reply.fOutcome = TzReplyOutcome::ModbusException;
            reply.fException = code > 0 ? code : 9;
        }
    } else if (aAnswerRec.ErrCode == 0) {
        if (decoded) {
            announcement.Value = tag->ValueStr;
            emit AnswerHandled(announcement);
        }
        // A write's echo has been judged against the write already; a read's answer must also
        // decode, or the reply would carry a value the module never sent.
        if (write)
            emit WriteApplied(tag->ID, reply.fValue);
        else if (!decoded && !aReplyEnded)
            reply.fOutcome = TzReplyOutcome::DamagedAnswer;
        else if (!aReplyEnded)
            reply.fValue = tag->Value();
    }
    if (tag->Quality() == QualityGood && tag->Device)
        tag->Device->Status = dsGood;
}

void TzQuadrelLink::DecodeRawAnswer(TzPending &aPending, const TzAnswerRec &aAnswerRec)
{
    TzLinkReply &reply = *aPending.Reply;
    const TzRawAnswer answer = DecodeModbusRawAnswer(*aPending.Raw, aAnswerRec.Answer);
    if (!answer.Valid) {
        reply.fOutcome = TzReplyOutcome::DamagedAnswer;
    } else if (answer.Exception != 0) {
        reply.fOutcome = TzReplyOutcome::ModbusException;
        reply.fException = answer.Exception;
    } else {
        reply.fValues = answer.Values;
    }
}

void TzQuadrelLink::EndPendingReplies()
{
    // Copies first: a listener may queue or end requests meanwhile.
    std::vector<TzLinkReplyPtr> open;
    for (const auto &pending : fPending)
        if (!pending->Reply->IsFinished())
            open.push_back(pending->Reply);
    for (const TzLinkReplyPtr &reply : open) {
        reply->fOutcome = TzReplyOutcome::ConnectionEnded;
        emit reply->finished();
    }
}

void TzQuadrelLink::TellAnswered(TzTag *aTag)
{
    const int value = static_cast<int>(std::trunc(aTag->Value()));
    switch (aTag->ID) {
    case QuadrelMap::RegStates1to16:
    case QuadrelMap::RegStates17to20: emit OutputsRead(OutputBitsOf(aTag->ID, value)); break;
    case QuadrelMap::RegSafe1to16:
    case QuadrelMap::RegSafe17to20: emit SafeStatesRead(OutputBitsOf(aTag->ID, value)); break;
    case QuadrelMap::TagPulseBlock1:
    case QuadrelMap::TagPulseBlock11:
        if (const std::optional<TzPulseWidthBlock> block = PulseWidthBlockOf(*aTag))
            emit PulseWidthBlockRead(*block);
        break;
    case QuadrelMap::RegSupplyMillivolts:
    case QuadrelMap::RegPowerStatus: emit StatusRead(aTag->ID, aTag->Value()); break;
    default: break;
    }
}

void TzQuadrelLink::Log(const QString &aText, TzLinkLogKind aKind)
{
    // The window shows the line through the signal; standard error gets it when the logging
    // rules ask for quadrel.link's debug messages.
    qCDebug(lcLink).noquote() << aText;
    emit LogLine(aText, aKind);
}
