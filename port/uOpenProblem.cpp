#include "port/uOpenProblem.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <cerrno>
#include <unistd.h>
#endif

TzOpenProblem SerialOpenProblem(const QString &aPortName)
{
#ifdef Q_OS_WIN
    Q_UNUSED(aPortName);
    return TzOpenProblem::Unavailable;
#else
    const QByteArray path = aPortName.toLocal8Bit();
    if (::access(path.constData(), R_OK | W_OK) == 0)
        return TzOpenProblem::Unavailable;
    if (errno == ENOENT || errno == ENOTDIR)
        return TzOpenProblem::Missing;
    if (errno == EACCES || errno == EPERM)
        return TzOpenProblem::Denied;
    return TzOpenProblem::Unavailable;
#endif
}

QString PortDeniedText(const QString &aPortName)
{
    return QStringLiteral("нет прав на порт %1: добавьте пользователя в группу dialout "
                          "(sudo usermod -aG dialout $USER) и войдите в систему заново")
        .arg(aPortName);
}
