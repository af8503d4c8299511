// The window "Журнал" as the operator uses it: a day of the journal drawn,
// the events filtered by output and kind, a click on an event bringing the chart to it, the
// keyboard zooming and panning, the range saved as CSV and the chart as PNG, every control named
// for assistive technology.

#include "PanelTestKit.h"
#include "journal/uJournalEventsModel.h"
#include "journal/uJournalWriter.h"
#include "panel/uJournalWindow.h"
#include "panel/uPanelSession.h"
#include "tests/TestFiles.h"

#include <QAbstractButton>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QValueAxis>
#include <QWheelEvent>

#include <limits>

namespace {

constexpr qint64 HourMs = 3600 * 1000LL;

} // namespace

class TestJournalWindow : public TestPanelCase
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aDayOfTheJournal();
    void filtersAndAClickOnAnEvent();
    void keyboardZoomsAndPans();
    void mouseDragsABandAndWheelZooms();
    void redrawFreesThePreviousSeries();
    void savesCsvAndPng();
    void zoomAndPanStayWithinTheJournal();
    void exportDoesNotWaitForTheGlobalPool();

private:
    // A day of rows: a sample every ten seconds, output 3 closed in the afternoon, a power alarm
    // for an hour, and a few events.
    void FillJournal();
    void WaitForAnswer(int aAnswersBefore);

    TfrmJournal *fWindow = nullptr;
    qint64 fNow = 0;
};

void TestJournalWindow::init()
{
    QDir settings(qEnvironmentVariable("QUADREL_SETTINGS_DIR"));
    for (const QString &name : settings.entryList({QStringLiteral("Journal.sqlite*")}, QDir::Files))
        settings.remove(name);
    fPanel.Open({.Size = {900, 760}, .Silent = true});
    FillJournal();
    fWindow = nullptr;
}

void TestJournalWindow::cleanup()
{
    fWindow = nullptr;
    fPanel.Close();
}

void TestJournalWindow::FillJournal()
{
    fNow = QDateTime::currentMSecsSinceEpoch();
    TzJournalBatch batch;
    for (qint64 t = fNow - 23 * HourMs; t < fNow; t += 10000) {
        const bool alarm = t > fNow - 6 * HourMs && t < fNow - 5 * HourMs;
        const bool output3 = t > fNow - 10 * HourMs && t < fNow - 8 * HourMs;
        batch.Samples.push_back(
            {t, alarm ? 21000 : 24000 + int((t / 10000) % 7) * 10, alarm ? 0x4000 : 0, output3 ? 4u : 0u});
    }
    batch.Events.push_back({fNow - 10 * HourMs, "output", 3, 0, 1, "operator", "Выход 3: включён"});
    batch.Events.push_back({fNow - 8 * HourMs, "output", 3, 1, 0, "module", "Выход 3: выключен"});
    batch.Events.push_back({fNow - 6 * HourMs, "power_alarm_raised", 0, 0, 1, {}, "Питание: внимание"});
    batch.Events.push_back({fNow - 5 * HourMs, "power_alarm_cleared", 0, 1, 0, {}, "Питание: норма"});
    batch.Events.push_back({fNow - 2 * HourMs, "output", 7, 0, 1, "web", "Выход 7: включён"});
    Frame()->Session().JournalWriter()->Append(batch);
}

void TestJournalWindow::WaitForAnswer(int aAnswersBefore)
{
    QTRY_VERIFY_WITH_TIMEOUT(fWindow->Answers() > aAnswersBefore, 20000);
}

