// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS engine over the fixture images: what it keeps, how it links and marks the store,
// the failure log line, writing out and live paths.
#include "engines/ntfs/ntfs_recovery.h"
#include "platform/devices.h"
#include "platform/source_io.h"
#include "tests/engines/base/pipe_output.h"
#include "tests/lib/ntfs/ntfs_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The engine with its scan run on the calling thread and its context block visible.
struct test_engine_c : ntfs_recovery_c {
    using ntfs_recovery_c::run;
    bool scan_open() const
    {
        int32_t open = 0;
        std::memcpy(&open, context, sizeof open);
        return open != 0;
    }
};

// An empty machine whose only drives are the attached images.
struct image_machine : ::testing::Test {
    QTemporaryDir machine;
    void SetUp() override
    {
        ASSERT_TRUE(QDir(machine.path()).mkpath(QStringLiteral("sys/block")));
        platform::roots_s roots;
        roots.sysfs = machine.filePath(QStringLiteral("sys"));
        roots.dev = machine.filePath(QStringLiteral("dev"));
        roots.mountinfo = machine.filePath(QStringLiteral("none"));
        platform::set_roots(roots);
    }
    void TearDown() override
    {
        platform::detach_images();
        platform::set_roots(platform::roots_s());
    }
    // Attaches an image and answers the volume record the engine is given.
    volume_item_s attach(const std::string& path, int partition_no)
    {
        volume_item_s v;
        v.disk_no = platform::attach_image(QString::fromStdString(path));
        v.partition_no = partition_no;
        v.file_system = QStringLiteral("NTFS");
        v.root_path = QStringLiteral("/mnt/vol/");
        return v;
    }
    std::string damaged_copy(const std::function<void(std::vector<uint8_t>&)>& damage)
    {
        std::vector<uint8_t> image = read_bytes(ntfs_fixture_dir + "ntfs.img");
        damage(image);
        const std::string path = machine.filePath(QStringLiteral("damaged.img")).toStdString();
        write_bytes(path, image);
        return path;
    }
};

bool write_text(const QByteArray& path, const char* text)
{
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == qint64(std::strlen(text));
}

int open_descriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }

}  // namespace

TEST_F(image_machine, keeps_deleted_files_and_directories_linked_and_marked)
{
    // The same volume as a volume image and as partition 1 of a disk image.
    for (const auto& [file, partition] : {std::pair{"ntfs.img", 0}, std::pair{"disk_ntfs.img", 1}}) {
        SCOPED_TRACE(file);
        test_engine_c engine;
        engine.set_volume(attach(ntfs_fixture_dir + file, partition));
        engine.run();
        const QHash<quint64, ntfs_node>& store = engine.result_store();
        const QList<manifest_entry_s> manifest = read_manifest();
        for (const manifest_entry_s& e : manifest) {
            SCOPED_TRACE(e.path.toStdString());
            ASSERT_TRUE(store.contains(e.record));
            EXPECT_EQ(store[e.record].name, e.name());
            EXPECT_EQ(store[e.record].flags, ntfs_flag_file | ntfs_flag_deleted);
        }
        for (const auto& [record, path] : read_live())
            EXPECT_FALSE(store.contains(record)) << path.toStdString();
        int files = 0;
        for (const ntfs_node& node : store) {
            EXPECT_TRUE((node.flags & ntfs_flag_deleted) || !(node.flags & ntfs_flag_file));
            files += node.flags & ntfs_flag_file ? 1 : 0;
        }
        EXPECT_EQ(files, manifest.size());
        EXPECT_EQ(engine.found_count(), store.size());
        EXPECT_GE(engine.scanned_count(), store.size());
        EXPECT_GT(engine.progress(), 0.9);
        EXPECT_LE(engine.progress(), 1.0);

        // link_children: the root is its own child; deep.txt hangs below d.
        const ntfs_node& root = *store.constFind(ntfs_root_record);
        EXPECT_TRUE(root.children.contains(&root));
        const ntfs_node& deep = *store.constFind(manifest[3].record);
        ASSERT_TRUE(store.contains(deep.parent));
        EXPECT_TRUE(store.constFind(deep.parent)->children.contains(&deep));
        // mark_ancestors: every directory from d up to the root is marked, the system
        // directory $Extend (no deleted file below it) is not.
        for (quint64 key = deep.parent, steps = 0; key != ntfs_root_record && steps < 10; key = store[key].parent, ++steps)
            EXPECT_EQ(store[key].marked, 1) << store[key].name.toStdString();
        EXPECT_EQ(root.marked, 1);
        EXPECT_EQ(store[11].marked, 0);

        // path_of: the chain from the root path; a file whose parent record was reused by a
        // live file has no live path.
        QString path;
        ASSERT_EQ(engine.path_of(manifest[3].record, &path), 0);
        EXPECT_EQ(path, QStringLiteral("/mnt/vol/docs/a/b/c/d/deep.txt"));
        path = QStringLiteral("unchanged");
        EXPECT_EQ(engine.path_of(manifest[6].record, &path), -1);  // $OrphanFiles/orphan.txt
        EXPECT_EQ(path, QStringLiteral("unchanged"));
        platform::detach_images();
    }
}

