// The Windows backends of the line layer, run under Wine: the Win32 serial line against
// quadrel-sim on a pty mapped to a COM port and against a scripted device on a second one, and
// the Winsock sockets with the converter-port lock against quadrel-sim's converter on loopback.
// No Qt: one line per case and a closing "N passed, N failed".
//
//   tst_WineLineLayer MODULE_COM DEVICE_COM ALIAS_COM UDP_PORT
//     MODULE_COM  quadrel-sim's pty, module 16 at 9600 8N1, paced
//     DEVICE_COM  wine_line_peer's pty (the scripted device)
//     ALIAS_COM   a port of two digits (COM10 and above) mapped to quadrel-sim's pty too
//     UDP_PORT    quadrel-sim's converter port on 127.0.0.2, a decoy from 127.0.0.3 before each
//                 answer and a copy of each answer 50 ms after it
//   tst_WineLineLayer hold UDP_PORT
//     takes the converter port, prints "bound" or "refused" and keeps it until its input ends

#include "model/uQuadrelMap.h"
#include "port/uSerialLine.h"
#include "port/uUdpSocketSet.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// ---- the runner ----

struct TCaseFailed : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
struct TCaseSkipped : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::string Format(const char *aFormat, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
std::string Format(const char *aFormat, ...)
{
    char text[512];
    va_list args;
    va_start(args, aFormat);
    std::vsnprintf(text, sizeof text, aFormat, args);
    va_end(args);
    return text;
}

#define CHECK(condition, ...)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            throw TCaseFailed(Format("line %d: %s%s", __LINE__, #condition, Format(" " __VA_ARGS__).c_str()));         \
    } while (false)

int64_t MsSince(Clock::time_point aStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count();
}

bool RunningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct TSettings
{
    std::string ModuleCom;
    std::string DeviceCom;
    std::string AliasCom;
    uint16_t UdpPort = 0;
    std::string Program;
};
TSettings Settings;

// ---- Modbus frames to the simulated module ----

uint16_t Crc16(const uint8_t *aData, size_t aCount)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < aCount; ++i) {
        crc ^= aData[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

Bytes WithCrc(Bytes aFrame)
{
    const uint16_t crc = Crc16(aFrame.data(), aFrame.size());
    aFrame.push_back(uint8_t(crc & 0xFF));
    aFrame.push_back(uint8_t(crc >> 8));
    return aFrame;
}

bool CrcHolds(const Bytes &aFrame)
{
    return aFrame.size() >= 4 && Crc16(aFrame.data(), aFrame.size()) == 0;
}

constexpr uint8_t ModuleAddress = 16;

Bytes Request(uint8_t aFunction, uint16_t aRegister, uint16_t aValue)
{
    return WithCrc({ModuleAddress, aFunction, uint8_t(aRegister >> 8), uint8_t(aRegister & 0xFF), uint8_t(aValue >> 8),
                    uint8_t(aValue & 0xFF)});
}

// The probe: function 4 of the device-type register, which a Quadrel module answers with 73.
const Bytes Probe = Request(4, QuadrelMap::RegDeviceType, 1);
const Bytes ProbeAnswer = WithCrc({ModuleAddress, 4, 2, 0, 73});

// ---- the serial line ----

constexpr uint32_t MaxDword = 0xFFFFFFFFu;

// The steps of the port engine's open, with its codes: 0, or the step that failed.
uint32_t OpenLikeTheEngine(TzSerialLine &aLine, const std::string &aPort, uint32_t aBaudRate,
                           const TzLineTimeouts &aTimeouts = ModbusLineTimeouts)
{
    TzLineState state;
    if (!aLine.Open(aPort))
        return 128;
    if (!aLine.GetState(state))
        return 1;
    TzDCB dcb;
    dcb.BaudRate = int32_t(aBaudRate);
    dcb.ByteSize = 8;
    dcb.Parity = DcbCode::NoParity;
    dcb.StopBits = DcbCode::OneStopBit;
    dcb.AssignTo(state);
    if (!aLine.SetState(state))
        return 2;
    if (!aLine.SetupQueues(4096, 4096))
        return 4;
    TzLineTimeouts timeouts;
    if (!aLine.GetTimeouts(timeouts))
        return 8;
    TzTimeouts chosen;
    chosen.ChooseAll(aTimeouts);
    chosen.AssignTo(timeouts);
    if (!aLine.SetTimeouts(timeouts))
        return 16;
    uint32_t mask = 0;
    if (!aLine.GetEventMask(mask))
        return 32;
    if (!aLine.SetEventMask(EV_RXCHAR | EV_ERR))
        return 64;
    return 0;
}

void WriteBytes(TzSerialLine &aLine, const Bytes &aBytes)
{
    uint32_t written = 0;
    CHECK(aLine.Write(aBytes.data(), uint32_t(aBytes.size()), written));
    CHECK(written == aBytes.size(), "wrote %u of %u", unsigned(written), unsigned(aBytes.size()));
}

struct TRead
{
    bool Ok = false;
    Bytes Data;
    int64_t Ms = 0;
};

// Where a read's time-out ends it, Windows completes it with the bytes that came (STATUS_TIMEOUT
// is a success). Wine completes it with STATUS_IO_TIMEOUT, an error (ERROR_TIMEOUT): under Wine
// that is taken as the same outcome.
TRead ReadOnce(TzSerialLine &aLine, uint32_t aCount = 255, const TzAnswerNeed &aNeed = nullptr)
{
    Bytes buffer(aCount);
    uint32_t read = aCount + 1; // a read that does not set the count fails the size check
    TRead result;
    const Clock::time_point start = Clock::now();
    SetLastError(0);
    const bool ok = aLine.Read(buffer.data(), aCount, read, aNeed);
    const DWORD error = GetLastError();
    result.Ms = MsSince(start);
    result.Ok = (ok || (RunningUnderWine() && error == ERROR_TIMEOUT)) && read <= aCount;
    if (result.Ok)
        result.Data.assign(buffer.begin(), buffer.begin() + read);
    return result;
}

// Runs aCall on a thread of its own so that it cannot hang the whole test: past aLimitMs the line
// is closed under it, which ends it, and the case fails.
template <class TCall>
void EndsWithin(TzSerialLine &aLine, int64_t aLimitMs, const char *aWhat, TCall aCall)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        aCall();
        done = true;
    });
    const Clock::time_point start = Clock::now();
    while (!done && MsSince(start) < aLimitMs)
        Sleep(5);
    const bool hung = !done;
    if (hung)
        aLine.Close();
    worker.join();
    CHECK(!hung, "%s was still going after %lld ms", aWhat, (long long)aLimitMs);
}

