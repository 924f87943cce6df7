// SPDX-License-Identifier: GPL-3.0-or-later
// The program's one loop that writes a buffer out to a descriptor.
#pragma once

#include <cstddef>

namespace platform {

// Writes every one of length bytes to fd (a file, a pipe, a socket): retries on EINTR and
// goes on after short writes. 0 when all were written; -1 with errno set otherwise (ENOSPC
// when the disk is full; EIO when a write makes no progress).
int write_all(int fd, const void* data, size_t length);

}  // namespace platform
