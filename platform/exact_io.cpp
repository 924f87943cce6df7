// SPDX-License-Identifier: GPL-3.0-or-later
// The program's exact read and write-all loops.
#include "platform/exact_io.h"

#include "platform/source_io.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace platform {

int read_exactly(int fd, uint64_t offset, void* buffer, size_t length)
{
    if (fd < 0 || (length > 0 && buffer == nullptr))
        return -1;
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

int write_all(int fd, const void* data, size_t length)
{
    if (fd < 0 || (length > 0 && data == nullptr)) {
        errno = EBADF;
        return -1;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    // Bounded: every pass either moves forward or ends the loop.
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        p += n;
        length -= size_t(n);
    }
    return 0;
}

}  // namespace platform
