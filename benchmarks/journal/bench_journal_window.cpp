// bench_journal_window: how long the window "Журнал" takes to show a week, a month and the whole
// journal, from the range asked to the chart painted: the writer thread's query by time buckets,
// the series built from its answer and one full paint of the window. The journal is a synthetic
// one ending now (written first unless the folder already holds one). Three runs of each range;
// the first and the best. Prints the figures; it checks nothing and is never run as a test.
//   bench_journal_window [--days N (35)] [--folder DIR (a temporary one, removed)]

#include "benchmarks/BenchProcess.h"
#include "benchmarks/journal/SyntheticJournal.h"
#include "journal/uJournalStore.h"
#include "journal/uJournalWriter.h"
#include "panel/uJournalWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>
#include <utility>

int main(int argc, char *argv[])
{
    PrepareBenchmarkOutput();
    QApplication app(argc, argv);
    const TzSyntheticOptions options(app, 35);
    const int days = options.Days;
    const QString &folder = options.Folder;

    {
        TzJournalStore store(folder);
        const bool existed = QFileInfo::exists(store.FileName());
        QString note;
        if (!store.Open(&note)) {
            std::fprintf(stderr, "%s\n", qPrintable(note));
            return 1;
        }
        if (!existed) {
            const qint64 end = QDateTime::currentMSecsSinceEpoch() / SyntheticSecondMs * SyntheticSecondMs;
            std::printf("writing %d synthetic days ending now...\n", days);
            TzSyntheticWriteFigures figures;
            if (!WriteSyntheticJournal(store, end - days * SyntheticDayMs, end, figures))
                return 1;
        }
        std::printf("journal: %s, %.1f MB\n", qPrintable(store.FileName()), JournalFileBytes(store.FileName()) / 1e6);
    }

    TzJournalWriter writer(folder);
    TfrmJournal window(writer);
    window.resize(1280, 860);
    window.show();
    if (!WaitFor([&] { return window.Answers() > 0; }, 60000)) {
        std::fprintf(stderr, "the window had no answer from the journal\n");
        return 1;
    }
    for (const auto &[name, range] :
         {std::pair{"week", TfrmJournal::TzRange::Week}, std::pair{"month", TfrmJournal::TzRange::Month},
          std::pair{"all", TfrmJournal::TzRange::All}}) {
        double first = 0, best = 1e300;
        for (int run = 0; run < 3; ++run) {
            const int answers = window.Answers();
            QElapsedTimer timer;
            timer.start();
            window.ShowRange(range);
            if (!WaitFor([&] { return window.Answers() > answers; }, 60000)) {
                std::fprintf(stderr, "no answer for the %s\n", name);
                return 1;
            }
            window.repaint(); // the whole window painted now, chart included
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            if (run == 0)
                first = ms;
            best = std::min(best, ms);
        }
        std::printf("%-5s: %zu buckets, first %.1f ms, best %.1f ms (query, series and paint)\n", name,
                    window.Buckets().size(), first, best);
    }
    // "Сохранить" of the month as CSV: written on a pool thread while the window stays live.
    window.ShowRange(TfrmJournal::TzRange::Month);
    const QString csv = QDir(options.Scratch.path()).filePath(QStringLiteral("month.csv"));
    bool saved = false, done = false;
    QObject::connect(&window, &TfrmJournal::Saved, [&](bool aOk) { saved = aOk, done = true; });
    QElapsedTimer timer;
    timer.start();
    window.SaveTo(csv);
    if (!WaitFor([&] { return done; }, 600000) || !saved) {
        std::fprintf(stderr, "the month was not saved\n");
        return 1;
    }
    std::printf("CSV of the month: %.1f MB in %.0f ms\n", QFileInfo(csv).size() / 1e6,
                double(timer.nsecsElapsed()) / 1e6);
    return 0;
}
