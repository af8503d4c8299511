// The web bridge on the panel: the panel is connected to the simulated module over a
// pseudo-terminal, the web service is a real HTTP (or TLS) server on loopback written here, and
// what reached the module is read from the simulator's frame log.

#include "../web/NeverAccepting.h"
#include "../web/SilentNameServer.h"
#include "../web/WebTestServer.h"

#include "app/uApplication.h"
#include "common/uGlobVar.h"
#include "diagnostics/uTempLog.h"
#include "model/uQuadrelMap.h"
#include "panel/uPictureLabel.h"
#include "panel/uQuadrel.h"
#include "panel/uRelayGrid.h"
#include "panel/uWebBridgePanel.h"
#include "port/uModbusCRC.h"
#include "sim/uSimulator.h"
#include "tests/TestStallWatch.h"
#include "tests/panel/PanelTestKit.h"
#include "web/uHTTP_Request.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace QuadrelMap;

namespace {

constexpr uint8_t ModuleAddress = 16;
constexpr int LineTimeout = 15000;
constexpr int WebPatience = 30000;
const QString ModuleId = QStringLiteral("0A-0B-0C-0D-0E-0F");

using Request = TestRequest;

// The requests to the module received from the mark on, in order.
QList<Request> ReceivedRequests(TzSimulator &aSim, size_t aFrom = 0)
{
    return TestFrameLog(aSim).Requests(aFrom, ModuleAddress);
}

// The output coils written since the mark, as "n:1" or "n:0".
QStringList OutputWrites(TzSimulator &aSim, size_t aFrom)
{
    QStringList writes;
    for (const Request &r : ReceivedRequests(aSim, aFrom))
        if (r.Function == 5 && r.Reg >= FirstOutputCoil && (r.Reg - FirstOutputCoil) % OutputStride == 0)
            writes << QStringLiteral("%1:%2").arg((r.Reg - FirstOutputCoil) / OutputStride + 1).arg(r.Word ? 1 : 0);
    writes.removeDuplicates();
    writes.sort();
    return writes;
}

int StateReads(TzSimulator &aSim, size_t aFrom)
{
    return int(ReceivedRequests(aSim, aFrom).count(Request{ModuleAddress, 3, RegStates1to16, 1}));
}

// The longest pause, in ms, between two reads of the output states after the mark.
uint64_t LongestStateReadPause(TzSimulator &aSim, size_t aFrom)
{
    uint64_t last = 0;
    uint64_t longest = 0;
    for (const TestTimedRequest &read : TestFrameLog(aSim).TimedRequests(aFrom, ModuleAddress)) {
        if (read.Request.Function != 3 || read.Request.Reg != RegStates1to16)
            continue;
        if (last != 0)
            longest = std::max(longest, read.TickMs - last);
        last = read.TickMs;
    }
    return longest;
}

size_t ReceivedCount(TzSimulator &aSim)
{
    return TestFrameLog(aSim).ReceivedCount();
}

QPoint CellCentre(TzRelayGrid *aGrid, int aCol, int aRow)
{
    return aGrid->visualItemRect(aGrid->item(aRow - 1, aCol)).center();
}

// The output requests the service received for output aIndex, their states in order ("1", "0").
QStringList OutputRequests(const TzTestWebServer &aServer, int aIndex)
{
    QStringList states;
    for (const TzSeenRequest &request : aServer.Requests)
        if (request.Path == "/discret_output_set.php"
            && request.Query.value(QStringLiteral("dout_index")) == QString::number(aIndex))
            states << request.Query.value(QStringLiteral("status"));
    return states;
}

int PollsSeen(const TzTestWebServer &aServer)
{
    int polls = 0;
    for (const TzSeenRequest &request : aServer.Requests)
        polls += request.Path == "/discret_outputs.php";
    return polls;
}

} // namespace

class TestQuadrelWeb : public TestPanelCase
{
    Q_OBJECT

public:
    TestQuadrelWeb() : TestPanelCase(LineTimeout) {}

public slots:
    // The shell's "open" for web addresses, taken over by the test.
    void OpenUrl(const QUrl &aUrl) { fOpened << aUrl; }

private slots:
    void init();
    void cleanup();

