// The connection panel's fields as the features are given them.

#include "panel/uConnectionPage.h"

#include "common/uUtils.h"

#include <QComboBox>
#include <QTabWidget>

bool TzConnectionPage::IsEthernet() const
{
    return Pager->currentWidget() == EthernetPage;
}

std::optional<int> TzConnectionPage::SelectedSpeed() const
{
    // The list holds the line table's speeds in its order.
    return LineSpeedAt(Speed->currentIndex());
}

std::optional<TzLineFormat> TzConnectionPage::SelectedFormat() const
{
    return LineFormatAt(Format->currentIndex());
}

void TzConnectionPage::SelectSpeed(int aBaudRate) const
{
    Speed->setCurrentIndex(LineSpeedIndex(aBaudRate));
}

void TzConnectionPage::SelectFormat(TzLineFormat aFormat) const
{
    Format->setCurrentIndex(LineFormatIndex(aFormat));
}

QString TzConnectionPage::PortCaption() const
{
    const QString name = Port->currentText();
    int number = 0;
    if (name.startsWith(QStringLiteral("COM"), Qt::CaseInsensitive) && ExtractDigitsToInt(name, number))
        return QStringLiteral("COM%1").arg(number);
    return name;
}
