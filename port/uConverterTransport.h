#pragma once
// The Lanvey-Ethernet converter as the engine's transport: each request goes in a datagram and
// is tried again when no answer comes; a socket call that fails gets a fresh TEthernet_COM_Simulator;
// answers to tries that came too late are waited for and dropped before the next request, unless
// the converter is known to echo sequence numbers (then they are known by their numbers).

#include "port/uLineSettings.h"
#include "port/uTransport.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TEthernet_COM_Simulator;

// Makes the converter's socket layer; tests pass their own to exercise the re-creation rule.
using TzTransportFactory = std::function<std::unique_ptr<TEthernet_COM_Simulator>()>;

class TzConverterTransport : public TzTransport
{
public:
    // A socket layer for the factory-default converter, until Open names the engine's own.
    TzConverterTransport();
    ~TzConverterTransport() override;

    // Takes the engine's converter settings and opens the sockets; false when none could be
    // bound. While aWorkerRunning a new socket layer takes the place of the current one, since
    // the worker may be inside it.
    bool Open(const TzConverterSettings &aSettings, bool aWorkerRunning);
    // Closes the sockets; an exchange under way ends at once.
    bool Close() override;
    // Refused (false) while open: the worker uses those sockets.
    bool SetIpAndPort(const QString &aIPAddr, int32_t aPort);
    // The bus search asks once per probe and bounds the re-creations by its own count of tries.
    void SetFinding(bool aFinding) { fFinding = aFinding; }
    void SetFactory(TzTransportFactory aFactory);
    // Replaces the socket layer by a fresh one, opened when the transport is open.
    void ReInit();
    std::shared_ptr<TEthernet_COM_Simulator> Current() const;

    TzExchangeResult Exchange(const TStringBytes &aCmd, const TzExchangeRules &aRules) override;

private:
    void AwaitLateDatagrams();
    void Send(const TStringBytes &aCmd);
    TStringBytes Receive();
    int CallBound() const;
    std::shared_ptr<TEthernet_COM_Simulator> Make();
    int Swap(std::shared_ptr<TEthernet_COM_Simulator> aFresh, bool aOpen);

    // How many answers may still come after the last exchange, and until when (ms tick); they
    // are dropped before the next request is sent.
    int fLateDatagrams = 0;
    uint32_t fLateDatagramsUntil = 0;
    // After a broadcast: the next request waits until then (ms tick).
    uint32_t fBroadcastQuietUntil = 0;
    bool fBroadcastPending = false;

    // Taken while the transport opens, closes or re-creates its socket layer, so these never cross.
    std::mutex fOpenMutex;
    // The socket layer; swapped under fECSMutex, used by the worker through its own reference.
    mutable std::mutex fECSMutex;
    std::shared_ptr<TEthernet_COM_Simulator> ECS;
    TzTransportFactory fFactory;
    // The engine's converter settings, taken on the interface thread when the engine starts;
    // the worker reads them under fECSMutex (address, wait) or atomically (tries).
    QString fHost = QString::fromLatin1(EthernetFactoryHost);
    int32_t fPort = EthernetFactoryPort;
    int32_t fWaitTime = EthernetDefaultWaitTime;
    std::atomic<int32_t> fTries{EthernetDefaultTries};
    std::atomic<int32_t> fFindTries{EthernetDefaultFindTries};
    std::atomic<bool> fFinding{false};
    std::atomic<bool> fOpen{false};
};
