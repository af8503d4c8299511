// The link's replies against the simulated module over a pseudo-terminal: each read and write
// ends in its own reply with its outcome and values; raw requests of every function reach the
// line on the same queue, exceptions coming back as outcomes; ordered writes are a chain of
// replies; and a reply whose connection ends while its request is out ends as "connection ended",
// never left pending.

#include "link/uQuadrelLink.h"
#include "model/uConnectionRules.h"
#include "model/uQuadrelMap.h"
#include "port/uTransport.h"
#include "sim/uSimulator.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr uint8_t ModuleAddress = 16;
constexpr int LineTimeout = 20000;

using namespace QuadrelMap;

// A reply and how often its finished() came, counted from the moment it was given.
struct TzWatched
{
    explicit TzWatched(TzLinkReplyPtr aReply) : Reply(std::move(aReply))
    {
        QObject::connect(Reply.get(), &TzLinkReply::finished, [count = Count] { ++*count; });
    }
    // Waits until the reply has finished; how often finished() came.
    int Await() const
    {
        if (!QTest::qWaitFor([this] { return Reply->IsFinished(); }, LineTimeout))
            return 0;
        // A second finished() would come from the event loop; give it the chance.
        QTest::qWait(50);
        return *Count;
    }
    TzLinkReply *operator->() const { return Reply.get(); }

    TzLinkReplyPtr Reply;
    std::shared_ptr<int> Count = std::make_shared<int>(0);
};

} // namespace

class TestLinkReplies : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rawRequestOfEveryFunction_data();
    void rawRequestOfEveryFunction();
    void tagRequestsCarryTheirOutcome();
    void refusedRequestsFinishToo();
    void orderedWritesAreAChainOfReplies();
    void replyOutlivingItsConnectionEnds();

private:
    void Connect(bool aPoll);

    std::unique_ptr<TzSimulator> fSim;
    std::unique_ptr<TzQuadrelLink> fLink;
    QString fPtyPath;
};

void TestLinkReplies::init()
{
    fSim = std::make_unique<TzSimulator>();
    QVERIFY(fSim->Bus().AddModule(ModuleAddress));
    fPtyPath = QString::fromStdString(fSim->StartPty());
    QVERIFY(!fPtyPath.isEmpty());
    fLink = std::make_unique<TzQuadrelLink>();
    QVERIFY(fLink->LoadTemplate(ModuleAddress));
}

void TestLinkReplies::cleanup()
{
    fLink.reset();
    fSim.reset();
}

void TestLinkReplies::Connect(bool aPoll)
{
    TzLinkSettings settings;
    settings.Address = ModuleAddress;
    settings.PortName = fPtyPath;
    settings.BaudRate = 9600; // the simulated line's speed
    settings.FirstCycleAndPoll = aPoll;
    QSignalSpy probe(fLink.get(), &TzQuadrelLink::ProbeAnswered);
    QVERIFY(fLink->Connect(settings));
    QTRY_COMPARE_WITH_TIMEOUT(probe.count(), 1, LineTimeout);
    QVERIFY(fLink->IsConnected());
}

