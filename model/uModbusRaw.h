#pragma once
// A Modbus RTU request built from its fields rather than from a tag: any slave address on the
// line, functions 1, 2, 3, 4, 5, 6, 15 and 16, any register. Used by whoever forwards other
// masters' requests to the line; the answer comes back decoded into its values.

#include "common/uStringBytes.h"

#include <cstdint>
#include <vector>

struct TzRawRequest
{
    int Address = 0;  // 0 is a broadcast: nobody answers it
    int Function = 0; // 1, 2, 3, 4, 5, 6, 15 or 16
    int Register = 0; // the first coil or register
    // How many coils or registers a read asks for, or a write of functions 15 and 16 carries
    // (then Values holds them); functions 5 and 6 write Values[0].
    int Count = 1;
    // What a write carries: coils as 0 or 1, registers as words.
    std::vector<uint16_t> Values;
};

// The request's frame with its CRC; empty when its fields make no valid request (an address
// above 247, another function, a register outside 0..65535, a count outside the function's limits,
// or values that do not match the count).
TStringBytes BuildModbusRawRTU(const TzRawRequest &aRequest);

// What an answer to a raw request carries.
struct TzRawAnswer
{
    bool Valid = false; // the answer could be decoded for the request
    int Exception = 0;  // the exception code of an exception answer (Valid stays true)
    // Coils or inputs as 0 or 1 (functions 1 and 2, as many as asked for), registers (3 and 4),
    // the value written (5 and 6), or the first register and quantity a write of 15 or 16 repeats.
    std::vector<uint16_t> Values;
};

// Decodes aAnswer (a whole frame with CRC, already judged to fit the request) for aRequest.
TzRawAnswer DecodeModbusRawAnswer(const TzRawRequest &aRequest, const TStringBytes &aAnswer);