void TestJournalWindow::aDayOfTheJournal()
{
    // The operator's way in: the button beside " Лог".
    auto *button = Control<QPushButton>("btnJournal");
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral(" Журнал"));
    QCOMPARE(button->x(), Control<QPushButton>("btnTempLog")->x());
    QVERIFY(button->y() > Control<QPushButton>("btnTempLog")->y());
    QTest::mouseClick(button, Qt::LeftButton);
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<TfrmJournal *>(widget))
            fWindow = window;
    QVERIFY(fWindow);
    QTRY_VERIFY(fWindow->isVisible());
    QCOMPARE(fWindow->windowTitle(), QStringLiteral("Журнал"));
    WaitForAnswer(0);
    // A day: the band of the supply over it, the alarm hour among the buckets.
    QVERIFY(fWindow->ToMs() - fWindow->FromMs() == 24 * HourMs);
    QVERIFY(fWindow->Buckets().size() >= 100);
    QVERIFY(std::any_of(fWindow->Buckets().begin(), fWindow->Buckets().end(), [](const TzJournalBucket &aBucket) {
        return aBucket.PowerAlarmAny && aBucket.SupplyMin == 21000;
    }));
    auto *events = fWindow->findChild<QTableView *>(QStringLiteral("tblJournalEvents"));
    QCOMPARE(events->model()->rowCount(), 5);
    QCOMPARE(events->model()->index(4, TzJournalEventsModel::ColSource).data().toString(),
             QStringLiteral("веб-сервис"));
    // Was and became in words: an output open or closed, the supply normal or in alarm.
    const auto cell = [events](int aRow, int aColumn) {
        return events->model()->index(aRow, aColumn).data().toString();
    };
    QCOMPARE(cell(0, TzJournalEventsModel::ColOld) + u'>' + cell(0, TzJournalEventsModel::ColNew),
             QStringLiteral("выкл>вкл"));
    QCOMPARE(cell(1, TzJournalEventsModel::ColOld) + u'>' + cell(1, TzJournalEventsModel::ColNew),
             QStringLiteral("вкл>выкл"));
    QCOMPARE(cell(2, TzJournalEventsModel::ColNew), QStringLiteral("тревога"));
    // The supply's own scale, and the twenty lanes in a chart of their own below it, each named,
    // on the same columns of time, with dates on the time axis.
    auto *supplyView = fWindow->findChild<QChartView *>(QStringLiteral("chartJournal"));
    auto *laneView = fWindow->findChild<QChartView *>(QStringLiteral("chartJournalOutputs"));
    QVERIFY(supplyView && laneView);
    QVERIFY(laneView->y() > supplyView->y());
    auto *voltage = qobject_cast<QValueAxis *>(supplyView->chart()->axes(Qt::Vertical).value(0));
    QVERIFY(voltage);
    QVERIFY2(voltage->min() >= 15 && voltage->max() <= 30,
             qPrintable(QStringLiteral("%1..%2").arg(voltage->min()).arg(voltage->max())));
    auto *lanes = qobject_cast<QCategoryAxis *>(laneView->chart()->axes(Qt::Vertical).value(0));
    QVERIFY(lanes);
    QStringList laneNames;
    for (int n = 1; n <= 20; ++n)
        laneNames << QStringLiteral("Выход %1").arg(n);
    QStringList labels = lanes->categoriesLabels();
    std::reverse(labels.begin(), labels.end()); // output 1 on top
    QCOMPARE(labels, laneNames);
    QCOMPARE(laneView->chart()->series().size(), 20);
    QCOMPARE(laneView->chart()->plotArea().left(), supplyView->chart()->plotArea().left());
    QCOMPARE(laneView->chart()->plotArea().right(), supplyView->chart()->plotArea().right());
    auto *time = qobject_cast<QDateTimeAxis *>(laneView->chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(time && time->format().contains(QStringLiteral("dd.MM")));
    // The cross-hair hint at the alarm: time, voltage and the alarm.
    const QString hint = fWindow->HintAt(fNow - 5 * HourMs - HourMs / 2);
    QVERIFY2(hint.contains(QStringLiteral("21")) && hint.contains(QStringLiteral("тревога")), qPrintable(hint));
    // Every control says what it is.
    for (QWidget *control : fWindow->findChildren<QWidget *>()) {
        // The parts of a view (its corner button, its scroll bars) are the view's own.
        if (qobject_cast<QAbstractScrollArea *>(control->parentWidget()))
            continue;
        if (qobject_cast<QAbstractButton *>(control) || qobject_cast<QComboBox *>(control)
            || qobject_cast<QTableView *>(control) || control->objectName() == QStringLiteral("chartJournal"))
            QVERIFY2(!control->accessibleName().isEmpty(), control->metaObject()->className());
    }
    // "Час" shows the last hour only.
    const int answers = fWindow->Answers();
    QTest::mouseClick(fWindow->findChild<QAbstractButton *>(QStringLiteral("btnRangeHour")), Qt::LeftButton);
    WaitForAnswer(answers);
    QCOMPARE(fWindow->ToMs() - fWindow->FromMs(), HourMs);
    QCOMPARE(events->model()->rowCount(), 0);
}

