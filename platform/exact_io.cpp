// SPDX-License-Identifier: GPL-3.0-or-later
// The program's exact read and write-all loops.
#include "platform/exact_io.h"

#include "platform/source_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace platform {

// Loops over source_pread until `length` bytes have arrived, so a short read from a device or an
// image set only moves `done` forward. A zero-length request returns 0 without reading.
int read_exactly(int fd, uint64_t offset, void* buffer, size_t length)
{
    if (fd < 0 || (length > 0 && buffer == nullptr))
        return -1;
    // Rejects any range whose end would pass LLONG_MAX, the largest offset a signed off_t can
    // carry. For example, offset LLONG_MAX - 10 with length 11 fails here, before any read.
    if (offset > uint64_t(LLONG_MAX) || length > uint64_t(LLONG_MAX) - offset)
        return -1;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    // Bounded: every pass either moves forward or ends the loop.
    while (done < length) {
        const ssize_t got = source_pread(fd, out + done, length - done, offset + done);
        if (got < 0)
            return -1;
        if (got == 0)
            return -1;  // end of the device before every byte was read
        done += size_t(got);
    }
    return 0;
}

namespace {

// Per-thread state: the errno of the last failed write_all, and the bytes left under
// set_thread_write_cap, where -1 means no cap.
thread_local int write_error = 0;
thread_local int64_t thread_cap = -1;
// Shared by all threads: the bytes left before write_all fails with write_room_error. -1 means
// unlimited.
std::atomic<int64_t> write_room{-1};
std::atomic<int> write_room_error{ENOSPC};

// Stores the error both where last_write_error finds it and in errno, so a caller can use either.
int failed_write(int error)
{
    write_error = error;
    errno = error;
    return -1;
}

}  // namespace

int last_write_error() { return write_error; }
void clear_write_error() { write_error = 0; }

int64_t set_thread_write_cap(int64_t bytes)
{
    const int64_t before = thread_cap;
    thread_cap = bytes < 0 ? -1 : bytes;
    return before;
}

void limit_writes(int64_t bytes, int error)
{
    write_room_error = error;
    write_room = bytes;
}

int write_all(int fd, const void* data, size_t length)
{
    if (fd < 0 || (length > 0 && data == nullptr))
        return failed_write(EBADF);
    const auto* p = static_cast<const unsigned char*>(data);
    // Bounded: every pass either moves forward or ends the loop.
    while (length > 0) {
        // Each pass writes no more than the smaller of the shared room and the thread cap. With
        // room 100, cap 40 and length 1000, it writes 40 bytes; the next pass finds the cap at 0
        // and fails with EFBIG.
        size_t piece = length;
        const int64_t room = write_room.load();
        if (room >= 0) {
            if (room == 0)
                return failed_write(write_room_error.load());
            piece = size_t(std::min<int64_t>(room, int64_t(length)));
        }
        if (thread_cap >= 0) {
            if (thread_cap == 0)
                return failed_write(EFBIG);
            piece = size_t(std::min<int64_t>(thread_cap, int64_t(piece)));
        }
        const ssize_t n = ::write(fd, p, piece);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed_write(errno);
        }
        if (n == 0)
            return failed_write(EIO);
        // Only the counters that were limited at the start of this pass go down, so an unlimited
        // -1 stays -1.
        if (room >= 0)
            write_room -= n;
        if (thread_cap >= 0)
            thread_cap -= n;
        p += n;
        length -= size_t(n);
    }
    return 0;
}

}  // namespace platform