TRead ReadWithin(TzSerialLine &aLine, int64_t aLimitMs, uint32_t aCount = 255, const TzAnswerNeed &aNeed = nullptr)
{
    TRead result;
    EndsWithin(aLine, aLimitMs, "the read", [&] { result = ReadOnce(aLine, aCount, aNeed); });
    return result;
}

uint32_t DrainWithin(TzSerialLine &aLine, int64_t aLimitMs, uint64_t aSilenceUs, uint64_t aMaxMs,
                     bool aAwaitBytes = false)
{
    uint32_t dropped = 0;
    EndsWithin(aLine, aLimitMs, "the drain", [&] { dropped = aLine.Drain(aSilenceUs, aMaxMs, aAwaitBytes); });
    return dropped;
}

std::string Text(const Bytes &aBytes)
{
    return std::string(aBytes.begin(), aBytes.end());
}

std::string Hex(const Bytes &aBytes)
{
    std::string text;
    for (uint8_t b : aBytes)
        text += Format("%02X ", b);
    return text;
}

// One exchange with the module: the request goes out, the answer comes back whole.
Bytes Exchange(TzSerialLine &aLine, const Bytes &aRequest)
{
    aLine.Purge(true, true);
    WriteBytes(aLine, aRequest);
    const TRead answer = ReadWithin(aLine, 10000);
    CHECK(answer.Ok);
    return answer.Data;
}

void ExpectProbeAnswered(TzSerialLine &aLine, const char *aWhere)
{
    const Bytes answer = Exchange(aLine, Probe);
    CHECK(answer == ProbeAnswer, "%s: the probe got [%s]", aWhere, Hex(answer).c_str());
}

// The module takes new network settings with a restart; the line follows them.
void MoveModule(TzSerialLine &aLine, uint16_t aSpeedCode, uint16_t aFormatCode)
{
    const Bytes speed = Request(6, QuadrelMap::RegSpeed, aSpeedCode);
    CHECK(Exchange(aLine, speed) == speed, "writing the speed code %u", unsigned(aSpeedCode));
    const Bytes format = Request(6, QuadrelMap::RegFormat, aFormatCode);
    CHECK(Exchange(aLine, format) == format, "writing the format code %u", unsigned(aFormatCode));
    const Bytes restart = Request(6, QuadrelMap::RegCommand, QuadrelMap::RestartCommand);
    CHECK(Exchange(aLine, restart) == restart, "restarting");
}

TzLineState LineState(uint32_t aBaudRate, uint8_t aParity = DcbCode::NoParity, uint8_t aStopBits = DcbCode::OneStopBit)
{
    TzLineState state;
    state.BaudRate = aBaudRate;
    state.Flags = DcbFlag::Binary;
    state.ByteSize = 8;
    state.Parity = aParity;
    state.StopBits = aStopBits;
    return state;
}

// Opens the module's line at 9600 8N1 with the panel's time-outs.
void OpenModuleLine(TzSerialLine &aLine)
{
    const uint32_t code = OpenLikeTheEngine(aLine, Settings.ModuleCom, 9600);
    CHECK(code == 0, "open code %u, error %lu", unsigned(code), GetLastError());
}

// Opens the scripted device's line at 9600 with the given time-outs.
void OpenDeviceLine(TzSerialLine &aLine, const TzLineTimeouts &aTimeouts)
{
    const uint32_t code = OpenLikeTheEngine(aLine, Settings.DeviceCom, 9600, aTimeouts);
    CHECK(code == 0, "open code %u, error %lu", unsigned(code), GetLastError());
    aLine.Purge(true, true);
}

// ---- serial cases ----

