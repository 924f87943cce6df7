// SPDX-License-Identifier: GPL-3.0-or-later
// The program's exact reads and writes: one loop that reads every byte asked for from a
// disk source (through source_pread, so image sets and the faulty-disk double apply), and
// one loop that writes a buffer out to a descriptor. No Qt: every reader can use them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Reads exactly length bytes at a 64-bit offset from `fd`; retries on EINTR and continues
// after short reads. 0 when every byte was read, -1 on an error or at the end of the device.
int read_exactly(int fd, uint64_t offset, void* buffer, size_t length);

// Writes every one of length bytes to fd (a file, a pipe, a socket): retries on EINTR and
// goes on after short writes. 0 when all were written; -1 with errno set otherwise (ENOSPC
// when the disk is full; EIO when a write makes no progress).
int write_all(int fd, const void* data, size_t length);

// The errno of the last write_all on this thread that failed since clear_write_error(), or
// 0: tells a failed write (a full output disk) from a failed read after an engine's copy.
int last_write_error();
void clear_write_error();

// Caps what write_all takes on the calling thread: `bytes` more bytes in all, then it fails
// with EFBIG; negative lifts the cap. Answers the cap it replaces. Every engine writes a
// found file through write_all and stops at the first write that fails, so this reads the
// start of a file without reading the rest (the preview's hex view of a large file).
int64_t set_thread_write_cap(int64_t bytes);

// For tests: from now on write_all takes at most `bytes` more bytes in all, then fails with
// `error` (ENOSPC: a full disk), as an output disk that fills up would. Negative: no limit.
void limit_writes(int64_t bytes, int error);

}  // namespace platform
