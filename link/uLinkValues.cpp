#include "link/uLinkValues.h"

#include "model/uQuadrelMap.h"
#include "model/uTag.h"

TzOutputBits OutputBitsOf(int aRegisterID, int aValue)
{
    using namespace QuadrelMap;
    TzOutputBits bits;
    if (aRegisterID == RegStates1to16 || aRegisterID == RegSafe1to16) {
        bits.Read = 0xFFFFu;
        bits.Values = uint32_t(aValue) & 0xFFFFu;
    } else if (aRegisterID == RegStates17to20 || aRegisterID == RegSafe17to20) {
        bits.Read = 0xFu << 16;
        bits.Values = (uint32_t(aValue) & 0xFu) << 16;
    }
    return bits;
}

std::optional<TzPulseWidthBlock> PulseWidthBlockOf(const TzTag &aTag)
{
    using namespace QuadrelMap;
    if (aTag.ID != TagPulseBlock1 && aTag.ID != TagPulseBlock11)
        return std::nullopt;
    // Scale, period and fill of ten outputs: 30 registers, high byte first.
    const QByteArray &data = aTag.Data;
    if (data.size() < 60)
        return std::nullopt;
    auto word = [&data](int aOffset) { return (uint8_t(data[aOffset]) << 8) | uint8_t(data[aOffset + 1]); };
    TzPulseWidthBlock block;
    block.FirstOutput = aTag.ID == TagPulseBlock1 ? 1 : 11;
    for (int i = 0; i < 10; ++i)
        block.Outputs[size_t(i)] = {word(6 * i), word(6 * i + 2), word(6 * i + 4)};
    return block;
}