void OpenLikeTheEngineAndReadBack()
{
    TzSerialLine line;
    OpenModuleLine(line);
    CHECK(line.IsOpen());
    TzLineState state;
    CHECK(line.GetState(state));
    CHECK(state.BaudRate == 9600, "speed %u", unsigned(state.BaudRate));
    CHECK(state.ByteSize == 8 && state.StopBits == DcbCode::OneStopBit);
    CHECK(state.Flags & DcbFlag::Binary);
    TzLineTimeouts back;
    CHECK(line.GetTimeouts(back));
    CHECK(back.ReadIntervalTimeout == 50 && back.ReadTotalTimeoutMultiplier == 1 && back.ReadTotalTimeoutConstant == 400
          && back.WriteTotalTimeoutMultiplier == 50 && back.WriteTotalTimeoutConstant == 100);
    CHECK(line.CharTimeUs() == 1041, "char time %llu us", (unsigned long long)line.CharTimeUs());
    CHECK(line.ClearErrors());
    ExpectProbeAnswered(line, "at 9600 8N1");
    CHECK(line.Close());
    CHECK(!line.IsOpen());
    // The line opens again after a close.
    OpenModuleLine(line);
    ExpectProbeAnswered(line, "after reopening");
}

void AbsentPortFailsToOpen()
{
    TzSerialLine line;
    for (const char *name : {"COM9", "COM250"}) {
        SetLastError(0);
        CHECK(OpenLikeTheEngine(line, name, 9600) == 128, "%s", name);
        const DWORD error = GetLastError();
        CHECK(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND, "%s: error %lu", name, error);
        CHECK(!line.IsOpen());
    }
    // Nothing works on a line that is not open, and closing it is harmless.
    TzLineState state;
    CHECK(!line.GetState(state));
    CHECK(!line.SetState(LineState(9600)));
    TzLineTimeouts timeouts;
    CHECK(!line.GetTimeouts(timeouts));
    CHECK(!line.SetTimeouts(ModbusLineTimeouts));
    CHECK(!line.ClearErrors());
    uint8_t byte = 0;
    uint32_t count = 7;
    CHECK(!line.Write(&byte, 1, count) && count == 0);
    CHECK(!line.Read(&byte, 1, count) && count == 0);
    CHECK(line.Close());
}

void PortOfTwoDigitsOpensThroughTheDevicePath()
{
    CHECK(Win32ComDevicePath(Settings.AliasCom) == "\\\\.\\" + Settings.AliasCom);
    TzSerialLine line;
    const uint32_t code = OpenLikeTheEngine(line, Settings.AliasCom, 9600);
    CHECK(code == 0, "open code %u, error %lu", unsigned(code), GetLastError());
    ExpectProbeAnswered(line, Settings.AliasCom.c_str());
}

void HeldPortIsRefused()
{
    TzSerialLine first;
    OpenModuleLine(first);
    // The same line cannot be opened twice.
    CHECK(!first.Open(Settings.ModuleCom));
    CHECK(first.IsOpen());
    TzSerialLine second;
    const bool opened = second.Open(Settings.ModuleCom);
    const DWORD error = GetLastError();
    if (opened && RunningUnderWine())
        throw TCaseSkipped("Wine does not keep a COM port to its first handle");
    CHECK(!opened);
    CHECK(error == ERROR_ACCESS_DENIED, "error %lu", error);
    CHECK(first.Close());
    CHECK(second.Open(Settings.ModuleCom));
}

struct TSpeed
{
    uint32_t Rate;
    uint16_t Code;
};
constexpr TSpeed Speeds[] = {{1200, 0},  {2400, 1},  {4800, 2},  {9600, 3},  {14400, 4},
                             {19200, 5}, {28800, 6}, {38400, 7}, {57600, 8}, {115200, 9}};

bool InPosixTable(uint32_t aRate)
{
    return aRate != 14400 && aRate != 28800;
}

// The module is moved to each speed of the list in turn and the line follows it: the speed reaches
// the pty (the module answers only at its own speed) and reads back.
void EveryStandardSpeedCarriesTheModule()
{
    TzSerialLine line;
    OpenModuleLine(line);
    for (const TSpeed &speed : Speeds) {
        if (!InPosixTable(speed.Rate))
            continue;
        MoveModule(line, speed.Code, 4);
        CHECK(line.SetState(LineState(speed.Rate)), "%u", unsigned(speed.Rate));
        TzLineState back;
        CHECK(line.GetState(back));
        CHECK(back.BaudRate == speed.Rate, "set %u, read back %u", unsigned(speed.Rate), unsigned(back.BaudRate));
        CHECK(line.CharTimeUs() == 10000000 / speed.Rate);
        ExpectProbeAnswered(line, Format("at %u", unsigned(speed.Rate)).c_str());
    }
    MoveModule(line, 3, 4);
    CHECK(line.SetState(LineState(9600)));
    ExpectProbeAnswered(line, "back at 9600");
}

// 14400 and 28800 are not in the POSIX speed table, and Wine cannot set them on a pty. Where the
// line refuses them, it must stay as it was; where it takes them, it reads them back.
void SpeedsOutsideThePosixTable()
{
    TzSerialLine line;
    OpenModuleLine(line);
    for (const TSpeed &speed : Speeds) {
        if (InPosixTable(speed.Rate))
            continue;
        TzLineState back;
        if (line.SetState(LineState(speed.Rate))) {
            CHECK(line.GetState(back));
            if (back.BaudRate != speed.Rate && RunningUnderWine())
                throw TCaseSkipped(
                    Format("Wine took %u and set %u on the pty", unsigned(speed.Rate), unsigned(back.BaudRate)));
            CHECK(back.BaudRate == speed.Rate, "set %u, read back %u", unsigned(speed.Rate), unsigned(back.BaudRate));
            CHECK(line.SetState(LineState(9600)));
            continue;
        }
        CHECK(line.GetState(back));
        CHECK(back.BaudRate == 9600, "a refused %u left the line at %u", unsigned(speed.Rate), unsigned(back.BaudRate));
        CHECK(line.CharTimeUs() == 1041);
        ExpectProbeAnswered(line, Format("after %u was refused", unsigned(speed.Rate)).c_str());
    }
}

