// SPDX-License-Identifier: GPL-3.0-or-later
// Building the master boot record that the partition repair writes, and recognising a
// drive whose partitions live in a GUID partition table instead.
#pragma once

#include "partition/partition_item.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <span>

using sector_bytes_t = std::array<uint8_t, 512>;

// The three CHS bytes of an MBR entry for sector n (its low 32 bits): head; sector with
// cylinder bits 8-9 in its top two bits; cylinder bits 0-7. Cylinders above 1023 keep only
// their low ten bits. heads and sectors_per_track must not be 0.
std::array<uint8_t, 3> chs_address(uint64_t n, uint32_t heads, uint32_t sectors_per_track);

// Sector 0 rebuilt from `old_sector` (the bytes read from the drive):
//   0-439    the boot loader
//   440-445  kept (disk signature and the two bytes after it)
//   446-509  entries 0-3 from the first four of `partitions`; entry 0 boot indicator 0x80,
//            entries 1-3 keep the indicator read; an entry with no partition is kept as read
//   510-511  0x55 0xAA
// Refuses (-1 and a reason in *error) when `partitions` is empty, when heads or sectors per
// track is 0, or when a partition written would need more than 32 bits for its start or
// its sector count (the entry would point at the wrong place).
int build_mbr_sector(std::span<const uint8_t, 512> old_sector, const QList<partition_item_s>& partitions,
                     uint32_t heads, uint32_t sectors_per_track, sector_bytes_t* out, QString* error);

// True when `sector1` (the drive's second 512-byte sector) holds a GPT header: the
// signature "EFI PART" and a header CRC32 that matches.
bool has_valid_gpt_header(std::span<const uint8_t> sector1);
