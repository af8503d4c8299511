#include "model/uConnectionRules.h"

#include "common/uUtils.h"

#include <QLocale>
#include <QStringList>

QString BaudRateCodeText(int aCode)
{
    const std::optional<int> speed = LineSpeedAt(aCode);
    return speed ? QString::number(*speed) : QString();
}

QString FormatCodeText(int aCode)
{
    // Codes 1..3 are the module's ASCII modes, which the panel shows but does not speak.
    static const QStringList ascii{"ASCII 7O1", "ASCII 7E1", "ASCII 7N2"};
    if (const std::optional<TzLineFormat> format = LineFormatOfCode(aCode))
        return LineFormatLabel(*format);
    return aCode >= 1 && aCode <= ascii.size() ? ascii[aCode - 1] : QString();
}

QString FirmwareVersionText(int aVersion)
{
    QString text = QString::number(aVersion);
    if (aVersion >= 100)
        text.insert(1, u'.');
    return text;
}

QString IdentifierText(int aWord1, int aWord2, int aWord3)
{
    QStringList bytes;
    for (const int word : {aWord1, aWord2, aWord3}) {
        bytes << QStringLiteral("%1").arg((word >> 8) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
        bytes << QStringLiteral("%1").arg(word & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    }
    return bytes.join(u'-');
}

QString VoltageText(double aMillivolts)
{
    QString number = QString::number(aMillivolts / 1000.0, 'f', 2);
    number.replace(u'.', QLocale().decimalPoint());
    return number + QStringLiteral(" В");
}

bool IsPowerAlarm(int aStatus)
{
    return IsBitSet(aStatus, 14) || IsBitSet(aStatus, 15);
}
