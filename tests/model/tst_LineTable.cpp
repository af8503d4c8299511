// The table of line speeds and formats against what lives outside the program: the module's speed
// and format codes, the indexes Options.xml files already hold, the serial layer's parity and
// stop-bit codes and quadrelctl's words. A table put in another order, or a row changed, breaks a
// row here.

#include "model/uLineTable.h"

#include <QtTest>

Q_DECLARE_METATYPE(TzLineFormat)

class TestLineSettings : public QObject
{
    Q_OBJECT

private slots:
    void speedCodes_data();
    void speedCodes();
    void placesOutsideTheTable();
    void formats_data();
    void formats();
    void unknownFormatWordsAndCodes();
};

// The module's speed code is the index the panel stores and the item of its lists.
void TestLineSettings::speedCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("minimumTimeout");
    const int speeds[] = {1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200};
    const int minimums[] = {150, 80, 50, 30, 20, 15, 10, 10, 10, 10};
    for (int code = 0; code < 10; ++code)
        QTest::addRow("code %d", code) << code << speeds[code] << minimums[code];
}

void TestLineSettings::speedCodes()
{
    QFETCH(int, code);
    QFETCH(int, baud);
    QFETCH(int, minimumTimeout);
    QCOMPARE(LineSpeedAt(code), std::optional<int>(baud));
    QCOMPARE(LineSpeedIndex(baud), code);
    QVERIFY(IsLineSpeed(baud));
    QCOMPARE(LineSpeedTexts().at(code), QString::number(baud));
    QCOMPARE(GetTimeout(baud), minimumTimeout);
}

void TestLineSettings::placesOutsideTheTable()
{
    QCOMPARE(LineSpeedTexts().size(), 10);
    for (const int index : {-1, 10, 65535})
        QVERIFY2(!LineSpeedAt(index), qPrintable(QString::number(index)));
    for (const int baud : {0, 300, 9601, 230400}) {
        QCOMPARE(LineSpeedIndex(baud), -1);
        QVERIFY(!IsLineSpeed(baud));
        // An unlisted speed is given the slowest one's time-out.
        QCOMPARE(GetTimeout(baud), 150);
    }
    for (const int index : {-1, 4})
        QVERIFY(!LineFormatAt(index));
}

void TestLineSettings::formats_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<TzLineFormat>("format");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("code");
    QTest::newRow("8N1") << 0 << TzLineFormat::Rtu8N1 << "8N1" << 0 << 0 << 4;
    QTest::newRow("8O1") << 1 << TzLineFormat::Rtu8O1 << "8O1" << 1 << 0 << 5;
    QTest::newRow("8E1") << 2 << TzLineFormat::Rtu8E1 << "8E1" << 2 << 0 << 6;
    QTest::newRow("8N2") << 3 << TzLineFormat::Rtu8N2 << "8N2" << 0 << 2 << 7;
}

void TestLineSettings::formats()
{
    QFETCH(int, index);
    QFETCH(TzLineFormat, format);
    QFETCH(QString, word);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, code);
    QCOMPARE(LineFormatAt(index), std::optional(format));
    QCOMPARE(LineFormatIndex(format), index);
    QCOMPARE(LineFormatRow(format).Parity, parity);
    QCOMPARE(LineFormatRow(format).StopBits, stopBits);
    QCOMPARE(LineFormatCode(format), code);
    QCOMPARE(LineFormatOfCode(code), std::optional(format));
    QCOMPARE(LineFormatWord(format), word);
    QCOMPARE(LineFormatOfWord(word), std::optional(format));
    QCOMPARE(LineFormatOfWord(word.toLower()), std::optional(format));
    QCOMPARE(LineFormatLabel(format), QStringLiteral("RTU ") + word);
    QCOMPARE(LineFormatName(format), QStringLiteral("MODBUS RTU ") + word);
    QCOMPARE(LineFormatNames().at(index), LineFormatName(format));
    QCOMPARE(LineFormatWords().at(index), word);
}

void TestLineSettings::unknownFormatWordsAndCodes()
{
    for (const char *word : {"", "8N3", "7E1", "RTU 8N1", " 8N1", "8N1 "})
        QVERIFY2(!LineFormatOfWord(QString::fromLatin1(word)), word);
    // The module's ASCII modes (1..3) and codes beyond its list are no line format of the panel.
    for (const int code : {-1, 0, 1, 2, 3, 8, 65535})
        QVERIFY2(!LineFormatOfCode(code), qPrintable(QString::number(code)));
}

QTEST_APPLESS_MAIN(TestLineSettings)
#include "tst_LineTable.moc"
