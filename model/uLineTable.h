#pragma once
// The line speeds and formats a Quadrel line may run at, in one table each. Everything that offers,
// accepts, stores, sweeps or applies a speed or a format takes it from here: the panel's lists,
// quadrelctl's words and help, the bus search's sweep, the module's setting codes and the link.
//
// A speed's place in its table is at once the item of the panel's speed lists, the index the
// options file stores and the module's speed code (register 28672). A format's place is the item
// of the format lists and the index the options file stores; the module's code is its own column.

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// One line speed and what depends on it.
struct TzLineSpeedRow
{
    int BaudRate;     // bit/s
    int MinTimeoutMs; // the shortest network time-out the speed allows
};

inline constexpr std::array<TzLineSpeedRow, 10> LineSpeedTable{{
    {1200, 150},
    {2400, 80},
    {4800, 50},
    {9600, 30},
    {14400, 20},
    {19200, 15},
    {28800, 10},
    {38400, 10},
    {57600, 10},
    {115200, 10},
}};

// A speed that is not in the table gets the slowest speed's time-out.
inline constexpr int UnlistedSpeedMinTimeoutMs = 150;

// The character formats of a Modbus RTU line: eight data bits, then parity and stop bits.
enum class TzLineFormat { Rtu8N1, Rtu8O1, Rtu8E1, Rtu8N2 };

struct TzLineFormatRow
{
    TzLineFormat Format;
    const char *Word; // "8N1": quadrelctl's word; the lists show "MODBUS RTU " + Word
    int Parity;       // in the serial layer's codes: 0 none, 1 odd, 2 even
    int StopBits;     // 0 one, 2 two
    int ModuleCode;   // the module's format code (register 28673)
};

inline constexpr std::array<TzLineFormatRow, 4> LineFormatTable{{
    {TzLineFormat::Rtu8N1, "8N1", 0, 0, 4},
    {TzLineFormat::Rtu8O1, "8O1", 1, 0, 5},
    {TzLineFormat::Rtu8E1, "8E1", 2, 0, 6},
    {TzLineFormat::Rtu8N2, "8N2", 0, 2, 7},
}};

// --- speeds ---
// "1200" .. "115200", in table order.
QStringList LineSpeedTexts();
bool IsLineSpeed(int aBaudRate);
// The place of a speed in the table (its list item, stored index and module code); -1 when unlisted.
int LineSpeedIndex(int aBaudRate);
// The speed at a place of the table (a list item, a stored index, a module code); none outside it.
std::optional<int> LineSpeedAt(int aIndex);
// The shortest network time-out, in ms, that a line speed allows.
int GetTimeout(int aBaudRate);
bool CheckTimeout(int aTimeout, int aBaudRate);

// --- formats ---
const TzLineFormatRow &LineFormatRow(TzLineFormat aFormat);
// "MODBUS RTU 8N1": as the lists show it.
QString LineFormatName(TzLineFormat aFormat);
// "RTU 8N1": as the status label and the log show it.
QString LineFormatLabel(TzLineFormat aFormat);
// "8N1": quadrelctl's word.
QString LineFormatWord(TzLineFormat aFormat);
// The names, and the words, in table order.
QStringList LineFormatNames();
QStringList LineFormatWords();
// The place of a format in the table (its list item and stored index), and back; none outside it.
int LineFormatIndex(TzLineFormat aFormat);
std::optional<TzLineFormat> LineFormatAt(int aIndex);
// quadrelctl's word, in either case ("8e1" too); none for any other text.
std::optional<TzLineFormat> LineFormatOfWord(const QString &aWord);
// The module's format code, and back; none for a code that is no RTU format of the table (the
// module's ASCII modes).
int LineFormatCode(TzLineFormat aFormat);
std::optional<TzLineFormat> LineFormatOfCode(int aCode);
