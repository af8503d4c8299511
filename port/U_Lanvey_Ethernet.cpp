#include "port/U_Lanvey_Ethernet.h"

#include "port/uAnswerFit.h"
#include "port/uModbusCRC.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point aStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count();
}

Clock::time_point FromSteadyUs(int64_t aUs)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(aUs)));
}

constexpr int DatagramCapacity = 8192;
// A flood of stale datagrams must not hold a send up for ever.
constexpr int MaxStaleDatagrams = 10000;
// Every receive starts this late, so an answer is never taken up earlier.
constexpr int ReceiveDelayMs = 15;

QString DottedAddress(uint32_t aValue)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(aValue & 0xFF)
        .arg((aValue >> 8) & 0xFF)
        .arg((aValue >> 16) & 0xFF)
        .arg(aValue >> 24);
}

} // namespace

std::function<void(const QString &)> TEthernet_COM_Simulator::LogHook;

TEthernet_COM_Simulator::TEthernet_COM_Simulator(void *) {}

TEthernet_COM_Simulator::~TEthernet_COM_Simulator()
{
    Close();
    ClearAdress();
}

void TEthernet_COM_Simulator::WriteToLog(const QString &aText)
{
    if (LogHook)
        LogHook(aText);
}

void TEthernet_COM_Simulator::ClearAdress()
{
    AIPStrings.clear();
    WorkSocketsPropertys.clear();
    WorkSockets.Clear();
}

uint32_t TEthernet_COM_Simulator::IPValue(const QString &aIP)
{
    uint32_t value = 0;
    int part = 0;
    uint32_t digits = 0;
    bool haveDigits = false;
    auto endPart = [&] {
        if (haveDigits && part < 4)
            value += digits << (8 * part);
        if (haveDigits)
            ++part;
        digits = 0;
        haveDigits = false;
    };
    for (const QChar c : aIP) {
        if (c.isDigit() && c.unicode() < 128) {
            digits = digits * 10 + uint32_t(c.unicode() - '0');
            haveDigits = true;
        } else if (c == u'.') {
            endPart();
        }
    }
    endPart();
    return value;
}

void TEthernet_COM_Simulator::AddAddress(const QString &aIP, uint16_t aPort)
{
    TObjIPStrings entry;
    entry.IP = aIP.toLatin1();
    entry.Port = aPort;
    entry.valueIP = IPValue(aIP);
    const auto same = std::find_if(WorkSocketsPropertys.begin(), WorkSocketsPropertys.end(),
                                   [&](const TPropertySockets &s) { return s.Port == aPort; });
    if (same != WorkSocketsPropertys.end()) {
        entry.SocketIndex = int32_t(same - WorkSocketsPropertys.begin());
    } else {
        TPropertySockets socket;
        socket.Port = aPort;
        WorkSocketsPropertys.push_back(socket);
        entry.SocketIndex = WorkSockets.AddSlot();
    }
    AIPStrings.push_back(entry);
}

int TEthernet_COM_Simulator::Open()
{
    int bound = 0;
    for (int i = 0; i < int(WorkSocketsPropertys.size()); ++i) {
        if (!WorkSockets.Create(i))
            throw ESocketError("socket");
        std::vector<uint32_t> peers;
        for (const TObjIPStrings &entry : AIPStrings)
            if (entry.SocketIndex == i)
                peers.push_back(entry.valueIP);
        if (WorkSockets.Bind(i, WorkSocketsPropertys[i].Port, peers))
            ++bound;
    }
    return bound;
}

void TEthernet_COM_Simulator::Close()
{
    WorkSockets.CloseAll();
}

TPropertySockets TEthernet_COM_Simulator::SocketEntry(int aIndex) const
{
    TPropertySockets entry = WorkSocketsPropertys.at(size_t(aIndex));
    entry.Open = WorkSockets.IsOpen(aIndex);
    entry.RecvBind = WorkSockets.IsBound(aIndex);
    return entry;
}

