#include "journal/uJournalWriter.h"

#include "journal/uJournalStore.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>

#ifdef Q_OS_LINUX
#include <time.h>
#endif

// Lives on the writer's thread; every member runs there. It reports through the writer's signals,
// emitted on the writer's own thread so that a receiver connected just after construction hears
// even the first report.
class TzJournalWriterWorker : public QObject
{
public:
    TzJournalWriterWorker(TzJournalWriter *aWriter, const QString &aFolder, int aKeptMs, TzJournalClocks aClocks)
        : fWriter(aWriter), fFolder(aFolder), fKeptMs(aKeptMs), fClocks(std::move(aClocks))
    {
    }

    void Start()
    {
        fStore = std::make_unique<TzJournalStore>(fFolder);
        fRetry = new QTimer(this);
        fRetry->setInterval(TzJournalWriter::RetryMs);
        connect(fRetry, &QTimer::timeout, this, [this] { TryAgain(); });
        fFold = new QTimer(this);
        fFold->setInterval(TzJournalWriter::FoldEveryMs);
        connect(fFold, &QTimer::timeout, this, [this] { Fold(); });
        fFold->start();
        fLastWallMs = fClocks.WallMs();
        fLastElapsedMs = fClocks.ElapsedMs();
        QString problem;
        if (!OpenStore(&problem))
            Fail(problem);
        else
            Fold();
    }

    void Append(const TzJournalBatch &aBatch)
    {
        fPending.push_back({Clock::now(), aBatch});
        const bool jumped = WatchClock();
        Flush();
        if (jumped)
            Fold();
    }

    void Query(qint64 aFromMs, qint64 aToMs, int aBuckets, int aOutput, const QStringList &aKinds,
               const TzJournalWriter::TzQueryDone &aDone)
    {
        Flush();
        std::vector<TzJournalBucket> buckets = fStore->Buckets(aFromMs, aToMs, aBuckets);
        std::vector<TzJournalEvent> events = fStore->Events(aFromMs, aToMs, aOutput, aKinds);
        QMetaObject::invokeMethod(
            fWriter, [aDone, buckets = std::move(buckets), events = std::move(events)] { aDone(buckets, events); },
            Qt::QueuedConnection);
    }

    void Read(const TzJournalWriter::TzReadJob &aJob)
    {
        Flush();
        std::function<void()> then = aJob(*fStore);
        if (then)
            QMetaObject::invokeMethod(fWriter, std::move(then), Qt::QueuedConnection);
    }

