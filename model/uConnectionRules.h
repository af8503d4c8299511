#pragma once
// The connection page's rules and the texts the panel shows for the module's registers. No widgets
// here, so every rule is testable on its own.

#include "model/uLineTable.h"

#include <QString>

// Texts of the module's own network-setting codes: "9600", "RTU 8N1" or one of its ASCII modes
// ("ASCII 7E1"); empty for codes without one.
QString BaudRateCodeText(int aCode);
QString FormatCodeText(int aCode);

// Firmware version as shown: a point after the first digit from 100 on (215 gives "2.15").
QString FirmwareVersionText(int aVersion);
// The three identifier words as six bytes, high byte first: "01-02-03-04-05-06".
QString IdentifierText(int aWord1, int aWord2, int aWord3);
// Supply voltage from millivolts, "24.58 В" with the locale's decimal separator.
QString VoltageText(double aMillivolts);
// Power status with bit 14 or bit 15 set asks for attention.
bool IsPowerAlarm(int aStatus);