    void answerSwitchesOutputsOnTheModule_data();
    void answerSwitchesOutputsOnTheModule();
    void remoteClickAsksTheServiceAndWritesNothing();
    void clickWhileTheFirstRequestIsOutIsSentAfterIt();
    void leavingTestModeEndsRemoteControl();
    void proxyPanelFromTheKeyboardReachesTheProxy();
    void httpsAnswerAppliedOnlyWhenTrusted_data();
    void httpsAnswerAppliedOnlyWhenTrusted();
    void badServicesNeverDelayTheModulePolling_data();
    void badServicesNeverDelayTheModulePolling();
    void hintTellsWhenTheServiceLastAnswered();
    void controlPageOpensInTheBrowser();

private:
    void ConnectPanel();
    // The bridge's controls, found by their object names.
    QCheckBox *RemoteControl() const { return fPanel.Control<QCheckBox>("chkRemoteControl"); }
    QLineEdit *AuthKey() const { return fPanel.Control<QLineEdit>("txtAuthKey"); }

    std::unique_ptr<TzTestWebServer> fServer;
    QList<QUrl> fOpened;
};

void TestQuadrelWeb::init()
{
    TestMode = true;
    HTTP_Request().SetCaFile(QString());
    fPanel.StartSim();
    Sim()->Bus().WithModule(ModuleAddress,
                            [](TzSimModule &aModule, uint64_t) { aModule.SetIdentifier(0x0A0B, 0x0C0D, 0x0E0F); });
    fServer = std::make_unique<TzTestWebServer>();
    QVERIFY(fServer->Listen());
    fServer->Answer = [](const TzSeenRequest &) { return HttpAnswer(""); };
    fPanel.CreateFrame();
    Frame()->WebBridge().SetHttpBase(fServer->Base());
    fPanel.Show();
    // Keyboard focus needs the active window.
    Frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
}

void TestQuadrelWeb::cleanup()
{
    fPanel.DeleteFrame(); // may be closed already
    // Closing the panel ends its requests at once, whatever the service does.
    QTRY_COMPARE_WITH_TIMEOUT(HTTP_Request().Running(), 0, int(TzHTTP_Request::ConnectTimeoutMs) - 1000);
    fPanel.Close();
    fServer.reset();
    TestMode = false;
}

void TestQuadrelWeb::ConnectPanel()
{
    fPanel.ConnectSerial();
    QTRY_COMPARE_WITH_TIMEOUT(fPanel.Control<QLabel>("txtMAC")->text(), ModuleId, LineTimeout);
}

void TestQuadrelWeb::answerSwitchesOutputsOnTheModule_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("writes");
    QTest::newRow("two lines") << QByteArray("1 1<br>2 0") << QStringList{"1:1", "2:0"};
    QTest::newRow("upper-case separator") << QByteArray("1 1<BR>2 0") << QStringList{"1:1", "2:0"};
    QTest::newRow("output 21") << QByteArray("21 1") << QStringList{};
    QTest::newRow("one number") << QByteArray("1") << QStringList{};
    QTest::newRow("two spaces stop at that line") << QByteArray("1 1<br>2  0<br>3 1") << QStringList{"1:1"};
    QTest::newRow("states already shown") << QByteArray("2 1<br>1 0") << QStringList{};
}

void TestQuadrelWeb::answerSwitchesOutputsOnTheModule()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, writes);
    Sim()->Bus().WithModule(ModuleAddress,
                            [](TzSimModule &aModule, uint64_t aNow) { aModule.SetOutputState(2, true, aNow); });
    fServer->Answer = [answer](const TzSeenRequest &) { return HttpAnswer(answer); };
    ConnectPanel();
    QTRY_VERIFY_WITH_TIMEOUT(Frame()->Outputs().Output(2).IsOn(), LineTimeout);
    // Nothing is asked of the service until remote control is ticked.
    QTest::qWait(1500);
    QCOMPARE(PollsSeen(*fServer), 0);

    const size_t mark = ReceivedCount(*Sim());
    RemoteControl()->click();
    if (!writes.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(OutputWrites(*Sim(), mark), writes, WebPatience);
    // A few more answers change nothing more.
    QTRY_VERIFY_WITH_TIMEOUT(PollsSeen(*fServer) >= 4, WebPatience);
    QCOMPARE(OutputWrites(*Sim(), mark), writes);

    const TzSeenRequest &poll = fServer->Requests.back();
    QCOMPARE(poll.Query.value(QStringLiteral("device_id")), ModuleId);
    QCOMPARE(poll.Query.value(QStringLiteral("key")), AuthKey()->text());
    QCOMPARE(AuthKey()->text().size(), 6);
    if (writes.contains(QStringLiteral("2:0"))) {
        bool one = false, two = true;
        Sim()->Bus().WithModule(ModuleAddress, [&](TzSimModule &aModule, uint64_t aNow) {
            one = aModule.OutputState(1, aNow);
            two = aModule.OutputState(2, aNow);
        });
        QVERIFY(one);
        QVERIFY(!two);
    }

    // Unticked, the polls stop.
    RemoteControl()->click();
    QTRY_VERIFY_WITH_TIMEOUT(HTTP_Request().Running() == 0, WebPatience);
    const int polls = PollsSeen(*fServer);
    QTest::qWait(2500);
    QCOMPARE(PollsSeen(*fServer), polls);
}

