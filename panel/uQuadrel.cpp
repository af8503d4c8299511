// Construction, teardown and layout of the panel frame, and its frame-wide services (exception
// and message-box handling, the port list).

#include "panel/uQuadrel.h"

#include "common/uAppException.h"
#include "common/uUtils.h"
#include "diagnostics/uPortObserver.h"
#include "diagnostics/uTempLog.h"
#include "diagnostics/uVerInfo.h"
#include "journal/uJournal.h"
#include "journal/uJournalWriter.h"
#include "link/uQuadrelLink.h"
#include "panel/uAutorunPanel.h"
#include "panel/uDeviceSettingsPanel.h"
#include "panel/uFrameGlob.h"
#include "panel/uJournalWindow.h"
#include "panel/uOutputsModel.h"
#include "panel/uPanelOptions.h"
#include "panel/uPanelSession.h"
#include "panel/uPictureLabel.h"
#include "panel/uProjectKeeper.h"
#include "panel/uPulseWidthPanel.h"
#include "panel/uRelayGrid.h"
#include "panel/uSearchPanel.h"
#include "panel/uSequencePanel.h"
#include "panel/uSettingsFaults.h"
#include "panel/uWebBridgePanel.h"
#include "port/uFreePort.h"
#include "settings/uEthernetSettings.h"
#include "settings/uSettingsPlace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTabWidget>
#include <QTimer>

TfrQuadrel::TfrQuadrel(QWidget *AOwner) : QFrame(AOwner)
{
    InitMode = true;
    setObjectName(QStringLiteral("TfrQuadrel"));
    // An installed copy that wrote its files beside itself before takes them to the user's folders.
    for (const QString &line : MoveFilesFromProgramFolder())
        TempLogAdd(line, LogNavy);
    fSession = std::make_unique<TzPanelSession>();
    fLink = &fSession->Link();
    connect(fSession.get(), &TzPanelSession::LogLine, this,
            [](const QString &aText, bool aFailure) { TempLogAdd(aText, aFailure ? LogMaroon : LogNavy); });
    fOutputs = new TzOutputsModel(this);
    ConnectLink();
    InstallPictureAccessibility();
    CreateControls();
    CreateSettingsKeepers();
    // The command buttons wait for the first complete poll cycle, from the very first frame shown.
    ButtonsEnabled(false);

    AniSlide = 0;
    AniDirect = 1;
    ArrowStep = 1;
    TableRelaysA_IsOn = false;
    TableRelaysB_IsOn = false;
    DoItOnceOnStart = true;

    imgHat->setVisible(IsNewYearSeason());

    ConnectPager->setCurrentWidget(PageConnCOM);
    EnumSerialPorts();
    ClearLabels(QStringLiteral("..."));
    fOptions->Load();
    SilenceMode = fAutorun->SilentStart();
    cbComPortChange();

    CreateNewStyleRelaysGrid();

    LoadTemplate();
    fWebBridge = new TzWebBridgePanel(
        *this, this, cbStyles, [this] { return fDeviceSettings->Identifier(); },
        [this](int aIndex) { return fOutputs->Output(aIndex).IsOn(); });
    LoadHTTPOptions();
    fProject->Load(fProject->Path());

    cbComPortChange();
    ConnectSignals();
    InterfaceTimer->start();
    UpdateArrow();
    FitButtonCaptions();
    InitMode = false;
    fSettingsFaults->ShowStartNotes(this, SilenceMode);
}

void TfrQuadrel::CreateSettingsKeepers()
{
    fSettingsFaults = std::make_unique<TzSettingsFaults>();
    fAutorun = new TzAutorunPanel(*this, btnAutorun, cbStyles, this);
    connect(fAutorun, &TzAutorunPanel::Changed, this, &TfrQuadrel::SaveOptions);
    connect(fAutorun, &TzAutorunPanel::AutostartDue, this, [this] {
        if (!fSession->Connected())
            DoConnect();
    });
    fOptions = new TzPanelOptions(ConnectionPage(), *fAutorun, *fSettingsFaults, this);
    fProject = new TzProjectKeeper(SG_Relays, *fSettingsFaults, this);
}