QByteArray TEthernet_COM_Simulator::BuildPack(uint16_t aNumber, const TStringBytes &aCommand)
{
    QByteArray pack;
    pack.reserve(HeaderSize + aCommand.Size());
    pack.append(char(PackVersion));
    pack.append(char(aCommand.Size()));
    pack.append(char(aNumber >> 8));
    pack.append(char(aNumber & 0xFF));
    pack.append(char(PackTypeRequest));
    pack.append(aCommand.AsBytes());
    return pack;
}

void TEthernet_COM_Simulator::ClearAllEvents()
{
    uint8_t scrap[DatagramCapacity];
    for (int n = 0; n < MaxStaleDatagrams; ++n) {
        int slot = -1;
        const TzUdpSocketSet::TWait wait = WorkSockets.Wait(0, slot);
        if (wait != TzUdpSocketSet::TWait::Readable && wait != TzUdpSocketSet::TWait::Other)
            return;
        uint32_t sender;
        uint16_t senderPort;
        WorkSockets.RecvFrom(slot, scrap, sizeof scrap, sender, senderPort);
    }
}

int TEthernet_COM_Simulator::CopyGapMs() const
{
    const int longest = std::max<int>(AWaitTime, AnswerCopyGapMs);
    const int delay = fMemory.CopyDelayMs;
    if (delay < 0)
        return AnswerCopyGapMs;
    return std::clamp(delay + std::max(CopyGapMarginMs, delay), int(AnswerCopyGapMs), longest);
}

void TEthernet_COM_Simulator::WatchForCopiesOf(const uint8_t *aFrame, size_t aLength, int64_t aArrivedUs)
{
    fMemory.CopiesOf.push_back(
        {QByteArray(reinterpret_cast<const char *>(aFrame), qsizetype(aLength)), FromSteadyUs(aArrivedUs)});
}

const TEthernet_COM_Simulator::TMemory::TCopyOf *TEthernet_COM_Simulator::IsCopy(const uint8_t *aPayload,
                                                                                 size_t aLength) const
{
    const QByteArray payload(reinterpret_cast<const char *>(aPayload), qsizetype(aLength));
    for (const TMemory::TCopyOf &original : fMemory.CopiesOf)
        if (original.Payload == payload)
            return &original;
    return nullptr;
}

bool TEthernet_COM_Simulator::LearnCopy(const uint8_t *aPayload, size_t aLength, int64_t aArrivedUs)
{
    const TMemory::TCopyOf *original = IsCopy(aPayload, aLength);
    if (!original)
        return false;
    const int delay = int(
        std::chrono::duration_cast<std::chrono::milliseconds>(FromSteadyUs(aArrivedUs) - original->At).count());
    const int longest = std::max<int>(AWaitTime, AnswerCopyGapMs);
    if (delay > fMemory.CopyDelayMs && fMemory.CopyDelayMs < longest) {
        fMemory.CopyDelayMs = std::min(delay, longest);
        WriteToLog(QStringLiteral("RECV <--  ***  Копия ответа через %1 мс").arg(delay));
    }
    return true;
}

