// SPDX-License-Identifier: GPL-3.0-or-later
// Where a film's pieces lie inside its file, from its own tables: the sample tables of an
// MP4/QuickTime `moov` box (chunk offsets from stco or co64, samples per chunk from stsc,
// sample sizes from stsz) and the index of an AVI (`idx1`). Bytes in, pieces out; no I/O.
//
// Notes:
// - Offsets are file offsets as the tables state them; the caller maps them to where the
//   file's pieces lie on a disk.
// - Each piece says how its bytes can be recognised: a JPEG frame (MJPEG films: starts
//   with FF D8 FF, ends with FF D9), a sample of length-prefixed NAL units (H.264, H.265:
//   the lengths add up to the sample), an AVI chunk (its header repeats the index's id and
//   size), or not at all (sound and other tracks).
// - Every count is checked against the bytes its box holds, box trees are walked a bounded
//   number of steps, and at most `max_pieces` pieces are made; the pieces come out sorted
//   by offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum film_check_e : uint8_t {
    FILM_CHECK_NONE = 0,
    FILM_CHECK_JPEG = 1,
    FILM_CHECK_NAL = 2,
    FILM_CHECK_AVI_CHUNK = 3,
};

struct film_piece_s {
    uint64_t offset = 0;  // in the file
    uint64_t size = 0;
    uint8_t check = FILM_CHECK_NONE;
    uint8_t nal_length_size = 4;  // FILM_CHECK_NAL: bytes of each length prefix (1, 2 or 4)
    uint32_t avi_id = 0;          // FILM_CHECK_AVI_CHUNK: the chunk id, as stored (little-endian)
};

struct film_tables_s {
    std::vector<film_piece_s> pieces;
    bool cut = false;  // more pieces than max_pieces, or a table that stopped early
    bool jpeg = false;  // a track of JPEG frames (an MJPEG film)
};

inline constexpr size_t film_max_pieces = size_t(1) << 20;

// `moov`: the whole box, from its size field on. 0 with *out filled (at least one piece),
// or -1 when the box does not parse or holds no usable track.
int mp4_film_tables(std::span<const uint8_t> moov, size_t max_pieces, film_tables_s* out);

// `idx1`: the whole chunk, from its id on. `movi_at` is the file offset of the "movi" list
// type (4 bytes before the first chunk); index offsets count from it, or from the file's
// start in files that write them so (told apart by the first entry). The pieces are
// whole chunks: 8 bytes of header plus the data (and its pad byte when the size is odd).
int avi_film_tables(std::span<const uint8_t> idx1, uint64_t movi_at, size_t max_pieces, film_tables_s* out);
