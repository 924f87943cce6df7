// SPDX-License-Identifier: GPL-3.0-or-later
// Read-only access to an exFAT volume: its boot region (main or backup), FAT lookups,
// the allocation bitmap, the up-case table, cluster runs of files and directories, and
// reading their bytes.
//
// Notes:
// - The volume is a window [offset, offset + length) of a descriptor (a partition of a
//   disk image or a drive) or of memory (tests, fuzzing). Nothing is ever written to it.
// - Bytes the boot sector places past what the device holds (a cut image) read as
//   zeros; read() answers how many of the asked bytes were really there.
// - A run list never holds more clusters than the volume has, and every cluster in it
//   lies in the cluster heap.
#pragma once

#include "formats/exfat/exfat_boot_sector.h"
#include "formats/exfat/exfat_entries.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

struct exfat_source_s {
    int fd = -1;                      // read with pread, or
    const uint8_t* memory = nullptr;  // a buffer in memory
    uint64_t offset = 0;              // the volume's first byte in fd or memory
    uint64_t length = 0;              // bytes available from there on
};

// A stretch of consecutive clusters.
struct exfat_run_s {
    uint32_t first = 0;
    uint32_t count = 0;
};

// How a cluster run list was made.
enum exfat_chain_e : uint8_t {
    EXFAT_CHAIN_NONE = 0,        // no clusters (empty, or the first cluster is not in the heap)
    EXFAT_CHAIN_CONTIGUOUS = 1,  // NoFatChain: one run from the first cluster
    EXFAT_CHAIN_FAT = 2,         // followed through an intact FAT chain
    EXFAT_CHAIN_GUESSED = 3,     // the FAT chain was broken: one run from the first cluster
    EXFAT_CHAIN_FREE = 4,        // the FAT chain was broken: the free clusters from the first on
};

class exfat_volume_c {
public:
    // Reads the boot region, the allocation bitmap and the up-case table. 0, or -1 when
    // no usable boot region is found (the bitmap and table are optional).
    int open(const exfat_source_s& source);

    const exfat_boot_sector_s& boot() const { return boot_; }
    uint8_t boot_source() const { return boot_source_; }
    const std::vector<uint8_t>& bitmap() const { return bitmap_; }
    bool has_bitmap() const { return !bitmap_.empty(); }
    const exfat_upcase_c& upcase() const { return upcase_; }

    // Volume bytes [pos, pos + size) into buffer; what the device does not hold (or cannot
    // read) is zeros. Answers the count of bytes from pos on that were read before the
    // first that could not be (size when all were).
    uint64_t read(uint64_t pos, uint8_t* buffer, uint64_t size) const;

    // The FAT entry of `cluster`; 0xFFFFFFFF (an end mark) when it cannot be read.
    uint32_t fat_entry(uint32_t cluster) const;

    // The clusters holding `bytes` bytes of data from `first`: one run when no_fat_chain;
    // else the FAT chain when it is intact for all the clusters needed (every link in the
    // heap, no cluster twice, no end mark before the last), or else one run from first
    // (EXFAT_CHAIN_GUESSED). With `deleted` (the set was deleted, so its clusters were
    // freed) and a bitmap at hand, a broken chain is replaced by the clusters from first on
    // that the bitmap marks free (EXFAT_CHAIN_FREE): a cluster in use between them belongs
    // to a live file written in between. A run past the heap's end is cut there.
    exfat_chain_e runs(uint32_t first, uint64_t bytes, bool no_fat_chain, std::vector<exfat_run_s>* out,
                       bool deleted = false) const;
    // Whether the bitmap marks `cluster` in use (true when there is no bitmap).
    bool in_use(uint32_t cluster) const;
    // The root directory: its FAT chain to the end mark, bounded and loop-guarded.
    void root_runs(std::vector<exfat_run_s>* out) const;

    // Reads `size` bytes at byte `at` of the data the runs hold (zeros past them, and
    // where the device cannot be read). Answers the count of bytes from `at` on that were
    // read before the first that was not (size when all were): past the runs' end counts
    // as not read.
    uint64_t read_runs(const std::vector<exfat_run_s>& runs, uint64_t at, uint8_t* buffer, uint64_t size) const;
    // The bytes of all runs, at most max_bytes.
    std::vector<uint8_t> read_all(const std::vector<exfat_run_s>& runs, uint64_t max_bytes) const;

private:
    exfat_source_s source_;
    exfat_boot_sector_s boot_;
    uint8_t boot_source_ = EXFAT_BOOT_NONE;
    std::vector<uint8_t> bitmap_;
    exfat_upcase_c upcase_;
    // The FAT, read in blocks as it is needed.
    static constexpr uint64_t fat_block_bytes = 64 * 1024;
    mutable std::unordered_map<uint64_t, std::vector<uint8_t>> fat_blocks_;
};