// A converter that keeps no sequence numbers may send an answer twice: the copy would be taken
// for the next request's answer. As after a frame on the serial line, the sockets must fall
// quiet for a gap after the answer (and after any late answer dropped since); what arrives
// meanwhile is dropped, and a datagram equal to one of them teaches how late this converter's
// copies come. Numbers tell copies apart where the converter echoes them, so it costs nothing
// there.
void TEthernet_COM_Simulator::DropAnswerCopies()
{
    const std::vector<TMemory::TCopyOf> watched = std::exchange(fMemory.CopiesOf, {});
    if (watched.empty() || fMemory.Echo == TEcho::Echoes)
        return;
    fMemory.CopiesOf = watched; // still compared with while the gap runs
    using std::chrono::milliseconds;
    const int waitTime = std::max<int>(AWaitTime, AnswerCopyGapMs);
    const bool learning = !fMemory.CopiesLearnt;
    const Clock::time_point last = watched.back().At;
    // Copies come at most a wait time after their answer; each one may be followed by more.
    const Clock::time_point latest = last + milliseconds(2 * waitTime);
    Clock::time_point quietUntil = last + milliseconds(learning ? waitTime : CopyGapMs());
    uint8_t datagram[DatagramCapacity];
    bool closed = false;
    for (int n = 0; n < MaxStaleDatagrams; ++n) {
        const int64_t left = std::chrono::ceil<milliseconds>(std::min(quietUntil, latest) - Clock::now()).count();
        if (left <= 0)
            break;
        int slot = -1;
        const TzUdpSocketSet::TWait wait = WorkSockets.Wait(int(left), slot);
        if (wait == TzUdpSocketSet::TWait::Other)
            continue;
        if (wait == TzUdpSocketSet::TWait::TimedOut)
            break;
        if (wait != TzUdpSocketSet::TWait::Readable) {
            closed = true;
            break;
        }
        uint32_t sender = 0;
        uint16_t senderPort = 0;
        int64_t arrived = 0;
        const int received = WorkSockets.RecvFrom(slot, datagram, sizeof datagram, sender, senderPort, &arrived);
        // Only the converter's own datagrams keep the gap open: strangers cannot hold it up.
        if (received < HeaderSize || !CheckSenderAddress(sender, WorkSocketsPropertys[size_t(slot)].Port))
            continue;
        // After a copy, a short quiet shows it was the last; anything else may have copies of
        // its own to wait out.
        const bool copy = LearnCopy(datagram + HeaderSize, std::min<size_t>(size_t(received - HeaderSize), datagram[1]),
                                    arrived);
        quietUntil = std::max(quietUntil, FromSteadyUs(arrived) + milliseconds(copy ? AnswerCopyGapMs : CopyGapMs()));
    }
    fMemory.CopiesOf.clear();
    if (learning && !closed)
        fMemory.CopiesLearnt = true;
}

void TEthernet_COM_Simulator::RememberSent(uint16_t aNumber)
{
    fSentNumbers.push_back(aNumber);
    fMemory.Recent.push_back(aNumber);
    ++fMemory.RecentCount[aNumber];
    if (fMemory.Recent.size() > size_t(RecentNumbers)) {
        --fMemory.RecentCount[fMemory.Recent.front()];
        fMemory.Recent.pop_front();
    }
}

void TEthernet_COM_Simulator::Send(const TStringBytes &aCommand)
{
    TzUdpSocketSet::RaiseThreadPriority();
    if (!WorkSockets.Ready())
        throw ESocketError("socket library");
    DropAnswerCopies();
    ClearAllEvents();
    fSentNumbers.clear();
    fStrangeThisSend = false;
    fLastCommand = aCommand.AsBytes();
    for (const TObjIPStrings &entry : AIPStrings) {
        const uint16_t number = fMemory.Number;
        const QByteArray pack = BuildPack(number, aCommand);
        RememberSent(number);
        fMemory.Number = uint16_t(number + 1);
        if (WorkSockets.IsOpen(entry.SocketIndex) && WorkSockets.IsBound(entry.SocketIndex))
            WorkSockets.SendTo(entry.SocketIndex, entry.IP.constData(), entry.Port,
                               reinterpret_cast<const uint8_t *>(pack.constData()), size_t(pack.size()));
    }
}