struct TFormat
{
    const char *Name;
    uint16_t Code;
    uint8_t Parity;
    uint8_t StopBits;
};
constexpr TFormat Formats[] = {{"8N1", 4, DcbCode::NoParity, DcbCode::OneStopBit},
                               {"8O1", 5, DcbCode::OddParity, DcbCode::OneStopBit},
                               {"8E1", 6, DcbCode::EvenParity, DcbCode::OneStopBit},
                               {"8N2", 7, DcbCode::NoParity, DcbCode::TwoStopBits}};

// Each format of the list: the module takes it, the line is set to it, its character time counts
// the parity and stop bits, and the exchange works (a pty carries no parity bits, so parity itself
// cannot be read back here).
void EveryFormatOfTheList()
{
    TzSerialLine line;
    OpenModuleLine(line);
    for (const TFormat &format : Formats) {
        MoveModule(line, 5, format.Code);
        TzLineState state = LineState(19200, format.Parity, format.StopBits);
        if (format.Parity != DcbCode::NoParity)
            state.Flags |= DcbFlag::Parity;
        CHECK(line.SetState(state), "%s", format.Name);
        TzLineState back;
        CHECK(line.GetState(back));
        CHECK(back.BaudRate == 19200 && back.ByteSize == 8, "%s", format.Name);
        CHECK(back.StopBits == format.StopBits, "%s: stop bits %u", format.Name, unsigned(back.StopBits));
        const uint64_t bits = format.Parity == DcbCode::NoParity && format.StopBits == DcbCode::OneStopBit ? 10 : 11;
        CHECK(line.CharTimeUs() == bits * 1000000 / 19200, "%s: char time %llu", format.Name,
              (unsigned long long)line.CharTimeUs());
        ExpectProbeAnswered(line, format.Name);
    }
    MoveModule(line, 3, 4);
    CHECK(line.SetState(LineState(9600)));
    ExpectProbeAnswered(line, "back at 9600 8N1");
}

void UnsupportedSettingsAreRefused()
{
    TzSerialLine line;
    OpenModuleLine(line);
    const TzLineState good = LineState(9600);
    for (auto change : {+[](TzLineState &s) { s.ByteSize = 9; }, +[](TzLineState &s) { s.Parity = 5; },
                        +[](TzLineState &s) { s.StopBits = 3; }, +[](TzLineState &s) { s.BaudRate = 0; }}) {
        TzLineState bad = good;
        change(bad);
        CHECK(!line.SetState(bad), "speed %u, %u data bits, parity %u, stop bits %u", unsigned(bad.BaudRate),
              unsigned(bad.ByteSize), unsigned(bad.Parity), unsigned(bad.StopBits));
        // A refused state leaves the line as it was.
        TzLineState back;
        CHECK(line.GetState(back));
        CHECK(back.BaudRate == 9600 && back.ByteSize == 8 && back.StopBits == DcbCode::OneStopBit,
              "left at %u, %u data bits, stop bits %u", unsigned(back.BaudRate), unsigned(back.ByteSize),
              unsigned(back.StopBits));
    }
    ExpectProbeAnswered(line, "after the refusals");
}

// One row of the read rule: the time-outs, what the device is asked to do, and what the read
// must give and how long it may take.
struct TReadRow
{
    const char *Name;
    TzLineTimeouts Timeouts;
    Bytes Command;
    uint32_t Count;
    std::function<bool(const Bytes &)> Expected;
    int64_t MinMs;
    int64_t MaxMs;
};

Bytes Cmd(char aKind, uint8_t aHigh, uint8_t aLow)
{
    return {uint8_t(aKind), aHigh, aLow};
}

void QuietLine(TzSerialLine &aLine);