void TestJournalWindow::filtersAndAClickOnAnEvent()
{
    fWindow = Frame()->ShowJournal();
    WaitForAnswer(0);
    auto *events = fWindow->findChild<QTableView *>(QStringLiteral("tblJournalEvents"));
    int answers = fWindow->Answers();
    fWindow->findChild<QComboBox *>(QStringLiteral("cbJournalOutput"))->setCurrentIndex(3);
    WaitForAnswer(answers);
    QCOMPARE(events->model()->rowCount(), 2);
    answers = fWindow->Answers();
    fWindow->findChild<QComboBox *>(QStringLiteral("cbJournalOutput"))->setCurrentIndex(0);
    fWindow->findChild<QComboBox *>(QStringLiteral("cbJournalKind"))->setCurrentText(QStringLiteral("Питание"));
    QTRY_VERIFY_WITH_TIMEOUT(events->model()->rowCount() == 2
                                 && events->model()->index(0, TzJournalEventsModel::ColKind).data().toString()
                                        == QStringLiteral("Тревога питания"),
                             20000);
    // A click on the alarm's clearing: the chart keeps its width and centres on it.
    const qint64 width = fWindow->ToMs() - fWindow->FromMs();
    answers = fWindow->Answers();
    QTest::mouseClick(events->viewport(), Qt::LeftButton, {},
                      events->visualRect(events->model()->index(1, TzJournalEventsModel::ColText)).center());
    WaitForAnswer(answers);
    QCOMPARE(fWindow->ToMs() - fWindow->FromMs(), width);
    QCOMPARE(fWindow->FromMs() + width / 2, fNow - 5 * HourMs);
}

void TestJournalWindow::keyboardZoomsAndPans()
{
    fWindow = Frame()->ShowJournal();
    WaitForAnswer(0);
    const qint64 from = fWindow->FromMs(), to = fWindow->ToMs();
    int answers = fWindow->Answers();
    QTest::keyClick(fWindow, Qt::Key_Plus);
    WaitForAnswer(answers);
    QCOMPARE(fWindow->ToMs() - fWindow->FromMs(), (to - from) / 2);
    QCOMPARE(fWindow->FromMs() + (fWindow->ToMs() - fWindow->FromMs()) / 2, from + (to - from) / 2);
    const qint64 halfFrom = fWindow->FromMs();
    answers = fWindow->Answers();
    QTest::keyClick(fWindow, Qt::Key_Left);
    WaitForAnswer(answers);
    QCOMPARE(fWindow->FromMs(), halfFrom - (to - from) / 8);
    answers = fWindow->Answers();
    QTest::keyClick(fWindow, Qt::Key_Minus);
    WaitForAnswer(answers);
    QCOMPARE(fWindow->ToMs() - fWindow->FromMs(), to - from);
    // Zooming in stops at a minute.
    for (int i = 0; i < 20; ++i)
        fWindow->Zoom(0.5);
    QCOMPARE(fWindow->ToMs() - fWindow->FromMs(), 60 * 1000LL);
}