void TestQuadrelWeb::remoteClickAsksTheServiceAndWritesNothing()
{
    const QString key = QStringLiteral("a&b #c+d e");
    AuthKey()->setText(key);
    ConnectPanel();
    RemoteControl()->click();
    QTRY_VERIFY_WITH_TIMEOUT(PollsSeen(*fServer) >= 1, WebPatience);
    QVERIFY(!Frame()->Outputs().Output(7).IsOn());

    const size_t mark = ReceivedCount(*Sim());
    QTest::mouseClick(Control<TzRelayGrid>("SG_Relays")->viewport(), Qt::LeftButton, {},
                      CellCentre(Control<TzRelayGrid>("SG_Relays"), 1, 7));
    QCOMPARE(fPanel.OutputPicture(7), QStringLiteral("dout_wait"));
    auto setRequest = [this]() -> const TzSeenRequest * {
        for (const TzSeenRequest &request : fServer->Requests)
            if (request.Path == "/discret_output_set.php")
                return &request;
        return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(setRequest() != nullptr, WebPatience);
    const TzSeenRequest set = *setRequest();
    QCOMPARE(set.Query.value(QStringLiteral("dout_index")), QStringLiteral("7"));
    QCOMPARE(set.Query.value(QStringLiteral("status")), QStringLiteral("1"));
    QCOMPARE(set.Query.value(QStringLiteral("device_id")), ModuleId);
    // The key arrives as typed, special characters and all, in every query.
    QCOMPARE(set.Query.value(QStringLiteral("key")), key);
    QCOMPARE(fServer->Requests.front().Query.value(QStringLiteral("key")), key);
    const int polls = PollsSeen(*fServer);
    QTRY_VERIFY_WITH_TIMEOUT(PollsSeen(*fServer) >= polls + 2, WebPatience);
    QCOMPARE(OutputWrites(*Sim(), mark), QStringList{});

    // The service then asks for the state: the module is written and the output closes.
    fServer->Answer = [](const TzSeenRequest &aRequest) {
        return HttpAnswer(aRequest.Path == "/discret_outputs.php" ? "7 1" : "");
    };
    QTRY_COMPARE_WITH_TIMEOUT(OutputWrites(*Sim(), mark), QStringList{QStringLiteral("7:1")}, WebPatience);
    QTRY_COMPARE_WITH_TIMEOUT(fPanel.OutputPicture(7), QStringLiteral("dout_on"), LineTimeout);

    // The header click still writes directly.
    const size_t headerMark = ReceivedCount(*Sim());
    QHeaderView *header = Control<TzRelayGrid>("SG_Relays")->horizontalHeader();
    const QPoint section(header->sectionViewportPosition(4) + header->sectionSize(4) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, section);
    QStringList tenOn;
    for (int n = 11; n <= 20; ++n)
        tenOn << QStringLiteral("%1:1").arg(n);
    tenOn.sort();
    QTRY_COMPARE_WITH_TIMEOUT(OutputWrites(*Sim(), headerMark), tenOn, LineTimeout);
    int setRequests = 0;
    for (const TzSeenRequest &request : std::as_const(fServer->Requests))
        setRequests += request.Path == "/discret_output_set.php";
    QCOMPARE(setRequests, 1);
}

void TestQuadrelWeb::clickWhileTheFirstRequestIsOutIsSentAfterIt()
{
    // The service is slow with the first output request; its polls report what it was asked.
    const auto holdNext = std::make_shared<bool>(true);
    const auto reported = std::make_shared<QByteArray>();
    fServer->Answer = [holdNext, reported](const TzSeenRequest &aRequest) {
        if (aRequest.Path == "/discret_output_set.php" && std::exchange(*holdNext, false))
            return TzTestWebServer::Hold();
        return HttpAnswer(aRequest.Path == "/discret_outputs.php" ? *reported : QByteArray());
    };
    ConnectPanel();
    RemoteControl()->click();
    QTRY_VERIFY_WITH_TIMEOUT(PollsSeen(*fServer) >= 1, WebPatience);
    const auto clickOutput7 = [this] {
        QTest::mouseClick(Control<TzRelayGrid>("SG_Relays")->viewport(), Qt::LeftButton, {},
                          CellCentre(Control<TzRelayGrid>("SG_Relays"), 1, 7));
    };

    clickOutput7();
    QTRY_COMPARE_WITH_TIMEOUT(fServer->HeldCount(), 1, WebPatience);
    // The same state again while the first request is out: nothing more to send, now or later.
    clickOutput7();
    // The service switches the output on by its poll; the operator then wants it off again.
    *reported = "7 1";
    QTRY_COMPARE_WITH_TIMEOUT(fPanel.OutputPicture(7), QStringLiteral("dout_on"), WebPatience);
    clickOutput7();
    const int polls = PollsSeen(*fServer);
    QTRY_VERIFY_WITH_TIMEOUT(PollsSeen(*fServer) >= polls + 2, WebPatience);
    // Still one request for the output while the first is out.
    QCOMPARE(OutputRequests(*fServer, 7), QStringList{QStringLiteral("1")});

    // It ends: the state wanted since goes out, once.
    QVERIFY(fServer->Release(HttpAnswer("")));
    QTRY_COMPARE_WITH_TIMEOUT(OutputRequests(*fServer, 7), (QStringList{QStringLiteral("1"), QStringLiteral("0")}),
                              WebPatience);
    const int later = PollsSeen(*fServer);
    QTRY_VERIFY_WITH_TIMEOUT(PollsSeen(*fServer) >= later + 2, WebPatience);
    QCOMPARE(OutputRequests(*fServer, 7), (QStringList{QStringLiteral("1"), QStringLiteral("0")}));
}

void TestQuadrelWeb::leavingTestModeEndsRemoteControl()
{
    // The service's first poll is answered only after test mode is switched off.
    fServer->Answer = [](const TzSeenRequest &aRequest) {
        return aRequest.Path == "/discret_outputs.php" ? TzTestWebServer::Hold() : HttpAnswer("");
    };
    ConnectPanel();
    RemoteControl()->click();
    QTRY_COMPARE_WITH_TIMEOUT(fServer->HeldCount(), 1, WebPatience);

    // The operator switches the test features off and, before the screen's next refresh, clicks
    // an output: it is written to the module, and the hidden box is unticked, with a log line.
    TestMode = false;
    const size_t mark = ReceivedCount(*Sim());
    QTest::mouseClick(Control<TzRelayGrid>("SG_Relays")->viewport(), Qt::LeftButton, {},
                      CellCentre(Control<TzRelayGrid>("SG_Relays"), 1, 5));
    QTRY_COMPARE_WITH_TIMEOUT(OutputWrites(*Sim(), mark), QStringList{QStringLiteral("5:1")}, LineTimeout);
    QVERIFY(!RemoteControl()->isChecked());
    QCOMPARE(Log()->Lines().filter(QStringLiteral("удалённое управление отключено")).size(), 1);
    QVERIFY(OutputRequests(*fServer, 5).isEmpty());

    // The poll that was out is answered now: it switches nothing, and no further poll follows.
    QVERIFY(fServer->Release(HttpAnswer("3 1")));
    QTRY_COMPARE_WITH_TIMEOUT(HTTP_Request().Running(), 0, WebPatience);
    const size_t after = ReceivedCount(*Sim());
    QTRY_VERIFY_WITH_TIMEOUT(StateReads(*Sim(), after) >= 4, LineTimeout);
    QCOMPARE(OutputWrites(*Sim(), mark), QStringList{QStringLiteral("5:1")});
    QCOMPARE(PollsSeen(*fServer), 1);

    // Test mode back on: remote control stays off until the operator ticks it again.
    TestMode = true;
    QSignalSpy refreshes(Control<QTimer>("InterfaceTimer"), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(refreshes.count() >= 3, LineTimeout);
    QVERIFY(RemoteControl()->isVisible());
    QVERIFY(!RemoteControl()->isChecked());
    QCOMPARE(PollsSeen(*fServer), 1);
    QCOMPARE(Log()->Lines().filter(QStringLiteral("удалённое управление отключено")).size(), 1);
}

void TestQuadrelWeb::proxyPanelFromTheKeyboardReachesTheProxy()
{
    const QString password = QStringLiteral("s3cr&t #42");
    // The test server is the proxy; the service address behind it is never reached directly.
    Frame()->WebBridge().SetHttpBase(QStringLiteral("http://127.0.0.1:9/svc/"));
    fServer->Answer = [](const TzSeenRequest &) { return HttpAnswer("4 1"); };
    ConnectPanel();
    // The proxy panel's controls, as the operator's tools find them.
    auto *settingsPicture = fPanel.Control<TzPictureLabel>("imgProxySettings");
    auto *proxyPanel = fPanel.Control<QFrame>("panProxy");
    auto *useProxy = fPanel.Control<QCheckBox>("chkProxyUse");
    auto *server = fPanel.Control<QLineEdit>("txtProxyServer");
    auto *port = fPanel.Control<QLineEdit>("txtProxyPort");
    auto *needPass = fPanel.Control<QCheckBox>("chkProxyNeedPass");
    auto *user = fPanel.Control<QLineEdit>("txtProxyUser");
    auto *pass = fPanel.Control<QLineEdit>("txtProxyPass");

    // The picture takes the focus and opens the panel with Space, under itself. Test controls are
    // shown by the interface timer's next tick.
    QTRY_VERIFY_WITH_TIMEOUT(settingsPicture->isVisible(), LineTimeout);
    settingsPicture->setFocus();
    QVERIFY(settingsPicture->hasFocus());
    QTest::keyClick(settingsPicture, Qt::Key_Space);
    QVERIFY(proxyPanel->isVisible());
    QCOMPARE(proxyPanel->pos(), QPoint(settingsPicture->x(), settingsPicture->geometry().bottom() + 1));
    QVERIFY(useProxy->hasFocus());
    QTest::keyClick(useProxy, Qt::Key_Space);
    QVERIFY(useProxy->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), server);
    QTest::keyClicks(server, QStringLiteral("127.0.0.1"));
    QTest::keyClick(server, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), port);
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("x%1").arg(fServer->Port()));
    QCOMPARE(port->text(), QString::number(fServer->Port()));
    QTest::keyClick(port, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), needPass);
    QTest::keyClick(needPass, Qt::Key_Space);
    QTest::keyClick(needPass, Qt::Key_Tab);
    QTest::keyClicks(user, QStringLiteral("oper"));
    QTest::keyClick(user, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), pass);
    QTest::keyClicks(pass, password);
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    // Enter in a field saves and closes the panel.
    QTest::keyClick(pass, Qt::Key_Return);
    QVERIFY(!proxyPanel->isVisible());
    // Cancel brings back what was saved and leaves the panel open.
    const QString savedUser = user->text();
    settingsPicture->Click();
    QVERIFY(proxyPanel->isVisible());
    user->setText(QStringLiteral("someone else"));
    fPanel.Control<QPushButton>("btnHTTP_Cancel")->click();
    QVERIFY(proxyPanel->isVisible());
    QCOMPARE(user->text(), savedUser);
    settingsPicture->Click();
    QVERIFY(!proxyPanel->isVisible());

    const size_t mark = ReceivedCount(*Sim());
    RemoteControl()->click();
    QTRY_COMPARE_WITH_TIMEOUT(OutputWrites(*Sim(), mark), QStringList{QStringLiteral("4:1")}, WebPatience);
    const TzSeenRequest &poll = fServer->Requests.front();
    QVERIFY2(poll.Target.startsWith("http://127.0.0.1:9/svc/discret_outputs.php?device_id="), poll.Target.constData());
    QCOMPARE(poll.Headers.value("proxy-authorization"),
             "Basic " + (QStringLiteral("oper:") + password).toUtf8().toBase64());

    // A proxy that fails: the password shows nowhere the operator or an observer could read it.
    fServer->Close();
    QTRY_VERIFY_WITH_TIMEOUT(RemoteControl()->toolTip().contains(QStringLiteral("не отвечает")), WebPatience);
    QVERIFY(!RemoteControl()->toolTip().contains(password));
    QVERIFY(!RemoteControl()->accessibleDescription().contains(password));
    for (const QString &line : Log()->Lines())
        QVERIFY2(!line.contains(password), qPrintable(line));
}