TStringBytes TEthernet_COM_Simulator::Recv()
{
    if (!WorkSockets.Ready())
        throw ESocketError("socket library");
    WriteToLog(QStringLiteral("-> Прием данных ->"));
    const Clock::time_point t0 = Clock::now();
    bool foreignSeen = false;
    uint8_t datagram[DatagramCapacity];
    for (;;) {
        // Closed sockets (the engine stopped) end the receive at once.
        if (!WorkSockets.AnyOpen())
            return TStringBytes();
        // A wait period; after a foreign sender a new one starts, but all of them together end
        // within twice the wait time.
        const Clock::time_point periodStart = Clock::now();
        int64_t periodLength = AWaitTime;
        if (foreignSeen)
            periodLength = std::min<int64_t>(periodLength, 2 * int64_t(AWaitTime) - MsSince(t0));
        bool newPeriod = false;
        while (!newPeriod) {
            if (!foreignSeen)
                WorkSockets.Sleep(ReceiveDelayMs);
            // What is left of the period; skipped packets and the delay above count against it.
            const int64_t remaining = foreignSeen
                                          ? periodLength - MsSince(periodStart)
                                          : periodLength - std::max<int64_t>(0, MsSince(periodStart) - ReceiveDelayMs);
            if (remaining <= 0)
                return TStringBytes();
            int slot = -1;
            const TzUdpSocketSet::TWait wait = WorkSockets.Wait(int(std::min<int64_t>(remaining, 1 << 30)), slot);
            if (wait == TzUdpSocketSet::TWait::Other)
                continue;
            if (wait != TzUdpSocketSet::TWait::Readable)
                return TStringBytes();

            uint32_t sender = 0;
            uint16_t senderPort = 0;
            int64_t arrived = 0;
            const int received = WorkSockets.RecvFrom(slot, datagram, sizeof datagram, sender, senderPort, &arrived);
            if (received < 0)
                continue;
            TPropertySockets &socket = WorkSocketsPropertys[size_t(slot)];
            socket.RecvAddr = sender;
            socket.RecvPort = senderPort;

            TStringBytes payload;
            switch (JudgeDatagram(datagram, size_t(received), sender, socket.Port, payload)) {
            case TDatagram::Skipped: continue;
            case TDatagram::Unfit: WriteToLog(QStringLiteral("RECV <--  ***  Ответ не на этот запрос")); continue;
            case TDatagram::Foreign:
                WriteToLog(QStringLiteral("RECV <--  ***  Ответ не с ожидаемого адреса : ") + DottedAddress(sender)
                           + u':' + QString::number(socket.Port));
                foreignSeen = true;
                if (MsSince(t0) > 2 * int64_t(AWaitTime))
                    return TStringBytes();
                newPeriod = true;
                continue;
            case TDatagram::Answer: WatchForCopiesOf(datagram + HeaderSize, payload.Size(), arrived); return payload;
            }
        }
    }
}

int TEthernet_COM_Simulator::DropLateAnswers(int aCount, int aWithinMs)
{
    const Clock::time_point start = Clock::now();
    uint8_t datagram[DatagramCapacity];
    int dropped = 0;
    while (dropped < aCount) {
        const int64_t left = aWithinMs - MsSince(start);
        if (left <= 0)
            break;
        int slot = -1;
        const TzUdpSocketSet::TWait wait = WorkSockets.Wait(int(std::min<int64_t>(left, 1 << 30)), slot);
        if (wait == TzUdpSocketSet::TWait::Other)
            continue;
        if (wait != TzUdpSocketSet::TWait::Readable)
            break;
        uint32_t sender = 0;
        uint16_t senderPort = 0;
        int64_t arrived = 0;
        const int received = WorkSockets.RecvFrom(slot, datagram, sizeof datagram, sender, senderPort, &arrived);
        if (received < HeaderSize)
            continue;
        const bool answer = (datagram[0] >> 4) == 1 && (datagram[4] & 0x0F) != 2;
        if (answer && CheckSenderAddress(sender, WorkSocketsPropertys[size_t(slot)].Port)) {
            const size_t length = std::min<size_t>(size_t(received - HeaderSize), datagram[1]);
            // One equal to the answer taken (or to a late answer dropped) is a copy of it or the
            // late answer to an earlier try of the same request: it counts, and teaches how late
            // copies come, so the gap before the next request drops what may still follow.
            LearnCopy(datagram + HeaderSize, length, arrived);
            ++dropped;
            // It may have copies of its own: the next Send waits them out.
            WatchForCopiesOf(datagram + HeaderSize, length, arrived);
        }
    }
    return dropped;
}

