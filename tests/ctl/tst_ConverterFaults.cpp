// quadrelctl status through a converter that loses, delays, duplicates and reorders its datagrams,
// with or without echoing sequence numbers. Every register of the module holds a value unlike its
// neighbours', so an answer taken for another request shows as a wrong value. Each value printed
// must be the module's, or the run must fail; where nothing is lost or held back, every run must
// succeed.

#include "sim/uSimulator.h"
#include "tests/TestUdpPort.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

constexpr int Module = 16;
constexpr int Runs = 3;

bool OnAtStart(int n)
{
    return n % 3 == 1 || n == 20;
}
bool SafeAtStart(int n)
{
    return n % 4 == 2 || n == 19;
}
uint16_t UnitOf(int n)
{
    return uint16_t(100 + n);
}
uint16_t PeriodOf(int n)
{
    return uint16_t(1000 + 7 * n);
}

struct TFaults
{
    bool Echo = true;
    int DuplicateMs = -1;
    bool Reorder = false;
    int LossPercent = 0;
    int LoseFirst = 0;
    int DelayMs = 0;
};

} // namespace

Q_DECLARE_METATYPE(TFaults)

class TestConverterFaults : public QObject
{
    Q_OBJECT

private slots:
    void everyValueIsTheModulesOrTheRunFails_data();
    void everyValueIsTheModulesOrTheRunFails();

private:
    // The differences between what quadrelctl printed and what the module holds.
    static QStringList Mismatches(const QJsonObject &aStatus);
};

void TestConverterFaults::everyValueIsTheModulesOrTheRunFails_data()
{
    QTest::addColumn<TFaults>("faults");
    // Pairs of every fault's values (echo, copy delay, reorder, loss, first lost, answer delay),
    // then the hardest: no echo with late copies, and reordering.
    const struct
    {
        const char *Name;
        TFaults Faults;
    } rows[] = {
        {"clean", {}},
        {"no echo", {false}},
        {"copies 5 ms", {true, 5}},
        {"copies 25 ms, delay 10 (the reported case)", {true, 25, false, 0, 0, 10}},
        {"copies 45 ms, delay 30", {true, 45, false, 0, 0, 30}},
        {"copies 60 ms, first lost", {true, 60, false, 0, 1, 0}},
        {"no echo, copies 5 ms, delay 30", {false, 5, false, 0, 0, 30}},
        {"no echo, copies 25 ms, first lost", {false, 25, false, 0, 1, 0}},
        {"no echo, copies 45 ms, delay 10", {false, 45, false, 0, 0, 10}},
        {"no echo, copies 60 ms", {false, 60}},
        {"no echo, copies 60 ms, delay 30", {false, 60, false, 0, 0, 30}},
        {"no echo, copies 45 ms, delay 30, first lost", {false, 45, false, 0, 1, 30}},
        {"reorder", {true, -1, true}},
        {"reorder, copies 25 ms, delay 30", {true, 25, true, 0, 0, 30}},
        {"no echo, reorder", {false, -1, true}},
        {"no echo, reorder, delay 10", {false, -1, true, 0, 0, 10}},
        {"no echo, reorder, copies 5 ms", {false, 5, true}},
        {"no echo, reorder, copies 60 ms, delay 30", {false, 60, true, 0, 0, 30}},
        {"loss 20 %, copies 45 ms", {true, 45, false, 20}},
        {"loss 20 %, delay 30", {true, -1, false, 20, 0, 30}},
        {"no echo, loss 20 %, copies 25 ms, delay 10", {false, 25, false, 20, 0, 10}},
        {"no echo, loss 34 %, reorder, copies 60 ms", {false, 60, true, 34}},
        {"no echo, loss 20 %, first lost, delay 30", {false, -1, false, 20, 1, 30}},
        {"reorder, loss 20 %, first lost, copies 5 ms, delay 10", {true, 5, true, 20, 1, 10}},
    };
    for (const auto &row : rows)
        QTest::newRow(row.Name) << row.Faults;
}

