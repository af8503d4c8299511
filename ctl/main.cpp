// quadrelctl: the Quadrel relay module from the shell, for scripts, schedulers and remote shells.
// `quadrelctl --help` lists the commands; the manual page quadrelctl(1) tells them in full.

#include "common/uStopSignalPipe.h"
#include "ctl/uCtlCommandLine.h"
#include "ctl/uCtlHistory.h"
#include "ctl/uCtlScan.h"
#include "ctl/uCtlSession.h"
#include "ctl/uCtlTarget.h"
#include "settings/uSettingsPlace.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// The first failed write to standard output, as errno had it (0: none). A result that could not
// be written is a failure of the run.
int gOutputError = 0;
// Ends the run under way when its output cannot be written.
std::function<void()> gOnOutputFailure;
bool gJson = false; // messages as JSON objects

void Print(FILE *aStream, const QString &aText)
{
    errno = 0;
    const bool written = std::fputs(aText.toLocal8Bit().constData(), aStream) >= 0;
    if ((!written || std::fflush(aStream) != 0) && aStream == stdout && gOutputError == 0) {
        gOutputError = errno != 0 ? errno : EIO;
        if (gOnOutputFailure)
            gOnOutputFailure();
    }
}

// A message line on standard error: "quadrelctl: ..." or, under --json, one JSON object whose
// one key (aKind: "error" or "note") holds the text.
QString MessageLine(bool aJson, const QString &aKind, const QString &aLine)
{
    if (!aJson)
        return aLine;
    QString text = aLine;
    if (text.startsWith(QLatin1String("quadrelctl: ")))
        text = text.mid(12);
    return QString::fromUtf8(QJsonDocument(QJsonObject{{aKind, text}}).toJson(QJsonDocument::Compact));
}

void PrintMistake(bool aJson, const QString &aText)
{
    if (aJson)
        Print(stderr, MessageLine(true, QStringLiteral("error"), aText) + QLatin1Char('\n'));
    else
        Print(stderr, QStringLiteral("quadrelctl: %1\nСправка: quadrelctl --help\n").arg(aText));
}

// Whether the words ask for JSON, for a mistake found before the request is whole.
bool WantsJson(const QStringList &aArguments)
{
    for (const QString &word : aArguments) {
        if (word == QLatin1String("--"))
            return false;
        if (word == QLatin1String("--json"))
            return true;
    }
    return false;
}

// The exit status once everything is printed: a result that did not reach standard output (a full
// disk, a closed pipe) is status 1, said on standard error.
int Finish(int aStatus)
{
    if (std::fflush(stdout) != 0 && gOutputError == 0)
        gOutputError = errno != 0 ? errno : EIO;
    if (gOutputError == 0)
        return aStatus;
    Print(stderr, MessageLine(gJson, QStringLiteral("error"),
                              QStringLiteral("quadrelctl: результат не записан в стандартный вывод: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(gOutputError))))
                      + QLatin1Char('\n'));
    return aStatus == CtlOk ? CtlNoAnswer : aStatus;
}

bool StandardErrorIsTerminal()
{
#ifdef Q_OS_WIN
    return false;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

// Runs a session or a scan until it tells its exit status; a stop signal (Ctrl+C, SIGTERM) asks it
// to end, which it does cleanly, leaving the port closed, with the status 128 + the signal's number.
template <typename Runner>
int Run(Runner &aRunner)
{
    int status = CtlNoAnswer;
    QObject::connect(&aRunner, &Runner::Finished, &aRunner, [&status](int aStatus) {
        status = aStatus;
        QCoreApplication::exit(aStatus);
    });
    gOnOutputFailure = [&aRunner] { QTimer::singleShot(0, &aRunner, [&aRunner] { aRunner.OutputFailed(); }); };
    const int signalFd = InstallStopSignalPipe();
    std::unique_ptr<QSocketNotifier> notifier;
    if (signalFd >= 0) {
        notifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &aRunner, [&aRunner, signalFd] {
            int signal = 15; // SIGTERM where no number is told
#ifndef Q_OS_WIN
            char number = 0;
            while (::read(signalFd, &number, 1) > 0)
                signal = number;
#endif
            aRunner.Interrupt(signal);
        });
    }
    QTimer::singleShot(0, &aRunner, [&aRunner] { aRunner.Start(); });
    QCoreApplication::exec();
    gOnOutputFailure = nullptr;
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quadrelctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUADREL_VERSION));

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const TzCtlParseResult parsed = ParseCtlCommandLine(arguments);
    switch (parsed.Outcome) {
    case TzCtlParse::Help: Print(stdout, parsed.Text); return Finish(CtlOk);
    case TzCtlParse::Version:
        Print(stdout, QStringLiteral("quadrelctl %1\n").arg(QStringLiteral(QUADREL_VERSION)));
        return Finish(CtlOk);
    case TzCtlParse::Mistake: PrintMistake(WantsJson(arguments), parsed.Text); return CtlUsage;
    case TzCtlParse::Run: break;
    }
    const bool json = parsed.Request.Json;
    gJson = json;

    TzCtlPrinter printer;
    printer.Out = [](const QString &aLine) { Print(stdout, aLine + QLatin1Char('\n')); };
    // Under --json a message is a JSON object too: {"error": "..."} or {"note": "..."}.
    printer.Err = [json](const QString &aLine) {
        Print(stderr, MessageLine(json, QStringLiteral("error"), aLine) + QLatin1Char('\n'));
    };
    printer.Note = [json](const QString &aLine) {
        Print(stderr, MessageLine(json, QStringLiteral("note"), aLine) + QLatin1Char('\n'));
    };
    printer.Progress = [](const QString &aText) { Print(stderr, aText); };
    for (const QString &note : parsed.Request.Notes)
        printer.Note(QStringLiteral("quadrelctl: ") + note);
    if (parsed.Request.Command == TzCtlCommand::History)
        return Finish(RunCtlHistory(parsed.Request, JournalFolder(), printer));

    TzCtlConnection connection;
    QString mistake;
    if (!ResolveCtlConnection(parsed.Request.Target, OptionsFileName(), connection, mistake)) {
        PrintMistake(json, mistake);
        return CtlUsage;
    }
    // The panel's options may name the converter where the command line named no line.
    if (connection.Link.ByEthernet && parsed.Request.AllSpeeds) {
        PrintMistake(json, QStringLiteral("«--all-speeds» перебирает скорости последовательного порта, а модуль "
                                          "доступен через преобразователь (%1)")
                               .arg(connection.Where));
        return CtlUsage;
    }
    if (parsed.Request.Command == TzCtlCommand::Scan) {
        TzCtlScan scan(parsed.Request, connection, printer, StandardErrorIsTerminal());
        return Finish(Run(scan));
    }
    TzCtlSession session(parsed.Request, connection, printer);
    return Finish(Run(session));
}
