// SPDX-License-Identifier: GPL-3.0-or-later
// The program's one write-all loop.
#include "platform/write_all.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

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
