#pragma once
// TzQuadrelLink: the connection to one Quadrel module, without a widget. It owns the port engine,
// the device with its register template, the probe and its one-second decision, the first poll
// cycle, the periodic poll, the answer dispatch with its table of pending requests, the writes
// handed over in order, the stale rule and the count of Modbus exceptions. Whoever shows or keeps
// what happens (the panel, a journal, a command-line tool) calls it and listens to its signals.
//
// Everything runs on the thread that owns the link: the engine hands every outcome over to it.

#include "link/uLinkReply.h"
#include "link/uLinkValues.h"
#include "model/uGlobals.h"
#include "model/uLineTable.h"
#include "model/uModbusRaw.h"
#include "port/uLineSettings.h"
#include "port/uPortTraffic.h"
#include "port/uSerialSettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class TzFreePort;
struct TzAnswerRec;

// What a connection uses: the serial port or the converter, the line, the module's address.
struct TzLinkSettings
{
    int Address = 16;
    bool ByEthernet = false;
    // The serial line.
    QString PortName; // the port's name ("/dev/ttyUSB0", "COM3")
    int ComPort = 0;  // its number, for the observers' announcements
    int BaudRate = 9600;
    TzLineFormat Format = TzLineFormat::Rtu8N1;
    TzLineTimeouts Timeouts = ModbusLineTimeouts; // the panel's by default
    AnswerEnd AnswerEndRule = AnswerEnd::Length;  // how an answer ends on the line
    // The converter.
    QString Host;
    int UdpPort = 0;
    int WaitMs = 0;
    int Tries = EthernetDefaultTries; // attempts per exchange
    // How long the probe may take before the attempt counts as failed.
    int ProbeWaitMs = 1000;
    // After the probe: read every tag once and then poll (the panel), or do nothing until asked
    // (a tool that reads and writes only what it was told to).
    bool FirstCycleAndPoll = true;
};

// Who asked for a change of an output: the operator (mouse or keyboard), a light sequence, an
// all-outputs command or the web bridge. Callers other than the operator name themselves with a
// TzCommandSourceScope around their calls.
enum class TzCommandSource { Operator, Sequence, AllOutputs, WebBridge };

// Colours of the lines the link writes to the log: a note or a failure.
enum class TzLinkLogKind { Note, Failure };

class TzQuadrelLink : public QObject
{
    Q_OBJECT

public:
    explicit TzQuadrelLink(QObject *aParent = nullptr);
    ~TzQuadrelLink() override;

    // --- the register template ---
    // Loads the module's register template (a device for aAddress) from the resources. False when
    // it could not be read; aException then holds the text of an exception, if one was thrown.
    bool LoadTemplate(int aAddress, QString *aException = nullptr);
    bool TemplateLoaded() const { return fTemplateLoaded; }
    TzDevice *Device() const { return fDevice.get(); }
    // Adds the twenty outputs' own tags (state, pulse-width parameters, safe state) to a device.
    static void AddOtherQuadrelTags(TzDevice *aDevice);

    // --- connection ---
    // Opens the port or the converter and sends the probe; the answer (ProbeAnswered) or a second
    // without one (ConnectFailed) decides. False when the port could not be opened (the second
    // still runs out as for any failed attempt).
    bool Connect(const TzLinkSettings &aSettings);
    // Lets go of the module: the poll and the probe's wait stop, writes not yet handed over are
    // dropped, the engine closes the port.
    void Disconnect();
    bool IsConnected() const { return fConnected; }
    // The settings of the last connection attempt.
    const TzLinkSettings &Settings() const { return fSettings; }
    // The device type the last probe's answer named (73 for a Quadrel); -1 before any answer.
    int ProbedDeviceType() const { return fProbedType; }
    // The Modbus exception the module answered the probe with; 0 for none.
    int ProbeException() const { return fProbeException; }
    // Counts connection attempts, so that what belongs to one (a restart's wait) is told apart.
    quint64 ConnectionSerial() const { return fConnectionSerial; }
    bool ByEthernet() const;
    // The engine of the current connection, null before the first one; for the observers'
    // statistics and for tests.
    TzFreePort *Engine() const { return fEngine.get(); }

    // --- requests: each gives its reply (see TzLinkReply) ---
    // A read or a write of a tag, or of the template's tag by identifier. Refused (a finished
    // reply) without an engine that is open, for an unknown tag, or when no frame can be built.
    TzLinkReplyPtr Read(TzTag *aTag, TzPriority aPriority = TzPriority::Tag);
    TzLinkReplyPtr Read(int aID, TzPriority aPriority = TzPriority::Tag);
    TzLinkReplyPtr Write(TzTag *aTag, double aValue, TzPriority aPriority = TzPriority::Tag);
    TzLinkReplyPtr Write(int aID, double aValue, TzPriority aPriority = TzPriority::Tag);
    // Any request on the line, on the same queue: any address, functions 1, 2, 3, 4, 5, 6, 15 and
    // 16. The answer's values come back decoded in the reply; a request to address 0 (a
    // broadcast) is answered by nobody and ends as answered once it has been sent.
    TzLinkReplyPtr RawRequest(const TzRawRequest &aRequest, TzPriority aPriority = TzPriority::Tag);