bool TfrQuadrel::HostConnected() const
{
    return fSession->Connected();
}

bool TfrQuadrel::StartMinimised() const
{
    return SilenceMode && fAutorun->Settings().Mini;
}

void TfrQuadrel::SaveHTTPOptions()
{
    fOptions->SaveHttp(TzPanelSession::FileFromBridge(fWebBridge->Settings()));
}

void TfrQuadrel::LoadHTTPOptions()
{
    TzStoredHttpOptions stored;
    const TzOptionsRead state = fOptions->ReadHttp(stored);
    const TzStoredBridge bridge = TzPanelSession::BridgeFromFile(state, stored, fWebBridge->Settings(),
                                                                 fOptions->FileExists());
    if (!bridge.Settings)
        return;
    if (bridge.Settings->Base)
        fWebBridge->SetHttpBase(*bridge.Settings->Base);
    fWebBridge->SetSettings(*bridge.Settings);
    if (bridge.SaveNow)
        SaveHTTPOptions();
}

void TfrQuadrel::LoadTemplate()
{
    const TzTemplateLoad load = fSession->LoadTemplate(DevAddr);
    if (load.Loaded)
        return;
    if (!load.Exception.isEmpty()) {
        // A missing or unreadable template is reported like any other error; the rest of the frame is
        // still built, so the operator keeps a working window and a usable options file.
        TempLogAdd(QStringLiteral("Ошибка: ") + load.Exception, LogNavy);
        return;
    }
    TempLogAdd(QStringLiteral("Ошибка загрузки таблицы регистров"), LogNavy);
    if (!SilenceMode)
        MessageBoxNew(this,
                      QStringLiteral("Ошибка загрузки таблицы регистров\r\nПродолжение работы не "
                                     "рекомендуется\r\nОбратитесь к разработчикам"),
                      QStringLiteral("Уведомление"), 0x30);
}

TfrQuadrel::~TfrQuadrel()
{
    // The search first: its engine ends, and no outcome reaches the controls being destroyed.
    delete fSearch;
    fSearch = nullptr;
    InterfaceTimer->stop();
    // What was typed just before closing is written before the controls go.
    fOptions->SavePending();
    // Nothing of the autorun panel (its autostart timer included) reaches a window being closed.
    fAutorun->disconnect(this);
    fProject->SaveAtClose();
    // A running sequence leaves nothing queued behind it.
    StopSequences();
    // The grid goes before the outputs' model it shows, which is destroyed with the frame's
    // other children.
    delete SG_Relays;
    SG_Relays = nullptr;
    // The link tells nothing more to a frame being destroyed; the session closes the journal,
    // which still hears the connection end, and lets the link go last.
    fLink->disconnect(this);
    fLink->disconnect(fDeviceSettings);
    CloseJournal();
    fSession.reset();
}

QString TfrQuadrel::CloseJournal()
{
    fJournalWindow.reset();
    return fSession->CloseJournal();
}

TfrmJournal *TfrQuadrel::ShowJournal()
{
    if (fSession->JournalClosed())
        return nullptr;
    if (!fJournalWindow)
        fJournalWindow = std::make_unique<TfrmJournal>(*fSession->JournalWriter());
    fJournalWindow->setAttribute(Qt::WA_QuitOnClose, false);
    fJournalWindow->show();
    fJournalWindow->raise();
    fJournalWindow->activateWindow();
    return fJournalWindow.get();
}

void TfrQuadrel::EnumSerialPorts()
{
    const QSignalBlocker quiet(cbComPort);
    cbComPort->clear();
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        cbComPort->addItem(info.portName());
#else
        cbComPort->addItem(info.systemLocation());
#endif
    }
    if (cbComPort->count() == 0) {
        for (int n = 1; n <= 255; ++n) {
#ifdef Q_OS_WIN
            cbComPort->addItem(QStringLiteral("COM%1").arg(n));
#else
            cbComPort->addItem(QStringLiteral("/dev/ttyS%1").arg(n - 1));
#endif
        }
    }
    cbComPort->setCurrentIndex(0);
    // The list was filled with its signals held back: the port now selected is taken over here,
    // or the next connection would open it under the number of the port selected before.
    cbComPortChange();
}

