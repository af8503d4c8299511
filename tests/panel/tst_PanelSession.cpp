// The panel's session without its window: the web bridge's stored settings and the key a bridge
// gets of its own, the register template, the connection state, and the journal that is closed
// once, with the connection's end written before the writer goes.

#include "journal/uJournalWriter.h"
#include "link/uQuadrelLink.h"
#include "panel/uPanelSession.h"

#include <QSignalSpy>
#include <QtTest>

class TestPanelSession : public QObject
{
    Q_OBJECT

private slots:
    void bridgeSettingsFromTheFile_data();
    void bridgeSettingsFromTheFile();
    void bridgeSettingsBackToTheFile();
    void templateLoadsAndStateIsTold();
    void journalClosesOnce();
};

void TestPanelSession::bridgeSettingsFromTheFile_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("storedKey");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("newKey");
    QTest::addColumn<bool>("saveNow");

    // No settings stored yet: a key of its own, written at once only into a file that is there.
    QTest::newRow("missing, first start") << int(TzOptionsRead::Missing) << false << false << true << true << false;
    QTest::newRow("missing, file there") << int(TzOptionsRead::Missing) << false << true << true << true << true;
    // Stored without a key: one is made and written back.
    QTest::newRow("valid, no key") << int(TzOptionsRead::Valid) << false << true << true << true << true;
    QTest::newRow("valid, with key") << int(TzOptionsRead::Valid) << true << true << true << false << false;
    // A file that cannot be read is not overwritten with made-up settings.
    QTest::newRow("malformed") << int(TzOptionsRead::Malformed) << false << true << false << false << false;
    QTest::newRow("unreadable") << int(TzOptionsRead::Unreadable) << true << true << false << false << false;
}

void TestPanelSession::bridgeSettingsFromTheFile()
{
    QFETCH(int, state);
    QFETCH(bool, storedKey);
    QFETCH(bool, fileExists);
    QFETCH(bool, taken);
    QFETCH(bool, newKey);
    QFETCH(bool, saveNow);

    TzStoredHttpOptions stored;
    stored.Enabled = 1;
    stored.Server = QStringLiteral("proxy.local");
    stored.Port = 3128;
    if (storedKey)
        stored.Key = QStringLiteral("ABC123");
    const TzStoredBridge bridge = TzPanelSession::BridgeFromFile(TzOptionsRead(state), stored, TzWebBridgeSettings{},
                                                                 fileExists);
    QCOMPARE(bridge.Settings.has_value(), taken);
    QCOMPARE(bridge.SaveNow, saveNow);
    if (!taken)
        return;
    QCOMPARE(bridge.Settings->AuthKey.size(), 6);
    QCOMPARE(bridge.Settings->AuthKey != QStringLiteral("ABC123"), newKey);
    if (TzOptionsRead(state) == TzOptionsRead::Valid) {
        QVERIFY(bridge.Settings->ProxyUse);
        QCOMPARE(bridge.Settings->ProxyServer, QStringLiteral("proxy.local"));
        QCOMPARE(bridge.Settings->ProxyPort, QStringLiteral("3128"));
    }
}

void TestPanelSession::bridgeSettingsBackToTheFile()
{
    TzWebBridgeSettings bridge;
    bridge.ProxyUse = true;
    bridge.ProxyNeedPass = true;
    bridge.ProxyServer = QStringLiteral("proxy.local");
    bridge.ProxyPort = QStringLiteral("3128");
    bridge.ProxyUser = QStringLiteral("оператор");
    bridge.ProxyPass = QStringLiteral("пароль");
    bridge.AuthKey = QStringLiteral("XYZ789");
    const TzHttpOptions file = TzPanelSession::FileFromBridge(bridge);
    QVERIFY(file.ProxyEnabled && file.ProxyBasic);
    QCOMPARE(file.Server, bridge.ProxyServer);
    QCOMPARE(file.Port, bridge.ProxyPort);
    QCOMPARE(file.User, bridge.ProxyUser);
    QCOMPARE(file.Pass, bridge.ProxyPass);
    QCOMPARE(file.Key, bridge.AuthKey);
    QVERIFY(!file.Base);
}

void TestPanelSession::templateLoadsAndStateIsTold()
{
    TzPanelSession session;
    const TzTemplateLoad load = session.LoadTemplate(16);
    QVERIFY(load.Loaded);
    QVERIFY(session.Link().TemplateLoaded());
    QCOMPARE(session.Link().Device()->DevAddr, 16);

    QSignalSpy changed(&session, &TzPanelSession::ConnectedChanged);
    session.SetConnected(true);
    session.SetConnected(true); // no change, nothing told
    session.SetConnected(false);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!session.Connected());
}

void TestPanelSession::journalClosesOnce()
{
    TzPanelSession session;
    QVERIFY(session.JournalWriter());
    QVERIFY(!session.JournalClosed());
    QSignalSpy lines(&session, &TzPanelSession::LogLine);
    const QString lost = session.CloseJournal();
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    QVERIFY(session.JournalClosed());
    QCOMPARE(session.CloseJournal(), lost); // once: the same answer again
    QCOMPARE(lines.count(), 0);
}

QTEST_MAIN(TestPanelSession)
#include "tst_PanelSession.moc"
