#include "panel/uJournalWindow.h"

#include "journal/uJournalCsv.h"
#include "journal/uJournalEventsModel.h"
#include "journal/uJournalStore.h"
#include "journal/uJournalWriter.h"
#include "model/uConnectionRules.h"

#include <QApplication>
#include <QAreaSeries>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QThreadPool>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace {

constexpr qint64 HourMs = 3600 * 1000LL;
constexpr qint64 MinimumSpanMs = 60 * 1000LL; // zooming in stops at a minute

// The span [aFrom, aTo) made at least aMinimum wide, no wider than the bounds, and moved (not cut)
// to lie within [aLower, aUpper]; a span that already fits is kept exactly. Integer arithmetic
// that cannot overflow for any input; aUpper - aLower must be at least aMinimum.
std::pair<qint64, qint64> FitSpan(qint64 aFrom, qint64 aTo, qint64 aLower, qint64 aUpper, qint64 aMinimum)
{
    const qint64 room = aUpper - aLower;
    const bool wideOverflow = aFrom < 0 && aTo > std::numeric_limits<qint64>::max() + aFrom;
    const qint64 width = wideOverflow ? room : std::clamp(aTo > aFrom ? aTo - aFrom : 0, aMinimum, room);
    if (!wideOverflow && aTo - aFrom == width && aFrom >= aLower && aTo <= aUpper)
        return {aFrom, aTo};
    const qint64 middle = aFrom / 2 + aTo / 2 + (aFrom % 2 + aTo % 2) / 2;
    const qint64 from = std::clamp(middle, aLower + width / 2, aUpper - (width - width / 2)) - width / 2;
    return {from, from + width};
}

// CSV exports run on a pool of their own, never on the global pool that the web bridge's requests
// share: a month written out must not hold the bridge back, nor the bridge an export.
QThreadPool &ExportPool()
{
    static QThreadPool pool;
    static const bool named = [] {
        pool.setMaxThreadCount(2);
        pool.setObjectName(QStringLiteral("journal export"));
        return true;
    }();
    Q_UNUSED(named);
    return pool;
}

// The kinds behind the kind filter's items.
const std::vector<std::pair<QString, QStringList>> &KindFilters()
{
    static const std::vector<std::pair<QString, QStringList>> filters{
        {QStringLiteral("Все события"), {}},
        {QStringLiteral("Подключения"),
         {"connection_made", "connection_lost", "connection_failed", "connection_ended"}},
        {QStringLiteral("Выходы"), {"output"}},
        {QStringLiteral("Питание"), {"power_alarm_raised", "power_alarm_cleared"}},
        {QStringLiteral("Настройки"), {"restart", "network_settings", "pulse_width_settings"}}};
    return filters;
}

} // namespace

