#include "port/uHostName.h"

#include "common/uUtils.h"

#include <QHostAddress>
#include <QHostInfo>

QString ResolveIPv4Host(const QString &aHost)
{
    switch (ConverterHostForm(aHost)) {
    case TzHostForm::Invalid: return QString();
    case TzHostForm::Address: return aHost;
    case TzHostForm::Name: break;
    }
    const QHostInfo info = QHostInfo::fromName(aHost);
    for (const QHostAddress &address : info.addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    return QString();
}
