// SPDX-License-Identifier: GPL-3.0-or-later
// The rescue map and its mapfile text (see rescue_map.h).
#include "formats/imaging/rescue_map.h"

#include <cinttypes>
#include <cstdio>

namespace formats {
namespace {

// Positions and sizes stay at or below this, so the sum of a position and a size checked against
// it fits in uint64_t.
constexpr uint64_t position_limit = uint64_t(1) << 63;

bool valid_area_status(char c)
{
    return c == '?' || c == '*' || c == '/' || c == '-' || c == '+';
}

bool valid_phase(char c)
{
    return valid_area_status(c) || c == 'F' || c == 'G';
}

bool is_space(char c)
{
    // '\n' is not counted as space because lines are split at it before any field is read.
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Reads one number the way strtoull(…, 0) does, without wrapping: 0x hexadecimal, a
// leading 0 octal, else decimal. Answers false on no digits or a value >= limit.
bool read_number(std::string_view& s, uint64_t limit, uint64_t* out)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    unsigned base = 10;
    // The "0x" prefix is consumed before any digit is counted, so "0x" with no hexadecimal digit
    // after it answers false. A lone "0" reads as octal and gives 0.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (!s.empty() && s[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    size_t digits = 0;
    while (!s.empty()) {
        const char c = s.front();
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = unsigned(c - 'A' + 10);
        else
            break;
        // A digit outside the base ends the number and stays in s. For example, "018" reads 1 in
        // octal and leaves "8" for the next field.
        if (d >= base)
            break;
        // Rejects any step whose result would exceed limit. The check runs before the
        // multiplication, so value * base + d cannot wrap.
        if (value > (limit - d) / base)
            return false;
        value = value * base + d;
        ++digits;
        s.remove_prefix(1);
    }
    if (digits == 0)
        return false;
    *out = value;
    return true;
}

// Reads one status character standing alone as a field.
bool read_status(std::string_view& s, char* out)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    if (s.empty())
        return false;
    *out = s.front();
    s.remove_prefix(1);
    // The status must stand alone, so "+x" fails even though '+' was read.
    return s.empty() || is_space(s.front());
}

bool only_space_left(std::string_view s)
{
    for (char c : s) {
        if (!is_space(c))
            return false;
    }
    return true;
}

std::string hex(uint64_t v, int width)
{
    char buffer[32];
    // Uppercase hexadecimal, zero-padded to at least width digits; wider values are not cut. For
    // example, 0x100000 at width 8 gives "0x00100000".
    std::snprintf(buffer, sizeof buffer, "0x%0*" PRIX64, width, v);
    return buffer;
}

}  // namespace

rescue_map_c::rescue_map_c(uint64_t size)
{
    resize(size);
}

void rescue_map_c::split_at(uint64_t pos)
{
    // Position 0 and positions at or past size_ are already run boundaries, so there is nothing to
    // split.
    if (pos == 0 || pos >= size_)
        return;
    auto it = runs_.upper_bound(pos);
    --it;  // the run that holds pos; runs_ is never empty while size_ > 0
    if (it->first == pos)
        return;
    // The run keeps its first part up to pos, and a new run from pos takes the old end and status.
    // For example, [0,100) '?' split at 40 gives [0,40) '?' and [40,100) '?'.
    const run_s tail = it->second;
    it->second.end = pos;
    runs_.emplace_hint(std::next(it), pos, tail);
}

void rescue_map_c::merge_around(uint64_t pos)
{
    // Works only when pos begins a run; any other position leaves the map as it is.
    auto it = runs_.find(pos);
    if (it == runs_.end())
        return;
    if (it != runs_.begin()) {
        auto before = std::prev(it);
        // The backward merge goes first; `it` then points at the merged run, so the forward merge
        // extends that run.
        if (before->second.status == it->second.status) {
            before->second.end = it->second.end;
            runs_.erase(it);
            it = before;
        }
    }
    auto after = std::next(it);
    if (after != runs_.end() && after->second.status == it->second.status) {
        it->second.end = after->second.end;
        runs_.erase(after);
    }
}

void rescue_map_c::set(uint64_t pos, uint64_t length, area_status_e status)
{
    if (pos >= size_ || length == 0)
        return;
    // Compares length with size_ - pos rather than computing pos + length, so a huge length is cut
    // to the map's end instead of wrapping.
    const uint64_t end = length > size_ - pos ? size_ : pos + length;
    // After both splits, the runs from pos up to end cover exactly [pos, end), so they can be
    // erased and replaced by one run. For example, set(40, 20, '+') on [0,100) '?' leaves [0,40)
    // '?', [40,60) '+' and [60,100) '?'.
    split_at(pos);
    split_at(end);
    auto first = runs_.find(pos);
    auto last = runs_.lower_bound(end);
    runs_.erase(first, last);
    runs_.emplace(pos, run_s{end, status});
    merge_around(pos);
    // The run at `end` may now equal the new one's status; merge_around(pos) looked at it
    // unless the new run merged backwards, so look again from the run that holds pos.
    auto holder = std::prev(runs_.upper_bound(pos));
    merge_around(holder->first);
}

area_status_e rescue_map_c::status_at(uint64_t pos) const
{
    if (pos >= size_)
        return area_status_e::non_tried;
    // The run before the first one beginning after pos is the one that holds it. runs_ is not
    // empty here, because pos < size_.
    return std::prev(runs_.upper_bound(pos))->second.status;
}

map_area_s rescue_map_c::area_at(uint64_t pos) const
{
    if (pos >= size_)
        return {pos, 0, area_status_e::non_tried};
    const auto it = std::prev(runs_.upper_bound(pos));
    return {it->first, it->second.end - it->first, it->second.status};
}

