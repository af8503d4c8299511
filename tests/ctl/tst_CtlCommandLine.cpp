// quadrelctl's command line as written in scripts: options before and after the command word,
// the network command's own settings, and where the module is found when the line does not say.

#include "ctl/uCtlCommandLine.h"
#include "ctl/uCtlTarget.h"
#include "port/uHostName.h"
#include "settings/uOptionsFile.h"
#include "tests/TestFiles.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TestCtlCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void optionsStandBeforeOrAfterTheCommand();
    void networkTakesItsOwnSettingsAfterTheWord();
    void helpAndVersionAnswerBesideAMistake();
    void pwmTakesParametersOrDurations_data();
    void pwmTakesParametersOrDurations();
    void connectionFromOptionsFile_data();
    void connectionFromOptionsFile();
    void lineFromTheFileThePanelWrites_data();
    void lineFromTheFileThePanelWrites();
    void linesThatSayTooMuchOrTooLittle_data();
    void linesThatSayTooMuchOrTooLittle();
    void converterNamesResolveToIPv4();
    void helpManualAndCompletionListTheTable();
};

namespace {

TzCtlParseResult Parse(const QString &aLine)
{
    return ParseCtlCommandLine(aLine.split(u' ', Qt::SkipEmptyParts));
}

} // namespace

