#pragma once
// The rows of the module's journal, shared by the collector on the interface thread, the writer
// on its own thread and the window that shows them.
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>
// One event. Time: milliseconds since the epoch, UTC. Output 1..20 where an output is concerned, else 0.
struct TzJournalEvent
{
    qint64 TimeMs = 0;
    // "connection_made" "connection_lost" "connection_failed" "connection_ended" "output"
    // "power_alarm_raised" "power_alarm_cleared" "restart" "network_settings" "pulse_width_settings"
    // "clock_jump" (New: how far the computer's clock went forward, ms)
    QString Kind;
    int Output = 0;
    std::optional<qint64> Old, New;
    QString Source; // "operator" "sequence" "all_outputs" "web" "module" or empty
    QString Text;   // Russian, for people
};
inline const QString ClockJumpKind = QStringLiteral("clock_jump");
// One second of the connected module.
struct TzJournalSample
{
    qint64 TimeMs = 0;
    int SupplyMv = 0;
    int PowerStatus = 0;
    quint32 Outputs = 0; // bit n-1 for output n
};
// One minute of samples folded into a row: kept two years, where the samples are kept seven days.
struct TzJournalMinute
{
    qint64 TimeMs = 0; // the minute's start
    int SupplyMin = 0, SupplyMax = 0, SupplyLast = 0;
    int PowerStatusLast = 0;
    bool PowerAlarmAny = false;
    quint32 OutputsLast = 0;
    quint32 OutputsAnyOn = 0, OutputsAlwaysOn = 0; // OR and AND over the minute
};
struct TzJournalBatch
{
    std::vector<TzJournalEvent> Events;
    std::vector<TzJournalSample> Samples;
};
// One time bucket of the chart: supply min/max and the last power status and outputs in it.
struct TzJournalBucket
{
    qint64 FromMs = 0, ToMs = 0;
    int SupplyMin = 0, SupplyMax = 0;
    int PowerStatusLast = 0;
    bool PowerAlarmAny = false; // bit 14 or 15 set in any row of the bucket
    quint32 OutputsLast = 0;
    quint32 OutputsAnyOn = 0; // OR of the outputs over the bucket
};