void TestConverterFaults::everyValueIsTheModulesOrTheRunFails()
{
    QFETCH(TFaults, faults);
    TzSimulator sim;
    QVERIFY(sim.Bus().AddModule(Module));
    sim.Bus().WithModule(Module, [](TzSimModule &m, uint64_t aNow) {
        m.SetFirmwareVersion(317);
        m.SetIdentifier(0x1A2B, 0x3C4D, 0x5E6F);
        m.SetSupply(23456, 0);
        m.SetPowerStatus(0x0042);
        for (int n = 1; n <= 20; ++n) {
            QVERIFY(m.SetPwm(n, UnitOf(n), PeriodOf(n), OnAtStart(n) ? 1000 : 0, aNow));
            m.SetSafeState(n, SafeAtStart(n));
        }
    });
    sim.Udp().SetEchoNumbers(faults.Echo);
    TzSimFaults &f = sim.Faults();
    f.SetDuplicateAfter(faults.DuplicateMs);
    f.SetReorder(faults.Reorder);
    f.SetLossPercent(faults.LossPercent);
    f.SetLoseFirst(faults.LoseFirst);
    f.SetAnswerDelay(faults.DelayMs);
    const uint16_t port = FreeUdpPort("127.0.0.2");
    QVERIFY(port != 0 && sim.StartUdp("127.0.0.2", port));

    const bool mustSucceed = !faults.Reorder && faults.LossPercent == 0;
    for (int run = 0; run < Runs; ++run) {
        QProcess process;
        process.start(QStringLiteral(QUADRELCTL_PATH),
                      {"--udp", QStringLiteral("127.0.0.2:%1").arg(port), "--timeout", "100", "--json", "status"});
        QVERIFY(process.waitForFinished(120000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const int exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        if (exit != 0) {
            // A failure is said as such: no answer or a lost connection, never a wrong value.
            QVERIFY2(exit == 1, qPrintable(QStringLiteral("exit %1: %2").arg(exit).arg(err)));
            QVERIFY2(!mustSucceed, qPrintable(QStringLiteral("run %1 failed: %2").arg(run).arg(err)));
            continue;
        }
        const QJsonObject status = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        const QStringList wrong = Mismatches(status);
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("run %1: %2").arg(run).arg(wrong.join(QStringLiteral("; ")))));
    }
}

QStringList TestConverterFaults::Mismatches(const QJsonObject &aStatus)
{
    QStringList wrong;
    auto expect = [&](const QString &aWhat, const QJsonValue &aGot, const QJsonValue &aWanted) {
        if (aGot != aWanted)
            wrong << QStringLiteral("%1 %2, not %3")
                         .arg(aWhat, QString::fromUtf8(QJsonDocument(QJsonArray{aGot}).toJson(QJsonDocument::Compact)),
                              QString::fromUtf8(QJsonDocument(QJsonArray{aWanted}).toJson(QJsonDocument::Compact)));
    };
    expect("address", aStatus.value("address"), Module);
    expect("firmware", aStatus.value("firmware"), "3.17");
    expect("identifier", aStatus.value("identifier"), "1A-2B-3C-4D-5E-6F");
    expect("supply_mv", aStatus.value("supply_mv"), 23456);
    expect("power_status", aStatus.value("power_status"), 0x42);
    const QJsonArray outputs = aStatus.value("outputs").toArray();
    if (outputs.size() != 20)
        return wrong << QStringLiteral("%1 outputs").arg(outputs.size());
    for (int n = 1; n <= 20; ++n) {
        const QJsonObject output = outputs[n - 1].toObject();
        const QString name = QStringLiteral("output %1 ").arg(n);
        expect(name + "on", output.value("on"), OnAtStart(n));
        expect(name + "safe", output.value("safe"), SafeAtStart(n));
        expect(name + "unit", output.value("unit"), UnitOf(n));
        expect(name + "period", output.value("period"), PeriodOf(n));
        expect(name + "fill", output.value("fill"), OnAtStart(n) ? 1000 : 0);
    }
    return wrong;
}

QTEST_GUILESS_MAIN(TestConverterFaults)
#include "tst_ConverterFaults.moc"