void TestCtlCommandLine::optionsStandBeforeOrAfterTheCommand()
{
    for (const QString &line : {QStringLiteral("--port /dev/ttyUSB0 --baud 19200 --addr 17 on 3 20 --no-verify"),
                                QStringLiteral("on --no-verify 3 --port=/dev/ttyUSB0 20 --addr=17 --baud 19200")}) {
        const TzCtlParseResult result = Parse(line);
        QCOMPARE(result.Outcome, TzCtlParse::Run);
        const TzCtlRequest &request = result.Request;
        QCOMPARE(request.Command, TzCtlCommand::On);
        QCOMPARE(request.Outputs, (std::vector<int>{3, 20}));
        QCOMPARE(request.Verify, false);
        QCOMPARE(request.Target.Port.value_or(QString()), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(request.Target.BaudRate.value_or(0), 19200);
        QCOMPARE(request.Target.Address.value_or(0), 17);
    }
    // "--" ends the options: what follows is taken as words.
    QCOMPARE(Parse(QStringLiteral("off -- -1")).Outcome, TzCtlParse::Mistake);
}

void TestCtlCommandLine::networkTakesItsOwnSettingsAfterTheWord()
{
    const TzCtlParseResult result = Parse(
        QStringLiteral("--addr 16 --udp 10.0.0.5 network --addr 20 --baud 115200 --format 8n2"));
    QCOMPARE(result.Outcome, TzCtlParse::Run);
    const TzCtlRequest &request = result.Request;
    QCOMPARE(request.Target.Address.value_or(0), 16);
    QVERIFY(!request.Target.BaudRate);
    QCOMPARE(request.Target.UdpHost.value_or(QString()), QStringLiteral("10.0.0.5"));
    QVERIFY(!request.Target.UdpPort);
    QCOMPARE(request.Network.Address.value_or(0), 20);
    QCOMPARE(request.Network.BaudRate.value_or(0), 115200);
    QCOMPARE(request.Network.Format, std::optional(TzLineFormat::Rtu8N2));
    QVERIFY(!request.Network.TimeoutSec);
}

void TestCtlCommandLine::helpAndVersionAnswerBesideAMistake()
{
    QCOMPARE(Parse(QStringLiteral("on 99 --help")).Outcome, TzCtlParse::Help);
    QVERIFY(Parse(QStringLiteral("-h")).Text.contains(QStringLiteral("scan [--all-speeds]")));
    QCOMPARE(Parse(QStringLiteral("-v")).Outcome, TzCtlParse::Version);
    // A mistake before the help option is reported, as the words are read in order.
    QCOMPARE(Parse(QStringLiteral("--bogus --help")).Outcome, TzCtlParse::Mistake);
}

void TestCtlCommandLine::pwmTakesParametersOrDurations_data()
{
    // A line, and a word of its mistake's message (empty for a valid line).
    static const char *const cases[][2] = {
        {"pwm 1 --unit 240 --period 36000 --fill 1000", ""},
        {"pwm 20 --closed 250 --open 250", ""},
        {"pwm 2 --closed 0 --open 500", ""},
        {"pwm 2 --closed 0 --open 499", "499"},
        {"pwm 2 --unit 1 --period 50 --fill 0 --closed 250 --open 250", "либо"},
        {"pwm 2 --unit 0 --period 50 --fill 0", "--unit"},
        {"pwm 2 --unit 1 --period 49 --fill 0", "--period"},
        {"pwm 2 --unit 1 --period 50 --fill -1", "--fill"},
        {"pwm 2 --open 500", "--closed"},
        {"pwm 2 3 --closed 250 --open 250", "номер выхода"},
    };
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("mistake");
    for (const auto &[line, mistake] : cases)
        QTest::newRow(line) << QString::fromUtf8(line) << QString::fromUtf8(mistake);
}

void TestCtlCommandLine::pwmTakesParametersOrDurations()
{
    QFETCH(QString, line);
    QFETCH(QString, mistake);
    const TzCtlParseResult result = Parse(line);
    QCOMPARE(result.Outcome, mistake.isEmpty() ? TzCtlParse::Run : TzCtlParse::Mistake);
    QVERIFY2(result.Text.contains(mistake), qPrintable(result.Text));
}

void TestCtlCommandLine::connectionFromOptionsFile_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("gapRule");
    const QByteArray serial = "<options><comport indx=\"3\" name=\"/dev/ttyUSB1\" addr=\"21\" baudrate=\"5\" "
                              "format=\"2\"/><ethernet active=\"0\" host=\"10.0.0.5\" port=\"4001\" timeout=\"300\" "
                              "addr=\"22\" format=\"0\"/></options>";
    QByteArray ethernet = serial;
    ethernet.replace("active=\"0\"", "active=\"1\"");
    QByteArray gap = serial;
    gap.replace("format=\"2\"/>", "format=\"2\" timeout=\"30\" answerend=\"gap\"/>");
    QByteArray named = ethernet;
    named.replace("10.0.0.5", "gw-3.plant.local");
    QByteArray octal = ethernet;
    octal.replace("10.0.0.5", "10.0.0.010");
    // Invalid rows: "where" holds a word of the mistake.
    QTest::newRow("serial page of the panel")
        << "status" << serial << true << "порт /dev/ttyUSB1" << 21 << 400 << false;
    QTest::newRow("the panel's answer end and wait")
        << "status" << gap << true << "порт /dev/ttyUSB1" << 21 << 400 << true;
    QTest::newRow("the line's wait overrides the panel's")
        << "--timeout 900 status" << gap << true << "порт /dev/ttyUSB1" << 21 << 900 << true;
    QTest::newRow("the line overrides the address")
        << "--addr 5 status" << serial << true << "порт /dev/ttyUSB1" << 5 << 400 << false;
    QTest::newRow("converter page of the panel")
        << "status" << ethernet << true << "преобразователь 10.0.0.5:4001" << 22 << 300 << false;
    QTest::newRow("converter by name") << "status" << named << true << "преобразователь gw-3.plant.local:4001" << 22
                                       << 300 << false;
    QTest::newRow("converter address with a leading zero") << "status" << octal << false << "--udp" << 0 << 0 << false;
    QTest::newRow("a named port ignores the file")
        << "--port /dev/ttyS0 status" << ethernet << true << "порт /dev/ttyS0" << 16 << 400 << false;
    QTest::newRow("a named converter, default port")
        << "--udp 10.1.1.1 status" << serial << true << "преобразователь 10.1.1.1:40000" << 16 << 200 << false;
    QTest::newRow("no file") << "status" << QByteArray() << false << "не найдены" << 0 << 0 << false;
    QTest::newRow("file cut short") << "status" << QByteArray("<options><comport") << false << "не прочитаны" << 0 << 0
                                    << false;
    QTest::newRow("entity bomb") << "status"
                                 << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE o [<!ENTITY a \"aaaaaaaaaa\">"
                                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                               "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                                               "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                                               "<options><comport name=\"&e;\"/></options>")
                                 << false << "не прочитаны" << 0 << 0 << false;
    QTest::newRow("converter wait 20") << "--udp 10.1.1.1 --timeout 20 status" << serial << false << "20" << 0 << 0
                                       << false;
    QTest::newRow("serial time-out below the speed's")
        << "--timeout 10 status" << serial << false << "10" << 0 << 0 << false;
}