void TestQuadrelWeb::httpsAnswerAppliedOnlyWhenTrusted_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trusted authority") << true;
    QTest::newRow("unknown authority") << false;
}

void TestQuadrelWeb::httpsAnswerAppliedOnlyWhenTrusted()
{
    QFETCH(bool, trusted);
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    TzTestAuthority authority;
    QVERIFY2(authority.Make(), qPrintable(authority.LastError));
    const QSslConfiguration tls = authority.ServerConfiguration();
    fServer = std::make_unique<TzTestWebServer>(&tls);
    QVERIFY(fServer->Listen());
    fServer->Answer = [](const TzSeenRequest &) { return HttpAnswer("3 1"); };
    Frame()->WebBridge().SetHttpBase(fServer->Base(QStringLiteral("https")));
    if (trusted)
        HTTP_Request().SetCaFile(authority.CaFile());
    ConnectPanel();
    const size_t mark = ReceivedCount(*Sim());
    RemoteControl()->click();
    if (trusted) {
        QTRY_COMPARE_WITH_TIMEOUT(OutputWrites(*Sim(), mark), QStringList{QStringLiteral("3:1")}, WebPatience);
        QVERIFY(RemoteControl()->toolTip().contains(QStringLiteral("Веб-сервис ответил в")));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(RemoteControl()->toolTip().contains(
                                     QStringLiteral("(сертификат сервера не прошёл проверку)")),
                                 WebPatience);
        // Let several polls fail: nothing reaches the module, no request reached the service.
        QTRY_VERIFY_WITH_TIMEOUT(fServer->Handshakes >= 3, WebPatience);
        QCOMPARE(OutputWrites(*Sim(), mark), QStringList{});
        QVERIFY(fServer->Requests.isEmpty());
    }
}

