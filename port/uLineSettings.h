#pragma once
// What one port engine works with, handed to it when it starts: the serial line (port, line
// parameters, time-outs, how an answer ends) or the Lanvey-Ethernet converter (address, UDP port,
// wait, tries). Each engine keeps its own copy, so engines with different settings can run side
// by side in one process.

#include "port/uSerialSettings.h"

#include <QString>

#include <cstdint>

// How the serial engine decides that an answer has ended.
enum class AnswerEnd {
    // As soon as a complete frame of a length the request allows has arrived with a valid CRC;
    // anything else ends by the line's silence. Bytes that follow such a frame are drained, and
    // before each request the line has been silent for 3.5 characters (1.75 ms above
    // 19200 bit/s). The worker does not pause between queued requests.
    Length,
    // Only by the line's silence (ReadIntervalTimeout), with a 10 ms pause after every exchange.
    Gap,
};

// The converter's address until an operator gives another one.
inline constexpr const char *EthernetFactoryHost = "192.168.1.100";
inline constexpr int32_t EthernetFactoryPort = 40000;
inline constexpr int32_t EthernetDefaultWaitTime = 200;
inline constexpr int32_t EthernetDefaultTries = 3;
inline constexpr int32_t EthernetDefaultFindTries = 0;

// The converter an engine reaches over Ethernet.
struct TzConverterSettings
{
    QString Host = QString::fromLatin1(EthernetFactoryHost); // dotted IPv4 address or a host name
    int32_t UdpPort = EthernetFactoryPort;                   // the converter's UDP port, also the local one
    int32_t WaitTime = EthernetDefaultWaitTime;              // ms for an answer datagram
    int32_t Tries = EthernetDefaultTries;                    // attempts per exchange
    // While searching: how often one socket call may fail and get a fresh socket layer.
    int32_t FindTries = EthernetDefaultFindTries;
};

struct TzLineSettings
{
    // The serial port's name ("/dev/ttyUSB0", "COM3"); ComPort is its number for the outcomes.
    QString PortName;
    int32_t ComPort = 0;
    TzDCB DCB;
    TzTimeouts Timeouts;
    AnswerEnd AnswerEndRule = AnswerEnd::Length;
    // After a request that got no answer of its own, listen for one more total wait before the
    // next request and drop what arrives, so a late answer is never taken for the next one. The
    // bus search turns it off to keep its pass time.
    bool LateAnswerGuard = true;

    // Exchanges go through the converter instead of the serial port.
    bool ByEthernet = false;
    // One attempt per exchange (the bus search).
    bool ByEthernetFinding = false;
    TzConverterSettings Converter;
};
