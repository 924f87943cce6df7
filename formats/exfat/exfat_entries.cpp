// SPDX-License-Identifier: GPL-3.0-or-later
// Parses exFAT directory entries, entry sets and their checksums, the up-case table and
// timestamps.
//
// Notes:
// - A set is never read past the bytes it was given; its secondary count is bounded by
//   what the format allows (a stream extension and at most 17 name entries, plus vendor
//   entries up to 255 in all) and by the entries that are there.
// - The walk over a directory goes on after every set, refused or not, by the count in
//   exfat_entry_set_s::entries, which is at least 1, so a walk always moves forward.
#include "formats/exfat/exfat_entries.h"

#include "formats/byte_reader.h"

#include <algorithm>

namespace {

constexpr uint8_t type_code_mask = 0x7F;  // the type without its in-use bit
constexpr uint8_t secondary_bit = 0x40;

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

uint16_t exfat_set_checksum(std::span<const uint8_t> set_bytes)
{
    uint16_t checksum = 0;
    for (size_t i = 0; i < set_bytes.size(); ++i) {
        if (i == 2 || i == 3)
            continue;
        checksum = uint16_t(((checksum & 1) ? 0x8000u : 0u) + (checksum >> 1) + set_bytes[i]);
    }
    return checksum;
}

uint32_t exfat_table_checksum(std::span<const uint8_t> bytes)
{
    uint32_t checksum = 0;
    for (const uint8_t b : bytes)
        checksum = ((checksum & 1) ? 0x80000000u : 0u) + (checksum >> 1) + b;
    return checksum;
}

int exfat_upcase_c::load(std::span<const uint8_t> stored)
{
    if (stored.size() < 2 || stored.size() % 2 != 0)
        return -1;
    std::vector<char16_t> table;
    table.reserve(0x10000);
    const byte_reader_c r(stored);
    for (size_t at = 0; at + 1 < stored.size() && table.size() < 0x10000; at += 2) {
        const uint16_t unit = r.le16(at);
        if (unit == 0xFFFF && at + 3 < stored.size()) {
            // A run of units that map to themselves.
            at += 2;
            const size_t run = std::min<size_t>(r.le16(at), 0x10000 - table.size());
            for (size_t i = 0; i < run; ++i)
                table.push_back(char16_t(table.size()));
            continue;
        }
        table.push_back(char16_t(unit));
    }
    // A table that maps fewer than the ASCII letters is no table.
    if (table.size() < 128)
        return -1;
    table_ = std::move(table);
    return 0;
}

char16_t exfat_upcase_c::upper(char16_t unit) const
{
    if (unit < table_.size())
        return table_[unit];
    if (table_.empty() && unit >= u'a' && unit <= u'z')
        return char16_t(unit - u'a' + u'A');
    return unit;
}

uint16_t exfat_name_hash(const char16_t* name, size_t length, const exfat_upcase_c& upcase)
{
    uint16_t hash = 0;
    for (size_t i = 0; i < length; ++i) {
        const char16_t unit = upcase.upper(name[i]);
        for (const uint8_t b : {uint8_t(unit & 0xFF), uint8_t(unit >> 8)})
            hash = uint16_t(((hash & 1) ? 0x8000u : 0u) + (hash >> 1) + b);
    }
    return hash;
}

int exfat_time_fields(const exfat_time_s& time, exfat_calendar_s* out)
{
    *out = exfat_calendar_s{};
    const uint32_t s = time.stamp;
    exfat_calendar_s c;
    c.year = 1980 + int(s >> 25);
    c.month = int((s >> 21) & 0x0F);
    c.day = int((s >> 16) & 0x1F);
    c.hour = int((s >> 11) & 0x1F);
    c.minute = int((s >> 5) & 0x3F);
    c.second = int(s & 0x1F) * 2;
    if (s == 0 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month) ||
        c.hour > 23 || c.minute > 59 || c.second > 58)
        return -1;
    // The increment adds 0 to 1990 ms to the even second; a value past 199 is damage and
    // is left out.
    if (time.ten_ms <= 199) {
        c.second += time.ten_ms / 100;
        c.nanoseconds = uint32_t(time.ten_ms % 100) * 10'000'000u;
    }
    if (time.utc_offset & 0x80) {
        int steps = time.utc_offset & 0x7F;
        if (steps & 0x40)
            steps -= 0x80;
        c.offset_valid = true;
        c.offset_minutes = steps * 15;
    }
    *out = c;
    return 0;
}

int64_t exfat_calendar_seconds(const exfat_calendar_s& f, bool* utc)
{
    const int64_t local = days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    if (utc)
        *utc = f.offset_valid;
    return f.offset_valid ? local - int64_t(f.offset_minutes) * 60 : local;
}

