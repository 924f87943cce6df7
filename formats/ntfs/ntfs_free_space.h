// SPDX-License-Identifier: GPL-3.0-or-later
// The free space of an NTFS volume: the clear bits of its cluster bitmap ($Bitmap, MFT
// record 6), read through a callback.
//
// Notes:
// - The caller supplies the volume's bytes (a descriptor, memory, a test buffer); nothing
//   here opens or reads a device itself.
// - $MFT's run list comes from record 0, or from its copy in $MFTMirr when record 0 is
//   torn; record 6 is read through it. A $Bitmap whose data lives in extension records (an
//   attribute list) is not followed: the free space is then unknown.
// - Bitmap bytes past the initialised size count as used; a read the callback refuses makes
//   the answer unknown (-1) rather than a guess.
#pragma once

#include "formats/ntfs/ntfs_layout.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Fills `bytes` from volume byte `at` on. 0, or -1 when they cannot be read.
using ntfs_read_fn = std::function<int(uint64_t at, std::span<uint8_t> bytes)>;

struct ntfs_space_s {
    uint64_t total_bytes = 0;  // the volume's clusters
    uint64_t free_bytes = 0;   // its clusters the bitmap marks free
};

// 0 with *out filled, or -1 when the volume (of `volume_length` readable bytes) is no
// usable NTFS, claims more bytes than it has, or its bitmap cannot be read whole.
int ntfs_free_space(uint64_t volume_length, const ntfs_read_fn& read, ntfs_space_s* out);

// The bitmap itself: bit k of word k / 64 set when cluster k (LCN k) is in use, for the
// volume's clusters (bits past the initialised size read as in use). 0, or -1 as above.
int ntfs_cluster_bitmap(uint64_t volume_length, const ntfs_read_fn& read, std::vector<uint64_t>* in_use);