    // The template's entry points, over the same path: whether the request was queued.
    bool GetModbusRegRTU(TzTag *aTag) { return !Refused(Read(aTag)); }
    bool GetModbusRegRTU2(int aID) { return !Refused(Read(aID)); }
    bool SetModbusRegRTU(TzTag *aTag, double aValue) { return !Refused(Write(aTag, aValue)); }
    // A write while connected; aForced queues it at the tag's place near the head.
    void SetRegByID(int aID, double aValue, bool aForced);
    void SendDOUT(int aIndex, bool aOn);
    // The last good value of a tag: false for a tag never answered, failed, disabled or unknown.
    bool TryValueByID(int aID, int &aValue) const;
    bool TryValueByID(int aID, double &aValue) const;
    int PendingAnswers() const { return int(fPending.size()); }
    // Drops the requests still queued in the engine (not those on the line); their replies end
    // when the engine reports them.
    void ClearRequests();

    // --- writes that reach the module in the order given ---
    // Each write is handed over when the reply of the one before has finished, whatever its
    // outcome; the reply given is that write's own. Writes not yet handed over when the
    // connection ends are dropped, their replies ending as "connection ended".
    TzLinkReplyPtr SetRegInOrder(int aID, double aValue);
    TzLinkReplyPtr SendDOUTInOrder(int aIndex, bool aOn);
    // Drops the ordered writes not yet handed over; their replies end as refused (never sent).
    void ClearOrderedWrites(TzReplyOutcome aOutcome = TzReplyOutcome::Refused);
    int OrderedWritesWaiting() const { return int(fOrderedWrites.size()); }

    // --- who asks ---
    TzCommandSource CommandSource() const { return fCommandSource; }
    void SetCommandSource(TzCommandSource aSource) { fCommandSource = aSource; }

    // --- first cycle and poll ---
    // The first cycle is still being queued (a large template is queued over several turns).
    bool FirstCycleQueuing() const { return fFirstCycleQueuing; }
    bool Polling() const;
    void StopPoll();
    // The states of the outputs read so far belong to the previous connection: marked unread.
    void ForgetOutputValues();

    // --- stale values ---
    // The link's own timer marks the values stale once the poll has gone without an answer for
    // StaleAfterMs (StaleChanged tells).
    bool ValuesStale() const { return fValuesStale; }
    // "Нет ответа от модуля с HH:mm:ss": since when the module has not answered.
    QString StaleHint() const;

    // Counts of Modbus exception codes 1..8, and of all others (9); element 0 unused.
    const std::array<int, 10> &ModbusErrors() const { return fModbusErrors; }

    // The engine's outcome of one request; the engine calls this on the link's thread.
    void ModbusAsyncAnswer(const TzAnswerRec &aAnswerRec);

signals:
    // The probe's answer came: true when it names a Quadrel (the link is connected then).
    void ProbeAnswered(bool aIsQuadrel);
    // A second passed without a Quadrel answering the probe; the port is closed again.
    void ConnectFailed();
    // Every enabled tag has been read once; the periodic poll starts after this signal.
    void FirstCycleDone();
    // A register of these was answered and decoded, with what it holds.
    void OutputsRead(const TzOutputBits &aStates);             // 60016 (1..16) or 60015 (17..20)
    void SafeStatesRead(const TzOutputBits &aSafeStates);      // 60014 (1..16) or 60013 (17..20)
    void PulseWidthBlockRead(const TzPulseWidthBlock &aBlock); // 600170 or 600470
    void StatusRead(int aID, double aValue);                   // supply voltage or power status
    // The module took a write of a tag: it answered it without an exception.
    void WriteApplied(int aID, double aValue);
    // The values became stale (with the hint saying since when) or fresh again.
    void StaleChanged(bool aStale, const QString &aHint);
    // Traffic for the port observers.
    void RequestQueued(const TzPortObsRec &aRecord);
    void AnswerHandled(const TzPortObsRec &aRecord);
    // A line for the log, and the running count of a Modbus exception code.
    void LogLine(const QString &aText, TzLinkLogKind aKind);
    void ExceptionCounted(int aCode, int aCount);
    // A write that sets an output was queued (an output's coil, or a states register for each of
    // its outputs), with who asked for it.
    void OutputCommanded(int aOutput, bool aOn, TzCommandSource aSource);
    // A connection that had been confirmed was let go (Disconnect).
    void Disconnected();

private:
    void SendProbe();
    void ProbeAnswer(TzTag *aTag);
    void ProbeTimeUp();
    void LetsDoIt();
    void QueueFirstCycleSlice(quint64 aRun);
    void AfterFirstUpdate();
    void OprosTimerTimer();
    void QueuePollCycle();
    void QueueDuePollReads();
    bool PollCycleOut();
    void PollReadAnswered(uint32_t aUID);
    struct TzPending;
    // Queues a frame on the engine at the place the priority gives, records it for its answer
    // and announces it: the reply, refused when the engine refused the frame.
    TzLinkReplyPtr Queue(std::unique_ptr<TzPending> aPending, const TzTag *aTag, int aTagPlace, TzPriority aPriority,
                         int aFunction, const QString &aValue);
    // A tag's write, its outcome told through aReply (made here when none is given).
    TzLinkReplyPtr WriteTag(TzTag *aTag, double aValue, TzPriority aPriority, TzLinkReplyPtr aReply);
    // A reply (aReply, or a new one for aID) finished as refused.
    static TzLinkReplyPtr RefusedReply(int aID = 0, TzLinkReplyPtr aReply = nullptr);
    static bool Refused(const TzLinkReplyPtr &aReply) { return aReply->Outcome() == TzReplyOutcome::Refused; }
    // Decodes a tag's answer into the tag, tells the signals, and sets the reply's outcome
    // unless the reply has already ended.
    void HandleTagAnswer(TzPending &aPending, const TzAnswerRec &aAnswerRec, bool aReplyEnded);
    void DecodeRawAnswer(TzPending &aPending, const TzAnswerRec &aAnswerRec);
    // Ends the replies of every request still pending as "connection ended"; their records stay,
    // so the engine's last reports of them are still taken quietly.
    void EndPendingReplies();
    void SendNextOrderedWrite();
    void TellOutputCommands(int aID, double aValue);
    void TellAnswered(TzTag *aTag);
    void CheckStale();
    void MarkStale(bool aStale);
    void Log(const QString &aText, TzLinkLogKind aKind);