int parse_exfat_entry_set(std::span<const uint8_t> dir, size_t index, exfat_entry_set_s* out)
{
    *out = exfat_entry_set_s{};
    const byte_reader_c r(dir);
    const size_t count = dir.size() / exfat_entry_bytes;
    if (index >= count)
        return -1;
    const size_t base = index * exfat_entry_bytes;
    const uint8_t type = r.u8(base);
    if ((type & type_code_mask) != (exfat_type_file & type_code_mask))
        return -1;

    exfat_entry_set_s s;
    s.deleted = (type & exfat_entry_in_use) == 0;
    s.secondary_count = r.u8(base + 1);
    s.stored_checksum = r.le16(base + 2);
    s.attributes = r.le16(base + 4);
    s.created = {r.le32(base + 8), r.u8(base + 20), r.u8(base + 22)};
    s.modified = {r.le32(base + 12), r.u8(base + 21), r.u8(base + 23)};
    s.accessed = {r.le32(base + 16), 0, r.u8(base + 24)};
    // A stream extension and at least one name entry.
    if (s.secondary_count < 2) {
        *out = s;
        return -1;
    }

    bool have_stream = false;
    size_t found = 0;  // secondaries present
    for (size_t i = 1; i <= s.secondary_count; ++i) {
        if (index + i >= count) {
            s.cut = true;
            break;
        }
        const size_t at = (index + i) * exfat_entry_bytes;
        const uint8_t t = r.u8(at);
        if (!(t & secondary_bit)) {
            // A primary or end entry where a secondary belongs: the set ends here.
            s.cut = true;
            break;
        }
        const uint8_t code = t & type_code_mask;
        if (i == 1) {
            if (code != (exfat_type_stream & type_code_mask))
                break;
            have_stream = true;
            s.stream_flags = r.u8(at + 1);
            s.name_length = r.u8(at + 3);
            s.name_hash = r.le16(at + 4);
            s.valid_data_length = r.le64(at + 8);
            s.first_cluster = r.le32(at + 20);
            s.data_length = r.le64(at + 24);
        } else if (code == (exfat_type_name & type_code_mask)) {
            for (size_t u = 0; u < exfat_name_units_per_entry && s.name_units < s.name_length; ++u)
                s.name[s.name_units++] = char16_t(r.le16(at + 2 + 2 * u));
        }
        found = i;
    }
    s.entries = uint32_t(1 + found);
    if (!have_stream) {
        s.entries = 1;
        *out = s;
        return -1;
    }
    const size_t set_bytes = size_t(1 + found) * exfat_entry_bytes;
    const std::span<const uint8_t> bytes = r.sub(base, set_bytes);
    if (s.deleted) {
        // Deleting clears the in-use bits and leaves the checksum as the live set had it.
        std::array<uint8_t, 256 * exfat_entry_bytes> live;
        std::copy(bytes.begin(), bytes.end(), live.begin());
        for (size_t at = 0; at < set_bytes; at += exfat_entry_bytes)
            live[at] |= exfat_entry_in_use;
        s.computed_checksum = exfat_set_checksum(std::span(live).first(set_bytes));
    } else {
        s.computed_checksum = exfat_set_checksum(bytes);
    }
    s.checksum_ok = !s.cut && found == s.secondary_count && s.computed_checksum == s.stored_checksum;
    *out = s;
    return s.name_units > 0 ? 0 : -1;
}

int parse_exfat_system_entry(std::span<const uint8_t> entry, exfat_system_entry_s* out)
{
    *out = exfat_system_entry_s{};
    const byte_reader_c r(entry);
    exfat_system_entry_s e;
    e.type = r.u8(0);
    e.flags = r.u8(1);
    e.table_checksum = r.le32(4);
    e.first_cluster = r.le32(20);
    e.data_length = r.le64(24);
    if (!r.ok() || (e.type != exfat_type_bitmap && e.type != exfat_type_upcase))
        return -1;
    *out = e;
    return 0;
}

uint64_t exfat_bitmap_free(std::span<const uint8_t> bitmap, uint64_t cluster_count)
{
    const uint64_t covered = std::min<uint64_t>(cluster_count, uint64_t(bitmap.size()) * 8);
    uint64_t used = 0;
    const uint64_t whole = covered / 8;
    for (uint64_t i = 0; i < whole; ++i)
        used += uint64_t(__builtin_popcount(bitmap[i]));
    for (uint64_t bit = whole * 8; bit < covered; ++bit)
        used += (bitmap[bit / 8] >> (bit % 8)) & 1;
    return covered - used;
}

bool exfat_bitmap_in_use(std::span<const uint8_t> bitmap, uint64_t cluster)
{
    if (cluster < 2)
        return true;
    const uint64_t bit = cluster - 2;
    if (bit / 8 >= bitmap.size())
        return true;
    return ((bitmap[bit / 8] >> (bit % 8)) & 1) != 0;
}
