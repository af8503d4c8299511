// bench_journal_year: writes a synthetic stretch of the journal (one sample a second, an output
// event every ten minutes, a connection event a day) through the store, one transaction per
// second as the writer does, folding every simulated minute. Then prints the file's size, how
// long Open takes on it, the time of Buckets() over the last week and month (1000 buckets), the
// events of a month, and the longest single write and fold.
//   bench_journal_year [--days N (365)] [--folder DIR (a temporary one, removed)]

#include "benchmarks/journal/SyntheticJournal.h"
#include "journal/uJournalStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

double Ms(qint64 aNs)
{
    return double(aNs) / 1e6;
}

// Runs aCall three times; gives the first and the best time in milliseconds.
template <class F>
std::pair<double, double> Timed(F aCall, size_t *aRows)
{
    double first = 0, best = 1e300;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        *aRows = aCall();
        const double ms = Ms(timer.nsecsElapsed());
        if (run == 0)
            first = ms;
        best = std::min(best, ms);
    }
    return {first, best};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const TzSyntheticOptions options(app, 365);
    const int days = options.Days;
    const QString &folder = options.Folder;

    TzJournalStore store(folder);
    QString note;
    if (!store.Open(&note)) {
        std::fprintf(stderr, "%s\n", qPrintable(note));
        return 1;
    }
    const qint64 start = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 end = start + days * SyntheticDayMs;
    TzSyntheticWriteFigures figures;
    QElapsedTimer wall;
    wall.start();
    const bool written = WriteSyntheticJournal(store, start, end, figures, [&](qint64 aDay) {
        std::printf("  day %lld: %.0f s, %.1f MB\n", aDay, wall.elapsed() / 1000.0,
                    JournalFileBytes(store.FileName()) / 1e6);
    });
    if (!written)
        return 1;
    store.Close();
    std::printf("simulated %d days, %lld one-second writes in %.0f s (mean %.3f ms, longest %.2f ms), "
                "longest fold %.2f ms\n",
                days, figures.Writes, wall.elapsed() / 1000.0, Ms(figures.TotalWriteNs) / double(figures.Writes),
                Ms(figures.LongestWriteNs), Ms(figures.LongestFoldNs));
    std::printf("file after folding: %.1f MB\n", JournalFileBytes(store.FileName()) / 1e6);

    QElapsedTimer timer;
    timer.start();
    if (!store.Open(&note)) {
        std::fprintf(stderr, "%s\n", qPrintable(note));
        return 1;
    }
    std::printf("Open (with the integrity check): %.0f ms\n", Ms(timer.nsecsElapsed()));
    for (const auto &[name, span] : {std::pair{"week", 7 * SyntheticDayMs}, std::pair{"month", 30 * SyntheticDayMs}}) {
        size_t rows = 0;
        const auto [first, best] = Timed([&] { return store.Buckets(end - span, end, 1000).size(); }, &rows);
        std::printf("Buckets, last %s, 1000 buckets: %zu buckets, first %.1f ms, best %.1f ms\n", name, rows, first,
                    best);
    }
    size_t rows = 0;
    const auto [first, best] = Timed([&] { return store.Events(end - 30 * SyntheticDayMs, end).size(); }, &rows);
    std::printf("Events, last month: %zu events, first %.1f ms, best %.1f ms\n", rows, first, best);
    return 0;
}
