// The facade of the port engine.

#include "port/uFreePort.h"

#include "common/uUtils.h"
#include "port/uFreePort_p.h"

#include <QObject>

QString DefaultPortName(int32_t aComPort)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(aComPort);
#else
    return QStringLiteral("/dev/ttyS%1").arg(aComPort);
#endif
}

TzFreePort::TzFreePort() : fGate(std::make_shared<TzDeliveryGate>()), fReceiver(new QObject)
{
    Port = std::make_unique<TzFreePortThread>(&CS, fGate, fReceiver);
}

TzFreePort::TzFreePort(const TzLineSettings &aSettings) : TzFreePort()
{
    fSettings = aSettings;
}

TzFreePort::TzFreePort(int32_t aComPort) : TzFreePort()
{
    fNameFromNumber = true;
    SetComPort(aComPort);
}

TzFreePort::TzFreePort(const QString &aPortName) : TzFreePort()
{
    SetPortName(aPortName);
}

TzFreePort::~TzFreePort()
{
    Stop();
    // Wakes a worker that waits for a hand-over or pauses, then waits for its thread to end.
    Port->BeginStopping();
    Port->requestInterruption();
    Port->wait();
    Port.reset();
    // Destroyed from inside a callback, the receiver is still delivering that call: let the
    // event loop delete it once the call has returned.
    bool inDelivery;
    {
        std::lock_guard lock(fGate->Mutex);
        inDelivery = fGate->InDelivery;
    }
    if (inDelivery)
        fReceiver->deleteLater();
    else
        delete fReceiver;
}

bool TzFreePort::Start()
{
    if (!Port->OpenTransport(fSettings))
        return false;
    if (!Port->isRunning() && !Port->isFinished())
        Port->start();
    return true;
}

bool TzFreePort::Start(const TzLineSettings &aSettings)
{
    fSettings = aSettings;
    fNameFromNumber = false;
    return Start();
}

bool TzFreePort::Stop()
{
    return Port->CloseTransport();
}

std::optional<uint32_t> TzFreePort::SendCmd(const TStringBytes &aCmd, int32_t aDevAddr)
{
    return Port->RegCmd(aCmd, aDevAddr, 0);
}

std::optional<uint32_t> TzFreePort::SendCmdForce(const TStringBytes &aCmd, int32_t aDevAddr, int32_t aPriority)
{
    return Port->RegCmd(aCmd, aDevAddr, aPriority);
}

void TzFreePort::ClearRequestList()
{
    std::lock_guard lock(CS);
    Port->RequestList.clear();
}

int TzFreePort::QueueLength() const
{
    return int(Port->QueueLength());
}

uint32_t TzFreePort::LastUID() const
{
    return Port->IssuedUID();
}

bool TzFreePort::SetIpAndPort(const QString &aIPAddr, int32_t aPort)
{
    if (!Port->SetIpAndPort(aIPAddr, aPort))
        return false;
    fSettings.Converter.Host = aIPAddr;
    fSettings.Converter.UdpPort = aPort;
    return true;
}

void TzFreePort::SetOnAsyncAnswerProc(const TAsyncAnswer &aProc)
{
    fAsyncAnswerProc = aProc;
    {
        std::lock_guard lock(fGate->Mutex);
        fGate->Callback = aProc;
    }
}

void TzFreePort::SetAnswerEnd(AnswerEnd aValue)
{
    fSettings.AnswerEndRule = aValue;
    Port->AnswerEndRule = aValue;
}

void TzFreePort::SetLateAnswerGuard(bool aValue)
{
    fSettings.LateAnswerGuard = aValue;
    Port->LateAnswerGuard = aValue;
}

bool TzFreePort::IsActive() const
{
    return Port->IsActive();
}

uint32_t TzFreePort::OpenError() const
{
    return Port->ErrorCode;
}

bool TzFreePort::WorkerRunning() const
{
    return Port->isRunning();
}

bool TzFreePort::HandOverPending() const
{
    std::lock_guard lock(fGate->Mutex);
    return fGate->Posted;
}

bool TzFreePort::LineLost() const
{
    return Port->LineLost();
}

void TzFreePort::SetTransportFactory(TzTransportFactory aFactory)
{
    Port->SetTransportFactory(std::move(aFactory));
}

void TzFreePort::SetComPort(int32_t aComPort)
{
    fSettings.ComPort = aComPort;
    Port->ComPort = aComPort;
    if (fNameFromNumber)
        fSettings.PortName = DefaultPortName(aComPort);
}

void TzFreePort::SetPortName(const QString &aPortName)
{
    fSettings.PortName = aPortName;
    fNameFromNumber = false;
    int number = 0;
    if (!ExtractDigitsToInt(aPortName, number))
        number = 0;
    fSettings.ComPort = number;
    Port->ComPort = number;
}