void TestQuadrelWeb::badServicesNeverDelayTheModulePolling_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status"); // what the remote-control hint says
    QTest::newRow("refuses") << QStringLiteral("refuses") << QStringLiteral("(нет соединения)");
    QTest::newRow("never accepts") << QStringLiteral("never accepts") << QStringLiteral("(время ожидания истекло)");
    QTest::newRow("name server never answers")
        << QStringLiteral("silent name server") << QStringLiteral("(время ожидания истекло)");
    QTest::newRow("accepts, never answers")
        << QStringLiteral("never answers") << QStringLiteral("(время ожидания истекло)");
    QTest::newRow("resets the connection") << QStringLiteral("resets") << QStringLiteral("(соединение прервано)");
    QTest::newRow("redirects in a loop") << QStringLiteral("redirect loop")
                                         << QStringLiteral("(слишком много перенаправлений)");
    QTest::newRow("answers 10 MB") << QStringLiteral("huge") << QStringLiteral("лишнее отброшено");
}

void TestQuadrelWeb::badServicesNeverDelayTheModulePolling()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    std::unique_ptr<TzNeverAccepting> silent;
    if (kind == QLatin1String("refuses")) {
        Frame()->WebBridge().SetHttpBase(QStringLiteral("http://127.0.0.1:9/"));
    } else if (kind == QLatin1String("never accepts")) {
        silent = std::make_unique<TzNeverAccepting>();
        QVERIFY(silent->Port() != 0);
        Frame()->WebBridge().SetHttpBase(QStringLiteral("http://127.0.0.1:%1/").arg(silent->Port()));
    } else if (kind == QLatin1String("silent name server")) {
        Frame()->WebBridge().SetHttpBase(QStringLiteral("http://%1/").arg(QLatin1String(SilentHostName)));
    } else if (kind == QLatin1String("never answers")) {
        fServer->Answer = [](const TzSeenRequest &) { return QByteArray(); };
    } else if (kind == QLatin1String("resets")) {
        fServer->Answer = [](const TzSeenRequest &) { return TzTestWebServer::Reset(); };
    } else if (kind == QLatin1String("redirect loop")) {
        fServer->Answer = [](const TzSeenRequest &aRequest) { return HttpRedirect(aRequest.Target); };
    } else {
        fServer->Answer = [](const TzSeenRequest &) {
            return HttpAnswer("4 1<br>" + QByteArray(10 * 1024 * 1024, 'x'));
        };
    }
    // Until the first outcome, count the requests out at any moment: the poll ticks every second,
    // and a slow service still gets only one. Counted on a timer, and as each request reaches the
    // service: a redirect loop runs its course faster than the timer ticks.
    // Shared with the service, which outlives this function.
    const auto mostRunning = std::make_shared<int>(0);
    int pollsBeforeOutcome = 0;
    fServer->Answer = [answer = fServer->Answer, mostRunning](const TzSeenRequest &aRequest) {
        *mostRunning = std::max(*mostRunning, HTTP_Request().Running());
        return answer(aRequest);
    };
    ConnectPanel();
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [this, mostRunning, &pollsBeforeOutcome] {
        if (!Frame()->WebBridge().FailingSince().isValid() && !Frame()->WebBridge().LastAnswer().isValid()) {
            *mostRunning = std::max(*mostRunning, HTTP_Request().Running());
            pollsBeforeOutcome = PollsSeen(*fServer);
        }
    });
    watch.start(20);
    // The interface thread, which also serves this test's web server, is watched the whole time.
    TestStallWatch stalls;
    stalls.Start();

    const size_t mark = ReceivedCount(*Sim());
    RemoteControl()->click();
    if (kind == QLatin1String("huge")) {
        // The answer is cut at its limit, and what came before the cut is applied.
        QTRY_COMPARE_WITH_TIMEOUT(OutputWrites(*Sim(), mark), QStringList{QStringLiteral("4:1")}, WebPatience);
        QTRY_VERIFY_WITH_TIMEOUT(PollsSeen(*fServer) >= 3, WebPatience);
        QVERIFY(!Frame()->WebBridge().FailingSince().isValid());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(Frame()->WebBridge().FailingSince().isValid(), WebPatience);
        QCOMPARE(OutputWrites(*Sim(), mark), QStringList{});
    }
    // The operator reads what happened in the remote-control hint.
    QVERIFY2(RemoteControl()->toolTip().contains(status), qPrintable(RemoteControl()->toolTip()));
    // A refused or reset connection fails before the watch can see it.
    QVERIFY(*mostRunning <= 1);
    if (kind != QLatin1String("refuses") && kind != QLatin1String("resets"))
        QCOMPARE(*mostRunning, 1);
    if (kind == QLatin1String("never answers"))
        QCOMPARE(pollsBeforeOutcome, 1);
    // All the while the module was polled as usual, four cycles a second: a request that blocked
    // the interface would show as a pause of its whole time-out.
    QTRY_VERIFY_WITH_TIMEOUT(StateReads(*Sim(), mark) >= 16, WebPatience);
    const uint64_t pause = LongestStateReadPause(*Sim(), mark);
    qInfo("%s: %d reads of the output states, longest pause %llu ms", qPrintable(kind), StateReads(*Sim(), mark),
          static_cast<unsigned long long>(pause));
    QVERIFY2(pause < uint64_t(TzHTTP_Request::ConnectTimeoutMs) / 2, qPrintable(QString::number(pause)));
    // Failing again and again costs one log line, not one a second.
    if (kind != QLatin1String("huge"))
        QCOMPARE(Log()->Lines().filter(QStringLiteral("Веб-сервис не отвечает")).size(), 1);
    else
        QCOMPARE(Log()->Lines().filter(QStringLiteral("Ответ веб-сервиса длиннее 64 КиБ: лишнее отброшено")).size(), 1);
    if (kind == QLatin1String("refuses"))
        QCOMPARE(fServer->Accepted, 0);

    // Closing the panel with the next request out ends that request at once, whatever the service
    // does: nothing waits for its time-out.
    watch.stop();
    if (kind == QLatin1String("never accepts") || kind == QLatin1String("never answers")
        || kind == QLatin1String("silent name server")) {
        QTRY_COMPARE_WITH_TIMEOUT(HTTP_Request().Running(), 1, WebPatience);
        QElapsedTimer closing;
        closing.start();
        fPanel.DeleteFrame();
        QTRY_COMPARE_WITH_TIMEOUT(HTTP_Request().Running(), 0, 5000);
        qInfo("%s: closing the panel with a request out took %lld ms", qPrintable(kind),
              static_cast<long long>(closing.elapsed()));
    }
    stalls.Stop();
    stalls.Report(qPrintable(kind));
    // A hang bound only; the goal, under 100 ms, is read off the printed figure.
    QVERIFY2(stalls.MaxLatenessMs() < 2000, qPrintable(QString::number(stalls.MaxLatenessMs())));
}