void ReadRuleTable()
{
    const auto is = [](const char *aText) {
        return [text = std::string(aText)](const Bytes &b) { return Text(b) == text; };
    };
    const auto empty = [](const Bytes &b) { return b.empty(); };
    const TReadRow rows[] = {
        // The interval ends a split answer at its gap; the rest waits for the next read.
        {"interval ends a split answer", {100, 0, 0, 0, 0}, Cmd('S', 3, 32), 255, is("abc"), 0, 700},
        // A gap shorter than the interval does not.
        {"split answer within the interval", {500, 0, 0, 0, 0}, Cmd('S', 0, 100), 255, is("abcdef"), 80, 3000},
        // The total time ends a trickle that never leaves a long enough gap.
        {"total constant ends a trickle",
         {500, 0, 300, 0, 0},
         Cmd('T', 30, 30),
         255,
         [](const Bytes &b) { return !b.empty() && b.size() < 30; },
         290,
         2000},
        // Nothing at all: the multiplier counts the bytes asked for, plus the constant.
        {"silence: multiplier x 255 + constant", {50, 1, 400, 0, 0}, Cmd('Z', 0, 0), 255, empty, 645, 4000},
        {"silence: multiplier x 20 + constant", {0, 10, 100, 0, 0}, Cmd('Z', 0, 0), 20, empty, 295, 3000},
        {"silence: constant alone", {0, 0, 300, 0, 0}, Cmd('Z', 0, 0), 255, empty, 295, 3000},
        // The bytes asked for end the read at once, whatever the time-outs.
        {"255 bytes end a long read",
         {0, 0, 60000, 0, 0},
         Cmd('B', 1, 44),
         255,
         [](const Bytes &b) { return b.size() == 255; },
         0,
         20000},
        // MAXDWORD, 0, 0: what is there, at once.
        {"return at once", {MaxDword, 0, 0, 0, 0}, Cmd('Z', 0, 0), 255, empty, 0, 1500},
        // MAXDWORD, MAXDWORD, constant: the first byte ends the wait.
        {"return on the first byte",
         {MaxDword, MaxDword, 5000, 0, 0},
         Cmd('D', 0, 200),
         255,
         [](const Bytes &b) { return !b.empty() && Text(b) == std::string("abc").substr(0, b.size()); },
         150,
         3000},
    };
    TzSerialLine line;
    OpenDeviceLine(line, ModbusLineTimeouts);
    std::string failures;
    std::string skipped;
    for (const TReadRow &row : rows) {
        if (RunningUnderWine() && row.Timeouts.ReadIntervalTimeout == MaxDword) {
            skipped += std::string(skipped.empty() ? "" : ", ") + row.Name;
            continue;
        }
        try {
            QuietLine(line);
            CHECK(line.SetTimeouts(row.Timeouts));
            WriteBytes(line, row.Command);
            const TRead read = ReadWithin(line, 30000, row.Count);
            CHECK(read.Ok);
            CHECK(row.Expected(read.Data), "got [%s]", Text(read.Data).c_str());
            CHECK(read.Ms >= row.MinMs && read.Ms <= row.MaxMs, "took %lld ms, not %lld..%lld", (long long)read.Ms,
                  (long long)row.MinMs, (long long)row.MaxMs);
            if (row.Command[0] == 'S' && Text(read.Data) == "abc") {
                const TRead rest = ReadWithin(line, 30000);
                CHECK(rest.Ok && Text(rest.Data) == "def", "the rest: [%s]", Text(rest.Data).c_str());
            }
            std::printf("      %-40s %5lld ms, %u bytes\n", row.Name, (long long)read.Ms, unsigned(read.Data.size()));
        } catch (const TCaseFailed &failure) {
            failures += Format("\n      %s: %s", row.Name, failure.what());
            if (!line.IsOpen())
                OpenDeviceLine(line, ModbusLineTimeouts);
        }
    }
    CHECK(failures.empty(), "%s", failures.c_str());
    if (!skipped.empty())
        std::printf("      skipped under Wine (an overlapped read with ReadIntervalTimeout MAXDWORD never ends"
                    " there): %s\n",
                    skipped.c_str());
}

// Waits until the scripted device has finished what it was doing, and drops what it sent.
void QuietLine(TzSerialLine &aLine)
{
    const TzLineTimeouts quiet{0, 0, 150, 0, 0};
    aLine.SetTimeouts(quiet);
    for (int i = 0; i < 100 && !ReadOnce(aLine).Data.empty(); ++i) {
    }
    aLine.Purge(true, true);
}

// A Modbus-like length rule for the scripted device's "abcdef": six bytes make the answer.
uint32_t SixBytes(const uint8_t *, uint32_t aCount)
{
    return aCount >= 6 ? 0 : 6 - aCount;
}

// A read that knows the answer's length ends as soon as the answer is whole, and obeys the rule's
// two special forms like a plain read.
void LengthAwareReads()
{
    TzSerialLine line;
    OpenDeviceLine(line, {500, 0, 5000, 0, 0});
    WriteBytes(line, Cmd('S', 0, 100));
    TRead whole = ReadWithin(line, 10000, 255, SixBytes);
    CHECK(whole.Ok && Text(whole.Data) == "abcdef", "got [%s]", Text(whole.Data).c_str());
    // Without the rule it would wait for the 500 ms interval after the last byte.
    CHECK(whole.Ms < 450, "took %lld ms", (long long)whole.Ms);

    QuietLine(line);
    CHECK(line.SetTimeouts({MaxDword, 0, 0, 0, 0}));
    const TRead atOnce = ReadWithin(line, 5000, 255, SixBytes);
    CHECK(atOnce.Ok && atOnce.Data.empty(), "return at once: got [%s]", Text(atOnce.Data).c_str());

    CHECK(line.SetTimeouts({MaxDword, MaxDword, 5000, 0, 0}));
    WriteBytes(line, Cmd('D', 0, 200));
    const TRead first = ReadWithin(line, 10000, 255, SixBytes);
    CHECK(first.Ok && !first.Data.empty(), "return on the first byte: got [%s]", Text(first.Data).c_str());
    CHECK(first.Ms < 3000, "return on the first byte took %lld ms", (long long)first.Ms);
    // The line's own time-outs are back for the next plain read.
    TzLineTimeouts back;
    CHECK(line.GetTimeouts(back) && back.ReadIntervalTimeout == MaxDword && back.ReadTotalTimeoutConstant == 5000);
}

