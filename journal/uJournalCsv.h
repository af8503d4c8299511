#pragma once
// The journal of a time range as one CSV file (';' between fields, as spreadsheets in Russian
// settings read it): first the events, then the supply, power status and outputs at the finest
// resolution kept: a minute's row for the part whose samples are folded, then every sample.
// Each line starts with what it is ("event", "minute", "sample"); each kind has its header line.
// Times are local with their offset from UTC; outputs are a bit mask (bit n-1 for output n).

#include <QString>
#include <QStringList>

class TzJournalStore;

struct TzJournalCsvRange
{
    qint64 FromMs = 0, ToMs = 0; // [FromMs, ToMs), ms since the epoch
    int Output = 0;              // the events of this output only; 0 for all
    QStringList Kinds;           // the events of these kinds only; empty for all
};

// Writes the file whole or not at all; false, with *aError saying why, when it cannot be written.
bool WriteJournalCsv(const TzJournalStore &aStore, const TzJournalCsvRange &aRange, const QString &aFileName,
                     QString *aError);
