// bench_journal_load: what the journal costs the panel while it writes. The link polls quadrel-sim
// (a process of its own, not counted) at 115200 bit/s and an output is switched every two
// seconds, as the panel runs it. Phases without the journal and with it (the collector on this,
// the interface thread, and the writer with Journal.sqlite in a temporary folder on its own)
// alternate. For each phase it prints the CPU of this process as a share of one core (getrusage),
// the interface thread's and the writer thread's (ns from /proc/self/task/*/schedstat), and the
// interface thread's longest stall (the lateness of a precise 10 ms timer) with how much of it the
// thread ran and how much it waited for a core, and how many ticks came later than a 16 ms frame:
// work done on the interface thread shows as running, a busy machine as waiting. Then the
// journal's added CPU: the median over the pairs of a phase with it minus the phase before without
// it. It checks nothing and is never run as a test.
//   bench_journal_load [seconds per phase (20)] [pairs of phases (3)]

#include "benchmarks/BenchProcess.h"
#include "journal/uJournal.h"
#include "journal/uJournalWriter.h"
#include "link/uQuadrelLink.h"
#include "tests/TestStallWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int Module = 16;

// CPU time of the whole process so far (every thread, also those that have ended), in ns.
qint64 ProcessCpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval &aTime) { return qint64(aTime.tv_sec) * 1000000000 + aTime.tv_usec * 1000LL; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Time on a core of one thread of this process, in ns, by its name ("" for the interface thread).
qint64 ThreadCpuNs(const QString &aName)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (aName.isEmpty() ? tid.toInt() != getpid() : name != aName)
            continue;
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!schedstat.open(QIODevice::ReadOnly))
            return 0;
        return schedstat.readAll().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The interface thread's time on a core and time waiting for one, in ns, read at every tick of
// the stall watch through a file kept open (a read costs microseconds).
class TzInterfaceSchedule
{
public:
    TzInterfaceSchedule()
        : fFd(open(QByteArray("/proc/self/task/" + QByteArray::number(getpid()) + "/schedstat"), O_RDONLY | O_CLOEXEC))
    {
    }
    ~TzInterfaceSchedule()
    {
        if (fFd >= 0)
            close(fFd);
    }
    std::pair<qint64, qint64> RanAndWaitedNs() const
    {
        char text[128] = {};
        if (fFd < 0 || pread(fFd, text, sizeof text - 1, 0) <= 0)
            return {0, 0};
        const QList<QByteArray> fields = QByteArray(text).split(' ');
        return {fields.value(0).toLongLong(), fields.value(1).toLongLong()};
    }

private:
    int fFd;
};

constexpr qint64 FrameMs = 16;

struct TzPhase
{
    bool Journal = false;
    double ProcessShare = 0, InterfaceShare = 0, WriterShare = 0;
    qint64 LongestStallMs = 0;
    double LongestRanMs = 0, LongestWaitedMs = 0; // of the interval that ended the longest stall
    qint64 Ticks = 0, LateTicks = 0;              // the stall watch's ticks, and those later than a frame
};

} // namespace

