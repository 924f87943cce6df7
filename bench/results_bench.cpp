// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery page over a very large result: a made-up engine reports N files (1,000,000
// by default) in 10,000 folders, and the page builds its tree, filters, sorts, and checks
// everything, as a user would with the mouse. Prints each step's time and the memory the
// result and the page's models take per file.
//
// Usage: QT_QPA_PLATFORM=offscreen results_bench [FILES [SECONDS]]
// SECONDS: keeps the page open that long at the end (to look at it on a real display).
#include "app/app_state.h"
#include "app/language.h"
#include "engines/session/engine_session.h"
#include "results/recovery_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

qint64 file_count = 1000000;

// Resident memory of the process in bytes.
qint64 resident_bytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

qint64 name_bytes = 0;

class fake_engine_c : public recovery_base_c {
public:
    void set_volume(const volume_item_s&) override {}
    double progress() override { return 1.0; }
    void set_progress(double) override {}
    void set_state(int) override {}
    int state() override { return STATE_IDLE; }
    int is_paused() override { return 0; }
    void set_paused(int) override {}
    qint64 scanned_count() override { return file_count; }
    void reset() override {}
    int extract_to(quint64, int) override { return 0; }
    qint64 found_count() override { return file_count; }

protected:
    void run() override {}
};

