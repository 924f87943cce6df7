// SPDX-License-Identifier: GPL-3.0-or-later
// exFAT directory entries: file entry sets (live and deleted), the entries that describe
// the volume itself (allocation bitmap, up-case table, label), set checksums, name hashes
// and timestamps. No I/O and no Qt: directory bytes in, records out.
//
// A directory is a run of 32-byte entries. Byte 0 is the entry type: bit 7 in use, bit 6
// secondary (0) or primary... as the format names them:
//   0x00 end of directory        0x81 allocation bitmap   0x82 up-case table
//   0x83 volume label            0x85 file                0xC0 stream extension
//   0xC1 file name               0xA0 volume GUID         0xE0.. vendor entries
// Clearing bit 7 marks an entry unused: a deleted file's set becomes 0x05, 0x40, 0x41...
// and keeps every other byte, its whole name included.
//
// File entry (0x85):  1 secondary_count  2 set_checksum (16)  4 file_attributes (16)
//   8 create_timestamp (32)  12 last_modified_timestamp (32)  16 last_accessed_timestamp (32)
//   20 create_10ms_increment  21 last_modified_10ms_increment
//   22 create_utc_offset      23 last_modified_utc_offset      24 last_accessed_utc_offset
// Stream extension (0xC0):  1 general_secondary_flags (bit 0 allocation possible, bit 1
//   NoFatChain)  3 name_length  4 name_hash (16)  8 valid_data_length (64)
//   20 first_cluster (32)  24 data_length (64)
// File name (0xC1):  2 file_name[15] (UTF-16)
// Allocation bitmap (0x81), up-case table (0x82):  1 flags (bitmap: which FAT it serves)
//   4 table_checksum (up-case table)  20 first_cluster (32)  24 data_length (64)
// Volume label (0x83):  1 character_count  2 volume_label[11] (UTF-16)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr size_t exfat_entry_bytes = 32;
inline constexpr uint8_t exfat_entry_in_use = 0x80;
inline constexpr uint8_t exfat_type_end = 0x00;
inline constexpr uint8_t exfat_type_bitmap = 0x81;
inline constexpr uint8_t exfat_type_upcase = 0x82;
inline constexpr uint8_t exfat_type_label = 0x83;
inline constexpr uint8_t exfat_type_file = 0x85;
inline constexpr uint8_t exfat_type_stream = 0xC0;
inline constexpr uint8_t exfat_type_name = 0xC1;
inline constexpr uint16_t exfat_attr_directory = 0x0010;
inline constexpr uint8_t exfat_flag_no_fat_chain = 0x02;
inline constexpr size_t exfat_name_max = 255;
inline constexpr size_t exfat_name_units_per_entry = 15;

// The checksum of an entry set: every byte of its entries except the checksum field
// itself (bytes 2 and 3 of the first entry).
uint16_t exfat_set_checksum(std::span<const uint8_t> set_bytes);

// The up-case table: maps a UTF-16 unit to its upper case for name hashes. Without a
// loaded table only a-z are mapped (what every table does for them).
class exfat_upcase_c {
public:
    // Expands a stored table: plain units, where 0xFFFF n stands for n units that map to
    // themselves. Answers 0, or -1 when the bytes are no table (the mapping stays as it was).
    int load(std::span<const uint8_t> stored);
    char16_t upper(char16_t unit) const;
    bool loaded() const { return !table_.empty(); }

private:
    std::vector<char16_t> table_;
};

// The checksum of a stored up-case table (32-bit, every byte).
uint32_t exfat_table_checksum(std::span<const uint8_t> bytes);

// The name hash kept in the stream extension: every unit of the up-cased name, low byte
// then high byte.
uint16_t exfat_name_hash(const char16_t* name, size_t length, const exfat_upcase_c& upcase);

// A timestamp as stored: the FAT-style 2-second stamp, the 10 ms increment (0-199) and
// the UTC offset byte (bit 7 valid, bits 0-6 a signed count of 15-minute steps).
struct exfat_time_s {
    uint32_t stamp = 0;
    uint8_t ten_ms = 0;
    uint8_t utc_offset = 0;
};

// The time as calendar fields, checked: 0 and the fields, or -1 when they are no date.
struct exfat_calendar_s {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t nanoseconds = 0;   // from the 10 ms increment past the even second
    bool offset_valid = false;
    int offset_minutes = 0;     // local time minus UTC
};
int exfat_time_fields(const exfat_time_s& time, exfat_calendar_s* out);
// Seconds since 1970 of the fields read as UTC, then moved by the UTC offset when it is
// valid (*utc = true). When it is not, the answer is the fields read as UTC and *utc is
// false: the caller places it in the local time zone.
int64_t exfat_calendar_seconds(const exfat_calendar_s& fields, bool* utc);

// One file entry set as found in a directory, live or deleted.
struct exfat_entry_set_s {
    bool deleted = false;           // the file entry's in-use bit is clear
    uint8_t secondary_count = 0;    // as stored
    uint32_t entries = 1;           // entries this set covers (the walk goes on after them)
    bool cut = false;               // fewer entries than secondary_count follow: the set was cut
    bool checksum_ok = false;
    uint16_t stored_checksum = 0;
    uint16_t computed_checksum = 0;
    uint16_t attributes = 0;
    exfat_time_s created, modified, accessed;
    // Stream extension.
    uint8_t stream_flags = 0;
    uint8_t name_length = 0;        // as stored
    uint16_t name_hash = 0;
    uint64_t valid_data_length = 0;
    uint32_t first_cluster = 0;
    uint64_t data_length = 0;
    // The name as found (at most name_length units; fewer when name entries are missing).
    std::array<char16_t, exfat_name_max> name{};
    uint8_t name_units = 0;

    bool is_directory() const { return (attributes & exfat_attr_directory) != 0; }
    bool no_fat_chain() const { return (stream_flags & exfat_flag_no_fat_chain) != 0; }
    bool name_complete() const { return name_units == name_length && name_length > 0; }
};

// Parses the entry set whose file entry is entry `index` of `dir` (whole 32-byte entries).
// Answers 0 when the file entry, its stream extension and at least one name unit parse;
// -1 otherwise. *out->entries is always set (at least 1): the number of entries to step
// over, so a walk that goes on after a refused or cut set never re-reads it and never
// skips a following set (a secondary slot that holds a primary or end entry cuts the set
// there). The checksum is checked, not required: a set whose name and stream parse is
// answered with checksum_ok false. A deleted set is checked as it was while live (with
// its in-use bits set): deleting clears the bits and leaves the checksum as it was.
int parse_exfat_entry_set(std::span<const uint8_t> dir, size_t index, exfat_entry_set_s* out);

// An entry that describes the volume (allocation bitmap, up-case table).
struct exfat_system_entry_s {
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t table_checksum = 0;
    uint32_t first_cluster = 0;
    uint64_t data_length = 0;
};
// Parses one 32-byte entry of type 0x81 or 0x82. 0 or -1.
int parse_exfat_system_entry(std::span<const uint8_t> entry, exfat_system_entry_s* out);

// Counts the clear bits among the first cluster_count bits of an allocation bitmap (bit
// n of byte n / 8 stands for cluster n + 2). Bits the bytes do not hold count as used.
uint64_t exfat_bitmap_free(std::span<const uint8_t> bitmap, uint64_t cluster_count);
// True when the bitmap marks `cluster` in use (clusters it does not cover count as in use).
bool exfat_bitmap_in_use(std::span<const uint8_t> bitmap, uint64_t cluster);