void TestLinkReplies::rawRequestOfEveryFunction_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("exception");
    QTest::addColumn<QList<int>>("answered");

    const int answered = int(TzReplyOutcome::Answered), refusal = int(TzReplyOutcome::ModbusException);
    // The module beforehand: output 3 on, output 5 off, output 4 pulsing with unit 2, period
    // 300, fill 150.
    QTest::newRow("1 coils") << 16 << 1 << OutputCoil(3) << 1 << QList<int>{} << answered << 0 << QList<int>{1};
    QTest::newRow("2 inputs") << 16 << 2 << OutputCoil(5) << 1 << QList<int>{} << answered << 0 << QList<int>{0};
    QTest::newRow("3 holding") << 16 << 3 << OutputCoil(4) + OffsetScale << 3 << QList<int>{} << answered << 0
                               << QList<int>{2, 300, 150};
    QTest::newRow("4 input") << 16 << 4 << RegDeviceType << 1 << QList<int>{} << answered << 0
                             << QList<int>{DeviceType};
    QTest::newRow("5 coil") << 16 << 5 << OutputCoil(7) << 1 << QList<int>{1} << answered << 0 << QList<int>{1};
    QTest::newRow("6 register") << 16 << 6 << OutputCoil(6) + OffsetFill << 1 << QList<int>{250} << answered << 0
                                << QList<int>{250};
    QTest::newRow("15 coils") << 16 << 15 << OutputCoil(1) << 2 << QList<int>{1, 0} << refusal << 1 << QList<int>{};
    QTest::newRow("16 registers") << 16 << 16 << OutputCoil(8) + OffsetScale << 3 << QList<int>{5, 400, 100} << answered
                                  << 0 << QList<int>{OutputCoil(8) + OffsetScale, 3};
    QTest::newRow("3 unknown register") << 16 << 3 << 1 << 1 << QList<int>{} << refusal << 2 << QList<int>{};
    QTest::newRow("5 no such coil") << 16 << 5 << OutputCoil(1) + 1 << 1 << QList<int>{1} << refusal << 2
                                    << QList<int>{};
    // A broadcast waits for no answer: it ends as sent (a wait would end as no answer), and every
    // module has carried it out.
    QTest::newRow("5 broadcast") << 0 << 5 << OutputCoil(7) << 1 << QList<int>{1} << answered << 0 << QList<int>{};
    QTest::newRow("6 broadcast") << 0 << 6 << OutputCoil(6) + OffsetFill << 1 << QList<int>{250} << answered << 0
                                 << QList<int>{};
    QTest::newRow("4 nobody at 17") << 17 << 4 << RegDeviceType << 1 << QList<int>{} << int(TzReplyOutcome::NoAnswer)
                                    << 0 << QList<int>{};
}

void TestLinkReplies::rawRequestOfEveryFunction()
{
    QFETCH(int, address);
    QFETCH(int, function);
    QFETCH(int, reg);
    QFETCH(int, count);
    QFETCH(QList<int>, values);
    QFETCH(int, outcome);
    QFETCH(int, exception);
    QFETCH(QList<int>, answered);

    fSim->Bus().WithModule(ModuleAddress, [](TzSimModule &aModule, uint64_t aNow) {
        aModule.SetOutputState(3, true, aNow);
        QVERIFY(aModule.SetPwm(4, 2, 300, 150, aNow));
    });
    // The poll runs meanwhile: the raw request shares its queue.
    Connect(true);
    if (QTest::currentTestFailed())
        return;

    TzRawRequest request;
    request.Address = address;
    request.Function = function;
    request.Register = reg;
    request.Count = count;
    for (const int value : values)
        request.Values.push_back(uint16_t(value));
    const TzWatched reply(fLink->RawRequest(request, TzPriority::Head));
    QCOMPARE(reply->Outcome(), TzReplyOutcome::Pending);
    QCOMPARE(reply.Await(), 1);
    QCOMPARE(int(reply->Outcome()), outcome);
    QCOMPARE(reply->ExceptionCode(), exception);
    QCOMPARE(QList<int>(reply->Values().begin(), reply->Values().end()), answered);

    // What was written is in the module.
    fSim->Bus().WithModule(ModuleAddress, [&](TzSimModule &aModule, uint64_t aNow) {
        if (function == 5 && outcome == int(TzReplyOutcome::Answered))
            QVERIFY(aModule.OutputState(7, aNow));
        if (function == 6)
            QCOMPARE(int(aModule.FillFactor(6)), 250);
        if (function == 16) {
            QCOMPARE(int(aModule.PwmUnit(8)), 5);
            QCOMPARE(int(aModule.PwmPeriod(8)), 400);
            QCOMPARE(int(aModule.FillFactor(8)), 100);
        }
    });
}

