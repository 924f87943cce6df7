// SPDX-License-Identifier: GPL-3.0-or-later
// The scanning core of the carving library: one sequential pass over a device, matching
// every signature of a list at once, confirming candidates with their structure checks
// and reporting each file found.
//
// Notes:
// - The device is read in blocks (sc_block_size, small enough to be matched while still
//   in the cache) by a reader thread, straight into a ring of eight buffers that the
//   matching is done in (no copy), while the calling thread matches the blocks before. Looking for candidates in a block is shared out
//   in chunks between the two threads; only deciding on them, in the order of offsets, is
//   left to the calling thread. So both cores work while the device is read.
// - Headers are tested at every 512-byte sector start; signatures marked at=any are
//   searched at every byte through one filter over the pairs of neighbouring header bytes
//   of all of them together (never one pass per signature).
// - Once a file is found, its extent is not searched again for files of the same family
//   (same check, or same type without a check): an EXIF thumbnail inside a JPEG is part of
//   that JPEG. Files of other families inside it (a JPEG stored in a ZIP) are still found.
// - Memory does not grow with the size of the device: eight blocks, one look-ahead window
//   for the checks, and one word per family.
// - A block that cannot be read is read again in smaller pieces; what still fails is
//   skipped (treated as zeros, which match no header) and listed in the report.
// - Reading stops for good when the device ends before the size it reported, when a read
//   says the device is gone (ENODEV, ENXIO, ENOMEDIUM), or when every read has failed for
//   16 MiB in a row; the report then names the range never read and why (incomplete).
// - A file whose end lies past the end of the device is reported with the size that exists.
#pragma once

#include "lib/sc/sc.h"
#include "lib/sc/sc_config.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr size_t sc_block_size = size_t(256) << 10;
inline constexpr uint64_t sc_sector = 512;

// What the scanner reads. Implementations may be called from two threads at once.
class sc_device_c {
public:
    virtual ~sc_device_c() = default;
    virtual uint64_t size() const = 0;
    // Reads up to length bytes at offset: the count read (short only at the end of the
    // device), or -1 on a read error.
    virtual int64_t read_at(uint64_t offset, void* buffer, size_t length) = 0;
};

// The volume or image file, opened read-only.
std::unique_ptr<sc_device_c> sc_open_device(const char* path);

struct sc_range_s {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct sc_scan_report_s {
    uint64_t bytes_scanned = 0;
    uint64_t files_found = 0;
    uint64_t unreadable_bytes = 0;
    uint64_t unreadable_count = 0;            // ranges, after joining neighbours
    std::vector<sc_range_s> unreadable;       // the first max_listed of them
    bool ended_by_state = false;
    // Reading stopped for good before the end: bytes [unread_from, unread_to) were never
    // read. stop_error is the errno of the last failed read, 0 when the device simply ended
    // before the size it reported.
    bool incomplete = false;
    uint64_t unread_from = 0;
    uint64_t unread_to = 0;
    int stop_error = 0;

    static constexpr size_t max_listed = 64;
};

// The signature list prepared for matching (anchors, dispatch tables, families).
class sc_matcher_c;
std::shared_ptr<const sc_matcher_c> sc_prepare(const sc_config_s& config);
const sc_config_s& sc_matcher_config(const sc_matcher_c& matcher);

// Scans the whole device. Callbacks go through control->callback with control->context.
// With `skip`, no file is reported that starts in a cluster a live file owns. With
// `film_heads`, the headers of films (MP4 family, AVI) whose check refused them (their
// boxes or chunks do not follow on: a film in pieces) are listed there, at most
// sc_max_film_heads of them, for the rebuild from their tables. `block_size` (a multiple of
// sc_sector; anything else means sc_block_size) changes only how the device is cut into
// reads, never what is found.
class sc_layout_c;
struct sc_found_s;
inline constexpr size_t sc_max_film_heads = 65536;
void sc_scan_device(const sc_matcher_c& matcher, sc_device_c& device, carve_control* control,
                    sc_scan_report_s* report, const sc_layout_c* skip = nullptr,
                    std::vector<sc_found_s>* film_heads = nullptr, size_t block_size = sc_block_size);

// One line for standard error naming the skipped ranges; empty when there were none.
std::string sc_unreadable_text(const sc_scan_report_s& report);
// Why reading stopped before the end ("No such device", "the device ended at byte ..."),
// empty for a scan that read to the end.
std::string sc_stop_reason(const sc_scan_report_s& report);

// sc_scan, with what it read and skipped handed back in *report (when given).
int sc_scan(carve_control* control, const char* volume_path, sc_scan_report_s* report);
