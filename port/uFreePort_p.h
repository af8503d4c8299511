#pragma once
// The port engine's inside: the worker thread with its request queue, and what the worker and its
// facade share for the hand-over of outcomes. Used only by the engine's own sources and by the
// port's own tests; everyone else goes through TzFreePort.

#include "port/uConverterTransport.h"
#include "port/uFreePort.h"
#include "port/uLineSettings.h"
#include "port/uRequestQueue.h"
#include "port/uSerialTransport.h"
#include "port/uTransport.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class TEthernet_COM_Simulator;

// What the worker and its facade share for the hand-over of outcomes. A delivery posted to the
// interface thread keeps only a weak reference, so it finds out on arrival whether its engine
// still exists.
struct TzDeliveryGate
{
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Stopping = false;   // the engine is being destroyed: nobody waits for deliveries any more
    bool Posted = false;     // the worker waits for the delivery it posted
    bool Delivered = false;  // the delivery posted last has finished
    bool InDelivery = false; // a callback is running on the interface thread
    TAsyncAnswer Callback;
};

class TzFreePortThread : public QThread
{
public:
    TzFreePortThread(std::mutex *aCS, std::shared_ptr<TzDeliveryGate> aGate, QObject *aReceiver);
    ~TzFreePortThread() override;

    // Queues a frame and gives its request number; nothing when refused (an empty frame, or the
    // same frame already queued).
    std::optional<uint32_t> RegCmd(const TStringBytes &aCmd, int32_t aDevAddr, int32_t aPriority);
    // Takes the settings and opens the transport they name: the serial line, or the converter's
    // sockets. False when it could not be opened.
    bool OpenTransport(const TzLineSettings &aSettings);
    // Closes the transport picked last; the worker keeps running and fails what is still queued.
    bool CloseTransport();

    // Whether the serial line is open.
    bool IsActive() const;
    // The serial line went away and is being opened again every second (see TzSerialTransport).
    bool LineLost() const { return fSerial->LineLost(); }
    // Refused (false) while the engine is open over Ethernet: the worker uses those sockets.
    bool SetIpAndPort(const QString &aIPAddr, int32_t aPort);
    void SetTransportFactory(TzTransportFactory aFactory);
    // Wakes the worker from its pause and from a pending hand-over for good.
    void BeginStopping();

    std::shared_ptr<TEthernet_COM_Simulator> CurrentECS() const;

    // The request number handed out last; for tests that count requests or make numbers wrap.
    uint32_t IssuedUID() const;
    void SetIssuedUID(uint32_t aUID);
    // How many requests are queued, the one on the line included.
    size_t QueueLength() const;

    std::atomic<int32_t> ComPort{0};
    std::atomic<AnswerEnd> AnswerEndRule{AnswerEnd::Length};
    std::atomic<bool> LateAnswerGuard{true};
    // Outcome of the last open of the serial line: 0, or the code of the step that failed.
    std::atomic<uint32_t> ErrorCode{0};

    // The queue, head first, with its duplicate check; guarded by *CS.
    TzRequestQueue RequestList;
    std::mutex *CS;

protected:
    void run() override { Execute(); }

private:
    // The serial line: 0, or the code of the step that failed.
    uint32_t OpenInterface(const TzLineSettings &aSettings);
    void Execute();
    TzExchangeResult ExchangeOne(TzTransport &aTransport, const TzReq &aReq);
    void Deliver(uint32_t aUID, const TzExchangeResult &aResult);
    void PauseAfterExchange();
    void AwaitRequest(const TzTransport *aTransport);
    bool QueueWaiting() const;

    // The request number handed out last; guarded by *CS.
    uint32_t fIssuedUID = 0;
    std::shared_ptr<TzDeliveryGate> fGate;
    QObject *fReceiver; // lives in the interface thread; deliveries are posted to it

    std::unique_ptr<TzSerialTransport> fSerial;
    std::unique_ptr<TzConverterTransport> fConverter;
    // The transport picked by the last open; the worker exchanges every request through it.
    std::atomic<TzTransport *> fTransport{nullptr};
};

// The port's own tests reach the worker and its lock through this.
class TzFreePortAccess
{
public:
    static TzFreePortThread &Worker(TzFreePort &aEngine) { return *aEngine.Port; }
    static std::mutex &Lock(TzFreePort &aEngine) { return aEngine.CS; }
};