// Bytes pass both ways; a write returns once its bytes can have crossed the line at its speed,
// and the next read's total time-out counts from there.
void WriteAndItsDrain()
{
    TzSerialLine line;
    OpenDeviceLine(line, {50, 0, 500, 0, 0});
    const Bytes frame = {'E', 1, 3, 0, 0, 0, 1, 0x84, 0x0A};
    WriteBytes(line, frame);
    const TRead echo = ReadWithin(line, 10000);
    CHECK(echo.Ok && echo.Data == frame, "echo [%s]", Hex(echo.Data).c_str());

    // 120 bytes at 1200 bit/s take a second on the line; a silent device then costs the read's
    // 300 ms on top of that.
    CHECK(line.SetState(LineState(1200)));
    CHECK(line.SetTimeouts({0, 0, 300, 0, 0}));
    Bytes request(120, 'Z');
    const Clock::time_point start = Clock::now();
    WriteBytes(line, request);
    const TRead silence = ReadWithin(line, 10000);
    const int64_t ms = MsSince(start);
    CHECK(silence.Ok && silence.Data.empty());
    CHECK(ms >= 1290, "write and read took %lld ms, the bytes alone need 1000 ms", (long long)ms);
}

void CloseEndsAPendingRead()
{
    for (const TzLineTimeouts &timeouts : {TzLineTimeouts{0, 0, 0, 0, 0}, TzLineTimeouts{0, 0, 10000, 0, 0}}) {
        TzSerialLine line;
        OpenDeviceLine(line, timeouts);
        std::atomic<bool> done{false};
        std::atomic<int64_t> endedAt{0};
        const Clock::time_point start = Clock::now();
        std::thread reader([&] {
            ReadOnce(line);
            endedAt = MsSince(start);
            done = true;
        });
        Sleep(300);
        const bool pendingBeforeClose = !done;
        // Asking whether the line is open must not wait for the pending read.
        const Clock::time_point asked = Clock::now();
        const bool open = line.IsOpen();
        const int64_t askMs = MsSince(asked);
        const bool closed = line.Close();
        const int64_t closedAt = MsSince(start);
        const Clock::time_point waitStart = Clock::now();
        while (!done && MsSince(waitStart) < 15000)
            Sleep(5);
        const bool ended = done;
        reader.join();
        CHECK(pendingBeforeClose, "total %u: the read ended before the close",
              unsigned(timeouts.ReadTotalTimeoutConstant));
        CHECK(open && askMs < 200, "IsOpen took %lld ms", (long long)askMs);
        CHECK(closed && !line.IsOpen());
        CHECK(ended);
        CHECK(endedAt - 300 < 2000, "total %u: the read ended %lld ms after the close was asked",
              unsigned(timeouts.ReadTotalTimeoutConstant), (long long)(endedAt - 300));
        std::printf("      total %5u ms: read ended %lld ms after the close began (close returned at %lld ms)\n",
                    unsigned(timeouts.ReadTotalTimeoutConstant), (long long)(endedAt - 300), (long long)closedAt);
    }
}

// Drain drops what arrives until the line falls silent, and with aAwaitBytes waits for a late
// answer first.
void DrainDropsUntilSilence()
{
    TzSerialLine line;
    OpenDeviceLine(line, ModbusLineTimeouts);
    WriteBytes(line, Cmd('B', 0, 200));
    Sleep(100);
    const uint32_t dropped = DrainWithin(line, 10000, 30000, 2000);
    CHECK(dropped == 200, "dropped %u", unsigned(dropped));
    CHECK(DrainWithin(line, 10000, 30000, 2000) == 0);
    WriteBytes(line, Cmd('D', 1, 44)); // "abc" 300 ms later
    const Clock::time_point start = Clock::now();
    const uint32_t late = DrainWithin(line, 10000, 30000, 3000, true);
    CHECK(late == 3, "dropped %u late bytes", unsigned(late));
    CHECK(MsSince(start) >= 250 && MsSince(start) < 2500, "took %lld ms", (long long)MsSince(start));
    const TRead nothing = ReadWithin(line, 5000);
    CHECK(nothing.Ok && nothing.Data.empty());
}

// The device goes away under a pending read (the pty is closed): the read ends and the line
// reports the loss. Runs last: the scripted device is gone after it.
void UnpluggedLineEndsTheRead()
{
    if (RunningUnderWine())
        throw TCaseSkipped("a pty closed under a pending overlapped read upsets wineserver");
    TzSerialLine line;
    OpenDeviceLine(line, {0, 0, 0, 0, 0});
    CHECK(line.ClearErrors());
    WriteBytes(line, Cmd('Q', 0, 0));
    const TRead read = ReadWithin(line, 10000);
    (void)read;
    CHECK(!line.ClearErrors() || line.HungUp());
    CHECK(line.Close());
}

// ---- the converter sockets ----

constexpr const char *ConverterAddress = "127.0.0.2";
constexpr uint32_t ConverterValue = 127u | 2u << 24;
constexpr uint32_t DecoyValue = 127u | 3u << 24;

Bytes LanveyPack(uint16_t aNumber, const Bytes &aFrame)
{
    Bytes pack = {0x10, uint8_t(aFrame.size()), uint8_t(aNumber >> 8), uint8_t(aNumber & 0xFF), 0x10};
    pack.insert(pack.end(), aFrame.begin(), aFrame.end());
    return pack;
}

struct TDatagram
{
    Bytes Data;
    uint32_t Sender = 0;
    uint16_t SenderPort = 0;
};