// The chart's view: the wheel zooms around the pointer, a dragged band zooms to it, and the
// pointer's time and values follow it as a hint.
class TzJournalChartView : public QChartView
{
public:
    TzJournalChartView(QChart *aChart, TfrmJournal *aWindow) : QChartView(aChart, aWindow), fWindow(aWindow)
    {
        setMouseTracking(true);
        setRubberBand(QChartView::HorizontalRubberBand);
        setRenderHint(QPainter::Antialiasing);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    qint64 TimeAt(const QPointF &aPos) const { return qint64(chart()->mapToValue(aPos).x()); }
    void resizeEvent(QResizeEvent *aEvent) override
    {
        QChartView::resizeEvent(aEvent);
        fWindow->AlignCharts();
    }
    void wheelEvent(QWheelEvent *aEvent) override
    {
        fWindow->Zoom(aEvent->angleDelta().y() > 0 ? 0.5 : 2.0, TimeAt(aEvent->position()));
        aEvent->accept();
    }
    void mouseMoveEvent(QMouseEvent *aEvent) override
    {
        QChartView::mouseMoveEvent(aEvent);
        if (chart()->plotArea().contains(aEvent->position()))
            QToolTip::showText(aEvent->globalPosition().toPoint(), fWindow->HintAt(TimeAt(aEvent->position())), this);
    }
    void mouseReleaseEvent(QMouseEvent *aEvent) override
    {
        // The band zooms the axes itself; the window then asks the journal for the new span.
        if (aEvent->button() == Qt::RightButton) {
            fWindow->Zoom(2.0);
            aEvent->accept();
            return;
        }
        QChartView::mouseReleaseEvent(aEvent);
        const QDateTimeAxis *axis = qobject_cast<QDateTimeAxis *>(chart()->axes(Qt::Horizontal).value(0));
        if (axis
            && (axis->min().toMSecsSinceEpoch() != fWindow->FromMs()
                || axis->max().toMSecsSinceEpoch() != fWindow->ToMs()))
            fWindow->ShowSpan(axis->min().toMSecsSinceEpoch(), axis->max().toMSecsSinceEpoch());
    }

private:
    TfrmJournal *fWindow;
};

TfrmJournal::TfrmJournal(TzJournalWriter &aWriter, QWidget *aParent) : QWidget(aParent, Qt::Window), fWriter(aWriter)
{
    setObjectName(QStringLiteral("frmJournal"));
    setWindowTitle(QStringLiteral("Журнал"));
    setAccessibleName(QStringLiteral("Журнал"));
    resize(1000, 800);

    auto *top = new QHBoxLayout;
    fRanges = new QButtonGroup(this);
    const std::pair<const char *, const char *> ranges[] = {{"btnRangeHour", "Час"},
                                                            {"btnRangeDay", "Сутки"},
                                                            {"btnRangeWeek", "Неделя"},
                                                            {"btnRangeMonth", "Месяц"},
                                                            {"btnRangeAll", "Всё"}};
    int id = 0;
    for (const auto &[name, text] : ranges) {
        auto *button = new QPushButton(QString::fromUtf8(text), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        button->setAccessibleName(QStringLiteral("Диапазон: ") + QString::fromUtf8(text));
        fRanges->addButton(button, id++);
        top->addWidget(button);
    }
    connect(fRanges, &QButtonGroup::idClicked, this, [this](int aId) { ShowRange(TzRange(aId)); });
    top->addSpacing(16);
    fOutputFilter = new QComboBox(this);
    fOutputFilter->setObjectName(QStringLiteral("cbJournalOutput"));
    fOutputFilter->setAccessibleName(QStringLiteral("Выход"));
    fOutputFilter->addItem(QStringLiteral("Все выходы"));
    for (int n = 1; n <= 20; ++n)
        fOutputFilter->addItem(QStringLiteral("Выход %1").arg(n));
    fKindFilter = new QComboBox(this);
    fKindFilter->setObjectName(QStringLiteral("cbJournalKind"));
    fKindFilter->setAccessibleName(QStringLiteral("Вид событий"));
    for (const auto &[text, kinds] : KindFilters())
        fKindFilter->addItem(text);
    connect(fOutputFilter, &QComboBox::currentIndexChanged, this, &TfrmJournal::Ask);
    connect(fKindFilter, &QComboBox::currentIndexChanged, this, &TfrmJournal::Ask);
    top->addWidget(fOutputFilter);
    top->addWidget(fKindFilter);
    top->addStretch();
    fSave = new QPushButton(QStringLiteral("Сохранить"), this);
    fSave->setObjectName(QStringLiteral("btnJournalSave"));
    fSave->setAccessibleName(QStringLiteral("Сохранить"));
    connect(fSave, &QPushButton::clicked, this, &TfrmJournal::SaveClicked);
    connect(this, &TfrmJournal::Saved, this, &TfrmJournal::ShowSaved);
    top->addWidget(fSave);

    // Two charts on one time scale, their plot areas kept in line (AlignCharts): the supply above,
    // scaled to the supply, and below it one named lane per output, filled while it is closed.
    fChart = new QChart;
    // The chart's own legend gets no room beside a plot area set by hand: a line above says it.
    fChart->legend()->setVisible(false);
    fTimeAxis = new QDateTimeAxis(fChart);
    fTimeAxis->setLabelsVisible(false); // the lanes' time axis below carries the dates and times
    fVoltageAxis = new QValueAxis(fChart);
    fVoltageAxis->setTitleText(QStringLiteral("Питание, В"));
    fVoltageAxis->setLabelFormat(QStringLiteral("%.1f"));
    fVoltageAxis->setTruncateLabels(false);
    fChart->addAxis(fTimeAxis, Qt::AlignBottom);
    fChart->addAxis(fVoltageAxis, Qt::AlignLeft);
    fChartView = new TzJournalChartView(fChart, this);
    fChartView->setObjectName(QStringLiteral("chartJournal"));
    fChartView->setAccessibleName(QStringLiteral("График напряжения питания"));

    fLaneChart = new QChart;
    fLaneChart->legend()->setVisible(false); // each lane is named on its axis
    // The chart hides axis names that reach into its own margins; the plot area is set by hand.
    fLaneChart->setMargins(QMargins(0, 0, 0, 0));
    fLaneTimeAxis = new QDateTimeAxis(fLaneChart);
    fLaneTimeAxis->setTitleText(QStringLiteral("Время"));
    fLaneTimeAxis->setTickCount(7);
    fLaneTimeAxis->setTruncateLabels(false);
    fLaneAxis = new QCategoryAxis(fLaneChart);
    // Output 1 on top: lane n spans [20 - n, 21 - n).
    fLaneAxis->setStartValue(0);
    fLaneAxis->setRange(0, 20);
    for (int n = 20; n >= 1; --n)
        fLaneAxis->append(QStringLiteral("Выход %1").arg(n), 21 - n);
    fLaneAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    fLaneAxis->setTruncateLabels(false);
    // Twenty names in a row: a point smaller than the other labels, so that none is dropped.
    QFont laneFont = fLaneAxis->labelsFont();
    if (laneFont.pointSizeF() > 7)
        laneFont.setPointSizeF(laneFont.pointSizeF() - 1);
    fLaneAxis->setLabelsFont(laneFont);
    fLaneChart->addAxis(fLaneTimeAxis, Qt::AlignBottom);
    fLaneChart->addAxis(fLaneAxis, Qt::AlignLeft);
    fLaneView = new TzJournalChartView(fLaneChart, this);
    fLaneView->setObjectName(QStringLiteral("chartJournalOutputs"));
    fLaneView->setAccessibleName(QStringLiteral("Состояния выходов 1–20"));
    auto *legend = new QLabel(
        QStringLiteral("<span style='color:#285ac8'>&#9632;</span> Напряжение питания (наименьшее и наибольшее)"
                       "&nbsp;&nbsp;&nbsp;<span style='color:#dc3c3c'>&#9632;</span> Тревога питания"
                       "&nbsp;&nbsp;&nbsp;<span style='color:#1e8c3c'>&#9632;</span> Выход замкнут"),
        this);
    legend->setObjectName(QStringLiteral("labJournalLegend"));
    legend->setContentsMargins(104, 0, 0, 0);
    auto *charts = new QWidget(this);
    auto *chartsLayout = new QVBoxLayout(charts);
    chartsLayout->setContentsMargins(0, 0, 0, 0);
    chartsLayout->setSpacing(0);
    chartsLayout->addWidget(legend);
    chartsLayout->addWidget(fChartView, 2);
    chartsLayout->addWidget(fLaneView, 3);

    fEvents = new TzJournalEventsModel(this);
    fEventsView = new QTableView(this);
    fEventsView->setObjectName(QStringLiteral("tblJournalEvents"));
    fEventsView->setAccessibleName(QStringLiteral("События журнала"));
    fEventsView->setModel(fEvents);
    fEventsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    fEventsView->setSelectionMode(QAbstractItemView::SingleSelection);
    fEventsView->horizontalHeader()->setStretchLastSection(true);
    fEventsView->verticalHeader()->hide();
    connect(fEventsView, &QTableView::clicked, this, [this](const QModelIndex &aIndex) { GoToEvent(aIndex.row()); });
    connect(fEventsView, &QTableView::activated, this, [this](const QModelIndex &aIndex) { GoToEvent(aIndex.row()); });

    fStatus = new QLabel(this);
    fStatus->setObjectName(QStringLiteral("labJournalStatus"));

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(charts);
    split->addWidget(fEventsView);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    // Sixteen pixels a lane, so that all twenty names show.
    fChartView->setMinimumHeight(150);
    fLaneView->setMinimumHeight(20 * 16 + 64);
    fEventsView->setMinimumHeight(110);
    split->setSizes({540, 170});
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addWidget(fStatus);
    fRanges->button(int(TzRange::Day))->setChecked(true);
    AskBounds();
    ShowRange(TzRange::Day);
}

void TfrmJournal::AskBounds()
{
    QPointer<TfrmJournal> window(this);
    fWriter.Read([window](const TzJournalStore &aStore) -> std::function<void()> {
        const std::optional<qint64> first = aStore.FirstTime(), last = aStore.LastTime();
        return [window, first, last] {
            if (!window || !first || !last)
                return;
            // Whole days: from the start of the journal's first day to the end of its last (or
            // of today, where the chart's ranges end).
            const qint64 latest = std::max(*last, QDateTime::currentMSecsSinceEpoch());
            window->fLowerMs = QDateTime::fromMSecsSinceEpoch(*first).date().startOfDay().toMSecsSinceEpoch();
            window->fUpperMs =
                std::max(QDateTime::fromMSecsSinceEpoch(latest).date().addDays(1).startOfDay().toMSecsSinceEpoch(),
                         window->fLowerMs + MinimumSpanMs);
            const auto [from, to] = FitSpan(window->fFromMs, window->fToMs, window->fLowerMs, window->fUpperMs,
                                            MinimumSpanMs);
            if (from != window->fFromMs || to != window->fToMs)
                window->ShowSpan(from, to);
        };
    });
}

TfrmJournal::~TfrmJournal() = default;

void TfrmJournal::ShowRange(TzRange aRange)
{
    fRanges->button(int(aRange))->setChecked(true);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    switch (aRange) {
    case TzRange::Hour: ShowSpan(now - HourMs, now); return;
    case TzRange::Day: ShowSpan(now - 24 * HourMs, now); return;
    case TzRange::Week: ShowSpan(now - 7 * 24 * HourMs, now); return;
    case TzRange::Month: ShowSpan(now - 30 * 24 * HourMs, now); return;
    case TzRange::All: break;
    }
    // Everything the journal keeps: its earliest row is asked first.
    QPointer<TfrmJournal> window(this);
    fWriter.Read([window, now](const TzJournalStore &aStore) -> std::function<void()> {
        const std::optional<qint64> first = aStore.FirstTime();
        return [window, now, first] {
            if (window)
                window->ShowSpan(std::min(first.value_or(now - HourMs), now - MinimumSpanMs), now);
        };
    });
}

void TfrmJournal::ShowSpan(qint64 aFromMs, qint64 aToMs)
{
    std::tie(fFromMs, fToMs) = FitSpan(aFromMs, aToMs, fLowerMs, fUpperMs, MinimumSpanMs);
    for (QDateTimeAxis *axis : {fTimeAxis, fLaneTimeAxis})
        axis->setRange(QDateTime::fromMSecsSinceEpoch(fFromMs), QDateTime::fromMSecsSinceEpoch(fToMs));
    // Every label carries its date: a day's view crosses midnight, a zoomed one may be any day.
    fLaneTimeAxis->setFormat(fToMs - fFromMs <= 3 * 24 * HourMs ? QStringLiteral("dd.MM HH:mm")
                                                                : QStringLiteral("dd.MM.yyyy"));
    Ask();
}

void TfrmJournal::Zoom(double aFactor, std::optional<qint64> aAroundMs)
{
    // The shown span is always within its bounds, so its width and the new one (no wider than the
    // bounds) are far inside qint64: the doubles below convert back without overflow.
    const qint64 around = std::clamp(aAroundMs.value_or(fFromMs + (fToMs - fFromMs) / 2), fFromMs, fToMs);
    const double width = double(fToMs - fFromMs);
    const double wanted = std::clamp(width * (std::isfinite(aFactor) && aFactor > 0 ? aFactor : 1.0),
                                     double(MinimumSpanMs), double(fUpperMs - fLowerMs));
    const double share = width > 0 ? double(around - fFromMs) / width : 0.5;
    const qint64 from = around - qint64(share * wanted);
    fRanges->setExclusive(false);
    if (QAbstractButton *checked = fRanges->checkedButton())
        checked->setChecked(false);
    fRanges->setExclusive(true);
    ShowSpan(from, from + qint64(wanted));
}

void TfrmJournal::Pan(double aShare)
{
    const qint64 step = qint64(double(fToMs - fFromMs) * std::clamp(aShare, -1.0, 1.0));
    ShowSpan(fFromMs + step, fToMs + step);
}

void TfrmJournal::GoToEvent(int aRow)
{
    if (aRow < 0 || aRow >= fEvents->rowCount())
        return;
    const qint64 at = fEvents->Event(aRow).TimeMs;
    const qint64 half = (fToMs - fFromMs) / 2;
    ShowSpan(at - half, at + half);
}

void TfrmJournal::keyPressEvent(QKeyEvent *aEvent)
{
    switch (aEvent->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: Zoom(0.5); break;
    case Qt::Key_Minus: Zoom(2.0); break;
    case Qt::Key_Left: Pan(-0.25); break;
    case Qt::Key_Right: Pan(0.25); break;
    case Qt::Key_Home: ShowRange(TzRange::Day); break;
    default: QWidget::keyPressEvent(aEvent); return;
    }
    aEvent->accept();
}

QStringList TfrmJournal::KindFilter() const
{
    return KindFilters()[size_t(std::max(0, fKindFilter->currentIndex()))].second;
}

void TfrmJournal::Ask()
{
    const int asked = ++fAsked;
    // One bucket for every pixel column of the plot, so that no dip of the supply narrower than a
    // column is lost between buckets; never fewer than 200, also before the window is laid out.
    const int buckets = std::clamp(int(fChart->plotArea().width()), 200, 4000);
    QPointer<TfrmJournal> window(this);
    fWriter.Query(fFromMs, fToMs, buckets, fOutputFilter->currentIndex(), KindFilter(),
                  [window, asked](std::vector<TzJournalBucket> aBuckets, std::vector<TzJournalEvent> aEvents) {
                      if (window && asked == window->fAsked)
                          window->Answered(std::move(aBuckets), std::move(aEvents));
                  });
}

void TfrmJournal::Answered(std::vector<TzJournalBucket> aBuckets, std::vector<TzJournalEvent> aEvents)
{
    ++fAnswers;
    fBuckets = std::move(aBuckets);
    fEvents->SetEvents(std::move(aEvents));
    fEventsView->resizeColumnsToContents();
    Draw();
    fStatus->setText(QStringLiteral("%1 — %2; событий: %3")
                         .arg(QDateTime::fromMSecsSinceEpoch(fFromMs).toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                              QDateTime::fromMSecsSinceEpoch(fToMs).toString(QStringLiteral("dd.MM.yyyy HH:mm")))
                         .arg(fEvents->rowCount()));
    emit Shown();
}

void TfrmJournal::AlignCharts()
{
    // The same left and right edges in both charts, so that a time is at the same column in both;
    // room on the left for the supply's title and labels and for "Выход 20".
    if (!fChart || !fLaneChart)
        return; // a view laid out while the window is still being built
    constexpr qreal Left = 104, Right = 48;
    const auto place = [&](QChart *aChart, qreal aTop, qreal aBottom) {
        const QSizeF size = aChart->size();
        if (size.width() > Left + Right + 10 && size.height() > aTop + aBottom + 10)
            aChart->setPlotArea(QRectF(Left, aTop, size.width() - Left - Right, size.height() - aTop - aBottom));
    };
    place(fChart, 12, 8);
    place(fLaneChart, 14, 56);
}

void TfrmJournal::Draw()
{
    fChart->removeAllSeries();
    fLaneChart->removeAllSeries();
    auto attach = [](QChart *aChart, QAbstractSeries *aSeries, QAbstractAxis *aX, QAbstractAxis *aY) {
        aChart->addSeries(aSeries);
        aSeries->attachAxis(aX);
        aSeries->attachAxis(aY);
    };
    // The supply: the lowest and highest reading of each bucket as a band. An area series does not
    // own its two lines: they are made its children, so that the next draw frees them with it.
    auto *supply = new QAreaSeries;
    auto *high = new QLineSeries(supply);
    auto *low = new QLineSeries(supply);
    double least = 1e9, most = -1e9;
    for (const TzJournalBucket &bucket : fBuckets) {
        const double mid = double(bucket.FromMs + bucket.ToMs) / 2;
        high->append(mid, bucket.SupplyMax / 1000.0);
        low->append(mid, bucket.SupplyMin / 1000.0);
        least = std::min(least, bucket.SupplyMin / 1000.0);
        most = std::max(most, bucket.SupplyMax / 1000.0);
    }
    if (fBuckets.empty()) {
        least = 0;
        most = 30;
    }
    // Scaled to the supply itself, with a little room above and below.
    const double margin = std::max(0.5, (most - least) * 0.1);
    fVoltageAxis->setRange(std::floor(least - margin), std::ceil(most + margin));
    fVoltageAxis->applyNiceNumbers();
    // The power alarm: each interval shaded over the whole height.
    for (size_t i = 0; i < fBuckets.size();) {
        if (!fBuckets[i].PowerAlarmAny) {
            ++i;
            continue;
        }
        const qint64 start = fBuckets[i].FromMs;
        while (i < fBuckets.size() && fBuckets[i].PowerAlarmAny)
            ++i;
        const qint64 end = fBuckets[i - 1].ToMs;
        auto *alarm = new QAreaSeries;
        auto *top = new QLineSeries(alarm);
        auto *bottom = new QLineSeries(alarm);
        top->append(double(start), fVoltageAxis->max());
        top->append(double(end), fVoltageAxis->max());
        bottom->append(double(start), fVoltageAxis->min());
        bottom->append(double(end), fVoltageAxis->min());
        alarm->setUpperSeries(top);
        alarm->setLowerSeries(bottom);
        alarm->setName(QStringLiteral("Тревога питания"));
        alarm->setColor(QColor(220, 60, 60, 60));
        alarm->setBorderColor(Qt::transparent);
        attach(fChart, alarm, fTimeAxis, fVoltageAxis);
    }
    supply->setUpperSeries(high);
    supply->setLowerSeries(low);
    supply->setName(QStringLiteral("Напряжение питания"));
    supply->setColor(QColor(40, 90, 200, 120));
    supply->setBorderColor(QColor(40, 90, 200));
    attach(fChart, supply, fTimeAxis, fVoltageAxis);
    // One lane per output, in its own row: filled while the output was closed (any time in the
    // bucket), a thin line while it was open.
    for (int n = 1; n <= 20; ++n) {
        const double base = 20 - n;
        const double open = base + 0.2, closed = base + 0.8;
        auto *lane = new QAreaSeries;
        auto *upper = new QLineSeries(lane);
        auto *lower = new QLineSeries(lane);
        const quint32 bit = 1u << (n - 1);
        std::optional<bool> last;
        for (const TzJournalBucket &bucket : fBuckets) {
            const bool on = bucket.OutputsAnyOn & bit;
            if (last && *last != on)
                upper->append(double(bucket.FromMs), *last ? closed : open);
            upper->append(double(bucket.FromMs), on ? closed : open);
            upper->append(double(bucket.ToMs), on ? closed : open);
            last = on;
        }
        if (!fBuckets.empty()) {
            lower->append(double(fBuckets.front().FromMs), open);
            lower->append(double(fBuckets.back().ToMs), open);
        }
        lane->setUpperSeries(upper);
        lane->setLowerSeries(lower);
        lane->setName(QStringLiteral("Выход %1").arg(n));
        lane->setColor(QColor(30, 140, 60, 170));
        lane->setBorderColor(QColor(30, 110, 50));
        attach(fLaneChart, lane, fLaneTimeAxis, fLaneAxis);
    }
}

QString TfrmJournal::HintAt(qint64 aTimeMs) const
{
    const auto bucket = std::find_if(fBuckets.begin(), fBuckets.end(), [aTimeMs](const TzJournalBucket &aBucket) {
        return aBucket.FromMs <= aTimeMs && aTimeMs < aBucket.ToMs;
    });
    const QString time = QDateTime::fromMSecsSinceEpoch(aTimeMs).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    if (bucket == fBuckets.end())
        return time + QStringLiteral("\nнет данных");
    QStringList on;
    for (int n = 1; n <= 20; ++n)
        if (bucket->OutputsLast & (1u << (n - 1)))
            on << QString::number(n);
    return QStringLiteral("%1\nНапряжение: %2 … %3\nПитание: %4%5\nВключены: %6")
        .arg(time, VoltageText(bucket->SupplyMin), VoltageText(bucket->SupplyMax))
        .arg(bucket->PowerStatusLast)
        .arg(bucket->PowerAlarmAny ? QStringLiteral(" (тревога)") : QString())
        .arg(on.isEmpty() ? QStringLiteral("нет") : on.join(QStringLiteral(", ")));
}

void TfrmJournal::SaveClicked()
{
    const QString csvFilter = QStringLiteral("Таблица CSV (*.csv)"), pngFilter = QStringLiteral("Рисунок PNG (*.png)");
    auto *dialog = new QFileDialog(this, QStringLiteral("Сохранить журнал"), QDir::homePath(),
                                   csvFilter + QStringLiteral(";;") + pngFilter);
    dialog->setObjectName(QStringLiteral("dlgJournalSave"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension takes the chosen kind's, so that "Рисунок PNG" never
    // writes a table into a file meant to be a picture.
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, pngFilter](const QString &aFilter) {
        dialog->setDefaultSuffix(aFilter == pngFilter ? QStringLiteral("png") : QStringLiteral("csv"));
    });
    dialog->selectFile(QStringLiteral("journal_%1.csv")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm"))));
    connect(dialog, &QFileDialog::fileSelected, this, &TfrmJournal::SaveTo);
    dialog->open();
}

void TfrmJournal::ShowSaved(bool aOk, const QString &aFileName, const QString &aError)
{
    fStatus->setText(aOk ? QStringLiteral("Сохранено: %1").arg(aFileName)
                         : QStringLiteral("Не сохранено: %1").arg(aError));
}

void TfrmJournal::SaveTo(const QString &aFileName)
{
    if (aFileName.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
        const bool saved = fChartView->grab().save(aFileName, "PNG");
        emit Saved(saved, aFileName, saved ? QString() : QStringLiteral("рисунок не записан"));
        return;
    }
    // A month of samples is hundreds of thousands of lines: they are read and written on a thread
    // of the exports' own pool, through a reading connection of its own, so that neither the
    // interface, the journal's own writes nor the web bridge wait for it.
    fStatus->setText(QStringLiteral("Сохраняется: %1").arg(aFileName));
    const TzJournalCsvRange range{fFromMs, fToMs, fOutputFilter->currentIndex(), KindFilter()};
    const QString folder = QFileInfo(fWriter.FileName()).absolutePath();
    QPointer<TfrmJournal> window(this);
    ExportPool().start([window, range, folder, aFileName] {
        QString error;
        TzJournalStore store(folder);
        const bool saved = store.OpenForReading(&error) && WriteJournalCsv(store, range, aFileName, &error);
        store.Close();
        QMetaObject::invokeMethod(
            qApp,
            [window, saved, aFileName, error] {
                if (window)
                    emit window->Saved(saved, aFileName, error);
            },
            Qt::QueuedConnection);
    });
}
