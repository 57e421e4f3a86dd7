// A fast deflate encoder (RFC 1951) in a zlib stream (RFC 1950) for the PNG writer. Frames are
// written by the thousand, so it trades a little size for speed: greedy matching through a
// table of 4-byte sequences, then one block a chunk of symbols coded with its own Huffman
// codes, the fixed codes or stored, whichever is smallest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Appends to out a whole zlib stream of data[0, size): the header 78h 01h (deflate, 32 KiB
// window, fastest level), the deflate blocks and the big-endian Adler-32 of the data. The
// working tables are kept per thread, so threads may call it at once and a thread's later calls
// allocate nothing new for inputs no larger than before.
void DeflateZlib(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Adler-32 of data (RFC 1950), starting from 1.
uint32_t Adler32(const uint8_t* data, size_t size);

namespace deflate_detail {

// Huffman code lengths for the symbols 0..n-1 (n <= 320) of these frequencies, none longer than
// max_bits (2^max_bits >= n): symbols of frequency 0 get 0, the rest a complete prefix code
// (counts from 2^18 on weigh as 2^18 - 1; a block has far fewer symbols). With fewer than two
// symbols used, two get length 1, as inflaters want a complete code.
void HuffmanLengths(const uint32_t* freq, int n, int max_bits, uint8_t* lengths);

// Adler-32 summed `lanes` bytes a step where it can (1; 16 with SSE2; 32 with AVX2), so each
// way can be checked on a machine that has the wider ones too. Adler32 takes the widest.
bool HasAdlerLanes(int lanes);
uint32_t Adler32Lanes(const uint8_t* data, size_t size, int lanes);

}  // namespace deflate_detail

}  // namespace host
