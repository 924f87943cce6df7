// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the free clusters of a FAT volume from its allocation table, for a volume that is
// not mounted (a mounted one is asked through the kernel instead).
#pragma once

#include "formats/fat/fat_boot_sector.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Reads out.size() bytes at a byte offset from the volume's first byte; 0 or -1. A read
// that reaches past what the device holds must fail, not come back short.
using fat_volume_read_fn = std::function<int(uint64_t offset, std::span<uint8_t> out)>;

// The free clusters of a volume whose boot sector parse_fat_boot_sector accepted. On
// FAT32 the information sector's count is taken when it is plausible (see
// parse_fat_fs_info); otherwise the first FAT is read and its zero entries are counted,
// for clusters 2 .. cluster_count + 1 only, so the count never exceeds cluster_count.
// 0 and *free_clusters (and *from_fs_info when given), or -1 when a read fails.
int fat_free_clusters(const fat_boot_sector_s& boot, const fat_volume_read_fn& read, uint32_t* free_clusters,
                      bool* from_fs_info = nullptr);

// The clusters in use: a bit per data cluster (bit k of word k / 64 for cluster k + 2), set
// when the first FAT's entry is not zero. Reads the FAT in chunks; 0, or -1 when a read
// fails or the boot sector describes no FAT.
int fat_allocation_map(const fat_boot_sector_s& boot, const fat_volume_read_fn& read, std::vector<uint64_t>* in_use);
