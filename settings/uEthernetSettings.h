#pragma once
// The converter's settings and the answer-end rule as the options file and the connection page
// keep them for the panel. The panel reads them when it builds a connection's settings; the
// engines never do: each takes its own copy when it starts (TzLineSettings).

#include "port/uLineSettings.h"

#include <QString>

#include <cstdint>

extern QString EthernetHost;      // converter address, dotted or a host name
extern int32_t EthernetPort;      // converter UDP port (also the local port)
extern int32_t EthernetWaitTime;  // ms for an answer datagram
extern int32_t EthernetTries;     // attempts per exchange
extern int32_t EthernetFindTries; // socket re-creations per call while searching
// The rule for the end of an answer, as the options file names it (attribute answerend of comport).
extern AnswerEnd DefaultAnswerEnd;

// The converter part of an engine's settings, as these values stand now.
TzConverterSettings ConverterSettingsNow();
