// SPDX-License-Identifier: GPL-3.0-or-later
// The partitions a drive's table names: the MBR's four entries, the logical partitions of
// its extended-partition chain, or the GPT's entries behind a protective MBR.
//
// Notes:
// - Only where each partition lies is read (first sector and length); types and names are
//   not needed by the callers (the deep scan looks at each partition's own boot sector).
// - Every entry is untrusted: an entry that starts at sector 0, is empty, or starts past
//   the drive's end is dropped; one that runs past the end is cut to it. The extended chain
//   is followed for at most max_logical records and stops at a loop. The GPT's entry array
//   is read for at most max_gpt_entries entries of 128 to 4096 bytes; its CRCs are not
//   checked (a damaged table is still worth reading for a recovery), but its header must
//   carry the "EFI PART" signature.
// - The result is sorted by start; partitions that overlap one before them are dropped, so
//   a byte of the drive belongs to at most one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct partition_extent_s {
    uint64_t start = 0;   // byte offset of the partition's first sector
    uint64_t length = 0;  // bytes, cut to the drive
};

// Reads the 512-byte sector `sector` of the drive into `out`; 0 or -1.
using partition_read_fn = std::function<int(uint64_t sector, uint8_t* out)>;

inline constexpr uint32_t partition_max_logical = 128;
inline constexpr uint32_t partition_max_gpt_entries = 1024;

// The partitions of a drive of `drive_bytes` bytes (512-byte sectors). Empty when sector 0
// carries no 0x55 0xAA signature or names no usable partition. A sector 0 that is itself a
// file system's boot sector (a volume without a table) names none: its "entries" are boot
// code, and the caller's test of the boot sector at 0 decides.
std::vector<partition_extent_s> read_partition_table(uint64_t drive_bytes, const partition_read_fn& read);
