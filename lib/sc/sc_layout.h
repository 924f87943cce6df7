// SPDX-License-Identifier: GPL-3.0-or-later
// What the file systems on a scanned device say: where each recognised volume lies, its
// cluster size and where its clusters begin, and which clusters live files own.
//
// Notes:
// - A device that starts with a FAT, exFAT or NTFS boot sector is one volume. Otherwise
//   its partition table (MBR with its extended chain, or GPT) is read and each partition
//   whose first sector is such a boot sector becomes a volume; the space between volumes,
//   and partitions holding anything else, are plain sectors.
// - Cluster boundaries: inside a volume, from the first cluster of its data area on, every
//   cluster start; everywhere else (reserved areas, FATs, gaps, unknown partitions) every
//   sector start.
// - Allocation: FAT from the first FAT (a non-zero entry is in use), exFAT from the
//   allocation bitmap, NTFS from $Bitmap. A volume whose allocation cannot be read whole
//   is left without one (nothing in it counts as owned): a scan never skips on a guess.
//   Bytes before a volume's data area (boot sectors, FATs) are not owned by a live file.
// - Every field is untrusted: a volume's claimed length is cut to its partition and to the
//   device; memory for the allocation is one bit per cluster of what the device holds.
#pragma once

#include "lib/sc/sc_scanner.h"

#include <cstdint>
#include <vector>

struct sc_volume_map_s {
    uint64_t start = 0;     // the volume's first byte on the device
    uint64_t length = 0;    // bytes, cut to the partition and the device
    uint64_t origin = 0;    // the first cluster of the data area, as a device offset
    uint64_t unit = 0;      // bytes per cluster
    uint64_t clusters = 0;  // clusters from origin that the allocation covers
    const char* source = "sectors";  // "FAT", "exFAT" or "NTFS"
    std::vector<uint64_t> in_use;    // bit k of word k / 64: cluster k from origin is a live file's

    bool allocation_known() const { return !in_use.empty(); }
    uint64_t end() const { return start + length; }
};

class sc_layout_c {
public:
    std::vector<sc_volume_map_s> volumes;  // by start, disjoint

    // The volume holding the byte, or nullptr.
    const sc_volume_map_s* volume_at(uint64_t offset) const;
    // The byte lies in a cluster a live file owns (by a volume's allocation).
    bool owned(uint64_t offset) const;
    // At least one volume's allocation is known.
    bool allocation_known() const;

    // Cluster boundaries (sector boundaries where no cluster size applies).
    uint64_t floor_boundary(uint64_t offset) const;
    uint64_t ceil_boundary(uint64_t offset) const;
    // The size of the allocation unit that starts at `offset` (a cluster or a sector).
    uint64_t unit_at(uint64_t offset) const;
};

// The layout of the device. With `allocation` false only the geometry is read (no FAT,
// bitmap or $Bitmap).
sc_layout_c sc_device_layout(sc_device_c& device, bool allocation);
