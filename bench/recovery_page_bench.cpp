// SPDX-License-Identifier: GPL-3.0-or-later
// A scan on the recovery page against the same scan alone (the engine session the command
// line runs), run by hand (bench/compare.py): best of RUNS wall times of each, from a warm
// page cache. The page's time runs from the click on Scan until its tree is filled and the
// running state is over, its event loop turning throughout.
//
// Usage: recovery_page_bench IMAGE [RUNS] [--deep]
// Prints "core_ms <ms> page_ms <ms> files <n>"; the page is shown on the platform
// QT_QPA_PLATFORM names (offscreen when unset).
#include "app/app_state.h"
#include "app/language.h"
#include "cli/cli_source.h"
#include "engines/session/engine_session.h"
#include "results/recovery_window.h"
#include "results/tree_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [RUNS] [--deep]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The page's slot names are its own, not meant for connecting by name (as in the program).
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qmetaobject.connectslotsbyname=false"));
    register_engine_types();
    load_language_file(language_tables(), QStringLiteral(PELLUCAN_SOURCE_DIR "/resources/language.ini"),
                       QStringLiteral("English"), false);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const bool deep = argc > 3 && std::strcmp(argv[3], "--deep") == 0;
    const QString image = QString::fromLocal8Bit(argv[1]);
    volume_item_s volume;
    if ((deep ? resolve_whole_source(image, &volume) : resolve_source(image, -1, &volume)) != 0)
        return 3;

    qint64 core_ms = -1;
    qsizetype files = 0;
    for (int i = 0; i < runs; ++i) {
        engine_session_c session;
        if (!session.choose(volume, deep)) {
            std::fprintf(stderr, "no engine reads %s\n", argv[1]);
            return 3;
        }
        QElapsedTimer clock;
        clock.start();
        session.start(volume);
        session.wait(-1);
        session.finish();
        const qint64 ms = clock.elapsed();
        core_ms = core_ms < 0 ? ms : std::min(core_ms, ms);
        files = session.files().size();
    }

    qint64 page_ms = -1;
    qsizetype shown = 0;
    recovery_window_c page(nullptr);
    page.resize(1000, 700);
    page.show();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (page.begin_scan(volume, deep) != 0) {
            std::fprintf(stderr, "the page did not start the scan\n");
            return 4;
        }
        // The event loop runs as in the program; a light timer looks for the end.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
            if (!scan_running)
                loop.quit();
        });
        poll.start(2);
        loop.exec();
        QCoreApplication::processEvents();  // the paint of the filled tree
        const qint64 ms = clock.elapsed();
        page_ms = page_ms < 0 ? ms : std::min(page_ms, ms);
        shown = page.tree()->file_count();
    }
    std::printf("core_ms %lld page_ms %lld files %lld shown %lld\n", static_cast<long long>(core_ms),
                static_cast<long long>(page_ms), static_cast<long long>(files), static_cast<long long>(shown));
    return 0;
}
