// SPDX-License-Identifier: GPL-3.0-or-later
// The rescue map of an imaging run: which byte ranges of the source were read, failed or
// are still to be tried, in the text format GNU ddrescue uses for its mapfiles, so that
// a rescue can be continued by either program.
//
//   # comment lines
//   0x00000000     +               1        <- current position, current status, pass
//   0x00000000  0x00100000  +               <- position, size, status of each area
//
// Area status: '?' not tried yet, '*' failed in a copying pass and not trimmed, '/' trimmed
// but not scraped, '-' a bad sector (area), '+' read. Areas are contiguous, sorted and
// start at 0; the map covers [0, size()). Numbers are hexadecimal (0x), octal (leading
// 0) or decimal, as strtoull(…, 0) reads them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

enum class area_status_e : char {
    non_tried = '?',
    non_trimmed = '*',
    non_scraped = '/',
    bad_sector = '-',
    finished = '+',
};

// The phase a run was in, as the status line stores it.
enum class map_phase_e : char {
    copying = '?',
    trimming = '*',
    scraping = '/',
    retrying = '-',
    filling = 'F',
    generating = 'G',
    finished = '+',
};

struct map_area_s {
    uint64_t pos = 0;
    uint64_t size = 0;
    area_status_e status = area_status_e::non_tried;
};

class rescue_map_c {
public:
    // An empty map (size 0).
    rescue_map_c() = default;
    // A map of `size` bytes, all not tried.
    explicit rescue_map_c(uint64_t size);

    uint64_t size() const { return size_; }
    // Sets [pos, pos + length) (cut to the map) to `status`, merging equal neighbours.
    void set(uint64_t pos, uint64_t length, area_status_e status);
    // The status of the byte at pos (non_tried past the end).
    area_status_e status_at(uint64_t pos) const;
    // The area (merged run of one status) that holds pos; size 0 past the end.
    map_area_s area_at(uint64_t pos) const;
    // Every area in order.
    std::vector<map_area_s> areas() const;
    // Areas of one status, in order.
    std::vector<map_area_s> areas_with(area_status_e status) const;
    // Bytes and number of areas in a status.
    uint64_t bytes_with(area_status_e status) const;
    uint64_t count_with(area_status_e status) const;
    // Makes the map cover exactly `size` bytes: added bytes are not tried, bytes past it dropped.
    void resize(uint64_t size);

    uint64_t current_pos = 0;
    map_phase_e phase = map_phase_e::copying;
    int pass = 1;

    // The mapfile text. `header` lines are written as comments first (without their '#').
    std::string to_text(const std::vector<std::string>& header) const;

private:
    // begin -> (end, status); contiguous, covering [0, size_).
    struct run_s {
        uint64_t end;
        area_status_e status;
    };
    std::map<uint64_t, run_s> runs_;
    uint64_t size_ = 0;
    void split_at(uint64_t pos);
    void merge_around(uint64_t pos);
};

// Parses mapfile text. 0 and *out filled, or -1 with a reason and the line number in *error.
// Limits: at most max_map_areas areas, every position and size below 2^63, areas
// contiguous from the first one; a map whose first area does not start at 0 has the bytes
// before it not tried.
inline constexpr size_t max_map_areas = 4'000'000;
int parse_rescue_map(std::string_view text, rescue_map_c* out, std::string* error);

}  // namespace formats
