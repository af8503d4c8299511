#pragma once
// TEthernet_COM_Simulator: the Ethernet transport of the port engine. It plays the part of the
// serial port over UDP: each Modbus RTU frame goes to the Lanvey-Ethernet converter in one
// datagram behind a five-byte header, and the answer is the payload of the converter's datagram.

#include "common/uStringBytes.h"
#include "port/uUdpSocketSet.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

// A socket call of the transport failed; the port engine answers it by re-creating the transport.
class ESocketError : public std::runtime_error
{
public:
    explicit ESocketError(const char *aWhat) : std::runtime_error(aWhat) {}
};

#pragma pack(push, 1)
// The converter's frame on the wire.
struct TEthernet_Lanvey_Pack
{
    uint8_t Version;   // high nibble: protocol version 1
    uint8_t Length;    // payload bytes after the header
    uint8_t Number[2]; // sequence number, high byte first
    uint8_t PackType;  // low nibble 2: carries no answer
    uint8_t Data[256];
};
#pragma pack(pop)
static_assert(sizeof(TEthernet_Lanvey_Pack) == 261);

// One converter address.
struct TObjIPStrings
{
    QByteArray IP;
    uint16_t Port = 0;
    uint32_t valueIP = 0; // the dotted parts at successive bytes from the lowest
    int32_t SocketIndex = -1;
};

// One local socket, serving every address of its port.
struct TPropertySockets
{
    uint16_t Port = 0;
    uint32_t RecvAddr = 0; // sender of the last datagram received, coded like valueIP
    uint16_t RecvPort = 0;
    bool RecvBind = false;
    bool Open = false;
};

class TEthernet_COM_Simulator
{
public:
    static constexpr uint8_t PackVersion = 0x10;
    static constexpr uint8_t PackTypeRequest = 0x10;
    static constexpr int HeaderSize = 5;

    explicit TEthernet_COM_Simulator(void *aOwner = nullptr);
    virtual ~TEthernet_COM_Simulator();
    TEthernet_COM_Simulator(const TEthernet_COM_Simulator &) = delete;
    TEthernet_COM_Simulator &operator=(const TEthernet_COM_Simulator &) = delete;

    // Forgets every address and socket (closing the sockets).
    void ClearAdress();
    void SetWaitTime(int32_t aValue) { AWaitTime = aValue; }
    int32_t WaitTime() const { return AWaitTime; }
    void AddAddress(const QString &aIP, uint16_t aPort);
    // Creates and binds one socket per port; returns how many could be bound. Raises ESocketError
    // when a socket cannot even be created.
    int Open();
    // Closes the sockets; a Recv() waiting meanwhile returns empty at once.
    void Close();

    // Sends the frame to every address, after settling: datagrams that arrived since the last
    // call are dropped, and where numbers cannot tell a copy from an answer, copies of the last
    // answer too (see CopyGapMs).
    virtual void Send(const TStringBytes &aCommand);
    // The payload of the next answer from a listed address that can answer the frame sent,
    // empty when none came in time.
    virtual TStringBytes Recv();
    // Waits up to aWithinMs for aCount answers from a listed address that come too late for
    // their requests, dropping them and anything else that arrives meanwhile; ends early once
    // that many have come, and at once when the sockets are closed. Returns how many came.
    // Copies of those answers are dropped by the next Send's settling.
    int DropLateAnswers(int aCount, int aWithinMs);

    const std::vector<TObjIPStrings> &Addresses() const { return AIPStrings; }
    TPropertySockets SocketEntry(int aIndex) const;
    int SocketCount() const { return int(WorkSocketsPropertys.size()); }
    // The sequence number the next frame will carry.
    uint16_t NextNumber() const { return fMemory.Number; }

    // Whether the converter echoes sequence numbers.
    //  - Two answers in a row that carry their own requests' numbers make it Echoes.
    //  - So does any datagram carrying the number of an earlier recent request (not 00 00 or
    //    FF FF, which a converter that keeps no count may send as its constant): a converter
    //    that does not echo cannot know that number. The datagram itself is that request's
    //    late answer or a copy of it, and is refused.
    //  - An answer that fits but carries another number makes an unknown converter NoEcho.
    //  - Where it echoes, an answer carrying a number no recent request carried is refused; only
    //    when that goes on for StrangeNumberSends requests in a row does it count as NoEcho.
    enum class TEcho { Unknown, Echoes, NoEcho };
    TEcho EchoState() const { return fMemory.Echo; }
    // How many of the last numbers sent count as recent: an answer carrying one of them, not
    // its own, is a late answer or a copy where the converter echoes. At 15 ms a request at the
    // least, this covers copies later than any wait time the options allow.
    static constexpr int RecentNumbers = 4096;
    static constexpr int StrangeNumberSends = 3;

