// Several links in one process at once, each on its own engine with its own settings: two
// simulated converters with the same (factory) UDP port number on two loopback addresses, with
// different wait times and tries, and a module on a serial line (a pseudo-terminal). Each link
// must reach its own module only, with its own settings: the values it reads are its module's,
// and a silent converter is tried as often and as long as its own link says, as its own
// simulator's frame log shows.

#include "link/uQuadrelLink.h"
#include "model/uQuadrelMap.h"
#include "sim/uSimulator.h"
#include "tests/TestUdpPort.h"

#include <QSignalSpy>
#include <QtTest>

#include <array>
#include <memory>

namespace {

constexpr int ModuleAddress = 16; // the factory address: the same on every line here
constexpr int LineTimeout = 20000;

// The converters and the serial line of the tests: where each is, its wait and tries, and the
// output its module has switched on, so each link's reading shows whose module answered.
struct TzPlace
{
    const char *Host; // empty: the serial line
    int WaitMs;
    int Tries;
    int OutputOn;
};
constexpr std::array<TzPlace, 3> Places{{
    {"127.0.0.2", 150, 2, 3},
    {"127.0.0.3", 400, 4, 5},
    {"", 0, 0, 7},
}};

} // namespace

class TestTwoEngines : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachLinkReadsItsOwnModule();
    void silentConvertersAreTriedByTheirOwnSettings();

private:
    TzLinkSettings SettingsOf(size_t aPlace, bool aFirstCycleAndPoll) const;

    uint16_t fUdpPort = 0;
    std::array<std::unique_ptr<TzSimulator>, 3> fSims;
    std::array<std::unique_ptr<TzQuadrelLink>, 3> fLinks;
    QString fPtyPath;
};

void TestTwoEngines::init()
{
    // Free on every address: the engines bind it on the wildcard address beside the converters.
    fUdpPort = FreeUdpPort("0.0.0.0");
    QVERIFY(fUdpPort != 0);
    for (size_t i = 0; i < Places.size(); ++i) {
        fSims[i] = std::make_unique<TzSimulator>();
        QVERIFY(fSims[i]->Bus().AddModule(ModuleAddress));
        const int output = Places[i].OutputOn;
        fSims[i]->Bus().WithModule(ModuleAddress, [output](TzSimModule &aModule, uint64_t aNow) {
            aModule.SetOutputState(output, true, aNow);
        });
        if (*Places[i].Host) {
            // Decoys of the foreign-sender fault would leave from 127.0.0.3 by default: that is a
            // converter here.
            QVERIFY(fSims[i]->Udp().Start(Places[i].Host, fUdpPort, "127.0.0.9"));
        } else {
            fPtyPath = QString::fromStdString(fSims[i]->StartPty());
            QVERIFY(!fPtyPath.isEmpty());
        }
        fLinks[i] = std::make_unique<TzQuadrelLink>();
        QVERIFY(fLinks[i]->LoadTemplate(ModuleAddress));
    }
}

void TestTwoEngines::cleanup()
{
    for (auto &link : fLinks)
        link.reset();
    for (auto &sim : fSims)
        sim.reset();
}

TzLinkSettings TestTwoEngines::SettingsOf(size_t aPlace, bool aFirstCycleAndPoll) const
{
    const TzPlace &place = Places[aPlace];
    TzLinkSettings settings;
    settings.Address = ModuleAddress;
    settings.FirstCycleAndPoll = aFirstCycleAndPoll;
    if (*place.Host) {
        settings.ByEthernet = true;
        settings.Host = QString::fromLatin1(place.Host);
        settings.UdpPort = fUdpPort;
        settings.WaitMs = place.WaitMs;
        settings.Tries = place.Tries;
        // Long enough for every try of a silent converter: the attempt is judged by the exchange.
        settings.ProbeWaitMs = 10000;
    } else {
        settings.PortName = fPtyPath;
        settings.BaudRate = 9600;
        settings.Format = TzLineFormat::Rtu8N1;
    }
    return settings;
}