// The next datagram within aMs, as the transport takes it (events other than a datagram are
// passed over); none when nothing came.
bool NextDatagram(TzUdpSocketSet &aSet, int aMs, TDatagram &aDatagram)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        const int64_t left = aMs - MsSince(start);
        if (left <= 0)
            return false;
        int slot = -1;
        const TzUdpSocketSet::TWait wait = aSet.Wait(int(left), slot);
        if (wait == TzUdpSocketSet::TWait::Other)
            continue;
        if (wait != TzUdpSocketSet::TWait::Readable)
            return false;
        uint8_t buffer[8192];
        const int n = aSet.RecvFrom(slot, buffer, sizeof buffer, aDatagram.Sender, aDatagram.SenderPort);
        if (n < 0)
            continue;
        aDatagram.Data.assign(buffer, buffer + n);
        return true;
    }
}

// Drops what waits, as the transport does before each request: returns how many datagrams.
int DrainDatagrams(TzUdpSocketSet &aSet)
{
    int dropped = 0;
    for (int n = 0; n < 10000; ++n) {
        int slot = -1;
        const TzUdpSocketSet::TWait wait = aSet.Wait(0, slot);
        if (wait != TzUdpSocketSet::TWait::Readable && wait != TzUdpSocketSet::TWait::Other)
            break;
        uint8_t buffer[8192];
        uint32_t sender = 0;
        uint16_t port = 0;
        if (aSet.RecvFrom(slot, buffer, sizeof buffer, sender, port) >= 0)
            ++dropped;
    }
    return dropped;
}

void BindConverterPort(TzUdpSocketSet &aSet)
{
    CHECK(aSet.Ready());
    const int slot = aSet.AddSlot();
    CHECK(slot == 0);
    CHECK(aSet.Create(slot));
    CHECK(aSet.Bind(slot, Settings.UdpPort), "port %u, error %d", unsigned(Settings.UdpPort), WSAGetLastError());
    CHECK(aSet.IsOpen(slot) && aSet.IsBound(slot) && aSet.AnyOpen());
}

// The module's answer through the converter, and the sender of every datagram told right: the
// decoy from 127.0.0.3 is a foreign sender, the answer comes from the converter's own address and
// port. The copy that follows is drained before the next request, which gets its own answer.
void ConverterAnswersAndSendersAreTold()
{
    TzUdpSocketSet set;
    BindConverterPort(set);
    for (uint16_t number : {uint16_t(0xFFFF), uint16_t(0)}) {
        const int stale = DrainDatagrams(set);
        if (number == 0)
            CHECK(stale >= 1, "the copy of the first answer was not drained");
        const Bytes pack = LanveyPack(number, Probe);
        set.SendTo(0, ConverterAddress, Settings.UdpPort, pack.data(), pack.size());
        bool foreignSeen = false;
        bool answered = false;
        TDatagram datagram;
        while (!answered && NextDatagram(set, 3000, datagram)) {
            const bool fromConverter = datagram.Sender == ConverterValue && datagram.SenderPort == Settings.UdpPort;
            if (!fromConverter) {
                CHECK(datagram.Sender == DecoyValue, "a datagram from %08X:%u", unsigned(datagram.Sender),
                      unsigned(datagram.SenderPort));
                foreignSeen = true;
                continue;
            }
            CHECK(datagram.Data.size() == 5 + ProbeAnswer.size(), "%u bytes", unsigned(datagram.Data.size()));
            CHECK(datagram.Data[0] == 0x10 && datagram.Data[1] == ProbeAnswer.size());
            CHECK(datagram.Data[2] == (number >> 8) && datagram.Data[3] == (number & 0xFF), "number %02X%02X",
                  datagram.Data[2], datagram.Data[3]);
            const Bytes frame(datagram.Data.begin() + 5, datagram.Data.end());
            CHECK(frame == ProbeAnswer && CrcHolds(frame), "[%s]", Hex(frame).c_str());
            answered = true;
        }
        CHECK(answered, "no answer to request %04X", unsigned(number));
        CHECK(foreignSeen, "no decoy before the answer");
        // The copy arrives 50 ms after the answer.
        Sleep(200);
    }
}

void WaitTimesOutAndCloseEndsIt()
{
    TzUdpSocketSet set;
    BindConverterPort(set);
    DrainDatagrams(set);
    int slot = -1;
    Clock::time_point start = Clock::now();
    CHECK(set.Wait(300, slot) == TzUdpSocketSet::TWait::TimedOut);
    CHECK(MsSince(start) >= 290, "timed out after %lld ms", (long long)MsSince(start));

    std::atomic<bool> done{false};
    std::atomic<int> result{-1};
    start = Clock::now();
    std::thread waiter([&] {
        int s = -1;
        result = int(set.Wait(10000, s));
        done = true;
    });
    Sleep(300);
    set.CloseAll();
    const Clock::time_point closed = Clock::now();
    while (!done && MsSince(closed) < 15000)
        Sleep(5);
    waiter.join();
    CHECK(result == int(TzUdpSocketSet::TWait::Closed), "the wait gave %d", result.load());
    CHECK(MsSince(start) < 2300, "the wait ended %lld ms after it began", (long long)MsSince(start));
    CHECK(!set.AnyOpen() && !set.IsOpen(0) && !set.IsBound(0));
    // Sleep ends at once on a closed set, and a wait finds nothing open.
    start = Clock::now();
    CHECK(set.Wait(1000, slot) == TzUdpSocketSet::TWait::Closed);
    CHECK(MsSince(start) < 500);
}