void TestCtlCommandLine::connectionFromOptionsFile()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, options);
    QFETCH(bool, valid);
    QFETCH(QString, where);
    QFETCH(int, address);
    QFETCH(int, timeout);
    QFETCH(bool, gapRule);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Options.xml"));
    if (!options.isEmpty())
        WriteText(file, options);
    const TzCtlParseResult parsed = Parse(line);
    QCOMPARE(parsed.Outcome, TzCtlParse::Run);
    TzCtlConnection connection;
    QString mistake;
    QCOMPARE(ResolveCtlConnection(parsed.Request.Target, file, connection, mistake), valid);
    if (!valid) {
        QVERIFY2(mistake.contains(where), qPrintable(mistake));
        return;
    }
    QCOMPARE(connection.Link.AnswerEndRule, gapRule ? AnswerEnd::Gap : AnswerEnd::Length);
    QCOMPARE(connection.Where, where);
    QCOMPARE(connection.Link.Address, address);
    QCOMPARE(connection.TimeoutMs, timeout);
    QVERIFY(!connection.Link.FirstCycleAndPoll);
    QVERIFY(connection.Link.ProbeWaitMs >= 1000);
    if (!connection.Link.ByEthernet)
        QCOMPARE(int(connection.Link.Timeouts.ReadTotalTimeoutConstant), timeout);
}

// The panel stores the items of its speed and format lists; quadrelctl reads them as the speed and
// format the panel shows, and the command line still overrides them.
void TestCtlCommandLine::lineFromTheFileThePanelWrites_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("speedItem");
    QTest::addColumn<int>("formatItem");
    QTest::addColumn<int>("baud"); // 0: the file is refused
    QTest::addColumn<QString>("word");
    QTest::newRow("9600 8N1") << "status" << 3 << 0 << 9600 << "8N1";
    QTest::newRow("19200 8E1") << "status" << 5 << 2 << 19200 << "8E1";
    QTest::newRow("1200 8N2") << "status" << 0 << 3 << 1200 << "8N2";
    QTest::newRow("115200 8O1") << "status" << 9 << 1 << 115200 << "8O1";
    QTest::newRow("the line's speed") << "--baud 57600 status" << 3 << 0 << 57600 << "8N1";
    QTest::newRow("the line's format") << "--format 8o1 status" << 5 << 2 << 19200 << "8O1";
    QTest::newRow("speed item beyond the list") << "status" << 10 << 0 << 0 << "";
    QTest::newRow("format item beyond the list") << "status" << 3 << 4 << 0 << "";
    QTest::newRow("a speed in place of its item") << "status" << 9600 << 0 << 0 << "";
    QTest::newRow("a bad item the line replaces") << "--baud 4800 status" << 42 << 0 << 4800 << "8N1";
}

