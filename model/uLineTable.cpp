#include "model/uLineTable.h"

#include <algorithm>

QStringList LineSpeedTexts()
{
    QStringList texts;
    for (const TzLineSpeedRow &row : LineSpeedTable)
        texts << QString::number(row.BaudRate);
    return texts;
}

bool IsLineSpeed(int aBaudRate)
{
    return LineSpeedIndex(aBaudRate) >= 0;
}

int LineSpeedIndex(int aBaudRate)
{
    const auto row = std::find_if(LineSpeedTable.begin(), LineSpeedTable.end(),
                                  [aBaudRate](const TzLineSpeedRow &aRow) { return aRow.BaudRate == aBaudRate; });
    return row == LineSpeedTable.end() ? -1 : int(row - LineSpeedTable.begin());
}

std::optional<int> LineSpeedAt(int aIndex)
{
    if (aIndex < 0 || aIndex >= int(LineSpeedTable.size()))
        return std::nullopt;
    return LineSpeedTable[size_t(aIndex)].BaudRate;
}

int GetTimeout(int aBaudRate)
{
    const int index = LineSpeedIndex(aBaudRate);
    return index < 0 ? UnlistedSpeedMinTimeoutMs : LineSpeedTable[size_t(index)].MinTimeoutMs;
}

bool CheckTimeout(int aTimeout, int aBaudRate)
{
    return aTimeout >= GetTimeout(aBaudRate);
}

const TzLineFormatRow &LineFormatRow(TzLineFormat aFormat)
{
    return LineFormatTable[size_t(LineFormatIndex(aFormat))];
}

QString LineFormatName(TzLineFormat aFormat)
{
    return QStringLiteral("MODBUS ") + LineFormatLabel(aFormat);
}

QString LineFormatLabel(TzLineFormat aFormat)
{
    return QStringLiteral("RTU ") + LineFormatWord(aFormat);
}

QString LineFormatWord(TzLineFormat aFormat)
{
    return QString::fromLatin1(LineFormatRow(aFormat).Word);
}

QStringList LineFormatNames()
{
    QStringList names;
    for (const TzLineFormatRow &row : LineFormatTable)
        names << LineFormatName(row.Format);
    return names;
}

QStringList LineFormatWords()
{
    QStringList words;
    for (const TzLineFormatRow &row : LineFormatTable)
        words << LineFormatWord(row.Format);
    return words;
}

int LineFormatIndex(TzLineFormat aFormat)
{
    const auto row = std::find_if(LineFormatTable.begin(), LineFormatTable.end(),
                                  [aFormat](const TzLineFormatRow &aRow) { return aRow.Format == aFormat; });
    // Every value of the enumeration has its row; a value cast from elsewhere reads as the first.
    return row == LineFormatTable.end() ? 0 : int(row - LineFormatTable.begin());
}

std::optional<TzLineFormat> LineFormatAt(int aIndex)
{
    if (aIndex < 0 || aIndex >= int(LineFormatTable.size()))
        return std::nullopt;
    return LineFormatTable[size_t(aIndex)].Format;
}

std::optional<TzLineFormat> LineFormatOfWord(const QString &aWord)
{
    for (const TzLineFormatRow &row : LineFormatTable)
        if (aWord.compare(QLatin1String(row.Word), Qt::CaseInsensitive) == 0)
            return row.Format;
    return std::nullopt;
}

int LineFormatCode(TzLineFormat aFormat)
{
    return LineFormatRow(aFormat).ModuleCode;
}

std::optional<TzLineFormat> LineFormatOfCode(int aCode)
{
    for (const TzLineFormatRow &row : LineFormatTable)
        if (row.ModuleCode == aCode)
            return row.Format;
    return std::nullopt;
}
