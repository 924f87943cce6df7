// SPDX-License-Identifier: GPL-3.0-or-later
// The allocation bitmap of an exFAT volume: found through the root directory and counted,
// for the free space of a volume that is not mounted. Bytes come through a read callback.
#pragma once

#include "formats/exfat/exfat_boot_sector.h"
#include "formats/exfat/exfat_entries.h"

#include <cstdint>
#include <vector>

// The FAT entry of `cluster` (the next cluster of its chain, or a mark >= 0xFFFFFFF7).
// 0 or -1 (cluster out of range, read failed).
int exfat_fat_entry(const exfat_boot_sector_s& boot, const exfat_read_fn& read, uint32_t cluster, uint32_t* next);

// The root directory's allocation-bitmap entry (for a volume with two FATs, the one that
// serves the FAT in use). Follows the root's cluster chain, bounded and loop-guarded.
// 0 and *out, or -1.
int exfat_find_bitmap(const exfat_boot_sector_s& boot, const exfat_read_fn& read, exfat_system_entry_s* out);

// The allocation bitmap itself: bit k of word k / 64 set when cluster k + 2 is in use, for
// the volume's cluster_count clusters. 0, or -1 (no bitmap, one outside the heap, a failed read).
int exfat_allocation_map(const exfat_boot_sector_s& boot, const exfat_read_fn& read, std::vector<uint64_t>* in_use);

// Free clusters from the allocation bitmap: never more than cluster_count. 0 or -1.
int exfat_free_clusters(const exfat_boot_sector_s& boot, const exfat_read_fn& read, uint64_t* free_clusters);