void TfrQuadrel::AddPortOnTop(const QString &aPortName)
{
    const int existing = cbComPort->findText(aPortName);
    if (existing >= 0)
        cbComPort->removeItem(existing);
    cbComPort->insertItem(0, aPortName);
    cbComPort->setCurrentIndex(0);
}

QString TfrQuadrel::PortCaption() const
{
    return ConnectionPage().PortCaption();
}

void TfrQuadrel::CreateNewStyleRelaysGrid()
{
    SG_Relays->OnCellPress = [this](int aCol, int aRow) { SG_RelaysMouseDown(aCol, aRow); };
    SG_Relays->OnCellDrag = [this](int aCol, int aRow) { SG_RelaysMouseMove(aCol, aRow); };
    SG_Relays->OnDragEnd = [this] { SG_RelaysMouseUp(); };
    connect(fOutputs, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &aTopLeft) {
        if (aTopLeft.column() == TzOutputsModel::ColDescription && !InitMode)
            fProject->DescriptionEdited();
    });
    FrameResize();
}

// The left column's buttons show their whole captions in any font or style: the column grows to
// the widest caption, and everything beside it above the grid (the status block, the test
// features) moves right by as much. Pop-up panels place themselves beside their buttons.
void TfrQuadrel::FitLeftColumn()
{
    constexpr int DesignWidth = 200;
    const QList<QWidget *> column{btnComPort, btnRS485, btnDOUT, findChild<QPushButton *>(QStringLiteral("btnReset"))};
    int wanted = DesignWidth;
    for (QWidget *button : column)
        if (button)
            wanted = std::max(wanted, button->sizeHint().width());
    for (QWidget *button : column)
        if (button && button->width() != wanted)
            button->resize(wanted, button->height());
    const int shift = wanted - DesignWidth;
    const QList<QWidget *> placedElsewhere{imgLogo,    imgHat,   btnHelp, btnVerInfo, btnTempLog,
                                           btnJournal, imgArrow, labAni,  labDOUTS,   SG_Relays};
    static const char *const DesignX = "quadrelDesignX";
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (column.contains(child) || placedElsewhere.contains(child) || child->isWindow()
            || (qobject_cast<QFrame *>(child) && !qobject_cast<QLabel *>(child)))
            continue;
        QVariant designX = child->property(DesignX);
        if (!designX.isValid()) {
            const bool beside = child->x() >= DesignWidth + 8 && child->y() < labDOUTS->y();
            designX = beside ? child->x() : -1;
            child->setProperty(DesignX, designX);
        }
        if (designX.toInt() >= 0 && child->x() != designX.toInt() + shift)
            child->move(designX.toInt() + shift, child->y());
    }
}

void TfrQuadrel::changeEvent(QEvent *aEvent)
{
    QFrame::changeEvent(aEvent);
    if ((aEvent->type() == QEvent::FontChange || aEvent->type() == QEvent::StyleChange) && labDOUTS)
        FitLeftColumn();
}

void TfrQuadrel::FrameResize()
{
    FitLeftColumn();
    const int right = width() - 1;
    imgLogo->move(right - imgLogo->width(), -8);
    imgHat->move(imgLogo->x() - 4, imgLogo->y() + 2);
    int top = imgLogo->y() + imgLogo->height();
    for (QPushButton *button : {btnHelp, btnVerInfo, btnTempLog, btnJournal}) {
        button->move(right - button->width(), top);
        top += button->height() + 5;
    }
    const int gridTop = labDOUTS->y() + labDOUTS->height() + 2;
    SG_Relays->setGeometry(8, gridTop, std::max(100, width() - 16), std::max(100, height() - gridTop - 8));
    fSequences->Panel()->raise();
    labDOUTS->setGeometry(SG_Relays->x(), labDOUTS->y(), SG_Relays->width(), labDOUTS->height());
}