void TestCtlCommandLine::lineFromTheFileThePanelWrites()
{
    QFETCH(QString, line);
    QFETCH(int, speedItem);
    QFETCH(int, formatItem);
    QFETCH(int, baud);
    QFETCH(QString, word);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Options.xml"));
    TzOptionsToSave saved;
    saved.Name = QStringLiteral("/dev/ttyUSB3");
    saved.Addr = QStringLiteral("17");
    saved.BaudRate = speedItem;
    saved.Format = formatItem;
    saved.Timeout = QStringLiteral("400");
    QString error;
    QCOMPARE(WriteOptions(file, saved, &error), TzOptionsWrite::Saved);

    const TzCtlParseResult parsed = Parse(line);
    QCOMPARE(parsed.Outcome, TzCtlParse::Run);
    TzCtlConnection connection;
    QString mistake;
    QCOMPARE(ResolveCtlConnection(parsed.Request.Target, file, connection, mistake), baud != 0);
    if (baud == 0) {
        QVERIFY2(mistake.contains(QStringLiteral("неверная скорость, формат")), qPrintable(mistake));
        return;
    }
    QCOMPARE(connection.Link.PortName, QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(connection.Link.Address, 17);
    QCOMPARE(connection.Link.BaudRate, baud);
    QCOMPARE(LineFormatWord(connection.Link.Format), word);
}

void TestCtlCommandLine::linesThatSayTooMuchOrTooLittle_data()
{
    // A line, and a word of its mistake's message (empty for a valid line).
    static const char *const cases[][2] = {
        {"--udp 127.0.0.010 status", "127.0.0.010"}, // octal to the socket layer: 127.0.0.8
        {"--udp 127.0.1 status", "127.0.1"},
        {"--udp 10.0.0.5:040000x status", "040000x"},
        {"--udp gw-3.plant.local:4001 status", ""},
        {"--udp 10.0.0.5 --baud 19200 status", "--baud"},
        {"--udp 10.0.0.5 status --format 8E1", "--format"},
        {"--udp 10.0.0.5 scan --all-speeds", "--all-speeds"},
        {"--udp 10.0.0.5 network --baud 19200 --format 8E1", ""},
        {"--port /dev/ttyS0 --baud 19200 scan --all-speeds", ""},
        {"history --from -999999999999d", "диапазон"},
        {"history --from -9999999h", "диапазон"},
        {"history --from -20000d", ""},
        {"history --to 0001-01-01", "диапазон"},
        {"history --to 9999-12-31T23:59", ""},
        {"history --from 2026-02-30", "ожидается"},
        {"history --from 2026-12-11T25:00", "ожидается"},
        {"history --from 2026-12-11T08:30 --to 2026-12-11 --utc", "раньше"},
        {"status --utc", "--utc"},
    };
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("mistake");
    for (const auto &[line, mistake] : cases)
        QTest::newRow(line) << QString::fromUtf8(line) << QString::fromUtf8(mistake);
}

// Options the connection cannot use, addresses the socket layer would misread and moments beyond
// the journal's reach are mistakes, said before anything is opened.
void TestCtlCommandLine::linesThatSayTooMuchOrTooLittle()
{
    QFETCH(QString, line);
    QFETCH(QString, mistake);
    const TzCtlParseResult result = Parse(line);
    QCOMPARE(result.Outcome, mistake.isEmpty() ? TzCtlParse::Run : TzCtlParse::Mistake);
    QVERIFY2(result.Text.contains(mistake), qPrintable(result.Text));
    if (line.startsWith(QLatin1String("--udp gw-3")))
        QCOMPARE(result.Request.Target.UdpHost.value_or(QString()), QStringLiteral("gw-3.plant.local"));
}

void TestCtlCommandLine::converterNamesResolveToIPv4()
{
    QCOMPARE(ResolveIPv4Host(QStringLiteral("10.0.0.5")), QStringLiteral("10.0.0.5"));
    QCOMPARE(ResolveIPv4Host(QStringLiteral("localhost")), QStringLiteral("127.0.0.1"));
    QCOMPARE(ResolveIPv4Host(QStringLiteral("127.0.0.010")), QString());
    QCOMPARE(ResolveIPv4Host(QStringLiteral("quadrel-no-such-host.invalid")), QString());
}

// The help, the manual page and the bash completion offer exactly the speeds and formats of the
// line table, in its order: a speed added to the table and forgotten in one of them shows here.
void TestCtlCommandLine::helpManualAndCompletionListTheTable()
{
    const QStringList speeds = LineSpeedTexts();
    const QStringList words = LineFormatWords();
    static const QRegularExpression number(QStringLiteral("\\b\\d{4,6}\\b"));
    static const QRegularExpression word(QStringLiteral("\\b8[NOE][12]\\b"));
    const auto all = [](const QRegularExpression &aPattern, const QString &aText) {
        QStringList found;
        for (const QRegularExpressionMatch &match : aPattern.globalMatch(aText))
            found << match.captured();
        return found;
    };
    // The help's two lines.
    const QStringList help = CtlHelpText().split(u'\n');
    const QStringList baudLine = help.filter(QStringLiteral("--baud СКОРОСТЬ"));
    const QStringList formatLine = help.filter(QStringLiteral("--format ФОРМАТ"));
    QCOMPARE(baudLine.size(), 1);
    QCOMPARE(formatLine.size(), 1);
    QCOMPARE(all(number, baudLine[0]), speeds);
    QCOMPARE(all(word, formatLine[0]), words);
    // The manual page's paragraphs of the two options.
    const QString manual = QString::fromUtf8(ReadText(QStringLiteral(QUADREL_SOURCE_DIR "/ctl/quadrelctl.1")));
    const auto paragraph = [&manual](const QString &aOption) {
        const qsizetype from = manual.indexOf(QStringLiteral(".BI \\-\\-%1 ").arg(aOption));
        return from < 0 ? QString() : manual.mid(from, manual.indexOf(QStringLiteral(".TP"), from) - from);
    };
    QCOMPARE(all(number, paragraph(QStringLiteral("baud"))), speeds + QStringList{QStringLiteral("9600")});
    QCOMPARE(all(word, paragraph(QStringLiteral("format"))), words + QStringList{QStringLiteral("8N1")});
    // The completion's lists.
    const QString completion = QString::fromUtf8(
        ReadText(QStringLiteral(QUADREL_SOURCE_DIR "/ctl/quadrelctl.bash-completion")));
    const auto list = [&completion](const QString &aName) {
        const QRegularExpression line(QStringLiteral("^%1='([^']*)'$").arg(aName), QRegularExpression::MultilineOption);
        return line.match(completion).captured(1).split(u' ', Qt::SkipEmptyParts);
    };
    QCOMPARE(list(QStringLiteral("_quadrelctl_speeds")), speeds);
    QCOMPARE(list(QStringLiteral("_quadrelctl_formats")), words);
}

QTEST_GUILESS_MAIN(TestCtlCommandLine)
#include "tst_CtlCommandLine.moc"