int main(int argc, char **argv)
{
    PrepareBenchmarkOutput();
    QCoreApplication app(argc, argv);
    const int seconds = IntArgument(argc, argv, 1, 20, 5);
    const int pairs = IntArgument(argc, argv, 2, 3, 1);

    TSimProcess sim(QStringLiteral(QUADREL_SIM_PATH));
    if (sim.PtyPath().isEmpty())
        return 1;
    TzQuadrelLink link;
    TzLinkSettings settings;
    settings.PortName = sim.PtyPath();
    settings.Address = Module;
    settings.BaudRate = 115200;
    if (!link.LoadTemplate(Module) || !link.Connect(settings) || !WaitFor([&] { return link.Polling(); }, 30000)) {
        std::fprintf(stderr, "the link did not start polling %s\n", qPrintable(sim.PtyPath()));
        return 1;
    }
    // An output switched every two seconds in every phase: the journal has events to write.
    bool on = false;
    QTimer switcher;
    QObject::connect(&switcher, &QTimer::timeout, &link, [&] { link.SendDOUT(3, on = !on); });
    switcher.start(2000);
    RunFor(3000);

    QTemporaryDir folder;
    std::vector<TzPhase> phases;
    for (int i = 0; i < 2 * pairs; ++i) {
        TzPhase phase;
        phase.Journal = i % 2 == 1;
        std::unique_ptr<TzJournalWriter> writer;
        std::unique_ptr<TzJournal> journal;
        if (phase.Journal) {
            writer = std::make_unique<TzJournalWriter>(folder.path());
            TzJournalWriter *to = writer.get();
            journal = std::make_unique<TzJournal>(link, [to](TzJournalBatch aBatch) { to->Append(aBatch); });
        }
        RunFor(2000); // past opening the file and the first batch
        TestStallWatch stalls;
        const TzInterfaceSchedule schedule;
        std::pair<qint64, qint64> before = schedule.RanAndWaitedNs();
        stalls.OnTick([&](qint64 aLatenessMs) {
            const std::pair<qint64, qint64> now = schedule.RanAndWaitedNs();
            if (aLatenessMs > FrameMs)
                ++phase.LateTicks;
            if (aLatenessMs > phase.LongestStallMs) {
                phase.LongestStallMs = aLatenessMs;
                phase.LongestRanMs = double(now.first - before.first) / 1e6;
                phase.LongestWaitedMs = double(now.second - before.second) / 1e6;
            }
            before = now;
        });
        stalls.Start();
        const qint64 process = ProcessCpuNs(), interface = ThreadCpuNs({});
        const qint64 writerThread = ThreadCpuNs(QStringLiteral("journal writer"));
        QElapsedTimer clock;
        clock.start();
        RunFor(seconds * 1000);
        const double elapsedNs = double(clock.nsecsElapsed());
        phase.ProcessShare = 100.0 * double(ProcessCpuNs() - process) / elapsedNs;
        phase.InterfaceShare = 100.0 * double(ThreadCpuNs({}) - interface) / elapsedNs;
        phase.WriterShare = 100.0 * double(ThreadCpuNs(QStringLiteral("journal writer")) - writerThread) / elapsedNs;
        phase.Ticks = stalls.Ticks();
        stalls.Stop();
        std::printf("%-15s %5.1f s: process %.3f %%, interface thread %.3f %%, writer thread %.3f %% of a core; "
                    "longest interface stall %lld ms (ran %.1f ms, waited for a core %.1f ms), "
                    "%lld of %lld ticks later than %lld ms\n",
                    phase.Journal ? "with journal" : "without journal", elapsedNs / 1e9, phase.ProcessShare,
                    phase.InterfaceShare, phase.WriterShare, phase.LongestStallMs, phase.LongestRanMs,
                    phase.LongestWaitedMs, phase.LateTicks, phase.Ticks, FrameMs);
        phases.push_back(phase);
    }

    // Each phase with the journal against the one before it without: the load of the machine
    // drifts less between neighbours than over the whole run.
    std::vector<double> added, addedInterface;
    double writerMean = 0;
    qint64 stallWith = 0, stallWithout = 0, lateWith = 0, lateWithout = 0;
    for (size_t i = 1; i < phases.size(); i += 2) {
        added.push_back(phases[i].ProcessShare - phases[i - 1].ProcessShare);
        addedInterface.push_back(phases[i].InterfaceShare - phases[i - 1].InterfaceShare);
        writerMean += phases[i].WriterShare / pairs;
        stallWith = std::max(stallWith, phases[i].LongestStallMs);
        stallWithout = std::max(stallWithout, phases[i - 1].LongestStallMs);
        lateWith += phases[i].LateTicks;
        lateWithout += phases[i - 1].LateTicks;
    }
    const auto median = [](std::vector<double> aValues) {
        std::sort(aValues.begin(), aValues.end());
        const size_t n = aValues.size();
        return n % 2 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
    };
    std::printf("journal's added CPU (median of %d pairs): process %+.3f %% of a core, interface thread %+.3f %%; "
                "writer thread %.3f %% (mean)\n",
                pairs, median(added), median(addedInterface), writerMean);
    std::printf("longest interface stall: %lld ms with the journal, %lld ms without; ticks later than %lld ms: "
                "%lld with, %lld without\n",
                stallWith, stallWithout, FrameMs, lateWith, lateWithout);
    link.Disconnect();
    return 0;
}