void TestTwoEngines::eachLinkReadsItsOwnModule()
{
    std::array<std::unique_ptr<QSignalSpy>, 3> firstCycles;
    for (size_t i = 0; i < fLinks.size(); ++i) {
        firstCycles[i] = std::make_unique<QSignalSpy>(fLinks[i].get(), &TzQuadrelLink::FirstCycleDone);
        QVERIFY2(fLinks[i]->Connect(SettingsOf(i, true)), Places[i].Host);
    }
    for (size_t i = 0; i < fLinks.size(); ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(firstCycles[i]->count(), 1, LineTimeout);
        QVERIFY(fLinks[i]->IsConnected());
    }
    // All three poll at once; each keeps reading its own module's outputs, and each module
    // was asked by one link only.
    for (size_t i = 0; i < fLinks.size(); ++i) {
        const int expected = 1 << (Places[i].OutputOn - 1);
        int states = -1;
        QTRY_VERIFY_WITH_TIMEOUT(fLinks[i]->TryValueByID(QuadrelMap::RegStates1to16, states) && states == expected,
                                 LineTimeout);
        QCOMPARE(fLinks[i]->ByEthernet(), *Places[i].Host != 0);
    }
    // Switching an output on one module shows on its own link only.
    fSims[1]->Bus().WithModule(ModuleAddress,
                               [](TzSimModule &aModule, uint64_t aNow) { aModule.SetOutputState(12, true, aNow); });
    int states = -1;
    QTRY_VERIFY_WITH_TIMEOUT(fLinks[1]->TryValueByID(QuadrelMap::RegStates1to16, states)
                                 && states == ((1 << 4) | (1 << 11)),
                             LineTimeout);
    for (const size_t other : {size_t(0), size_t(2)}) {
        // A poll cycle of the others after the change: still their own values.
        const size_t asked = fSims[other]->Log().Count();
        QTRY_VERIFY_WITH_TIMEOUT(fSims[other]->Log().Count() >= asked + 16, LineTimeout);
        QVERIFY(fLinks[other]->TryValueByID(QuadrelMap::RegStates1to16, states));
        QCOMPARE(states, 1 << (Places[other].OutputOn - 1));
    }
}

void TestTwoEngines::silentConvertersAreTriedByTheirOwnSettings()
{
    fSims[0]->Faults().SetSilent(true);
    fSims[1]->Faults().SetSilent(true);
    std::array<std::unique_ptr<QSignalSpy>, 3> handled;
    for (size_t i = 0; i < fLinks.size(); ++i) {
        handled[i] = std::make_unique<QSignalSpy>(fLinks[i].get(), &TzQuadrelLink::AnswerHandled);
        QVERIFY(fLinks[i]->Connect(SettingsOf(i, false)));
    }
    // The serial line's module answers its probe while both converters stay silent.
    QTRY_VERIFY_WITH_TIMEOUT(fLinks[2]->IsConnected(), LineTimeout);
    // Each converter's probe ends without an answer after its own tries.
    for (size_t i = 0; i < 2; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(handled[i]->count() >= 1, LineTimeout);
        QVERIFY(!fLinks[i]->IsConnected());
        const std::vector<TzSimFrameLogEntry> log = fSims[i]->Log().Entries();
        QCOMPARE(int(log.size()), Places[i].Tries);
        for (size_t n = 0; n < log.size(); ++n) {
            QCOMPARE(log[n].Direction, TzSimDirection::Received);
            QCOMPARE(log[n].Frame.at(0), uint8_t(ModuleAddress));
            // Each try waits out its own converter's wait before the next goes (a quarter of it
            // is left for the simulator's thread to take a datagram up late): the converter
            // with the long wait is never tried at the short one's pace.
            if (n > 0)
                QVERIFY2(log[n].TickMs - log[n - 1].TickMs >= uint64_t(Places[i].WaitMs * 3 / 4),
                         qPrintable(QStringLiteral("%1: %2 ms between tries")
                                        .arg(QString::fromLatin1(Places[i].Host))
                                        .arg(log[n].TickMs - log[n - 1].TickMs)));
        }
    }
    // Nothing more is sent after the last try.
    QTest::qWait(2 * Places[1].WaitMs);
    for (size_t i = 0; i < 2; ++i)
        QCOMPARE(int(fSims[i]->Log().Count()), Places[i].Tries);
}

QTEST_GUILESS_MAIN(TestTwoEngines)
#include "tst_TwoEngines.moc"