    std::unique_ptr<TzDevice> fDevice;
    bool fTemplateLoaded = false;
    std::unique_ptr<TzFreePort> fEngine;
    int fComPort = 0;
    bool fConnected = false;
    TzLinkSettings fSettings;
    TzCommandSource fCommandSource = TzCommandSource::Operator;
    bool fFirstCycleAndPoll = true;
    int fProbeAddress = 16;
    int fProbedType = -1;
    int fProbeException = 0;
    quint64 fConnectionSerial = 0;

    // The probe: its own one-tag device, and the second it is given.
    std::unique_ptr<TzDevice> fProbeDevice;
    QTimer *fProbeTimer = nullptr;

    // Requests awaiting their answers, oldest first. Answers mostly take the oldest entry, which a
    // deque removes without moving the rest (a large template queues many thousand on connect).
    std::deque<std::unique_ptr<TzPending>> fPending;
    // The engine was started and not stopped since: requests may be queued.
    bool fEngineOpen = false;

    // The first cycle being queued: which run, the next tag to queue, the last readable one so far.
    quint64 fFirstCycleRun = 0;
    size_t fFirstCycleNext = 0;
    TzTag *fFirstCycleLast = nullptr;
    bool fFirstCycleQueuing = false;

    // The periodic poll. The status reads of the cycle still awaiting their answers (request
    // numbers), the reads the engine refused for now (queued with its next answer), and whether
    // a timer tick found the cycle still out: the next one then follows its last answer.
    QTimer *fPollTimer = nullptr;
    std::vector<uint32_t> fPollReadsOut;
    std::vector<int> fPollReadsDue;
    bool fPollOverdue = false;

    struct TzOrderedWrite
    {
        int ID = 0;
        double Value = 0;
        TzLinkReplyPtr Reply; // given to the caller; ends with the write handed over for it
    };
    std::deque<TzOrderedWrite> fOrderedWrites;
    // The reply of the write handed to the engine and not yet finished.
    TzLinkReplyPtr fOrderedWriteOut;

    // When the module last answered (any answer without a transport error), and whether the
    // values are marked stale (the poll's timer looks).
    QElapsedTimer fLastAnswer;
    bool fValuesStale = false;

    std::array<int, 10> fModbusErrors{};
};

// Names the source of the output commands given while it lives; the previous one comes back after.
class TzCommandSourceScope
{
public:
    TzCommandSourceScope(TzQuadrelLink &aLink, TzCommandSource aSource) : fLink(aLink), fPrevious(aLink.CommandSource())
    {
        fLink.SetCommandSource(aSource);
    }
    ~TzCommandSourceScope() { fLink.SetCommandSource(fPrevious); }
    TzCommandSourceScope(const TzCommandSourceScope &) = delete;
    TzCommandSourceScope &operator=(const TzCommandSourceScope &) = delete;

private:
    TzQuadrelLink &fLink;
    TzCommandSource fPrevious;
};

// The resource the link loads its register template from (":/" + this name).
extern QString QuadrelTemplateResource;

// How long the poll may fail before the values are marked stale.
inline constexpr int StaleAfterMs = 3000;

// A device with the Quadrel's identity at that address, before its template is loaded.
std::unique_ptr<TzDevice> NewQuadrelDevice(int aAddress);
