// The program stopped from outside: SIGTERM (shutdown, kill), SIGINT (Ctrl+C) and SIGHUP
// (logout) end the real quadrel-panel the way closing its window does, with the output
// descriptions saved, the settings intact and the connection's end journalled with the signal,
// while it is connected to its demo module; and a signal that comes while a notice is open closes
// the notice too.

#include "app/uStopSignals.h"
#include "journal/uJournalStore.h"
#include "panel/uProjectFile.h"
#include "settings/uOptionsFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#include <signal.h>

namespace {

// The panel without a display, its settings in aSettings and its autostart entry in aDir.
QProcessEnvironment PanelEnvironment(const QTemporaryDir &aDir, const QString &aSettings)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUADREL_SETTINGS_DIR"), aSettings);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), aDir.filePath(QStringLiteral("config")));
    return environment;
}

constexpr int StartPatience = 60000;
// A hang bound only: the program normally ends well within a second.
constexpr int EndBound = 10000;

QStringList ThreadNames(qint64 aPid)
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(aPid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

// The line engine's worker thread has started: the panel is connecting or connected.
bool LineEngineRuns(qint64 aPid)
{
    const QStringList names = ThreadNames(aPid);
    return std::any_of(names.begin(), names.end(), [](const QString &aName) {
        return aName == QLatin1String("QThread") || aName.startsWith(QLatin1String("TzFreePort"));
    });
}

// The port the demo selected, once the panel has saved it.
QString SavedPort(const QString &aOptionsFile)
{
    TzStoredOptions stored;
    if (ReadOptions(aOptionsFile, stored) != TzOptionsRead::Valid || !stored.Name)
        return {};
    return *stored.Name;
}

// The journal in aFolder holds a "connection_made" (read as another program reads it).
bool ConnectedInJournal(const QString &aFolder)
{
    TzJournalStore journal(aFolder);
    QString problem;
    return journal.OpenForReading(&problem)
           && !journal.Events(0, std::numeric_limits<qint64>::max(), 0, {QStringLiteral("connection_made")}).empty();
}

} // namespace

class TestStopSignals : public QObject
{
    Q_OBJECT

private slots:
    void endsLikeClosingTheWindow_data();
    void endsLikeClosingTheWindow();
    void openNoticeClosesToo();
    void journalNotWrittenIsSaidAtTheExit();
};

void TestStopSignals::endsLikeClosingTheWindow_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestStopSignals::endsLikeClosingTheWindow()
{
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("settings"));
    const QString optionsFile = settings + QStringLiteral("/Options.xml");
    const QString projectFile = settings + QStringLiteral("/Projects/DefaultProject.xml");
    QVERIFY(QDir().mkpath(settings + QStringLiteral("/Projects")));
    TzProjectHints hints;
    hints[2] = QStringLiteral("Насос подпитки");
    hints[16] = QStringLiteral("Вентилятор <щита> & \"шкафа\"");
    QString error;
    QVERIFY2(WriteProjectFile(projectFile, hints, &error), qPrintable(error));

    QProcess program;
    program.setProcessEnvironment(PanelEnvironment(dir, settings));
    // As from an operator's terminal: a test run in the background must not pass on its ignored
    // SIGINT and SIGHUP, which the program would rightly keep ignoring.
    program.setChildProcessModifier([] {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
    });
    program.start(QStringLiteral(QUADREL_PANEL_PROGRAM), {QStringLiteral("--demo"), QStringLiteral("--connect")});
    QVERIFY(program.waitForStarted(StartPatience));

    // Running: the demo's port is selected (and saved at once), and the line engine works.
    QTRY_VERIFY_WITH_TIMEOUT(SavedPort(optionsFile).startsWith(QStringLiteral("/dev/pts/")), StartPatience);
    const QString port = SavedPort(optionsFile);
    QTRY_VERIFY_WITH_TIMEOUT(LineEngineRuns(program.processId()), StartPatience);
    // Connected, as the journal has it (it writes once a second).
    QTRY_VERIFY_WITH_TIMEOUT(ConnectedInJournal(settings), StartPatience);
    // The descriptions now exist only in the running panel: only its way out can write them.
    QVERIFY(QFile::remove(projectFile));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    const bool ended = program.waitForFinished(EndBound);
    qInfo("%s: the program ended %lld ms after the signal", QTest::currentDataTag(),
          static_cast<long long>(clock.elapsed()));
    if (!ended) {
        program.kill();
        program.waitForFinished(EndBound);
        QFAIL("the program did not end after the signal");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    TzStoredHints stored;
    QVERIFY(ReadProjectFile(projectFile, stored));
    for (int n = 0; n < 20; ++n)
        QCOMPARE(stored[size_t(n)].value_or(QStringLiteral("(none)")), hints[size_t(n)]);
    QCOMPARE(SavedPort(optionsFile), port);
    // Every save was completed: no temporary file is left beside the settings, and the journal
    // was closed properly (its write-ahead log folded in and removed).
    QCOMPARE(QDir(settings).entryList(QDir::Files),
             (QStringList{QStringLiteral("Journal.sqlite"), QStringLiteral("Options.xml")}));
    QCOMPARE(QDir(settings + QStringLiteral("/Projects")).entryList(QDir::Files),
             QStringList{QStringLiteral("DefaultProject.xml")});
    // The connection's end is journalled, with the signal that ended it.
    TzJournalStore journal(settings);
    QString problem;
    QVERIFY2(journal.OpenForReading(&problem), qPrintable(problem));
    const std::vector<TzJournalEvent> events = journal.Events(0, std::numeric_limits<qint64>::max(), 0,
                                                              {QStringLiteral("connection_made"),
                                                               QStringLiteral("connection_ended")});
    QStringList connections;
    for (const TzJournalEvent &event : events)
        connections << event.Kind;
    QCOMPARE(connections, (QStringList{"connection_made", "connection_ended"}));
    QCOMPARE(events.back().Text,
             QStringLiteral("Отключение от модуля: программа остановлена сигналом %1").arg(QTest::currentDataTag()));
    journal.Close();
}

