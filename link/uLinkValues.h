#pragma once
// What the link's signals carry: the values an answer brought, decoded, so that whoever shows or
// keeps them need not ask the link back.

#include <QMetaType>

#include <array>
#include <cstdint>
#include <optional>

class TzTag;

// One bit per output, bit n - 1 for output n (1..20): the outputs' states or their safe states,
// and which of them the answer read (a register holds 1..16 or 17..20).
struct TzOutputBits
{
    uint32_t Values = 0;
    uint32_t Read = 0;
    bool On(int aOutput) const { return (Values >> (aOutput - 1)) & 1u; }
    bool WasRead(int aOutput) const { return (Read >> (aOutput - 1)) & 1u; }
};

// An output's pulse-width parameters: scale (unit), period and fill.
struct TzPulseWidth
{
    int Scale = 0;
    int Period = 0;
    int Fill = 0;
};

// One pulse-width block as read: ten outputs from FirstOutput (1 or 11).
struct TzPulseWidthBlock
{
    int FirstOutput = 1;
    std::array<TzPulseWidth, 10> Outputs{};
};

// The bits of an output-states or safe-states register (by its identifier) as the twenty
// outputs' bits; nothing read for another register.
TzOutputBits OutputBitsOf(int aRegisterID, int aValue);
// A pulse-width block tag's parameters; nothing for another tag or a block not fully read.
std::optional<TzPulseWidthBlock> PulseWidthBlockOf(const TzTag &aTag);

Q_DECLARE_METATYPE(TzOutputBits)
Q_DECLARE_METATYPE(TzPulseWidthBlock)
