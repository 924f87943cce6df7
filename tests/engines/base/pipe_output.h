// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: runs a writer against the write end of a pipe and answers what came out of
// the read end, so a test can show that an engine writes to the descriptor it is handed.
#pragma once

#include <QByteArray>

#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

// Calls write(fd) with the pipe's write end, reading the other end meanwhile; *result (when
// given) gets what write answered.
inline QByteArray through_pipe(const std::function<int(int fd)>& write, int* result = nullptr)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    QByteArray got;
    std::thread reader([&got, in = ends[0]] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
    });
    const int rc = write(ends[1]);
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    if (result != nullptr)
        *result = rc;
    return got;
}