TEthernet_COM_Simulator::TDatagram TEthernet_COM_Simulator::JudgeDatagram(const uint8_t *aDatagram, size_t aSize,
                                                                          uint32_t aSender, uint16_t aSocketPort,
                                                                          TStringBytes &aPayload)
{
    std::memset(&Ethernet_Lanvey, 0, sizeof Ethernet_Lanvey);
    std::memcpy(&Ethernet_Lanvey, aDatagram, std::min(aSize, sizeof Ethernet_Lanvey));
    if ((Ethernet_Lanvey.Version >> 4) != 1 || (Ethernet_Lanvey.PackType & 0x0F) == 2)
        return TDatagram::Skipped;
    // A datagram shorter than its header says carries no whole frame.
    if (aSize < size_t(HeaderSize) + Ethernet_Lanvey.Length)
        return TDatagram::Skipped;
    if (!CheckSenderAddress(aSender, aSocketPort))
        return TDatagram::Foreign;
    const uint16_t number = uint16_t(Ethernet_Lanvey.Number[0] << 8 | Ethernet_Lanvey.Number[1]);
    const bool ownNumber = std::find(fSentNumbers.begin(), fSentNumbers.end(), number) != fSentNumbers.end();
    const bool recentNumber = RecentNumber(number);
    // A whole frame (its CRC holds) that cannot answer the request sent is another one's answer;
    // a frame with a broken CRC is left to the engine, which reports it as such.
    const auto *frame = Ethernet_Lanvey.Data;
    const uint32_t length = Ethernet_Lanvey.Length;
    const bool fits = fLastCommand.isEmpty() || !CheckModbusCRC(frame, int(length))
                      || AnswerFitsRequest(reinterpret_cast<const uint8_t *>(fLastCommand.constData()),
                                           uint32_t(fLastCommand.size()), frame, length);
    // An earlier request's number: only a converter that echoes can send it, and what carries it
    // is that request's late answer or a copy of one, whatever the converter was taken for.
    if (!ownNumber && recentNumber && number != 0x0000 && number != 0xFFFF) {
        if (fMemory.Echo != TEcho::Echoes)
            WriteToLog(QStringLiteral("RECV <--  ***  Конвертер возвращает номера запросов"));
        fMemory.Echo = TEcho::Echoes;
        fMemory.StrangeNumberRun = 0;
        return TDatagram::Foreign;
    }
    if (fMemory.Echo == TEcho::Echoes && !ownNumber) {
        // 00 00 or FF FF of a recent request: that request's late answer.
        if (recentNumber)
            return TDatagram::Foreign;
        if (!fits)
            return TDatagram::Unfit;
        // A number no recent request carried: not an answer to this program's requests (one
        // left from an earlier connection), unless the converter keeps on sending such numbers;
        // then it does not echo after all.
        if (!std::exchange(fStrangeThisSend, true))
            ++fMemory.StrangeNumberRun;
        if (fMemory.StrangeNumberRun < StrangeNumberSends)
            return TDatagram::Foreign;
        WriteToLog(QStringLiteral("RECV <--  ***  Конвертер больше не возвращает номера запросов"));
        fMemory.Echo = TEcho::NoEcho;
        fMemory.OwnNumberRun = 0;
        fMemory.StrangeNumberRun = 0;
    }
    if (!fits)
        return TDatagram::Unfit;
    if (ownNumber) {
        fMemory.StrangeNumberRun = 0;
        if (++fMemory.OwnNumberRun >= 2)
            fMemory.Echo = TEcho::Echoes;
    } else {
        fMemory.OwnNumberRun = 0;
        if (fMemory.Echo == TEcho::Unknown)
            fMemory.Echo = TEcho::NoEcho;
    }
    aPayload = TStringBytes::FromRaw(frame, int(length));
    return TDatagram::Answer;
}

bool TEthernet_COM_Simulator::CheckSenderAddress(uint32_t aAddr, uint16_t aPort) const
{
    // The lines are only composed when someone takes them: this runs for every datagram.
    const bool logging = bool(LogHook);
    if (logging)
        WriteToLog(QStringLiteral("RECV <--  ***  Проверка элементов: ") + QString::number(AIPStrings.size()));
    for (const TObjIPStrings &entry : AIPStrings) {
        if (logging)
            WriteToLog(QStringLiteral("RECV <--  ***  Проверка : ")
                       + QString::asprintf("ip %d:%d (%s) и %d:%d", int(entry.valueIP), int(entry.Port),
                                           entry.IP.constData(), int(aAddr), int(aPort)));
        if (entry.valueIP == aAddr && entry.Port == aPort)
            return true;
    }
    return false;
}
