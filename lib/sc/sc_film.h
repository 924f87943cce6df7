// SPDX-License-Identifier: GPL-3.0-or-later
// Films whose pieces do not lie in one run, put back together from their own tables after
// the deep scan: an MP4/MOV's `moov` sample tables, an AVI's `idx1` index.
//
// Notes:
// - A film's head (ftyp and the boxes after it, or the RIFF header and its lists) lies at
//   the start of its first piece. Its tables lie in the head (a film written for
//   streaming) or after its media data; there they are looked for over a bounded stretch
//   of the device past the point where the head breaks off, and taken only when every
//   chunk they name lies inside the film's media data.
// - The tables give each sample's place in the file; the place on the device follows the
//   current piece until a sample no longer checks there (a JPEG frame's start and end
//   markers, NAL unit lengths adding up to an H.264/H.265 sample, an AVI chunk header
//   repeating its index entry). The film is then taken to break at a cluster boundary
//   before that sample and to continue at a later cluster boundary, tried first just past
//   the files found in between, then over a bounded gap; a continuation is accepted when
//   the sample and the next ones check there. Samples no check can recognise (sound)
//   follow the piece they fall in.
// - Work is bounded per film (reads, pieces) and per scan; a continuation never starts in
//   clusters a live file owns (where the layout knows the allocation) or that another
//   rebuilt film took. A film whose tables point past the end of the device keeps what
//   lies inside it; one that cannot be followed to its end is left as the scan found it.
// - The JPEG frames of a rebuilt MJPEG film are part of it: the caller drops the frames
//   the scan reported inside its pieces.
#pragma once

#include "lib/sc/sc.h"
#include "lib/sc/sc_layout.h"
#include "lib/sc/sc_reassemble.h"
#include "lib/sc/sc_scanner.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct sc_film_s {
    size_t found = SIZE_MAX;      // the index into `found` of the record it replaces, or SIZE_MAX
    uint64_t offset = 0;          // the film's first byte
    std::string type;             // "mp4", "mov", "3gp", "avi"
    std::vector<sc_run_s> runs;   // in file order; one run for a film found whole
    bool mjpeg = false;           // its frames are JPEG pictures
};

struct sc_film_limits_s {
    uint64_t max_gap = uint64_t(8) << 20;          // from a break to its continuation
    uint64_t table_window = uint64_t(64) << 20;    // searched past the head for moov or idx1
    uint64_t max_table_bytes = uint64_t(64) << 20;  // the largest moov or idx1 read
    uint32_t max_fragments = 64;
    uint64_t reads_per_film = uint64_t(4) << 20;
    uint64_t reads_per_scan = uint64_t(64) << 20;  // a read is at most 1 MiB (the table search)
    uint32_t table_candidates = 64;  // places a table's name is found at and tried
    uint32_t boundaries_per_break = 8;   // break positions tried before a failing sample
    uint32_t confirm = 2;                // samples after the first that must check too
};

// `found`: the scan's files in the order of offsets; `heads`: film headers the scan saw but
// could not measure (their pieces are not in one run). Answers the films put back together
// from several pieces, and the found films that were checked whole (one run each).
std::vector<sc_film_s> sc_rebuild_films(sc_device_c& device, const std::vector<sc_found_s>& found,
                                        const std::vector<sc_found_s>& heads, const sc_layout_c& layout,
                                        const std::atomic<int32_t>* state,
                                        const sc_film_limits_s& limits = sc_film_limits_s());
