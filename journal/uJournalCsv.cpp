#include "journal/uJournalCsv.h"

#include "journal/uJournalStore.h"

#include <QDateTime>
#include <QSaveFile>
#include <QTextStream>

namespace {

constexpr qint64 MinuteMs = 60 * 1000;

// Local time with its offset, so that an hour repeated when the clocks go back stays two hours.
QString CsvTime(qint64 aMs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(aMs);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString Quoted(QString aText)
{
    return u'"' + aText.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QString Optional(const std::optional<qint64> &aValue)
{
    return aValue ? QString::number(*aValue) : QString();
}

} // namespace

bool WriteJournalCsv(const TzJournalStore &aStore, const TzJournalCsvRange &aRange, const QString &aFileName,
                     QString *aError)
{
    QSaveFile file(aFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (aError)
            *aError = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out << "record;time;kind;output;old;new;source;text\n";
    for (const TzJournalEvent &event : aStore.Events(aRange.FromMs, aRange.ToMs, aRange.Output, aRange.Kinds))
        out << "event;" << CsvTime(event.TimeMs) << ';' << event.Kind << ';'
            << (event.Output > 0 ? QString::number(event.Output) : QString()) << ';' << Optional(event.Old) << ';'
            << Optional(event.New) << ';' << event.Source << ';' << Quoted(event.Text) << '\n';

    // The minutes' rows stand for the samples folded away: only those before the first sample.
    const std::vector<TzJournalSample> samples = aStore.Samples(aRange.FromMs, aRange.ToMs);
    const qint64 minutesUntil = samples.empty() ? aRange.ToMs : samples.front().TimeMs / MinuteMs * MinuteMs;
    out << "record;time;supply_min_mv;supply_max_mv;supply_last_mv;power_status_last;power_alarm;outputs_last;"
           "outputs_any_on;outputs_always_on\n";
    aStore.VisitMinutes(aRange.FromMs, std::min(minutesUntil, aRange.ToMs), [&out](const TzJournalMinute &aMinute) {
        out << "minute;" << CsvTime(aMinute.TimeMs) << ';' << aMinute.SupplyMin << ';' << aMinute.SupplyMax << ';'
            << aMinute.SupplyLast << ';' << aMinute.PowerStatusLast << ';' << (aMinute.PowerAlarmAny ? 1 : 0) << ';'
            << aMinute.OutputsLast << ';' << aMinute.OutputsAnyOn << ';' << aMinute.OutputsAlwaysOn << '\n';
    });
    out << "record;time;supply_mv;power_status;outputs\n";
    for (const TzJournalSample &sample : samples)
        out << "sample;" << CsvTime(sample.TimeMs) << ';' << sample.SupplyMv << ';' << sample.PowerStatus << ';'
            << sample.Outputs << '\n';
    out.flush();
    if (file.commit())
        return true;
    if (aError)
        *aError = file.errorString();
    return false;
}