std::vector<map_area_s> rescue_map_c::areas() const
{
    std::vector<map_area_s> out;
    out.reserve(runs_.size());
    for (const auto& [begin, run] : runs_)
        out.push_back({begin, run.end - begin, run.status});
    return out;
}

std::vector<map_area_s> rescue_map_c::areas_with(area_status_e status) const
{
    std::vector<map_area_s> out;
    for (const auto& [begin, run] : runs_) {
        if (run.status == status)
            out.push_back({begin, run.end - begin, run.status});
    }
    return out;
}

uint64_t rescue_map_c::bytes_with(area_status_e status) const
{
    uint64_t total = 0;
    for (const auto& [begin, run] : runs_) {
        if (run.status == status)
            total += run.end - begin;
    }
    return total;
}

uint64_t rescue_map_c::count_with(area_status_e status) const
{
    uint64_t total = 0;
    for (const auto& entry : runs_) {
        if (entry.second.status == status)
            ++total;
    }
    return total;
}

void rescue_map_c::resize(uint64_t size)
{
    // Clamps the size so the map's end stays below 2^63, matching what parse_rescue_map accepts.
    if (size >= position_limit)
        size = position_limit - 1;
    if (size == size_)
        return;
    if (size < size_) {
        // Shrinking: a run that crosses the new end is cut there, then the runs beginning at or
        // after it are dropped. At size 0, split_at does nothing and every run is erased.
        split_at(size);
        runs_.erase(runs_.lower_bound(size), runs_.end());
        size_ = size;
        return;
    }
    const uint64_t old = size_;
    // Growing: a non-tried run is added from the old end; merge_around joins it to the last run
    // when that run is non-tried too. From size 0 this becomes the only run.
    runs_.emplace(old, run_s{size, area_status_e::non_tried});
    size_ = size;
    merge_around(old);
}

std::string rescue_map_c::to_text(const std::vector<std::string>& header) const
{
    std::string text;
    for (const std::string& line : header) {
        text += "# ";
        for (char c : line)
            text += (c == '\n' || c == '\r') ? ' ' : c;
        text += '\n';
    }
    text += "# current_pos  current_status  current_pass\n";
    // The phase enum's values are its mapfile characters, so they are written as they stand.
    text += hex(current_pos, 8) + "     " + char(phase) + "               " + std::to_string(pass) + '\n';
    text += "#      pos        size  status\n";
    for (const auto& [begin, run] : runs_)
        text += hex(begin, 8) + "  " + hex(run.end - begin, 8) + "  " + char(run.status) + '\n';
    return text;
}

int parse_rescue_map(std::string_view text, rescue_map_c* out, std::string* error)
{
    // Records the line number and reason, then answers -1 so each check can return fail(…)
    // directly.
    auto fail = [&](size_t line_no, const char* reason) {
        if (error != nullptr)
            *error = "line " + std::to_string(line_no) + ": " + reason;
        return -1;
    };
    rescue_map_c map;
    bool have_status = false;
    bool have_area = false;
    uint64_t next = 0;
    size_t areas = 0;
    size_t line_no = 0;
    std::vector<map_area_s> parsed;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a newline is taken whole.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++line_no;
        std::string_view s = line;
        while (!s.empty() && is_space(s.front()))
            s.remove_prefix(1);
        // Blank and comment lines are skipped anywhere; the first other line is the status line,
        // and every line after it is an area.
        if (s.empty() || s.front() == '#')
            continue;
        if (!have_status) {
            uint64_t pos = 0;
            char phase = 0;
            if (!read_number(s, position_limit, &pos))
                return fail(line_no, "the current position is not a number");
            if (!read_status(s, &phase) || !valid_phase(phase))
                return fail(line_no, "unknown current status");
            uint64_t pass = 1;
            // The pass field is optional and defaults to 1; when present it must be a number from
            // 1 up to the limit given.
            if (!only_space_left(s) && (!read_number(s, 1000000, &pass) || pass == 0))
                return fail(line_no, "the current pass is not a number from 1");
            if (!only_space_left(s))
                return fail(line_no, "extra text after the status line");
            map.current_pos = pos;
            map.phase = map_phase_e(phase);
            map.pass = int(pass);
            have_status = true;
            continue;
        }
        uint64_t pos = 0;
        uint64_t size = 0;
        char status = 0;
        if (!read_number(s, position_limit, &pos) || !read_number(s, position_limit, &size))
            return fail(line_no, "an area position or size is not a number below 2^63");
        if (!read_status(s, &status) || !valid_area_status(status) || !only_space_left(s))
            return fail(line_no, "unknown area status");
        if (size == 0)
            return fail(line_no, "an area of size 0");
        // Written as a subtraction so pos + size is never computed before it is known to fit.
        if (size > position_limit - pos)
            return fail(line_no, "an area ends past 2^63");
        // Each area must start where the previous one ended.
        if (have_area && pos != next)
            return fail(line_no, "the areas are not contiguous and in order");
        if (++areas > max_map_areas)
            return fail(line_no, "too many areas");
        // A first area that does not start at 0 gets a non-tried area before it. For example, a
        // first area at 0x1000 adds [0, 0x1000) '?'.
        if (!have_area && pos > 0)
            parsed.push_back({0, pos, area_status_e::non_tried});
        parsed.push_back({pos, size, area_status_e(status)});
        have_area = true;
        next = pos + size;
    }
    if (!have_status)
        return fail(line_no, "no status line");
    // The map is sized to the last area's end, then the areas are applied in order. Because set
    // merges equal neighbours, the map can hold fewer runs than there were area lines. Text with
    // no areas gives a map of size 0.
    map.resize(next);
    for (const map_area_s& a : parsed)
        map.set(a.pos, a.size, a.status);
    *out = std::move(map);
    return 0;
}

}  // namespace formats
