// SPDX-License-Identifier: GPL-3.0-or-later
// The volume and drive pages' lists against the same listing alone, run by hand
// (bench/compare.py): best of RUNS wall times (microseconds) of a Refresh on each page (list again, new
// model, painted) and of the listing alone (refresh_disk_lists, what pellucan-cli volumes
// and drives run).
//
// Usage: storage_page_bench [RUNS]
// Prints "core_us <us> volume_page_us <us> drive_page_us <us> volumes <n>"; the pages are
// shown on the platform QT_QPA_PLATFORM names (offscreen when unset).
#include "app/language.h"
#include "storage/drive_window.h"
#include "storage/volume_list.h"
#include "storage/volume_service.h"
#include "storage/volume_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Best wall time (microseconds) of `runs` calls of `work`, each followed by the paint it causes.
qint64 best_us(int runs, const std::function<void()>& work)
{
    qint64 best = -1;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        QCoreApplication::processEvents();
        const qint64 us = clock.nsecsElapsed() / 1000;
        best = best < 0 ? us : std::min(best, us);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qmetaobject.connectslotsbyname=false"));
    load_language_file(language_tables(), QStringLiteral(PELLUCAN_SOURCE_DIR "/resources/language.ini"),
                       QStringLiteral("English"), false);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    const qint64 core_us = best_us(runs, [] { refresh_disk_lists(); });
    volume_window_c volumes(nullptr);
    volumes.resize(900, 600);
    volumes.show();
    const qint64 volume_us = best_us(runs, [&volumes] { volumes.refresh(); });
    drive_window_c drives(nullptr);
    drives.resize(900, 600);
    drives.show();
    const qint64 drive_us = best_us(runs, [&drives] { drives.refresh(); });
    std::printf("core_us %lld volume_page_us %lld drive_page_us %lld volumes %lld\n", static_cast<long long>(core_us),
                static_cast<long long>(volume_us), static_cast<long long>(drive_us),
                static_cast<long long>(volume_list().size()));
    return 0;
}
