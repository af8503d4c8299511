#pragma once
// The port engine: TzFreePort takes finished Modbus frames on the interface thread, queues them,
// and its worker TzFreePortThread exchanges them one at a time with a serial line or, over
// Ethernet, with the Lanvey-Ethernet converter. Every outcome is handed to the interface thread
// synchronously: the worker waits until the callback has run, or until the engine stops.
//
// Each engine works with its own settings (TzLineSettings), taken when it starts; the worker, its
// queue and its lock stay inside the engine.

#include "common/uStringBytes.h"
#include "port/uConverterTransport.h"
#include "port/uLineSettings.h"
#include "port/uSerialSettings.h"
#include "port/uTransport.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class TzFreePortThread;
struct TzDeliveryGate;

// Request numbers run 1..MaxRequestUID, then 0, 1, ...
inline constexpr uint32_t MaxRequestUID = 20000000;

// The outcome of one exchange.
struct TzAnswerRec
{
    int32_t ComPort = 0;
    uint32_t UID = 0;
    TStringBytes Answer; // empty unless ErrCode is 0
    uint32_t ErrCode = 0;
    // ms from the moment the request could go (after the waits that belong to the requests
    // before it) to the end of reception
    uint32_t Time = 0;
};

// The answer callback, bound to its object by the caller (a lambda or std::bind_front).
using TAsyncAnswer = std::function<void(const TzAnswerRec &aAnswerRec)>;

// The port name an engine made from a number opens: "COMn" on Windows, "/dev/ttySn" elsewhere.
QString DefaultPortName(int32_t aComPort);

class TzFreePort
{
public:
    // An engine whose settings come with Start.
    TzFreePort();
    explicit TzFreePort(const TzLineSettings &aSettings);
    explicit TzFreePort(int32_t aComPort);
    // Opens the serial port of this name; ComPort is the number made of its digits.
    explicit TzFreePort(const QString &aPortName);
    ~TzFreePort();
    TzFreePort(const TzFreePort &) = delete;
    TzFreePort &operator=(const TzFreePort &) = delete;

    // Opens the line or the converter of Settings(); the worker starts with the first success.
    bool Start();
    // Takes these settings and starts with them.
    bool Start(const TzLineSettings &aSettings);
    // Closes the port or the sockets; the worker keeps running and fails what is still queued.
    bool Stop();
    // Queue a frame; the request's number comes back, or nothing when the frame is refused (empty,
    // or already queued). Numbers run 1..MaxRequestUID, then 0, 1, ...: 0 is a valid number.
    std::optional<uint32_t> SendCmd(const TStringBytes &aCmd, int32_t aDevAddr);
    std::optional<uint32_t> SendCmdForce(const TStringBytes &aCmd, int32_t aDevAddr, int32_t aPriority);
    // Drops every queued request; one on the line finishes, its outcome is still handed over.
    void ClearRequestList();
    // How many requests wait, the one on the line included (for statistics).
    int QueueLength() const;
    // The request number handed out last (0 before the first).
    uint32_t LastUID() const;
    // Refused (false) while the engine is open over Ethernet.
    bool SetIpAndPort(const QString &aIPAddr, int32_t aPort);

    // The settings the engine starts with (or started with).
    const TzLineSettings &Settings() const { return fSettings; }

    TAsyncAnswer OnAsyncAnswerProc() const { return fAsyncAnswerProc; }
    void SetOnAsyncAnswerProc(const TAsyncAnswer &aProc);
    int32_t ComPort() const { return fSettings.ComPort; }
    void SetComPort(int32_t aComPort);
    QString PortName() const { return fSettings.PortName; }
    void SetPortName(const QString &aPortName);
    TzDCB &LocDCB() { return fSettings.DCB; }
    TzTimeouts &LocTimeouts() { return fSettings.Timeouts; }
    // The converter reached over Ethernet: address, UDP port, wait and tries; adjust before Start.
    TzConverterSettings &LocConverter() { return fSettings.Converter; }
    bool ByEthernet() const { return fSettings.ByEthernet; }
    void SetByEthernet(bool aValue) { fSettings.ByEthernet = aValue; }
    bool ByEthernetFinding() const { return fSettings.ByEthernetFinding; }
    void SetByEthernetFinding(bool aValue) { fSettings.ByEthernetFinding = aValue; }
    // How answers end on the serial line; a running engine takes a change with its next request.
    AnswerEnd GetAnswerEnd() const { return fSettings.AnswerEndRule; }
    void SetAnswerEnd(AnswerEnd aValue);
    // The guard against late answers (on at creation); the bus search turns it off to keep its
    // pass time.
    bool LateAnswerGuard() const { return fSettings.LateAnswerGuard; }
    void SetLateAnswerGuard(bool aValue);
    // Whether the serial line is open.
    bool IsActive() const;
    // The code of the step that failed when the serial line was opened last (0: opened).
    uint32_t OpenError() const;
    // Whether the worker thread runs (from the first successful Start until destruction).
    bool WorkerRunning() const;
    // The worker has posted an outcome and waits for it to be handled.
    bool HandOverPending() const;
    // The serial line went away and is being opened again every second.
    bool LineLost() const;
    // Replaces the maker of the converter's socket layer; call before Start.
    void SetTransportFactory(TzTransportFactory aFactory);

private:
    friend class TzFreePortAccess;

    TzLineSettings fSettings;
    TAsyncAnswer fAsyncAnswerProc;
    bool fNameFromNumber = false;
    std::mutex CS;
    std::shared_ptr<TzDeliveryGate> fGate;
    QObject *fReceiver;
    std::unique_ptr<TzFreePortThread> Port;
};