void TfrQuadrel::resizeEvent(QResizeEvent *aEvent)
{
    QFrame::resizeEvent(aEvent);
    FrameResize();
}

// Shown and hidden by the program, or by the window system when the window is minimised and
// restored (then the frame stays "visible" to Qt, so a flag of its own tells).
void TfrQuadrel::showEvent(QShowEvent *aEvent)
{
    QFrame::showEvent(aEvent);
    fOnScreen = true;
    UpdateArrow();
}

void TfrQuadrel::hideEvent(QHideEvent *aEvent)
{
    QFrame::hideEvent(aEvent);
    fOnScreen = false;
    UpdateArrow();
}

// Each press of the observer button opens one more window over the panel, captioned after the
// line the panel is connected through.
void TfrQuadrel::btnPortObserverClick()
{
    TfrmPortObserver *observer = CreatePortObserver(this);
    observer->SetComPort(ComPort);
    if (fLink->ByEthernet())
        observer->SetLineName(QStringLiteral("%1:%2").arg(EthernetHost).arg(EthernetPort));
    else
        observer->SetLineName(PortCaption());
    const QWidget *main = window();
    observer->move(main->x() + width() / 2 - observer->width() / 2, main->y() + height() / 2 - observer->height() / 2);
    observer->show();
}

void TfrQuadrel::btnHelpClick()
{
    // Through the same rule as every dialog: a silent (autorun) start gets a log line instead.
    MessageBoxNew(this, QStringLiteral("Справка находится в процессе разработки ") + QChar(0x263A),
                  QStringLiteral("Уведомление"), 0x40);
}

void TfrQuadrel::ConnectAsClicked()
{
    btnConnect->click();
}

void TfrQuadrel::FrameClick()
{
    CloseAllPanel();
}

void TfrQuadrel::mousePressEvent(QMouseEvent *aEvent)
{
    // Presses that children leave unhandled (captions, pictures, a panel's empty space) travel up
    // to here; only one on the frame's own bare surface closes the pop-up panels.
    if (aEvent->button() == Qt::LeftButton && !childAt(aEvent->position().toPoint()))
        FrameClick();
    QFrame::mousePressEvent(aEvent);
}

int TfrQuadrel::MessageBoxNew(QWidget *hWnd, const QString &lpText, const QString &lpCaption, int uType)
{
    if (SilenceMode) {
        TempLogAdd(lpText, LogNavy);
        return 0;
    }
    // The Win32 icon bits of uType: 0x10 stop, 0x20 question, 0x30 warning, 0x40 information.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (uType & 0xF0) {
    case 0x10: icon = QMessageBox::Critical; break;
    case 0x20: icon = QMessageBox::Question; break;
    case 0x30: icon = QMessageBox::Warning; break;
    case 0x40: icon = QMessageBox::Information; break;
    default: break;
    }
    QMessageBox box(icon, lpCaption, lpText, QMessageBox::Ok, hWnd ? hWnd : this);
    box.setObjectName(QStringLiteral("MessageBoxNew"));
    return box.exec() == QMessageBox::Ok ? 1 : 0;
}

void TfrQuadrel::btnRS485Click(QWidget *Sender)
{
    if (Sender == btnComPort) {
        PopupPanel(btnComPort, panComPort, alRight);
        fSearch->ShowResultsIfAny();
    } else if (Sender == btnRS485) {
        PopupPanel(btnRS485, fDeviceSettings->Panel(), alRight);
    } else if (Sender == btnDOUT) {
        fPulseWidth->Open(btnComPort);
    }
    fPulseWidth->Calculator()->setVisible(fPulseWidth->Panel()->isVisible());
    fWebBridge->ProxyPanel()->hide();
    const bool wasSyncing = fSyncingPanelButtons;
    fSyncingPanelButtons = true;
    for (QPushButton *button : {btnComPort, btnRS485, btnDOUT})
        button->setChecked(CurrPanel && CurrPanel->isVisible()
                           && ((button == btnComPort && CurrPanel == panComPort)
                               || (button == btnRS485 && CurrPanel == fDeviceSettings->Panel())
                               || (button == btnDOUT && CurrPanel == fPulseWidth->Panel())));
    fSyncingPanelButtons = wasSyncing;
}

