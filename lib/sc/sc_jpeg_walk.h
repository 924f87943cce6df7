// SPDX-License-Identifier: GPL-3.0-or-later
// A walk through a JPEG picture's marker segments and entropy-coded data (baseline,
// extended and progressive Huffman coding), decoding every Huffman code and counting every
// block, without building the picture. It tells where a picture's data stops being a
// valid continuation of itself: the reassembly of fragmented pictures asks it which of
// several candidate continuations decodes on to the end of the picture.
//
// Notes:
// - The data is untrusted: every table, length and count is checked, memory is bounded
//   (the coefficient map a progressive picture needs is refused above max_walk_blocks),
//   and every loop ends with the input or the block count.
// - A walk fails at: a code no table holds, a run of coefficients past the end of a block,
//   a marker where data is due (another file's header, a wrong restart number), bytes
//   between the last block of a scan and the next marker, a segment that does not parse,
//   a long run of zero bytes (no coder emits those, but erased or never-written clusters
//   hold them), or the end of the input before the end of the picture.
// - Arithmetic coding, lossless and hierarchical pictures, and pictures whose height is
//   only given after the first scan are not walked (SC_JPEG_UNSUPPORTED).
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes a walk reads, one at a time and in order.
class sc_byte_stream_c {
public:
    virtual ~sc_byte_stream_c() = default;
    // The next byte, or -1 at the end of the input (or where it cannot be read).
    virtual int next() = 0;
};

enum sc_jpeg_walk_e : int {
    SC_JPEG_COMPLETE = 0,     // every scan decoded, then the end-of-image marker
    SC_JPEG_BROKEN = 1,       // the data stops being this picture's at `at`
    SC_JPEG_UNSUPPORTED = 2,  // a coding this walk does not follow
};

struct sc_jpeg_walk_s {
    sc_jpeg_walk_e result = SC_JPEG_BROKEN;
    // COMPLETE: the picture's length (through the end-of-image marker). BROKEN: the
    // position of the byte at which the walk failed; the failure lies in bytes before it
    // or at it, at most a few bytes earlier (the bit reader reads a little ahead).
    uint64_t at = 0;
    bool progressive = false;
};

inline constexpr uint64_t max_walk_blocks = uint64_t(8) << 20;

// Walks from the start-of-image marker; reads at most `limit` bytes.
sc_jpeg_walk_s sc_walk_jpeg(sc_byte_stream_c& in, uint64_t limit);
