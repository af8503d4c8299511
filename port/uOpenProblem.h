#pragma once
// Why a serial port could not be opened, told to the operator: a device that is not there, one
// this account may not open (on Linux a serial port belongs to the group dialout), or one that is
// busy or unusable for another reason.

#include <QString>

enum class TzOpenProblem { Unavailable, Missing, Denied };

// Asked after an open of aPortName failed.
TzOpenProblem SerialOpenProblem(const QString &aPortName);

// "нет прав на порт /dev/ttyUSB0: ..." with what to do about it; starts in lower case.
QString PortDeniedText(const QString &aPortName);
