// SPDX-License-Identifier: GPL-3.0-or-later
// Every engine and the partition search on a failing source (the faulty-disk double of the
// read path): the scan ends, what it could read is listed, a file that cannot be read is
// reported as failed (never written as if whole), and the source is released afterwards.
#include "cli/cli_source.h"
#include "storage/volume_service.h"
#include "engines/base/recovery_base.h"
#include "engines/disk/sector_access.h"
#include "engines/extract/recovery_file.h"
#include "engines/session/engine_session.h"
#include "partition/partition_repair.h"
#include "platform/devices.h"
#include "platform/source_io.h"
#include "storage/volume_list.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct engine_case_s {
    const char* name;
    QString image;
    bool deep;
};

struct outcome_s {
    bool finished = false;     // the scan ended within the time allowed
    bool unreadable = false;   // the engine said it could not read the volume
    QMap<QString, QByteArray> written;  // files written successfully, by path
    QStringList failed;        // files whose writing was refused
    qint64 scan_ms = 0;
};

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "faulty_source_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance;
}

outcome_s scan_and_write(const engine_case_s& c, const QString& out_dir)
{
    app();
    register_engine_types();
    outcome_s o;
    QDir().mkpath(out_dir);
    volume_item_s volume;
    const int resolved = c.deep ? resolve_whole_source(c.image, &volume) : resolve_source(c.image, -1, &volume);
    EXPECT_EQ(resolved, 0);
    if (resolved != 0)
        return o;
    {
        engine_session_c session;
        EXPECT_TRUE(session.choose(volume, c.deep));
        QElapsedTimer clock;
        clock.start();
        session.start(volume);
        o.finished = session.wait(120000);
        o.scan_ms = clock.elapsed();
        if (!o.finished) {
            session.abandon();
            session.wait(30000);
            return o;
        }
        session.finish();
        o.unreadable = session.unreadable();
        // Written as the page and the command line write them: through the safe output layer,
        // which counts a file as written only when it holds the size the scan found.
        const int root_fd = ::open(QFile::encodeName(out_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(root_fd, 0);
        for (const found_file_s& f : session.files()) {
            const write_result_s w = write_found_file(&session, root_fd, f, true);
            if (!w.ok) {
                o.failed << f.path();
                continue;
            }
            QFile written(out_dir + QLatin1Char('/') + w.relative_path);
            o.written.insert(f.path(), written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray());
        }
        ::close(root_fd);
    }
    // Release what the scan opened: the attached image and the drive table's descriptor.
    platform::detach_images();
    refresh_disk_lists();
    return o;
}

class faulty_engines : public ::testing::TestWithParam<engine_case_s> {
protected:
    void TearDown() override { platform::remove_fault_plans(); }
};

TEST_P(faulty_engines, partial_results_and_failed_files_never_a_hang_or_false_data)
{
    const engine_case_s& c = GetParam();
    ASSERT_TRUE(QFileInfo::exists(c.image)) << "fixture missing";  // unpacked at configure time
    const std::string image = c.image.toStdString();
    const uint64_t size = uint64_t(QFileInfo(c.image).size());
    QTemporaryDir dir;

    const outcome_s healthy = scan_and_write(c, dir.filePath(QStringLiteral("healthy")));
    ASSERT_TRUE(healthy.finished);
    ASSERT_FALSE(healthy.written.isEmpty());
    ASSERT_TRUE(healthy.failed.isEmpty()) << healthy.failed.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(platform::open_descriptor_count(image), 0) << "the source stayed open";

    struct plan_case_s {
        const char* what;
        platform::fault_plan_s plan;
        bool same_as_healthy;  // only slow and short reads: nothing may change
    };
    std::vector<plan_case_s> plans;
    {
        platform::fault_plan_s p;
        p.short_read_max = 1000;
        p.slow = {{0, size}};
        p.slow_delay = std::chrono::microseconds(1);
        plans.push_back({"short and slow reads", p, true});
    }
    {
        platform::fault_plan_s p;  // bad sectors spread over the second half
        for (uint64_t at = size / 2; at + 512 <= size; at += 64 * 1024)
            p.failing.push_back({at, at + 512});
        plans.push_back({"bad sectors in the second half", p, false});
    }
    {
        platform::fault_plan_s p;
        p.failing = {{0, size}};
        plans.push_back({"nothing readable", p, false});
    }
    for (int64_t n : {3, 40}) {
        platform::fault_plan_s p;
        p.vanish_after_reads = n;
        plans.push_back({"vanishes part-way", p, false});
    }

    int round = 0;
    for (const plan_case_s& pc : plans) {
        SCOPED_TRACE(pc.what);
        ASSERT_EQ(platform::install_fault_plan(image, pc.plan), 0);
        const outcome_s faulty = scan_and_write(c, dir.filePath(QStringLiteral("round%1").arg(round++)));
        platform::remove_fault_plans();
        EXPECT_TRUE(faulty.finished) << "the scan did not end";
        EXPECT_EQ(platform::open_descriptor_count(image), 0) << "the source stayed open";
        if (pc.same_as_healthy) {
            EXPECT_TRUE(faulty.written == healthy.written);
            EXPECT_TRUE(faulty.failed.isEmpty());
            continue;
        }
        // A file reported written holds exactly the bytes of the healthy run; whatever could
        // not be read is reported, not filled in.
        for (auto it = faulty.written.cbegin(); it != faulty.written.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            if (healthy.written.contains(it.key())) {
                EXPECT_TRUE(it.value() == healthy.written.value(it.key())) << "written as whole but differs";
            }
        }
        EXPECT_LE(faulty.written.size(), healthy.written.size());
    }
}

const QString fat = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fat_images/fat16.img");
const QString ntfs = QStringLiteral(PELLUCAN_FIXTURE_DIR "/ntfs_images/ntfs.img");
const QString exfat = QStringLiteral(PELLUCAN_FIXTURE_DIR "/exfat_images/exfat.img");
const QString carve = QStringLiteral(PELLUCAN_FIXTURE_DIR "/carve_image/carve.img");

INSTANTIATE_TEST_SUITE_P(engines, faulty_engines,
                         ::testing::Values(engine_case_s{"fat", fat, false}, engine_case_s{"ntfs", ntfs, false},
                                           engine_case_s{"exfat", exfat, false},
                                           engine_case_s{"carve", carve, true}),
                         [](const ::testing::TestParamInfo<engine_case_s>& info) {
                             return std::string(info.param.name);
                         });

TEST(faulty_partition_search, skips_what_fails_and_ends_when_the_drive_goes)
{
    app();
    const QString image = QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_images/five.img");
    ASSERT_TRUE(QFileInfo::exists(image));
    const uint64_t size = uint64_t(QFileInfo(image).size());
    drive_item_s drive;
    ASSERT_EQ(drive_item_for_path(image, &drive), 0);

    QList<partition_item_s> healthy;
    {
        partition_repair_c search;
        ASSERT_EQ(search.search_partitions(drive), 0);
        healthy = search.partitions();
        EXPECT_TRUE(search.skipped().isEmpty());
    }
    ASSERT_GE(healthy.size(), 2);

    // The sectors between the first two partitions found fail: both are still found, the
    // failed units are listed as skipped.
    const uint64_t gap_begin = (healthy[0].start_sector + 1) * 512;
    platform::fault_plan_s plan;
    plan.failing = {{gap_begin, gap_begin + 512}};
    ASSERT_EQ(platform::install_fault_plan(image.toStdString(), plan), 0);
    {
        partition_repair_c search;
        ASSERT_EQ(search.search_partitions(drive), 0);
        EXPECT_FALSE(search.skipped().isEmpty());
        EXPECT_GE(search.partitions().size(), 1);
    }
    // The drive goes away: the search ends, and everything it could not read is listed.
    plan = platform::fault_plan_s();
    plan.vanish_after_reads = 2;
    ASSERT_EQ(platform::install_fault_plan(image.toStdString(), plan), 0);
    {
        partition_repair_c search;
        QElapsedTimer clock;
        clock.start();
        search.search_partitions(drive);
        EXPECT_LT(clock.elapsed(), 60000);
        uint64_t skipped = 0;
        for (const sector_range_s& r : search.skipped())
            skipped += r.last - r.first + 1;
        EXPECT_GT(skipped * 512, size / 2);
    }
    platform::remove_fault_plans();
    EXPECT_EQ(platform::open_descriptor_count(image.toStdString()), 0);
}

}  // namespace
