// SPDX-License-Identifier: GPL-3.0-or-later
// The one positioned read every disk reader goes through, and the faulty-disk test double
// that can be put in front of it.
//
// Every read of a scanned device or image (the block device object, the NTFS and FAT
// readers, the deep scan, the partition search, imaging) calls source_pread() instead of
// pread(2). In a normal run it is pread(2) and nothing else: one relaxed atomic load decides
// that no fault plan is installed.
//
// A test installs a fault plan for a file (an image); from then on every read of that file,
// through any descriptor (dups and later opens included), behaves like a failing disk:
//
//     platform::fault_plan_s plan;
//     plan.failing = {{512 * 100, 512 * 108}};    // sectors 100..107 fail with EIO
//     plan.slow = {{0, 1 << 20}};                 // the first MiB answers after slow_delay
//     plan.short_read_max = 4096;                 // no read returns more than 4 KiB at once
//     plan.vanish_after_reads = 500;              // the 501st read and every later one fail
//     platform::install_fault_plan("/tmp/x.img", plan);
//     ... run the engine on /tmp/x.img ...
//     platform::fault_stats_s s = platform::fault_stats("/tmp/x.img");
//     EXPECT_EQ(platform::open_descriptor_count("/tmp/x.img"), 0);   // device released
//     platform::remove_fault_plans();
//
// Ranges are byte offsets into the file, [begin, end). A read that touches a failing range
// fails as a whole (-1, errno EIO), as a disk that cannot read one sector of a request
// does; a read of only good bytes succeeds. After a vanish every read fails with ENODEV and
// source_vanished() is true (the block device object then no longer "answers").
// The double lives in the product's read path so that it tests the real code, not a copy;
// it is only ever armed by tests and benchmarks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct byte_range_s {
    uint64_t begin = 0;
    uint64_t end = 0;  // one past the last byte
};

struct fault_plan_s {
    std::vector<byte_range_s> failing;                 // reads touching these fail with EIO
    std::vector<byte_range_s> slow;                    // reads touching these wait slow_delay first
    std::chrono::microseconds slow_delay{20000};
    size_t short_read_max = 0;                         // > 0: no read returns more bytes than this
    int64_t vanish_after_reads = -1;                   // >= 0: reads after that many all fail, ENODEV
};

struct fault_stats_s {
    uint64_t reads = 0;         // calls of source_pread on the file
    uint64_t failed_reads = 0;  // of them, answered with an error
    uint64_t slow_reads = 0;    // of them, delayed
    bool vanished = false;
};

// pread(2) with EINTR retried, through the installed fault plan of the file behind fd.
// Answers the byte count (0 at the end, possibly short), or -1 with errno set.
ssize_t source_pread(int fd, void* buffer, size_t length, uint64_t offset);
// Whether the file behind fd has vanished under its fault plan.
bool source_vanished(int fd);
// The first offset at or after `offset` where the file behind fd may hold data other than
// zeros: a sparse image file's holes are skipped (SEEK_DATA); UINT64_MAX when only a hole
// follows. Devices, image sets and files under a fault plan answer `offset` itself (every
// byte is read as it stands).
uint64_t source_next_data(int fd, uint64_t offset);

// A disk image stored in another form than one raw file (an E01 set, a split raw image):
// source_pread() on the descriptor open_image_set() gives reads the media through it.
class image_reader_c {
public:
    virtual ~image_reader_c() = default;
    virtual uint64_t size() const = 0;
    // Up to length bytes at offset (never past size()); the count, 0 at the end, or -1 with errno.
    virtual ssize_t read_at(void* buffer, size_t length, uint64_t offset) = 0;
};

// Whether path names an image set that open_image_set() reads: an EWF image (".E01"
// and the segments after it), or the first piece of a split raw image (".001" or ".000"
// and the numbers after it, ".aa" and the letters after it).
bool is_image_set(const std::string& path);
// Opens such a set read-only: a descriptor the size of the media (fstat reports it as a
// regular file of that size), whose reads through source_pread() are the media's bytes.
// Opening the same set again answers a duplicate of the first descriptor. -1 with errno.
//
// NOTE: the descriptor is a sparse memory file. Readers that do not go through
// source_pread() (libblkid's probes) see only what was copied into it when the set was
// opened: the first and last MiB of the media and the first 4 MiB and last MiB of each
// partition of its MBR or GPT table; elsewhere they read zeros.
int open_image_set(const std::string& path);
// Whether fd reads an image set (its reads must go through source_pread()).
bool source_is_image_set(int fd);
// Used by open_image_set(): makes the descriptor for a reader, or a duplicate of the one
// made before under the same key, with the ranges of `prefill` copied in.
int register_image_set(const std::string& key, std::unique_ptr<image_reader_c> reader,
                       const std::vector<byte_range_s>& prefill);

// Installs (or replaces) the plan for the existing file at path. 0, or -1 when it cannot
// be found. Counters start at zero.
int install_fault_plan(const std::string& path, const fault_plan_s& plan);
// Removes every plan; reads are plain pread(2) again.
void remove_fault_plans();
// The counters of the plan for path (zeros when it has none).
fault_stats_s fault_stats(const std::string& path);
// How many descriptors of this process refer to the file at path (from /proc/self/fd):
// 0 once every reader has released it.
int open_descriptor_count(const std::string& path);

}  // namespace platform