void TestLinkReplies::tagRequestsCarryTheirOutcome()
{
    fSim->Bus().WithModule(ModuleAddress, [](TzSimModule &aModule, uint64_t) { aModule.SetSupply(24100, 0); });
    Connect(false);
    if (QTest::currentTestFailed())
        return;
    // A read gives the value it read, a write the value it carried, an exception its code.
    const TzWatched read(fLink->Read(RegSupplyMillivolts, TzPriority::Head));
    const TzWatched write(fLink->Write(OutputCoil(2), 1, TzPriority::Head));
    QCOMPARE(read.Await(), 1);
    QCOMPARE(write.Await(), 1);
    QCOMPARE(read->Outcome(), TzReplyOutcome::Answered);
    QCOMPARE(read->ID(), RegSupplyMillivolts);
    QCOMPARE(read->Value(), 24100.0);
    QVERIFY(read->Request() != write->Request());
    QCOMPARE(write->Outcome(), TzReplyOutcome::Answered);
    QCOMPARE(write->Value(), 1.0);
    QVERIFY(fSim->Bus().OutputOn(ModuleAddress, 2));

    fSim->Bus().WithModule(ModuleAddress, [](TzSimModule &aModule, uint64_t) { aModule.SetRefuseWrites(4); });
    const TzWatched refused(fLink->Write(OutputCoil(2), 0, TzPriority::Head));
    QCOMPARE(refused.Await(), 1);
    QCOMPARE(refused->Outcome(), TzReplyOutcome::ModbusException);
    QCOMPARE(refused->ExceptionCode(), 4);

    // A module that falls silent: no answer, after the line's tries.
    fSim->Faults().SetSilent(true);
    const TzWatched silent(fLink->Read(RegSupplyMillivolts, TzPriority::Head));
    QCOMPARE(silent.Await(), 1);
    QCOMPARE(silent->Outcome(), TzReplyOutcome::NoAnswer);
    QCOMPARE(silent->ErrCode(), ErrNoAnswer);
}

void TestLinkReplies::refusedRequestsFinishToo()
{
    // Before any connection: refused at once, and finished() still comes for a late listener.
    const TzWatched early(fLink->Read(RegSupplyMillivolts));
    QCOMPARE(early->Outcome(), TzReplyOutcome::Refused);
    QCOMPARE(early.Await(), 1);

    Connect(false);
    if (QTest::currentTestFailed())
        return;
    TzRawRequest bad;
    bad.Address = ModuleAddress;
    bad.Function = 7; // no such function on this link
    QCOMPARE(fLink->RawRequest(bad)->Outcome(), TzReplyOutcome::Refused);
    bad.Function = 16;
    bad.Count = 2;
    bad.Values = {1}; // fewer values than the count
    QCOMPARE(fLink->RawRequest(bad)->Outcome(), TzReplyOutcome::Refused);
    QCOMPARE(fLink->Read(123456)->Outcome(), TzReplyOutcome::Refused); // no such tag

    // The very same frame still waiting in the queue: the second is refused, the first answered.
    fSim->Faults().SetAnswerDelay(300);
    const TzWatched first(fLink->Read(RegFirmware));
    const TzWatched second(fLink->Read(RegIdentifier1));
    const TzWatched copy(fLink->Read(RegIdentifier1));
    QCOMPARE(copy->Outcome(), TzReplyOutcome::Refused);
    QCOMPARE(first.Await(), 1);
    QCOMPARE(second.Await(), 1);
    QCOMPARE(copy.Await(), 1);
    QCOMPARE(second->Outcome(), TzReplyOutcome::Answered);
}