// Two transports of one converter port: the second is refused, and the port is free again once
// the first has gone.
void PortLockExcludesASecondBindInThisProcess()
{
    {
        TzUdpSocketSet first;
        BindConverterPort(first);
        TzUdpSocketSet second;
        const int slot = second.AddSlot();
        CHECK(second.Create(slot));
        CHECK(!second.Bind(slot, Settings.UdpPort));
        CHECK(!second.IsBound(slot));
        // Another port is not held.
        TzUdpSocketSet other;
        const int otherSlot = other.AddSlot();
        CHECK(other.Create(otherSlot) && other.Bind(otherSlot, uint16_t(Settings.UdpPort + 1)));
    }
    TzUdpSocketSet third;
    BindConverterPort(third);
}

// The same against another process: this program, started again in its "hold" mode.
void PortLockExcludesAnotherProcess()
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, toChild = nullptr, fromChild = nullptr, childOut = nullptr;
    CHECK(CreatePipe(&childIn, &toChild, &inherit, 0) && CreatePipe(&fromChild, &childOut, &inherit, 0));
    SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::string command = "\"" + Settings.Program + "\" hold " + std::to_string(Settings.UdpPort);
    const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                        &process);
    CloseHandle(childIn);
    CloseHandle(childOut);
    CHECK(started, "error %lu", GetLastError());
    std::string said;
    char c = 0;
    DWORD got = 0;
    while (said.size() < 32 && ReadFile(fromChild, &c, 1, &got, nullptr) && got == 1 && c != '\n')
        said += c;
    TzUdpSocketSet set;
    const int slot = set.AddSlot();
    const bool created = set.Create(slot);
    const bool boundWhileHeld = created && set.Bind(slot, Settings.UdpPort);
    CloseHandle(toChild);
    const bool childEnded = WaitForSingleObject(process.hProcess, 15000) == WAIT_OBJECT_0;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(fromChild);
    CHECK(said.rfind("bound", 0) == 0, "the other process said [%s]", said.c_str());
    CHECK(created && !boundWhileHeld);
    CHECK(childEnded);
    TzUdpSocketSet after;
    BindConverterPort(after);
}

int HoldPort(uint16_t aPort)
{
    TzUdpSocketSet set;
    const int slot = set.AddSlot();
    const bool bound = set.Create(slot) && set.Bind(slot, aPort);
    std::printf("%s\n", bound ? "bound" : "refused");
    std::fflush(stdout);
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    return 0;
}

struct TCase
{
    const char *Name;
    void (*Run)();
};

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return HoldPort(uint16_t(std::atoi(argv[2])));
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: tst_WineLineLayer MODULE_COM DEVICE_COM ALIAS_COM UDP_PORT [CASE_WORD]\n"
                             "       tst_WineLineLayer hold UDP_PORT\n");
        return 2;
    }
    Settings.ModuleCom = argv[1];
    Settings.DeviceCom = argv[2];
    Settings.AliasCom = argv[3];
    Settings.UdpPort = uint16_t(std::atoi(argv[4]));
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    Settings.Program = program;

    const TCase cases[] = {
        {"serial: open like the port engine, settings read back", OpenLikeTheEngineAndReadBack},
        {"serial: a port that does not exist", AbsentPortFailsToOpen},
        {"serial: COM10 and above through \\\\.\\", PortOfTwoDigitsOpensThroughTheDevicePath},
        {"serial: a port held by another handle", HeldPortIsRefused},
        {"serial: every standard speed carries the module", EveryStandardSpeedCarriesTheModule},
        {"serial: 14400 and 28800", SpeedsOutsideThePosixTable},
        {"serial: every format of the list", EveryFormatOfTheList},
        {"serial: unsupported settings refused, line kept", UnsupportedSettingsAreRefused},
        {"serial: the read rule's table", ReadRuleTable},
        {"serial: length-aware reads", LengthAwareReads},
        {"serial: a write and its drain", WriteAndItsDrain},
        {"serial: Close from another thread ends a pending read", CloseEndsAPendingRead},
        {"serial: Drain drops until the line is silent", DrainDropsUntilSilence},
        {"serial: an unplugged line ends the read", UnpluggedLineEndsTheRead},
        {"sockets: answers, foreign senders and draining", ConverterAnswersAndSendersAreTold},
        {"sockets: a wait times out, CloseAll ends it", WaitTimesOutAndCloseEndsIt},
        {"sockets: port lock, a second bind in this process", PortLockExcludesASecondBindInThisProcess},
        {"sockets: port lock, another process", PortLockExcludesAnotherProcess},
    };
    std::printf("Windows line layer under %s\n", RunningUnderWine() ? "Wine" : "Windows");
    int passed = 0, failed = 0, skipped = 0;
    const char *only = argc == 6 ? argv[5] : nullptr;
    for (const TCase &c : cases) {
        if (only && !std::strstr(c.Name, only))
            continue;
        std::printf("----  %s\n", c.Name);
        const Clock::time_point start = Clock::now();
        try {
            c.Run();
            ++passed;
            std::printf("PASS  %s (%lld ms)\n", c.Name, (long long)MsSince(start));
        } catch (const TCaseSkipped &skip) {
            ++skipped;
            std::printf("SKIP  %s: %s\n", c.Name, skip.what());
        } catch (const std::exception &failure) {
            ++failed;
            std::printf("FAIL  %s (%lld ms): %s\n", c.Name, (long long)MsSince(start), failure.what());
        }
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed == 0 ? 0 : 1;
}
