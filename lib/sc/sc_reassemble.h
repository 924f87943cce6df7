// SPDX-License-Identifier: GPL-3.0-or-later
// Reassembly of fragmented pictures after the deep scan: a JPEG whose data breaks off at a
// cluster boundary is continued at a later cluster boundary when, and only when, the joined
// data decodes on to the end of the picture.
//
// Notes:
// - File systems allocate whole clusters, so a fragment ends and the next one begins at a
//   cluster boundary. The cluster size and where cluster boundaries lie come from the
//   volume's FAT, exFAT or NTFS boot sector; without one every sector start is a boundary.
// - Where the data breaks is found by walking the picture (sc_jpeg_walk.h). The break lies
//   at the boundary at or before the point where the walk failed (a few boundaries further
//   back are tried as well, since bad data can decode for a while).
// - Continuations are tried in this order: just past the end of each of the next few files
//   the scan found after the break (the common case on a camera card: another picture sits
//   in the gap), then every boundary over a bounded gap. A continuation that decodes at
//   least one whole cluster and breaks again is followed in turn, depth first; the joined
//   file is accepted only when the walk reaches the end of the picture.
// - Work is bounded per file (a number of walks, a number of fragments) and per scan; the
//   joined file never exceeds the signature's maximum size; a continuation never starts
//   inside a complete picture or in clusters another joined picture already took.
#pragma once

#include "lib/sc/sc.h"
#include "lib/sc/sc_layout.h"
#include "lib/sc/sc_scanner.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// One file as the scan reported it.
struct sc_found_s {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string type;
    uint64_t max_size = 0;  // the signature's maximum
};

struct sc_joined_s {
    size_t index = 0;             // into the found list
    std::vector<sc_run_s> runs;   // two or more, in file order
};

struct sc_reassembly_limits_s {
    uint32_t walks_per_file = 192;
    uint32_t max_fragments = 16;
    uint32_t back_boundaries = 4;   // boundaries before the failure tried as the break
    uint32_t files_between = 4;     // files after the break whose ends are tried first
    uint64_t max_gap = 8u << 20;    // bytes from the break to the farthest continuation
    uint64_t walk_bytes_per_scan = uint64_t(64) << 30;
};

struct sc_reassembly_report_s {
    uint64_t broken = 0;   // pictures whose data broke off
    uint64_t joined = 0;   // of them, put back together
    uint64_t walks = 0;
    uint64_t walked_bytes = 0;
};

// `found` in the order of offsets (as the scan reports). Stops early when *state becomes
// non-zero (state may be nullptr).
// Where the layout knows a volume's allocation, no continuation is looked for in clusters
// a live file owns.
std::vector<sc_joined_s> sc_reassemble(sc_device_c& device, const std::vector<sc_found_s>& found,
                                       const sc_layout_c& layout, const std::atomic<int32_t>* state,
                                       sc_reassembly_report_s* report = nullptr,
                                       const sc_reassembly_limits_s& limits = sc_reassembly_limits_s());

// Reads the joined file's bytes in order (for tests and the walk).
std::vector<uint8_t> sc_read_runs(sc_device_c& device, const std::vector<sc_run_s>& runs);