int collect_fake(recovery_base_c*, QList<found_file_s>* files)
{
    static const char* const types[] = {"jpg", "png", "docx", "txt", "mp3", "mp4", "zip", "dat", "pdf", "xlsx"};
    files->clear();
    files->reserve(file_count);
    // 100 top folders of 100 subfolders; the folder lists are shared, as the engines'
    // parent walk shares them.
    QList<QStringList> dirs;
    QList<QList<quint64>> dir_ids;
    for (int a = 0; a < 100; ++a) {
        for (int b = 0; b < 100; ++b) {
            dirs.append({QStringLiteral("Folder %1").arg(a), QStringLiteral("Sub %1").arg(b)});
            dir_ids.append({quint64(1000000000 + a), quint64(2000000000 + a * 100 + b)});
        }
    }
    quint64 seed = 12345;
    auto next = [&seed]() {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    const QString engine = QStringLiteral("fat");
    for (qint64 i = 0; i < file_count; ++i) {
        found_file_s f;
        f.id = quint64(i) + 2;
        const qsizetype folder = qsizetype(next() % quint64(dirs.size()));
        f.dirs = dirs.at(folder);
        f.dir_ids = dir_ids.at(folder);
        f.name = QStringLiteral("File %1.%2").arg(next() % 100000000).arg(QLatin1String(types[i % 10]));
        name_bytes += f.name.size() * 2;
        f.size = qint64(next() % (64 << 20));
        f.date1 = qint64(1262304000 + next() % 400000000);
        f.date2 = f.date1 - qint64(next() % 1000000);
        f.flags = 0x60;
        f.deleted = true;
        f.engine = engine;
        f.verdict.condition = quint8(next() % 4);
        f.verdict.reason = REASON_CLUSTERS_FREE;
        files->append(f);
    }
    return 0;
}

engine_kind_s fake_kind()
{
    engine_kind_s kind;
    kind.name = "fake";
    kind.handles = [](const volume_item_s&) { return true; };
    kind.create = []() -> std::unique_ptr<recovery_base_c> { return std::make_unique<fake_engine_c>(); };
    kind.collect = collect_fake;
    return kind;
}

// CPU time of this thread in milliseconds (the figure that other work on the machine
// disturbs least).
double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs one step as a click would, with the events it leaves (the views' updates) handled,
// and prints its time: wall clock and CPU. Answers the CPU time.
template <typename F>
double timed(const char* what, F step)
{
    QElapsedTimer t;
    t.start();
    const double cpu_start = thread_cpu_ms();
    step();
    QCoreApplication::processEvents();
    const double cpu = thread_cpu_ms() - cpu_start;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    std::printf("%-44s %9.1f ms  (cpu %7.1f ms)\n", what, ms, cpu);
    return cpu;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        file_count = std::atoll(argv[1]);
    QApplication app(argc, argv);
    register_engine_types();
    // The program's own texts (the status line and the table's words are made from them).
    if (load_language_file(language_tables(), QStringLiteral(PELLUCAN_SOURCE_DIR "/resources/language.ini"),
                           QStringLiteral("English"), false) != 0)
        std::fprintf(stderr, "the language file was not found\n");
    static const engine_kind_s kind = fake_kind();
    recovery_window_c page(nullptr, {&kind});
    page.resize(1200, 800);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page))
        std::fprintf(stderr, "the page was not shown\n");

    volume_item_s volume;
    volume.device_path = QStringLiteral("/dev/fake");
    volume.root_path = QStringLiteral("/dev/fake");
    volume.file_system = QStringLiteral("FAKE");
    const qint64 before = resident_bytes();
    timed("scan end: file list, tree, models", [&]() {
        page.begin_scan(volume, false);
        while (scan_running)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    });
    const qint64 after_build = resident_bytes();
    std::printf("files: %lld in %lld folders\n", (long long)page.current_session()->files().size(), 10000LL);

    // Everything in one flat table: "/" with the files of every folder below it.
    page.show_filter_bar(true);
    timed("list all files (subfolders too)", [&]() { page.filter_subfolders_box()->setChecked(true); });
    QCoreApplication::processEvents();
    const qint64 after_list = resident_bytes();
    std::printf("rows in the table: %lld\n", (long long)page.file_table()->model()->rowCount());

    double worst_sort = 0;
    auto sort = [&](const char* what, int column) {
        worst_sort = std::max(worst_sort, timed(what, [&]() { page.on_sort_column(column); }));
    };
    sort("sort by name", COLUMN_NAME);
    sort("sort by name, descending", COLUMN_NAME);
    sort("sort by size", COLUMN_SIZE);
    sort("sort by modification time", COLUMN_DATE1);
    sort("sort by condition", COLUMN_CONDITION);
    sort("sort by folder", COLUMN_FOLDER);
    sort("sort by name again", COLUMN_NAME);
    const double check_all = timed("check everything (header box)", [&]() { page.on_check_all(true); });
    std::printf("  %s\n", qPrintable(page.selection_text()));
    timed("uncheck everything", [&]() { page.on_check_all(false); });
    timed("check the first top folder", [&]() {
        page.tree()->setData(page.tree()->index(0, 0, page.tree()->index(0, 0)), Qt::Checked, Qt::CheckStateRole);
    });
    double worst_filter = 0;
    worst_filter = timed("filter: name *.jpg", [&]() {
        page.filter_name_edit()->setText(QStringLiteral("*.jpg"));
        page.apply_filter_now();
    });
    std::printf("  rows: %d\n", page.file_table()->model()->rowCount());
    worst_filter = std::max(worst_filter, timed("filter: name substring \"123\"", [&]() {
        page.filter_name_edit()->setText(QStringLiteral("123"));
        page.apply_filter_now();
    }));
    std::printf("  rows: %d\n", page.file_table()->model()->rowCount());
    worst_filter = std::max(worst_filter, timed("filter: name glob File 1*5.* ", [&]() {
        page.filter_name_edit()->setText(QStringLiteral("File 1*5.*"));
        page.apply_filter_now();
    }));
    std::printf("  rows: %d\n", page.file_table()->model()->rowCount());
    worst_filter = std::max(worst_filter, timed("filter: documents, 1M to 10M", [&]() {
        page.filter_name_edit()->clear();
        page.filter_type_box()->setCurrentIndex(2);
        page.filter_min_size_edit()->setText(QStringLiteral("1M"));
        page.filter_max_size_edit()->setText(QStringLiteral("10M"));
        page.apply_filter_now();
    }));
    std::printf("  rows: %d\n", page.file_table()->model()->rowCount());
    timed("check all that the filter shows", [&]() { page.select_all(true); });
    std::printf("  %s\n", qPrintable(page.selection_text()));
    timed("clear the filter", [&]() { page.show_filter_bar(false); });
    timed("repaint the page", [&]() { page.repaint(); });

    const double n = double(page.current_session()->files().size());
    std::printf("memory: result and tree %.0f bytes/file (names %.0f bytes/file of that), "
                "flat table of every file +%.0f bytes/file\n",
                double(after_build - before) / n, double(name_bytes) / n, double(after_list - after_build) / n);
    std::printf("\nsummary at %lld files (goal: each under 1000 ms; ~300 bytes per file besides its name):\n"
                "  slowest sort %.0f ms, slowest filter %.0f ms, check everything %.0f ms (cpu time),\n"
                "  %.0f bytes per file besides its name, with the flat table of every file\n",
                (long long)file_count, worst_sort, worst_filter, check_all,
                (double(after_list - before) - double(name_bytes)) / n);
    std::fflush(stdout);
    if (argc > 2) {
        // The whole result again, sorted by name, as the user would look at it.
        page.show_filter_bar(true);
        page.filter_subfolders_box()->setChecked(true);
        page.on_sort_column(COLUMN_NAME);
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < std::atoll(argv[2]) * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return 0;
}