TEST_F(image_machine, a_second_scan_closes_the_first_library_scan)
{
    test_engine_c engine;
    engine.set_volume(attach(ntfs_fixture_dir + "ntfs.img", 0));
    engine.run();
    ASSERT_TRUE(engine.scan_open());
    const int held = open_descriptors();
    engine.run();
    EXPECT_TRUE(engine.scan_open());
    EXPECT_EQ(open_descriptors(), held);
    const qint64 found = engine.found_count();
    engine.reset();  // the library scan stays open for extract
    EXPECT_TRUE(engine.scan_open());
    EXPECT_EQ(engine.found_count(), 0);
    EXPECT_TRUE(engine.result_store().isEmpty());
    engine.run();
    EXPECT_EQ(engine.found_count(), found);
}

TEST_F(image_machine, a_failed_start_is_logged_and_leaves_the_store_empty)
{
    // Both boot sectors: the main one and its backup in the volume's last sector.
    const std::string broken = damaged_copy([](std::vector<uint8_t>& img) {
        std::fill(img.begin(), img.begin() + 512, 0);
        std::fill(img.end() - 512, img.end(), 0);
    });
    QTemporaryDir cwd;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    test_engine_c engine;
    engine.set_volume(attach(broken, 0));
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStderr();
        engine.run();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ERROR: [ntfs_recovery:105] ntfs_scan_startup failed with return value (-2)\n");
    }
    EXPECT_TRUE(engine.result_store().isEmpty());
    EXPECT_EQ(engine.scanned_count(), 0);
    EXPECT_FALSE(engine.scan_open());
    QFile log(cwd.filePath(QStringLiteral("Ostravine.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // ctime's text without its line break, two spaces, the tag and the message; appended.
    const QRegularExpression line(QStringLiteral(
        "^(\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}  \\[ntfs_recovery:105\\] "
        "ntfs_scan_startup failed with return value \\(-2\\)\\n){2}$"));
    EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
    // A volume that is not there at all.
    volume_item_s missing;
    missing.disk_no = 7;
    engine.set_volume(missing);
    testing::internal::CaptureStderr();
    engine.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: [ntfs_recovery:105] ntfs_scan_startup failed with return value (-1)\n");
    QDir::setCurrent(previous);
}

TEST_F(image_machine, a_damaged_boot_sector_is_read_past_through_its_backup)
{
    // One bit of the boot sector's OEM name flipped: the main sector fails its checks.
    const std::string broken = damaged_copy([](std::vector<uint8_t>& img) { img[3] ^= 0x01; });
    test_engine_c engine;
    engine.set_volume(attach(broken, 0));
    std::string trace;
    engine.set_trace([&trace](const QString& line) { trace += line.toStdString() + "\n"; });
    engine.run();
    EXPECT_EQ(engine.startup_result(), 0);
    for (const manifest_entry_s& e : read_manifest())
        EXPECT_TRUE(engine.result_store().contains(e.record)) << e.path.toStdString();
    const qint64 last_sector = QFileInfo(QString::fromStdString(broken)).size() / 512 - 1;
    EXPECT_NE(trace.find("using the backup boot sector at sector " + std::to_string(last_sector)), std::string::npos)
        << trace;
    const scan_notice_s notice = engine.notice();
    ASSERT_EQ(notice.notes.size(), 1);
    EXPECT_TRUE(notice.notes[0].contains(QStringLiteral("backup boot sector (sector %1)").arg(last_sector)));
    EXPECT_FALSE(notice.incomplete);
    // The intact volume has nothing to say.
    test_engine_c intact;
    intact.set_volume(attach(ntfs_fixture_dir + "ntfs.img", 0));
    intact.run();
    EXPECT_TRUE(intact.notice().notes.isEmpty());
}

TEST(ntfs_log_file, is_opened_without_following_links_and_created_private)
{
    QTemporaryDir cwd;
    const QByteArray log = QFile::encodeName(cwd.filePath(QStringLiteral("Ostravine.log")));
    const QByteArray victim = QFile::encodeName(cwd.filePath(QStringLiteral("victim")));
    ASSERT_TRUE(write_text(victim, "keep"));

    // A planted symbolic link, dangling or to a file: neither the link nor its target is
    // written through, and no file appears at the link's target.
    const QByteArray dangling = QFile::encodeName(cwd.filePath(QStringLiteral("made-by-link")));
    for (const QByteArray& target : {victim, dangling}) {
        ::unlink(log.constData());
        ASSERT_EQ(::symlink(target.constData(), log.constData()), 0);
        EXPECT_EQ(open_log_file(log.constData()), -1);
    }
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(dangling)));
    // A hard link to another file is a second name of that file: not appended to.
    ::unlink(log.constData());
    ASSERT_EQ(::link(victim.constData(), log.constData()), 0);
    EXPECT_EQ(open_log_file(log.constData()), -1);
    // A FIFO is not waited on.
    ::unlink(log.constData());
    ASSERT_EQ(::mkfifo(log.constData(), 0600), 0);
    EXPECT_EQ(open_log_file(log.constData()), -1);
    QFile kept(QString::fromUtf8(victim));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));

    // A new log is the user's alone, whatever the umask; an existing one is appended to.
    ::unlink(log.constData());
    const mode_t old_mask = ::umask(0);
    const int fd = open_log_file(log.constData());
    ::umask(old_mask);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "a", 1), 1);
    ::close(fd);
    const int again = open_log_file(log.constData());
    ASSERT_GE(again, 0);
    ASSERT_EQ(::write(again, "b", 1), 1);
    ::close(again);
    struct stat st {};
    ASSERT_EQ(::stat(log.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QFile written(QString::fromUtf8(log));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("ab"));
}

