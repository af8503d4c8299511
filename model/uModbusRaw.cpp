#include "model/uModbusRaw.h"

#include "port/uModbusCRC.h"

#include <QByteArray>

namespace {

// The largest quantities each function may carry in one frame.
int MaxCount(int aFunction)
{
    switch (aFunction) {
    case 1:
    case 2: return 2000;
    case 3:
    case 4: return 125;
    case 5:
    case 6: return 1;
    case 15: return 1968;
    case 16: return 123;
    default: return 0;
    }
}

void AppendWord(QByteArray &aFrame, int aWord)
{
    aFrame.append(char((aWord >> 8) & 0xFF));
    aFrame.append(char(aWord & 0xFF));
}

uint16_t WordAt(const QByteArray &aBytes, int aOffset)
{
    return uint16_t((uint8_t(aBytes[aOffset]) << 8) | uint8_t(aBytes[aOffset + 1]));
}

} // namespace

TStringBytes BuildModbusRawRTU(const TzRawRequest &aRequest)
{
    const int function = aRequest.Function;
    const int maxCount = MaxCount(function);
    if (aRequest.Address < 0 || aRequest.Address > 247 || maxCount == 0 || aRequest.Register < 0
        || aRequest.Register > 0xFFFF || aRequest.Count < 1 || aRequest.Count > maxCount
        || aRequest.Register + aRequest.Count - 1 > 0xFFFF)
        return {};
    const bool writes = function == 5 || function == 6 || function == 15 || function == 16;
    if (writes && aRequest.Values.size() != size_t(aRequest.Count))
        return {};
    QByteArray frame;
    frame.append(char(aRequest.Address));
    frame.append(char(function));
    AppendWord(frame, aRequest.Register);
    switch (function) {
    case 5: {
        // A coil is switched on by FF00h and off by 0000h; nothing else is a valid value.
        const uint16_t value = aRequest.Values[0];
        if (value > 1)
            return {};
        AppendWord(frame, value ? 0xFF00 : 0x0000);
        break;
    }
    case 6: AppendWord(frame, aRequest.Values[0]); break;
    case 15: {
        AppendWord(frame, aRequest.Count);
        QByteArray bits((aRequest.Count + 7) / 8, '\0');
        for (int i = 0; i < aRequest.Count; ++i) {
            if (aRequest.Values[size_t(i)] > 1)
                return {};
            if (aRequest.Values[size_t(i)])
                bits[i / 8] = char(uint8_t(bits[i / 8]) | (1u << (i % 8)));
        }
        frame.append(char(bits.size()));
        frame.append(bits);
        break;
    }
    case 16:
        AppendWord(frame, aRequest.Count);
        frame.append(char(2 * aRequest.Count));
        for (const uint16_t value : aRequest.Values)
            AppendWord(frame, value);
        break;
    default: AppendWord(frame, aRequest.Count); break;
    }
    TStringBytes result(frame);
    AppendModbusCRC(result);
    return result;
}

TzRawAnswer DecodeModbusRawAnswer(const TzRawRequest &aRequest, const TStringBytes &aAnswer)
{
    TzRawAnswer answer;
    const QByteArray bytes = aAnswer.AsBytes();
    // Address and function, then at least one byte of content, then the CRC.
    if (bytes.size() < 5 || uint8_t(bytes[0]) != aRequest.Address)
        return answer;
    const int function = uint8_t(bytes[1]);
    if (function == (aRequest.Function | 0x80)) {
        answer.Valid = true;
        answer.Exception = uint8_t(bytes[2]);
        return answer;
    }
    if (function != aRequest.Function)
        return answer;
    const int content = int(bytes.size()) - 2; // without the CRC
    switch (function) {
    case 1:
    case 2: {
        const int byteCount = uint8_t(bytes[2]);
        if (byteCount != (aRequest.Count + 7) / 8 || content != 3 + byteCount)
            return answer;
        for (int i = 0; i < aRequest.Count; ++i)
            answer.Values.push_back((uint8_t(bytes[3 + i / 8]) >> (i % 8)) & 1);
        break;
    }
    case 3:
    case 4: {
        const int byteCount = uint8_t(bytes[2]);
        if (byteCount != 2 * aRequest.Count || content != 3 + byteCount)
            return answer;
        for (int i = 0; i < aRequest.Count; ++i)
            answer.Values.push_back(WordAt(bytes, 3 + 2 * i));
        break;
    }
    case 5:
    case 6:
        if (content != 6)
            return answer;
        answer.Values.push_back(function == 5 ? uint16_t(WordAt(bytes, 4) == 0xFF00) : WordAt(bytes, 4));
        break;
    case 15:
    case 16:
        if (content != 6)
            return answer;
        answer.Values = {WordAt(bytes, 2), WordAt(bytes, 4)};
        break;
    default: return answer;
    }
    answer.Valid = true;
    return answer;
}
