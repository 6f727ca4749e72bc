#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The images fuzz_console makes of its inputs, for replaying them and random programs like them in tests.
// Kept free of the test framework so that the fuzz targets can use it too.
//
// Input layout:
//   byte 0        board: bit 0 two program banks (else one), bit 1 one character bank (else 8 KB of
//                 character RAM), bit 2 vertical mirroring, bit 5 8 KB of program RAM at 0x6000; bits 3,
//                 4 and 6 are fuzz_console's own choices
//   bytes 1 to 4  controller bytes, ports 1 and 2, for each of the two frames
//   bytes 5 on    program memory from 0x8000, then the same bytes again as character memory
// Vectors the program does not reach point at 0x8000.
namespace test_support {

constexpr int PROGRAM_INPUT_FRAMES = 2;

// The mapper-0 iNES image of an input.
std::vector<uint8_t> programImage(const uint8_t* data, std::size_t size);

// The byte an input holds for a controller port (0 or 1) in one of its frames (0 or 1); 0x00 past its end.
uint8_t programButtons(const uint8_t* data, std::size_t size, int frame, int port);

} // namespace test_support