void TestLinkReplies::orderedWritesAreAChainOfReplies()
{
    Connect(false);
    if (QTest::currentTestFailed())
        return;
    const int base = OutputCoil(9);
    std::vector<TzLinkReplyPtr> chain{fLink->SetRegInOrder(base + OffsetScale, 3),
                                      fLink->SetRegInOrder(base + OffsetPeriod, 600),
                                      fLink->SetRegInOrder(base + OffsetFill, 200)};
    // Each write goes out once the reply before it has finished: the later ones wait unsent.
    QCOMPARE(chain[1]->Request(), 0u);
    QCOMPARE(chain[2]->Request(), 0u);
    std::vector<int> order;
    for (size_t i = 0; i < chain.size(); ++i)
        connect(chain[i].get(), &TzLinkReply::finished, this, [&order, i] { order.push_back(int(i)); });
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), size_t(3), LineTimeout);
    QCOMPARE(order, (std::vector<int>{0, 1, 2}));
    for (const TzLinkReplyPtr &reply : chain)
        QCOMPARE(reply->Outcome(), TzReplyOutcome::Answered);
    fSim->Bus().WithModule(ModuleAddress,
                           [](TzSimModule &aModule, uint64_t) { QCOMPARE(int(aModule.FillFactor(9)), 200); });

    // Writes not yet handed over when the sequence is dropped are never sent: refused.
    fSim->Faults().SetAnswerDelay(300);
    const TzWatched out(fLink->SetRegInOrder(base + OffsetFill, 300));
    const TzWatched waiting(fLink->SetRegInOrder(base + OffsetFill, 400));
    fLink->ClearOrderedWrites();
    QCOMPARE(waiting->Outcome(), TzReplyOutcome::Refused);
    QCOMPARE(waiting.Await(), 1);
    QCOMPARE(out.Await(), 1);
    QCOMPARE(out->Outcome(), TzReplyOutcome::Answered);
}

void TestLinkReplies::replyOutlivingItsConnectionEnds()
{
    Connect(false);
    if (QTest::currentTestFailed())
        return;
    // The module takes its time; the operator disconnects while the read is on the line, with an
    // ordered write still waiting behind it.
    fSim->Faults().SetAnswerDelay(400);
    const TzLinkReplyPtr onLine = fLink->Read(RegSupplyMillivolts, TzPriority::Head);
    const TzLinkReplyPtr ordered = fLink->SetRegInOrder(OutputCoil(1) + OffsetFill, 10);
    const TzLinkReplyPtr orderedNext = fLink->SetRegInOrder(OutputCoil(1) + OffsetFill, 20);
    QTest::qWait(100);
    int finishedOnLine = 0, finishedOrdered = 0;
    connect(onLine.get(), &TzLinkReply::finished, this, [&] { ++finishedOnLine; });
    connect(orderedNext.get(), &TzLinkReply::finished, this, [&] { ++finishedOrdered; });
    fLink->Disconnect();
    QCOMPARE(onLine->Outcome(), TzReplyOutcome::ConnectionEnded);
    QCOMPARE(orderedNext->Outcome(), TzReplyOutcome::ConnectionEnded);
    QCOMPARE(ordered->Outcome(), TzReplyOutcome::ConnectionEnded);
    QCOMPARE(finishedOnLine, 1);
    QCOMPARE(finishedOrdered, 1);
    // The module's late answer changes nothing: the reply ended once.
    QTest::qWait(800);
    QCOMPARE(finishedOnLine, 1);
    QCOMPARE(onLine->Outcome(), TzReplyOutcome::ConnectionEnded);
    QCOMPARE(fLink->PendingAnswers(), 0);

    // A link destroyed with a request out ends its reply too.
    fSim->Faults().SetAnswerDelay(0);
    Connect(false);
    if (QTest::currentTestFailed())
        return;
    const TzLinkReplyPtr orphan = fLink->Read(RegSupplyMillivolts, TzPriority::Head);
    fLink.reset();
    QCOMPARE(orphan->Outcome(), TzReplyOutcome::ConnectionEnded);
}

QTEST_GUILESS_MAIN(TestLinkReplies)
#include "tst_LinkReplies.moc"