void TfrQuadrel::PanelButtonToggled(QPushButton *aButton)
{
    if (!fSyncingPanelButtons)
        btnRS485Click(aButton);
}

void TfrQuadrel::ConnectSignals()
{
    connect(btnConnect, &QPushButton::clicked, this, &TfrQuadrel::btnConnectClick);
    connect(btnHelp, &QPushButton::clicked, this, &TfrQuadrel::btnHelpClick);
    // A mouse click, Space, and an accessible toggle all change the pressed state; that change
    // opens or closes the panel.
    for (QPushButton *button : {btnComPort, btnRS485, btnDOUT})
        connect(button, &QPushButton::toggled, this, [this, button] { PanelButtonToggled(button); });
    connect(btnTempLog, &QPushButton::clicked, this, [] {
        if (TfrmTempLog *log = TempLogWindow())
            log->setVisible(!log->isVisible());
    });
    connect(btnJournal, &QPushButton::clicked, this, [this] { ShowJournal(); });
    connect(btnVerInfo, &QPushButton::clicked, this, [] {
        if (TfrmVerInfo *versions = VerInfoWindow())
            versions->setVisible(!versions->isVisible());
    });
    connect(btnPortObserver, &QPushButton::clicked, this, &TfrQuadrel::btnPortObserverClick);
    connect(fDeviceSettings, &TzDeviceSettingsPanel::SettingsApplied, this, &TfrQuadrel::TakeDeviceSettings);
    // A restart stops the sequences and drops the ordered writes not yet handed over.
    connect(fDeviceSettings, &TzDeviceSettingsPanel::RestartBegins, this, &TfrQuadrel::StopSequences);
    connect(fDeviceSettings, &TzDeviceSettingsPanel::RestartWaitOver, this, &TfrQuadrel::LetGoAfterRestart);
    connect(fWebBridge, &TzWebBridgePanel::SaveRequested, this, &TfrQuadrel::SaveHTTPOptions);
    connect(fWebBridge, &TzWebBridgePanel::ReloadRequested, this, &TfrQuadrel::LoadHTTPOptions);
    connect(imgRefreshPortList, &TzPictureLabel::clicked, this, &TfrQuadrel::EnumSerialPorts);

    connect(AniTimer, &QTimer::timeout, this, &TfrQuadrel::AniTimerTimer);
    connect(InterfaceTimer, &QTimer::timeout, this, &TfrQuadrel::InterfaceTimerTimer);
    connect(ArrowTimer, &QTimer::timeout, this, &TfrQuadrel::ArrowTimerTimer);

    for (QComboBox *combo : {cbComPort, cbLineBaudRate, cbLineFormat, cbLineFormatEth})
        connect(combo, &QComboBox::currentIndexChanged, this, &TfrQuadrel::cbComPortChange);
    connect(cbComPort, &QComboBox::editTextChanged, this, &TfrQuadrel::ConnectionFieldEdited);
    for (QLineEdit *edit :
         {txtLineAddr, txtLineTimeout, txtEthernetAddr, txtEthernetPort, txtEthernetTimeout, txtLineAddrEth})
        connect(edit, &QLineEdit::textChanged, this, &TfrQuadrel::ConnectionFieldEdited);
    connect(ConnectPager, &QTabWidget::currentChanged, this, &TfrQuadrel::ConnectPagerChange);
}

void RegisterQuadrelFrame()
{
    RegisterFrameClass(QStringLiteral("TfrQuadrel"), [](QWidget *aOwner) { return new TfrQuadrel(aOwner); });
    RegisterDevFrame(QStringLiteral("Quadrel"), 100, QStringLiteral("TfrQuadrel"));
}