// The mouse as the operator holds it: a band dragged across the plot becomes the span, the wheel
// zooms around the pointer, the right button zooms out.
void TestJournalWindow::mouseDragsABandAndWheelZooms()
{
    fWindow = Frame()->ShowJournal();
    WaitForAnswer(0);
    auto *view = fWindow->findChild<QChartView *>(QStringLiteral("chartJournal"));
    QWidget *viewport = view->viewport();
    const QRectF plot = view->chart()->plotArea();
    const auto timeAt = [&](double aX) {
        return qint64(view->chart()->mapToValue(QPointF(aX, plot.center().y())).x());
    };
    const auto send = [&](QEvent::Type aType, const QPointF &aAt, Qt::MouseButton aButton, Qt::MouseButtons aHeld) {
        QMouseEvent event(aType, aAt, viewport->mapToGlobal(aAt.toPoint()), aButton, aHeld, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    // Held from a quarter to the half of the plot, dragged in steps, released.
    const double left = plot.left() + plot.width() / 4, right = plot.left() + plot.width() / 2;
    const qint64 bandFrom = timeAt(left), bandTo = timeAt(right);
    int answers = fWindow->Answers();
    send(QEvent::MouseButtonPress, {left, plot.center().y()}, Qt::LeftButton, Qt::LeftButton);
    for (double x = left + 10; x < right; x += 10)
        send(QEvent::MouseMove, {x, plot.center().y()}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, {right, plot.center().y()}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {right, plot.center().y()}, Qt::LeftButton, Qt::NoButton);
    WaitForAnswer(answers);
    const qint64 minute = 60 * 1000;
    QVERIFY2(std::abs(fWindow->FromMs() - bandFrom) < 2 * minute && std::abs(fWindow->ToMs() - bandTo) < 2 * minute,
             qPrintable(QStringLiteral("span %1..%2, band %3..%4")
                            .arg(fWindow->FromMs())
                            .arg(fWindow->ToMs())
                            .arg(bandFrom)
                            .arg(bandTo)));

    // The wheel turned forward over the plot: half the span, the time under the pointer kept.
    const QRectF zoomedPlot = view->chart()->plotArea();
    const QPointF pointer(zoomedPlot.left() + zoomedPlot.width() / 4, zoomedPlot.center().y());
    const qint64 under = qint64(view->chart()->mapToValue(pointer).x());
    const qint64 span = fWindow->ToMs() - fWindow->FromMs();
    const double share = double(under - fWindow->FromMs()) / double(span);
    answers = fWindow->Answers();
    QWheelEvent wheel(pointer, viewport->mapToGlobal(pointer.toPoint()), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    WaitForAnswer(answers);
    QVERIFY(std::abs((fWindow->ToMs() - fWindow->FromMs()) - span / 2) <= 1);
    QVERIFY(std::abs(double(under - fWindow->FromMs()) / double(span / 2) - share) < 0.01);

    // The right button: twice the span.
    answers = fWindow->Answers();
    send(QEvent::MouseButtonPress, pointer, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, pointer, Qt::RightButton, Qt::NoButton);
    WaitForAnswer(answers);
    QVERIFY(std::abs((fWindow->ToMs() - fWindow->FromMs()) - span) <= 2);
}

// Every zoom and pan draws the chart anew: the bands' lines of the draw before go with it, or a
// window left open for a shift would grow with every key press.
void TestJournalWindow::redrawFreesThePreviousSeries()
{
    fWindow = Frame()->ShowJournal();
    WaitForAnswer(0);
    QChart *chart = fWindow->findChild<QChartView *>(QStringLiteral("chartJournal"))->chart();
    QList<QPointer<QObject>> previous;
    for (QAbstractSeries *series : chart->series())
        if (auto *area = qobject_cast<QAreaSeries *>(series))
            previous << QPointer<QObject>(area) << QPointer<QObject>(area->upperSeries())
                     << QPointer<QObject>(area->lowerSeries());
    // The supply band and the alarm hour's shading.
    QCOMPARE(previous.size(), 6);
    const int answers = fWindow->Answers();
    QTest::keyClick(fWindow, Qt::Key_Plus);
    WaitForAnswer(answers);
    for (const QPointer<QObject> &series : previous)
        QVERIFY(series.isNull());
}

void TestJournalWindow::savesCsvAndPng()
{
    fWindow = Frame()->ShowJournal();
    WaitForAnswer(0);
    QSignalSpy saved(fWindow, &TfrmJournal::Saved);
    auto *status = fWindow->findChild<QLabel *>(QStringLiteral("labJournalStatus"));
    QVERIFY(status);
    QTemporaryDir folder;
    const QString csv = folder.filePath(QStringLiteral("day.csv"));
    fWindow->SaveTo(csv);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
    QVERIFY2(saved[0][0].toBool(), qPrintable(saved[0][2].toString()));
    QCOMPARE(status->text(), QStringLiteral("Сохранено: %1").arg(csv));
    const QStringList lines = QString::fromUtf8(ReadText(csv)).split(u'\n');
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^event;"))).size(), 5);
    QVERIFY(ReadText(csv).contains("\"Выход 7: включён\""));
    // Every sample of the day, not the chart's buckets: one every ten seconds for 23 hours.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^sample;"))).size(), 23 * 360);
    QVERIFY(lines.contains(QRegularExpression(QStringLiteral("^sample;[^;]+;21000;16384;0$"))));

    // The events as filtered: output 3 only.
    fWindow->findChild<QComboBox *>(QStringLiteral("cbJournalOutput"))->setCurrentIndex(3);
    fWindow->SaveTo(csv);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 20000);
    const QStringList filtered =
        QString::fromUtf8(ReadText(csv)).split(u'\n').filter(QRegularExpression(QStringLiteral("^event;")));
    QCOMPARE(filtered.size(), 2);
    QCOMPARE(filtered.filter(QStringLiteral(";output;3;")).size(), 2);

    // The picture through the dialog, as the operator saves it: "Рисунок PNG" chosen and a name
    // typed without an extension.
    QTest::mouseClick(fWindow->findChild<QPushButton *>(QStringLiteral("btnJournalSave")), Qt::LeftButton);
    auto *dialog = fWindow->findChild<QFileDialog *>(QStringLiteral("dlgJournalSave"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    auto *kinds = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(kinds);
    kinds->setFocus();
    QTest::keyClick(kinds, Qt::Key_Down);
    QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Рисунок PNG (*.png)"));
    dialog->setDirectory(folder.path());
    dialog->selectFile(QStringLiteral("chart"));
    static_cast<QDialog *>(dialog)->accept(); // the operator presses "Save"
    QCOMPARE(saved.size(), 3);
    QVERIFY(saved[2][0].toBool());
    QCOMPARE(saved[2][1].toString(), folder.filePath(QStringLiteral("chart.png")));
    const QImage image(folder.filePath(QStringLiteral("chart.png")));
    QVERIFY(!image.isNull() && image.width() > 100);
    // A place that cannot take the file says why, and the file there before stays whole.
    fWindow->SaveTo(folder.filePath(QStringLiteral("no/such/folder/day.csv")));
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 4, 20000);
    QVERIFY(!saved[3][0].toBool());
    QVERIFY(!saved[3][2].toString().isEmpty());
    QVERIFY(status->text().startsWith(QStringLiteral("Не сохранено: ")));
}

// However far the operator zooms out or pans, the chart stays within the journal's first and last
// day (here yesterday or today, and today), and zooming in stops at a minute; no time arithmetic
// runs out of range on the way.
void TestJournalWindow::zoomAndPanStayWithinTheJournal()
{
    fWindow = Frame()->ShowJournal();
    WaitForAnswer(0);
    const qint64 lower = QDateTime::fromMSecsSinceEpoch(fNow - 23 * HourMs).date().startOfDay().toMSecsSinceEpoch();
    const qint64 upper = QDateTime::fromMSecsSinceEpoch(fNow).date().addDays(1).startOfDay().toMSecsSinceEpoch();
    QTRY_COMPARE_WITH_TIMEOUT(fWindow->LowerMs(), lower, 20000);
    QCOMPARE(fWindow->UpperMs(), upper);
    const auto within = [&] {
        return fWindow->FromMs() >= lower && fWindow->ToMs() <= upper && fWindow->ToMs() - fWindow->FromMs() >= 60000;
    };
    for (int i = 0; i < 100; ++i)
        QTest::keyClick(fWindow, Qt::Key_Minus);
    QVERIFY(within());
    QCOMPARE(fWindow->ToMs() - fWindow->FromMs(), upper - lower);
    fWindow->Zoom(1e300);
    fWindow->Zoom(std::numeric_limits<double>::infinity(), std::numeric_limits<qint64>::min());
    QCOMPARE(fWindow->FromMs(), lower);
    QCOMPARE(fWindow->ToMs(), upper);
    // In to a minute at the far left, then as far left and right as the keys go.
    for (int i = 0; i < 40; ++i)
        fWindow->Zoom(0.5, lower);
    QCOMPARE(fWindow->ToMs() - fWindow->FromMs(), 60 * 1000LL);
    QCOMPARE(fWindow->FromMs(), lower);
    for (int i = 0; i < 50; ++i)
        QTest::keyClick(fWindow, Qt::Key_Left);
    QCOMPARE(fWindow->FromMs(), lower);
    fWindow->Pan(1e300);
    QCOMPARE(fWindow->FromMs(), lower + 60 * 1000LL);
    fWindow->ShowSpan(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    QVERIFY(within());
    const int answers = fWindow->Answers();
    fWindow->ShowSpan(std::numeric_limits<qint64>::max() - 10, std::numeric_limits<qint64>::max());
    WaitForAnswer(answers);
    QCOMPARE(fWindow->ToMs(), upper);
    QCOMPARE(fWindow->ToMs() - fWindow->FromMs(), 60 * 1000LL);
}

// A CSV export runs on a pool of its own: with every thread of the global pool (the web bridge's)
// busy, the export is written all the same. Qt's raster painting also hands work to the global
// pool, so the windows are hidden meanwhile: nothing is painted while the pool is held.
void TestJournalWindow::exportDoesNotWaitForTheGlobalPool()
{
    fWindow = Frame()->ShowJournal();
    WaitForAnswer(0);
    fWindow->hide();
    Frame()->window()->hide();
    QCoreApplication::processEvents();
    QThreadPool *global = QThreadPool::globalInstance();
    const int threads = global->maxThreadCount();
    QSemaphore started, release;
    for (int i = 0; i < threads; ++i)
        global->start([&started, &release] {
            started.release();
            release.acquire();
        });
    const auto freeThePool = qScopeGuard([&] {
        release.release(threads);
        global->waitForDone();
    });
    QVERIFY(started.tryAcquire(threads, 20000));
    QSignalSpy saved(fWindow, &TfrmJournal::Saved);
    QTemporaryDir folder;
    fWindow->SaveTo(folder.filePath(QStringLiteral("day.csv")));
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
    QVERIFY2(saved[0][0].toBool(), qPrintable(saved[0][2].toString()));
}

QTEST_MAIN(TestJournalWindow)
#include "tst_JournalWindow.moc"
