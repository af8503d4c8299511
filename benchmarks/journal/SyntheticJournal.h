#pragma once
// A synthetic stretch of the journal written through the store as the writer writes it: one
// sample a second in a transaction of its own, an output switched every ten minutes, a connection
// made once a day, now and then the power alarm for two hours, and a fold every simulated minute.

#include "journal/uJournalStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

constexpr qint64 SyntheticSecondMs = 1000;
constexpr qint64 SyntheticDayMs = 24 * 3600 * SyntheticSecondMs;

// Journal.sqlite with its -wal and -shm.
inline qint64 JournalFileBytes(const QString &aFile)
{
    qint64 bytes = 0;
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        bytes += QFileInfo(aFile + suffix).size();
    return bytes;
}

// The journal benchmarks' command line: --days N, and --folder DIR for a journal that is kept
// (otherwise a temporary folder, removed at the end).
struct TzSyntheticOptions
{
    int Days = 0;
    QString Folder;
    QTemporaryDir Scratch;

    TzSyntheticOptions(const QCoreApplication &aApp, int aDefaultDays)
    {
        QCommandLineParser parser;
        parser.addHelpOption();
        parser.addOption({QStringLiteral("days"), QStringLiteral("Simulated days."), QStringLiteral("N"),
                          QString::number(aDefaultDays)});
        parser.addOption(
            {QStringLiteral("folder"), QStringLiteral("Folder for Journal.sqlite (kept)."), QStringLiteral("DIR")});
        parser.process(aApp);
        Days = std::max(1, parser.value(QStringLiteral("days")).toInt());
        Folder = parser.isSet(QStringLiteral("folder")) ? parser.value(QStringLiteral("folder")) : Scratch.path();
    }
};

struct TzSyntheticWriteFigures
{
    qint64 Writes = 0;
    qint64 TotalWriteNs = 0, LongestWriteNs = 0, LongestFoldNs = 0;
};

// Writes [aStartMs, aEndMs) into the open store; false, with a line on standard error, when a
// write fails. aEveryThirtyDays is told the simulated day now and then, for progress lines.
inline bool WriteSyntheticJournal(TzJournalStore &aStore, qint64 aStartMs, qint64 aEndMs,
                                  TzSyntheticWriteFigures &aFigures,
                                  const std::function<void(qint64 aDay)> &aEveryThirtyDays = {})
{
    std::mt19937 random(12345);
    std::normal_distribution<double> noise(0, 40);
    quint32 outputs = 0;
    int power = 0;
    for (qint64 now = aStartMs; now < aEndMs; now += SyntheticSecondMs) {
        const qint64 second = (now - aStartMs) / SyntheticSecondMs;
        TzJournalBatch batch;
        if (second % 600 == 0) {
            const int output = int(second / 600 % 20) + 1;
            const quint32 old = outputs;
            outputs ^= 1u << (output - 1);
            batch.Events.push_back({now, QStringLiteral("output"), output, qint64(old >> (output - 1) & 1),
                                    qint64(outputs >> (output - 1) & 1), QStringLiteral("operator"),
                                    QStringLiteral("Выход %1 переключён").arg(output)});
        }
        if (second % 86400 == 3600)
            batch.Events.push_back({now,
                                    QStringLiteral("connection_made"),
                                    0,
                                    std::nullopt,
                                    std::nullopt,
                                    {},
                                    QStringLiteral("Соединение установлено")});
        if (second % 7200 == 0)
            power = (random() % 50 == 0) ? 0x4000 : 0;
        batch.Samples.push_back({now, 24000 + int(noise(random)), power, outputs});
        QElapsedTimer timer;
        timer.start();
        QString problem;
        if (!aStore.Write(batch, &problem)) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(problem));
            return false;
        }
        const qint64 took = timer.nsecsElapsed();
        aFigures.LongestWriteNs = std::max(aFigures.LongestWriteNs, took);
        aFigures.TotalWriteNs += took;
        ++aFigures.Writes;
        if (second % 60 == 59) {
            timer.restart();
            aStore.Fold(now);
            aFigures.LongestFoldNs = std::max(aFigures.LongestFoldNs, timer.nsecsElapsed());
        }
        if (aEveryThirtyDays && second % (30 * 86400) == 0 && second > 0)
            aEveryThirtyDays(second / 86400);
    }
    aStore.Fold(aEndMs);
    return true;
}