TEST_F(image_machine, extract_writes_through_descriptors)
{
    test_engine_c engine;
    engine.set_volume(attach(ntfs_fixture_dir + "ntfs.img", 0));
    engine.run();
    QTemporaryDir out;
    const manifest_entry_s nonres = read_manifest()[7];
    ASSERT_EQ(nonres.path, QStringLiteral("nonres.bin"));

    // An older file of that name is emptied first; a planted link is never written through.
    const QString target = out.filePath(QStringLiteral("nonres.bin"));
    ASSERT_TRUE(write_bytes(target.toStdString(), {'o', 'l', 'd'}));
    EXPECT_EQ(engine.extract(nonres.record, target), 0);
    EXPECT_EQ(sha256_of(target), nonres.sha256);

    const QString victim = out.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(write_bytes(victim.toStdString(), {'k', 'e', 'e', 'p'}));
    const QString link = out.filePath(QStringLiteral("link"));
    ASSERT_EQ(::symlink(victim.toUtf8().constData(), link.toUtf8().constData()), 0);
    EXPECT_EQ(engine.extract(nonres.record, link), -1);
    EXPECT_EQ(read_bytes(victim.toStdString()).size(), 4u);

    // The engine writes to the descriptor it is handed, never to a name: a file whose name
    // is gone and a pipe get the bytes all the same.
    const QString gone = out.filePath(QStringLiteral("gone"));
    const int fd = ::open(gone.toUtf8().constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::unlink(gone.toUtf8().constData()), 0);
    EXPECT_EQ(engine.extract_to(nonres.record, fd), 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_END), nonres.size);
    ::close(fd);
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_EQ(QCryptographicHash::hash(through_pipe([&](int in) { return engine.extract_to(nonres.record, in); }),
                                       QCryptographicHash::Sha256).toHex(),
              nonres.sha256);

    // Every deleted file of the fixture, through the engine.
    for (const manifest_entry_s& e : read_manifest()) {
        const QString file = out.filePath(QStringLiteral("r%1").arg(e.record));
        EXPECT_EQ(engine.extract(e.record, file), 0) << e.path.toStdString();
        EXPECT_EQ(sha256_of(file), e.sha256) << e.path.toStdString();
    }
}