    // Where the converter is not known to echo, numbers cannot tell a copy of the last answer
    // from the next answer, so before the next request the sockets must stay quiet for a gap
    // after that answer; what arrives meanwhile is dropped. The first such settling of a
    // converter lasts a whole wait time and learns how late its copies come (a datagram equal
    // to the answer is its copy); later gaps last twice the latest copy's delay (at least
    // CopyGapMarginMs beyond it), never less than AnswerCopyGapMs nor more than the wait time:
    // a converter's copies come late by what keeps it busy, which varies.
    // Delays and gaps count from when datagrams arrived (the kernel's stamp), not from when they
    // were read, so a busy machine does not shorten them.
    static constexpr int AnswerCopyGapMs = 20;
    static constexpr int CopyGapMarginMs = 20;
    int CopyGapMs() const;
    // The latest copy seen after its answer, ms; -1 while none was seen.
    int CopyDelayMs() const { return fMemory.CopyDelayMs; }
    bool CopiesLearnt() const { return fMemory.CopiesLearnt; }

    // What the transport has learnt of its converter and its numbering. A socket layer made
    // again for the same converter (after a failed socket call) takes it over, so a late answer
    // to the old layer's requests is still known as such.
    struct TMemory
    {
        uint16_t Number = 65535;
        std::deque<uint16_t> Recent; // the last RecentNumbers numbers sent, oldest first
        std::vector<uint8_t> RecentCount = std::vector<uint8_t>(65536, 0);
        TEcho Echo = TEcho::Unknown;
        int OwnNumberRun = 0;     // answers in a row that carried their own request's number
        int StrangeNumberRun = 0; // requests in a row refused an answer with a number never sent
        int CopyDelayMs = -1;
        bool CopiesLearnt = false;
        // The answer last taken and the late answers dropped since, whose copies the next Send
        // waits out: a datagram equal to one of them is its copy.
        struct TCopyOf
        {
            QByteArray Payload;
            std::chrono::steady_clock::time_point At;
        };
        std::vector<TCopyOf> CopiesOf;
    };
    const TMemory &Memory() const { return fMemory; }
    void TakeOverMemory(const TMemory &aMemory) { fMemory = aMemory; }

    // What a received datagram is: not an answer (another protocol version, a packet of type 2,
    // shorter than its header says), a foreign one (an unlisted sender, or a late answer or copy
    // known by its number where the converter echoes), an answer to another request (a whole
    // frame that cannot answer the last request sent: another function, byte count or echo), or
    // the answer, whose frame goes to aPayload. aSocketPort is the local port of the socket it
    // came in on. Datagrams judged teach whether the converter echoes sequence numbers.
    enum class TDatagram { Skipped, Foreign, Unfit, Answer };
    TDatagram JudgeDatagram(const uint8_t *aDatagram, size_t aSize, uint32_t aSender, uint16_t aSocketPort,
                            TStringBytes &aPayload);

    static QByteArray BuildPack(uint16_t aNumber, const TStringBytes &aCommand);
    static uint32_t IPValue(const QString &aIP);
    bool CheckSenderAddress(uint32_t aAddr, uint16_t aPort) const;

    // Receives the transport's diagnostic lines; none by default.
    static std::function<void(const QString &)> LogHook;

private:
    static void WriteToLog(const QString &aText);
    void ClearAllEvents();
    void DropAnswerCopies();
    bool RecentNumber(uint16_t aNumber) const { return fMemory.RecentCount[aNumber] > 0; }
    void RememberSent(uint16_t aNumber);
    // aArrivedUs: when the datagram arrived (see TzUdpSocketSet::RecvFrom).
    void WatchForCopiesOf(const uint8_t *aFrame, size_t aLength, int64_t aArrivedUs);
    // The answer watched that aPayload is a copy of, or null.
    const TMemory::TCopyOf *IsCopy(const uint8_t *aPayload, size_t aLength) const;
    // Whether aPayload is a copy of an answer watched; if so, learns how late it came.
    bool LearnCopy(const uint8_t *aPayload, size_t aLength, int64_t aArrivedUs);

    std::vector<TObjIPStrings> AIPStrings;
    TzUdpSocketSet WorkSockets;
    std::vector<TPropertySockets> WorkSocketsPropertys;
    TEthernet_Lanvey_Pack Ethernet_Lanvey{};
    int32_t AWaitTime = 500;
    TMemory fMemory;
    std::vector<uint16_t> fSentNumbers; // the numbers the last Send used
    QByteArray fLastCommand;            // the frame the last Send carried
    bool fStrangeThisSend = false;      // an answer with a number never sent came since the last Send
};