void TestQuadrelWeb::hintTellsWhenTheServiceLastAnswered()
{
    QCOMPARE(RemoteControl()->toolTip(),
             QStringLiteral("Управление выходами через веб-сервис\r\nВеб-сервис ещё не отвечал"));
    ConnectPanel();
    RemoteControl()->click();
    QTRY_VERIFY_WITH_TIMEOUT(Frame()->WebBridge().LastAnswer().isValid(), WebPatience);
    const QString answered = Frame()->WebBridge().LastAnswer().toString(QStringLiteral("HH:mm:ss"));
    QCOMPARE(RemoteControl()->toolTip(),
             QStringLiteral("Управление выходами через веб-сервис\r\nВеб-сервис ответил в ") + answered);
    QCOMPARE(RemoteControl()->accessibleDescription(), RemoteControl()->toolTip());

    fServer->Close();
    QTRY_VERIFY_WITH_TIMEOUT(Frame()->WebBridge().FailingSince().isValid(), WebPatience);
    const QString last = Frame()->WebBridge().LastAnswer().toString(QStringLiteral("HH:mm:ss"));
    QCOMPARE(RemoteControl()->toolTip(),
             QStringLiteral("Управление выходами через веб-сервис\r\nВеб-сервис не отвечает с %1 (нет соединения)\r\n"
                            "Последний ответ: %2")
                 .arg(Frame()->WebBridge().FailingSince().toString(QStringLiteral("HH:mm:ss")), last));
    QCOMPARE(RemoteControl()->accessibleDescription(), RemoteControl()->toolTip());
    QCOMPARE(Log()->Lines().filter(QStringLiteral("Веб-сервис не отвечает: нет соединения")).size(), 1);

    // The service comes back: the hint and one log line say so.
    fServer = std::make_unique<TzTestWebServer>();
    QVERIFY(fServer->Listen());
    Frame()->WebBridge().SetHttpBase(fServer->Base());
    QTRY_VERIFY_WITH_TIMEOUT(!Frame()->WebBridge().FailingSince().isValid(), WebPatience);
    QVERIFY(RemoteControl()->toolTip().contains(QStringLiteral("Веб-сервис ответил в")));
    QCOMPARE(Log()->Lines().filter(QStringLiteral("Веб-сервис снова отвечает")).size(), 1);
}