// Each deleted file's condition against the volume as it is now: free runs and resident
// data are good; a record that holds a file again is overwritten.
TEST_F(image_machine, conditions_follow_the_bitmap_and_the_records)
{
    const std::string copy = damaged_copy([](std::vector<uint8_t>&) {});
    test_engine_c engine;
    engine.set_volume(attach(copy, 0));
    engine.run();
    const QList<manifest_entry_s> manifest = read_manifest();
    for (const manifest_entry_s& e : manifest) {
        const file_verdict_s v = engine.condition_of(e.record);
        EXPECT_EQ(v.condition, CONDITION_GOOD) << e.path.toStdString() << ": " << condition_reason_english(v);
        EXPECT_TRUE(v.reason == REASON_RUNS_FREE || v.reason == REASON_RESIDENT) << e.path.toStdString();
    }
    // Judged together (with an id twice and one the store lacks), each file gets what it
    // gets alone.
    QList<quint64> ids;
    for (const manifest_entry_s& e : manifest)
        ids.prepend(e.record);
    ids.append(ids.first());
    ids.append(999999);
    const QList<file_verdict_s> together = engine.conditions_of(ids);
    ASSERT_EQ(together.size(), ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const file_verdict_s alone = engine.condition_of(ids[i]);
        EXPECT_EQ(std::tie(together[i].condition, together[i].reason, together[i].a, together[i].b),
                  std::tie(alone.condition, alone.reason, alone.a, alone.b))
            << ids[i];
    }
    const manifest_entry_s nonres = manifest[7];
    ASSERT_EQ(nonres.path, QStringLiteral("nonres.bin"));
    file_verdict_s v = engine.condition_of(nonres.record);
    EXPECT_EQ(v.reason, REASON_RUNS_FREE);
    EXPECT_EQ(v.b, quint64((nonres.size + 4095) / 4096));  // 4 KiB clusters

    // The record of nonres.bin in use again, as when a new file takes it.
    std::vector<uint8_t> image = read_bytes(copy);
    const uint64_t bytes_per_sector = image[0x0B] | (image[0x0C] << 8);
    uint64_t mft_lcn = 0;
    std::memcpy(&mft_lcn, image.data() + 0x30, 8);
    const uint64_t at = mft_lcn * bytes_per_sector * image[0x0D] + nonres.record * 1024;
    ASSERT_LT(at + 1024, image.size());
    ASSERT_EQ(std::memcmp(image.data() + at, "FILE", 4), 0);
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint8_t flags = uint8_t(image[at + 0x16] | 1);
    ASSERT_EQ(::pwrite(fd, &flags, 1, off_t(at + 0x16)), 1);
    ::close(fd);
    v = engine.condition_of(nonres.record);
    EXPECT_EQ(v.condition, CONDITION_OVERWRITTEN);
    EXPECT_EQ(v.reason, REASON_RECORD_REUSED);
    // The judging that follows a scan takes the records as the scan read them and reads
    // none again: the change made since is not seen there...
    const file_verdict_s kept = engine.conditions_of({nonres.record}).first();
    EXPECT_EQ(kept.reason, REASON_RUNS_FREE);
    EXPECT_EQ(kept.b, quint64((nonres.size + 4095) / 4096));
    // ...and the next scan finds the file no longer deleted.
    engine.run();
    EXPECT_FALSE(engine.result_store().contains(nonres.record));
}

namespace {

// The runs of a record's unnamed $DATA as the image holds them.
std::vector<ntfs_run_s> data_runs(const std::vector<uint8_t>& image, uint64_t record)
{
    const uint64_t at = record_offset(image, record);
    std::vector<uint8_t> copy(image.begin() + long(at), image.begin() + long(at + 1024));
    ntfs_record_info_s info;
    std::vector<ntfs_run_s> runs;
    if (apply_ntfs_fixups(copy) == 0 && parse_ntfs_record(copy, &info) == 0 && info.data.present &&
        !info.data.resident)
        decode_ntfs_runs(std::span<const uint8_t>(copy).subspan(info.data.pairs_offset, info.data.pairs_length), 0,
                         &runs);
    return runs;
}

}  // namespace

