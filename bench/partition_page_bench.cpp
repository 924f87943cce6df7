// SPDX-License-Identifier: GPL-3.0-or-later
// The lost-partition search on the partition page against the same search alone, run by
// hand (bench/compare.py): best of RUNS wall times of each, from a warm page cache.
//
// Usage: partition_page_bench DRIVE_OR_IMAGE [RUNS]
// Prints "core_ms <ms> page_ms <ms> partitions <n>"; the page is shown on the platform
// QT_QPA_PLATFORM names (offscreen when unset), its event loop running throughout.
#include "partition/partition_repair.h"
#include "partition/partition_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DRIVE_OR_IMAGE [RUNS]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    drive_item_s drive;
    if (drive_item_for_path(QString::fromLocal8Bit(argv[1]), &drive) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 3;
    }

    qint64 core_ms = -1;
    qint64 found = 0;
    for (int i = 0; i < runs; ++i) {
        partition_repair_c search;
        QElapsedTimer clock;
        clock.start();
        search.search_partitions(drive);
        const qint64 ms = clock.elapsed();
        core_ms = core_ms < 0 ? ms : std::min(core_ms, ms);
        found = search.partitions().size();
    }

    qint64 page_ms = -1;
    partition_window_c page(nullptr);
    page.resize(800, 600);
    page.show();
    for (int i = 0; i < runs; ++i) {
        QEventLoop loop;
        QObject::connect(&page.search(), &QThread::finished, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        page.start_search(&drive);
        if (page.search().isRunning())
            loop.exec();
        QCoreApplication::processEvents();  // the page's own handling of the end
        const qint64 ms = clock.elapsed();
        page_ms = page_ms < 0 ? ms : std::min(page_ms, ms);
    }
    std::printf("core_ms %lld page_ms %lld partitions %lld\n", static_cast<long long>(core_ms),
                static_cast<long long>(page_ms), static_cast<long long>(found));
    return 0;
}