    // The last write before the thread stops; the store closes on its own thread. A locked file or
    // a full disk may free within the tries; what is still held then is said, not dropped quietly.
    QString Finish()
    {
        Flush();
        QElapsedTimer tries;
        tries.start();
        while (!fPending.empty() && tries.elapsed() < TzJournalWriter::CloseTriesMs) {
            QThread::msleep(100);
            Flush();
        }
        QString lost;
        if (!fPending.empty()) {
            size_t events = 0, samples = 0;
            for (const TzPending &pending : fPending) {
                events += pending.Batch.Events.size();
                samples += pending.Batch.Samples.size();
            }
            lost = QStringLiteral("Журнал закрыт, но %1 событий и %2 отсчётов не записаны: %3")
                       .arg(events)
                       .arg(samples)
                       .arg(fLastProblem.isEmpty() ? QStringLiteral("журнал недоступен.") : fLastProblem);
            fPending.clear();
        }
        fStore.reset();
        delete fRetry; // timers stop on the thread that runs them
        delete fFold;
        fRetry = fFold = nullptr;
        return lost;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct TzPending
    {
        Clock::time_point Arrived;
        TzJournalBatch Batch;
    };

    bool OpenStore(QString *aProblem)
    {
        QString note;
        if (!fStore->Open(&note)) {
            *aProblem = note;
            return false;
        }
        if (!note.isEmpty())
            Report([note](TzJournalWriter *aWriter) { emit aWriter->Note(note); });
        return true;
    }

    void TryAgain()
    {
        if (fPending.empty() && !fStore->IsOpen()) {
            QString problem;
            if (OpenStore(&problem))
                Recovered();
            return;
        }
        Flush();
    }

    void Flush()
    {
        if (fPending.empty())
            return;
        QString problem;
        if (!fStore->IsOpen() && !OpenStore(&problem)) {
            Fail(problem);
            return;
        }
        TzJournalBatch all;
        if (fPending.size() == 1) {
            all = fPending.front().Batch;
        } else {
            for (const TzPending &pending : fPending) {
                all.Events.insert(all.Events.end(), pending.Batch.Events.begin(), pending.Batch.Events.end());
                all.Samples.insert(all.Samples.end(), pending.Batch.Samples.begin(), pending.Batch.Samples.end());
            }
        }
        if (!fStore->Write(all, &problem)) {
            Fail(problem);
            return;
        }
        fPending.clear();
        Recovered();
    }

    void Fail(const QString &aProblem)
    {
        fLastProblem = aProblem;
        // Rows that arrived more than ten minutes before the newest are given up, oldest first.
        if (!fPending.empty()) {
            const Clock::time_point oldestKept = fPending.back().Arrived - std::chrono::milliseconds(fKeptMs);
            while (fPending.front().Arrived < oldestKept)
                fPending.pop_front();
        }
        fRetry->start();
        if (fOutage)
            return;
        fOutage = true;
        const QString text = aProblem
                             + QStringLiteral(" Записи хранятся в памяти (до 10 минут) и будут записаны, "
                                              "когда журнал станет доступен.");
        Report([text](TzJournalWriter *aWriter) { emit aWriter->Problem(text); });
    }

    void Recovered()
    {
        fRetry->stop();
        if (!fOutage)
            return;
        fOutage = false;
        Fold();
        Report([](TzJournalWriter *aWriter) { emit aWriter->Resumed(); });
    }

    void Fold()
    {
        if (WatchClock())
            Flush();
        if (fStore->IsOpen())
            fStore->Fold(fClocks.WallMs());
    }

    // Compares the wall clock with the elapsed time since the last look. A forward jump becomes a
    // "clock_jump" event (queued with the rows, so written before any fold that counts it) and a
    // note for the log. True when it found one.
    bool WatchClock()
    {
        const qint64 wall = fClocks.WallMs(), elapsed = fClocks.ElapsedMs();
        const qint64 jump = (wall - fLastWallMs) - (elapsed - fLastElapsedMs);
        fLastWallMs = wall;
        fLastElapsedMs = elapsed;
        if (jump <= TzJournalWriter::ClockJumpMs)
            return false;
        TzJournalEvent event;
        event.TimeMs = wall;
        event.Kind = ClockJumpKind;
        event.New = jump;
        event.Text = QStringLiteral("Часы компьютера переведены вперёд на %1").arg(JumpText(jump));
        TzJournalBatch batch;
        batch.Events.push_back(event);
        fPending.push_back({Clock::now(), std::move(batch)});
        const QString note = event.Text
                             + QStringLiteral("; записи журнала хранятся свой срок, без учёта этого скачка.");
        Report([note](TzJournalWriter *aWriter) { emit aWriter->Note(note); });
        return true;
    }

    static QString JumpText(qint64 aMs)
    {
        const qint64 minutes = aMs / 60000, hours = minutes / 60, days = hours / 24;
        if (days > 0)
            return QStringLiteral("%1 сут. %2 ч").arg(days).arg(hours % 24);
        return QStringLiteral("%1 ч %2 мин").arg(hours).arg(minutes % 60);
    }

    template <class F>
    void Report(F aEmit)
    {
        TzJournalWriter *writer = fWriter;
        QMetaObject::invokeMethod(fWriter, [writer, aEmit] { aEmit(writer); }, Qt::QueuedConnection);
    }

    TzJournalWriter *fWriter;
    QString fFolder;
    int fKeptMs;
    TzJournalClocks fClocks;
    qint64 fLastWallMs = 0, fLastElapsedMs = 0;
    QString fLastProblem;
    std::unique_ptr<TzJournalStore> fStore;
    std::deque<TzPending> fPending;
    QTimer *fRetry = nullptr;
    QTimer *fFold = nullptr;
    bool fOutage = false;
};

TzJournalClocks TzJournalClocks::System()
{
    return {[] { return QDateTime::currentMSecsSinceEpoch(); },
            [] {
#ifdef Q_OS_LINUX
                // CLOCK_BOOTTIME goes on through a suspend, so a laptop's sleep is no jump.
                timespec now{};
                if (clock_gettime(CLOCK_BOOTTIME, &now) == 0)
                    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
                return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
            }};
}

TzJournalWriter::TzJournalWriter(const QString &aFolder, QObject *aParent, int aKeptMs, TzJournalClocks aClocks)
    : QObject(aParent), fFileName(TzJournalStore(aFolder).FileName()), fThread(new QThread),
      fWorker(new TzJournalWriterWorker(this, aFolder, aKeptMs, std::move(aClocks)))
{
    qRegisterMetaType<TzJournalBatch>();
    fThread->setObjectName(QStringLiteral("journal writer"));
    fWorker->moveToThread(fThread);
    fThread->start();
    QMetaObject::invokeMethod(fWorker, [worker = fWorker] { worker->Start(); }, Qt::QueuedConnection);
}

TzJournalWriter::~TzJournalWriter()
{
    Close();
    delete fWorker;
    delete fThread;
}

QString TzJournalWriter::Close()
{
    if (fClosed)
        return *fClosed;
    QString lost;
    QMetaObject::invokeMethod(
        fWorker, [worker = fWorker, &lost] { lost = worker->Finish(); }, Qt::BlockingQueuedConnection);
    fThread->quit();
    fThread->wait();
    fClosed = lost;
    return lost;
}

void TzJournalWriter::Append(const TzJournalBatch &aBatch)
{
    if (fClosed)
        return;
    QMetaObject::invokeMethod(fWorker, [worker = fWorker, aBatch] { worker->Append(aBatch); }, Qt::QueuedConnection);
}

void TzJournalWriter::Query(qint64 aFromMs, qint64 aToMs, int aBuckets, int aOutput, QStringList aKinds,
                            TzQueryDone aDone)
{
    if (fClosed)
        return;
    QMetaObject::invokeMethod(
        fWorker,
        [worker = fWorker, aFromMs, aToMs, aBuckets, aOutput, aKinds = std::move(aKinds), aDone = std::move(aDone)] {
            worker->Query(aFromMs, aToMs, aBuckets, aOutput, aKinds, aDone);
        },
        Qt::QueuedConnection);
}

void TzJournalWriter::Read(TzReadJob aJob)
{
    if (fClosed)
        return;
    QMetaObject::invokeMethod(
        fWorker, [worker = fWorker, aJob = std::move(aJob)] { worker->Read(aJob); }, Qt::QueuedConnection);
}