// Clusters of a deleted file that the cluster bitmap marks in use again are counted one by
// one, in every run; a taken first cluster overwrites the file.
TEST_F(image_machine, conditions_count_the_clusters_taken_since)
{
    const manifest_entry_s frag = read_manifest()[5];
    ASSERT_EQ(frag.path, QStringLiteral("frag.bin"));
    const std::vector<uint8_t> image = read_bytes(ntfs_fixture_dir + "ntfs.img");
    const std::vector<ntfs_run_s> runs = data_runs(image, frag.record);
    const std::vector<ntfs_run_s> bitmap = data_runs(image, 6);
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_GE(runs[0].length, 2u);
    ASSERT_FALSE(bitmap.empty());
    const uint64_t clusters = runs[0].length + runs[1].length;
    struct case_s {
        const char* what;
        std::vector<uint64_t> taken;  // clusters on the volume marked in use
        file_condition_e condition;
        condition_reason_e reason;
        quint64 a, b;
    };
    const std::vector<case_s> cases = {
        {"none", {}, CONDITION_GOOD, REASON_RUNS_FREE, 2, clusters},
        {"the second of the first run and the first of the second",
         {uint64_t(runs[0].lcn) + 1, uint64_t(runs[1].lcn)}, CONDITION_PARTIAL, REASON_RUNS_USED, 2, clusters},
        {"the last", {uint64_t(runs[1].lcn) + runs[1].length - 1}, CONDITION_PARTIAL, REASON_RUNS_USED, 1, clusters},
        {"the first", {uint64_t(runs[0].lcn)}, CONDITION_OVERWRITTEN, REASON_FIRST_USED, uint64_t(runs[0].lcn), 0},
    };
    for (const case_s& c : cases) {
        const std::string copy = damaged_copy([&](std::vector<uint8_t>& bytes) {
            const uint64_t map = uint64_t(bitmap[0].lcn) * 4096;  // 4 KiB clusters
            for (const uint64_t lcn : c.taken)
                bytes[map + lcn / 8] |= uint8_t(1u << (lcn % 8));
        });
        test_engine_c engine;
        engine.set_volume(attach(copy, 0));
        engine.run();
        for (const file_verdict_s& v : {engine.conditions_of({frag.record}).first(), engine.condition_of(frag.record)}) {
            EXPECT_EQ(std::tie(v.condition, v.reason, v.a, v.b), std::tie(c.condition, c.reason, c.a, c.b)) << c.what;
        }
        platform::detach_images();
    }
}

// The judging that follows a scan reads no record again: $Bitmap's record, then the one
// block of the cluster bitmap that the files' clusters lie in.
TEST_F(image_machine, judging_after_a_scan_reads_only_the_cluster_bitmap)
{
    const std::string copy = damaged_copy([](std::vector<uint8_t>&) {});
    ASSERT_EQ(platform::install_fault_plan(copy, platform::fault_plan_s()), 0);  // counts the reads
    test_engine_c engine;
    engine.set_volume(attach(copy, 0));
    engine.run();
    QList<quint64> ids;
    for (const manifest_entry_s& e : read_manifest())
        ids.append(e.record);
    const uint64_t scan_reads = platform::fault_stats(copy).reads;
    const QList<file_verdict_s> verdicts = engine.conditions_of(ids);
    EXPECT_EQ(platform::fault_stats(copy).reads - scan_reads, 2u);
    platform::remove_fault_plans();
    for (qsizetype i = 0; i < ids.size(); ++i)
        EXPECT_EQ(verdicts[i].condition, CONDITION_GOOD) << ids[i];
}

TEST_F(image_machine, parent_chains_that_loop_end)
{
    // oldtree's parent is pointed at its own grandchild sub2: oldtree -> sub2 -> sub1 -> oldtree.
    const QList<manifest_entry_s> manifest = read_manifest();
    const manifest_entry_s& y = manifest[8];
    ASSERT_EQ(y.path, QStringLiteral("oldtree/sub1/sub2/y.bin"));
    std::vector<uint8_t> image = read_bytes(ntfs_fixture_dir + "ntfs.img");
    const uint64_t sub2 = record_info(image, y.record).parent;
    const uint64_t sub1 = record_info(image, sub2).parent;
    const uint64_t oldtree = record_info(image, sub1).parent;
    const std::string looped = damaged_copy([&](std::vector<uint8_t>& img) {
        const uint64_t at = record_offset(img, oldtree);
        // The $FILE_NAME value starts with the parent reference: record 5, sequence 5.
        const uint8_t root_ref[8] = {5, 0, 0, 0, 0, 0, 5, 0};
        auto hit = std::search(img.begin() + long(at), img.begin() + long(at + 1024), root_ref, root_ref + 8);
        ASSERT_NE(hit, img.begin() + long(at + 1024));
        *hit = uint8_t(sub2);
    });
    test_engine_c engine;
    engine.set_volume(attach(looped, 0));
    engine.run();
    const QHash<quint64, ntfs_node>& store = engine.result_store();
    ASSERT_TRUE(store.contains(y.record));
    EXPECT_EQ(store[oldtree].parent, sub2);
    QString path;
    EXPECT_EQ(engine.path_of(y.record, &path), -1);
    EXPECT_EQ(store[sub2].marked, 1);
    EXPECT_EQ(store[oldtree].marked, 1);
}
