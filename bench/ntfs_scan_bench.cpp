// SPDX-License-Identifier: GPL-3.0-or-later
// Times one full NTFS quick scan of an image file as the program runs it: the image is
// attached as a drive, the engine forms its "/dev/hd<letter><n>" name, the library walks
// every MFT record. Prints the scan time (wall and the thread's CPU), the records read and
// kept, and the time taken to judge the deleted files' conditions, and writes the engine's
// deleted files as "record<TAB>size<TAB>parent<TAB>name" lines to standard output.
//
// Usage: ntfs_scan_bench IMAGE [PARTITION_NO]
#include "engines/ntfs/ntfs_recovery.h"
#include "platform/devices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// CPU time of the calling thread (the scan runs on it), in microseconds: steadier than the
// wall clock on a machine that other work shares.
long long thread_cpu_us()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

struct bench_engine_c : ntfs_recovery_c {
    using ntfs_recovery_c::run;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [PARTITION_NO]\n", argv[0]);
        return 2;
    }
    QTemporaryDir machine;
    QDir(machine.path()).mkpath(QStringLiteral("sys/block"));
    platform::roots_s roots;
    roots.sysfs = machine.filePath(QStringLiteral("sys"));
    roots.dev = machine.filePath(QStringLiteral("dev"));
    roots.mountinfo = machine.filePath(QStringLiteral("none"));
    platform::set_roots(roots);

    volume_item_s volume;
    volume.disk_no = platform::attach_image(QString::fromLocal8Bit(argv[1]));
    volume.partition_no = argc > 2 ? std::atoi(argv[2]) : 0;
    if (volume.disk_no < 0)
        return 1;
    bench_engine_c engine;
    engine.set_volume(volume);
    QElapsedTimer scan;
    const long long cpu_start = thread_cpu_us();
    scan.start();
    engine.run();
    const qint64 us = scan.nsecsElapsed() / 1000;
    const long long cpu_us = thread_cpu_us() - cpu_start;
    // The conditions of the deleted files, judged together as a session does after a scan.
    QList<quint64> deleted;
    const QHash<quint64, ntfs_node>& store = engine.result_store();
    for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
        if ((it->flags & ntfs_flag_deleted) && (it->flags & ntfs_flag_file))
            deleted.append(it.key());
    }
    QElapsedTimer judge;
    judge.start();
    const QList<file_verdict_s> verdicts = engine.conditions_of(deleted);
    const qint64 judge_us = judge.nsecsElapsed() / 1000;
    std::fprintf(stderr, "scan_us %lld cpu_us %lld scanned %lld kept %lld judge_us %lld judged %lld\n",
                 static_cast<long long>(us), cpu_us, static_cast<long long>(engine.scanned_count()),
                 static_cast<long long>(engine.found_count()), static_cast<long long>(judge_us),
                 static_cast<long long>(verdicts.size()));
    for (auto it = store.constBegin(); it != store.constEnd(); ++it) {
        if ((it->flags & ntfs_flag_deleted) && (it->flags & ntfs_flag_file))
            std::printf("%llu\t%lld\t%llu\t%s\n", static_cast<unsigned long long>(it.key()),
                        static_cast<long long>(it->size), static_cast<unsigned long long>(it->parent),
                        it->name.toUtf8().constData());
    }
    return 0;
}