void TestQuadrelWeb::controlPageOpensInTheBrowser()
{
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "OpenUrl");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
    Frame()->WebBridge().SetHttpBase(QStringLiteral("https://127.0.0.1:9/svc"));
    AuthKey()->setText(QStringLiteral("k #1"));
    QTRY_VERIFY_WITH_TIMEOUT(fPanel.Control<TzPictureLabel>("imgOpenNano")->isVisible(), LineTimeout);
    QCOMPARE(fPanel.Control<TzPictureLabel>("imgOpenNano")->accessibleName(),
             QStringLiteral("Открыть страницу управления"));
    fPanel.Control<TzPictureLabel>("imgOpenNano")->setFocus();
    QTest::keyClick(fPanel.Control<TzPictureLabel>("imgOpenNano"), Qt::Key_Return);
    QCOMPARE(fOpened.size(), 1);
    QCOMPARE(fOpened.front().toString(QUrl::FullyEncoded),
             QStringLiteral("https://127.0.0.1:9/svc/discret_control.php?device_id=AA-BB-CC-DD-EE-FF&key=k%20%231"));

    // Assistive technology presses the proxy picture through its action.
    QAccessibleInterface *picture = QAccessible::queryAccessibleInterface(
        fPanel.Control<TzPictureLabel>("imgProxySettings"));
    QVERIFY(picture);
    QCOMPARE(picture->role(), QAccessible::Button);
    QCOMPARE(picture->text(QAccessible::Name), QStringLiteral("Настройка"));
    QVERIFY(picture->actionInterface());
    picture->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(fPanel.Control<QFrame>("panProxy")->isVisible());
    picture->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(!fPanel.Control<QFrame>("panProxy")->isVisible());
}

int main(int argc, char *argv[])
{
    TzApplication app(argc, argv);
    TestQuadrelWeb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QuadrelWeb.moc"