void TestStopSignals::openNoticeClosesToo()
{
    struct sigaction inherited = {};
    QCOMPARE(::sigaction(SIGTERM, nullptr, &inherited), 0);
    if (inherited.sa_handler == SIG_IGN)
        QSKIP("SIGTERM is ignored in this test's environment");
    TzStopSignals stopSignals;
    QVERIFY(stopSignals.Watching());
    QSignalSpy stops(&stopSignals, &TzStopSignals::StopRequested);
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMessageBox notice(QMessageBox::Warning, QStringLiteral("Уведомление"),
                       QStringLiteral("Выбранный СОМ-порт занят или недоступен"), QMessageBox::Ok, &window);
    // The signal comes while the notice waits for the operator, in the notice's own event loop.
    QTimer::singleShot(100, this, [] { ::raise(SIGTERM); });
    QTimer::singleShot(EndBound, &notice, [&notice] { notice.reject(); }); // a hang bound only
    QElapsedTimer clock;
    clock.start();
    notice.exec();
    qInfo("the notice closed %lld ms after it opened", static_cast<long long>(clock.elapsed()));
    QCOMPARE(stops.size(), 1);
    QCOMPARE(stops.front().front().toInt(), int(SIGTERM));
    QVERIFY(stopSignals.Requested());
    QVERIFY(!window.isVisible());
    QVERIFY(clock.elapsed() < EndBound);
}

// A journal that cannot be written (a folder holds its file's place) while the panel runs: the
// rows still held when SIGTERM ends it are said on standard error, and the exit status is 1.
void TestStopSignals::journalNotWrittenIsSaidAtTheExit()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("settings"));
    QVERIFY(QDir().mkpath(settings + QStringLiteral("/Journal.sqlite")));
    QProcess program;
    program.setProcessEnvironment(PanelEnvironment(dir, settings));
    program.start(QStringLiteral(QUADREL_PANEL_PROGRAM), {QStringLiteral("--demo"), QStringLiteral("--connect")});
    QVERIFY(program.waitForStarted(StartPatience));
    QTRY_VERIFY_WITH_TIMEOUT(
        SavedPort(settings + QStringLiteral("/Options.xml")).startsWith(QStringLiteral("/dev/pts/")), StartPatience);
    QTRY_VERIFY_WITH_TIMEOUT(LineEngineRuns(program.processId()), StartPatience);
    // At the least the connection's end is held when the signal comes: it cannot be written.
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    if (!program.waitForFinished(EndBound)) {
        program.kill();
        program.waitForFinished(EndBound);
        QFAIL("the program did not end after the signal");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString error = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("quadrel-panel: Журнал закрыт, но "))
                 && error.contains(QStringLiteral("не записаны")),
             qPrintable(error));
}

QTEST_MAIN(TestStopSignals)
#include "tst_StopSignals.moc"
