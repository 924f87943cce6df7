// SPDX-License-Identifier: GPL-3.0-or-later
// The exFAT quick scan by itself on an image file: the engine walks the whole volume on this
// thread, then the flat file list is built as the pages and pellucan-cli build it. Prints
// the counts and the time to standard error. Usage: exfat_scan_bench IMAGE
#include "engines/exfat/exfat_recovery.h"
#include "engines/session/engine_session.h"

#include <QElapsedTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: exfat_scan_bench IMAGE\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    // The trace lines of the engine are not part of what is timed.
    std::freopen("/dev/null", "w", stdout);
    QElapsedTimer clock;
    clock.start();
    exfat_source_s source;
    source.fd = fd;
    source.length = quint64(st.st_size);
    exfat_recovery_c engine;
    engine.scan_source(source);
    QList<found_file_s> files;
    exfat_engine_kind().collect(&engine, &files);
    sort_found_files(&files);
    qint64 deleted = 0;
    for (const found_file_s& f : files)
        deleted += f.deleted ? 1 : 0;
    std::fprintf(stderr, "scan_ms %lld sets %lld kept %lld files %lld deleted %lld\n",
                 static_cast<long long>(clock.elapsed()), static_cast<long long>(engine.scanned_count()),
                 static_cast<long long>(engine.result_store().size()), static_cast<long long>(files.size()),
                 static_cast<long long>(deleted));
    ::close(fd);
    return 0;
}
