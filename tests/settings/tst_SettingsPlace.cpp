// Where the settings and the journal live, both ways, in temporary folders: a portable copy (the
// marker beside the program) keeps them beside itself, an installed copy in the user's folders
// (XDG variables honoured), and QUADREL_SETTINGS_DIR names one folder for all. Files an installed
// copy wrote beside itself before are moved once, and nothing is lost or written over.

#include "settings/uSettingsPlace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

void Write(const QString &aFile, const QByteArray &aText)
{
    QDir().mkpath(QFileInfo(aFile).absolutePath());
    QFile file(aFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(aText);
}

QByteArray Read(const QString &aFile)
{
    QFile file(aFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class TestSettingsPlace : public QObject
{
    Q_OBJECT

private slots:
    void theRule_data();
    void theRule();
    void environmentOfThisProcess();
    void filesBesideAnInstalledCopyAreMovedOnce();
    void nothingIsWrittenOverOrLost();
};

void TestSettingsPlace::theRule_data()
{
    QTest::addColumn<bool>("marker");
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("settings"); // relative to the temporary folder
    QTest::addColumn<QString>("journal");
    QTest::newRow("installed") << false << QString() << "config/quadrel-panel/" << "data/quadrel-panel/";
    QTest::newRow("portable") << true << QString() << "bin/" << "bin/";
    QTest::newRow("chosen, installed") << false << "chosen" << "chosen/" << "chosen/";
    QTest::newRow("chosen, portable") << true << "chosen/" << "chosen/" << "chosen/";
}

void TestSettingsPlace::theRule()
{
    QFETCH(bool, marker);
    QFETCH(QString, override);
    QFETCH(QString, settings);
    QFETCH(QString, journal);
    QTemporaryDir root;
    const QString base = root.path() + u'/';
    // The program's folder is writable either way: only the marker makes a copy portable.
    QVERIFY(QDir().mkpath(base + QStringLiteral("bin")));
    if (marker)
        Write(base + QStringLiteral("bin/") + PortableMarkerName, "portable\n");
    const TzSettingsPlaces places = SettingsPlacesFor(base + QStringLiteral("bin"),
                                                      override.isEmpty() ? QString() : base + override,
                                                      base + QStringLiteral("config"), base + QStringLiteral("data/"));
    QCOMPARE(places.Settings, base + settings);
    QCOMPARE(places.Journal, base + journal);
    QCOMPARE(places.Portable, marker && override.isEmpty());
    QCOMPARE(places.Chosen, !override.isEmpty());
}

void TestSettingsPlace::environmentOfThisProcess()
{
    QTemporaryDir root;
    const QByteArray chosen = qgetenv("QUADREL_SETTINGS_DIR");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME"), data = qgetenv("XDG_DATA_HOME");
    qunsetenv("QUADREL_SETTINGS_DIR");
    qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/cfg")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/dat")).toLocal8Bit());
    // This test program has no marker beside it: it is placed as an installed copy.
    const QString settings = SettingsFolder(), journal = JournalFolder();
    qputenv("XDG_DATA_HOME", "relative/is/ignored");
    const QString fallback = JournalFolder();
    qputenv("QUADREL_SETTINGS_DIR", chosen);
    qputenv("XDG_CONFIG_HOME", config);
    if (data.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", data);
    QCOMPARE(settings, root.path() + QStringLiteral("/cfg/quadrel-panel/"));
    QCOMPARE(journal, root.path() + QStringLiteral("/dat/quadrel-panel/"));
    QCOMPARE(fallback, QDir::homePath() + QStringLiteral("/.local/share/quadrel-panel/"));
    QCOMPARE(OptionsFileName(), QString::fromLocal8Bit(chosen) + QStringLiteral("/Options.xml"));
}

void TestSettingsPlace::filesBesideAnInstalledCopyAreMovedOnce()
{
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    Write(bin + QStringLiteral("/Options.xml"), "<options/>");
    Write(bin + QStringLiteral("/Projects/DefaultProject.xml"), "<project/>");
    Write(bin + QStringLiteral("/Journal.sqlite"), "journal");
    Write(bin + QStringLiteral("/Journal.sqlite-wal"), "wal");
    Write(bin + QStringLiteral("/quadrel-panel"), "program");
    const TzSettingsPlaces places = SettingsPlacesFor(bin, {}, root.filePath(QStringLiteral("config")),
                                                      root.filePath(QStringLiteral("data")));
    const QStringList lines = MoveFilesFromProgramFolder(bin, places);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.filter(QStringLiteral("перенесён в")).size() == 3, qPrintable(lines.join(u'\n')));
    QCOMPARE(Read(places.Settings + QStringLiteral("Options.xml")), QByteArray("<options/>"));
    QCOMPARE(Read(places.Settings + QStringLiteral("Projects/DefaultProject.xml")), QByteArray("<project/>"));
    QCOMPARE(Read(places.Journal + QStringLiteral("Journal.sqlite")), QByteArray("journal"));
    QCOMPARE(Read(places.Journal + QStringLiteral("Journal.sqlite-wal")), QByteArray("wal"));
    QCOMPARE(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"quadrel-panel"});
    // Once: the next start finds nothing to move.
    QCOMPARE(MoveFilesFromProgramFolder(bin, places), QStringList());
    // A portable copy's files stay where they are.
    Write(bin + QStringLiteral("/") + PortableMarkerName, "");
    Write(bin + QStringLiteral("/Options.xml"), "<options portable='1'/>");
    const TzSettingsPlaces portable = SettingsPlacesFor(bin, {}, root.filePath(QStringLiteral("config")),
                                                        root.filePath(QStringLiteral("data")));
    QCOMPARE(MoveFilesFromProgramFolder(bin, portable), QStringList());
    QVERIFY(QFile::exists(bin + QStringLiteral("/Options.xml")));
}

// A file already at the new place is never written over (the old one stays beside the program,
// said in the log); a program folder the user may not change keeps its files, copied.
void TestSettingsPlace::nothingIsWrittenOverOrLost()
{
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    Write(bin + QStringLiteral("/Options.xml"), "<options old='1'/>");
    Write(bin + QStringLiteral("/Journal.sqlite"), "journal");
    const TzSettingsPlaces places = SettingsPlacesFor(bin, {}, root.filePath(QStringLiteral("config")),
                                                      root.filePath(QStringLiteral("data")));
    Write(places.Settings + QStringLiteral("Options.xml"), "<options new='1'/>");
    QFile::setPermissions(bin, QFile::ReadOwner | QFile::ExeOwner);
    const bool readOnly = !QFileInfo(bin).isWritable();
    const QStringList lines = MoveFilesFromProgramFolder(bin, places);
    QFile::setPermissions(bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains(QStringLiteral("остался в папке программы")), qPrintable(lines[0]));
    QCOMPARE(Read(places.Settings + QStringLiteral("Options.xml")), QByteArray("<options new='1'/>"));
    QCOMPARE(Read(bin + QStringLiteral("/Options.xml")), QByteArray("<options old='1'/>"));
    QCOMPARE(Read(places.Journal + QStringLiteral("Journal.sqlite")), QByteArray("journal"));
    if (readOnly) { // not as root, who may change any folder
        QVERIFY2(lines[1].contains(QStringLiteral("скопирован")), qPrintable(lines[1]));
        QCOMPARE(Read(bin + QStringLiteral("/Journal.sqlite")), QByteArray("journal"));
    }
}

QTEST_GUILESS_MAIN(TestSettingsPlace)
#include "tst_SettingsPlace.moc"
