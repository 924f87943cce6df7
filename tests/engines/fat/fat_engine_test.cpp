// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT engine end to end: the fixture volumes (in memory and through the drive order as
// image files), the result store rules, extraction, path_of, pause and stop, and a table
// of damaged twins of one good image.
#include "engines/disk/sector_access.h"
#include "engines/fat/fat_recovery.h"
#include "platform/devices.h"
#include "storage/volume_list.h"
#include "tests/engines/fat/fat_manifest.h"
#include "tests/engines/fat/memory_disk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string fixture_dir = std::string(PELLUCAN_FIXTURE_DIR) + "/fat_images/";
constexpr qint64 fixture_mtime = 1614834368;  // 2021-03-04 05:06:08 UTC

struct utc_environment : ::testing::Environment {
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
const auto* const utc = ::testing::AddGlobalTestEnvironment(new utc_environment);

void run_scan(fat_recovery_c& engine)
{
    engine.start();
    ASSERT_TRUE(engine.wait(60000));
}

const fat_node* find_node(const fat_recovery_c& engine, const QString& name, quint32 size = 0)
{
    for (const fat_node& node : engine.result_store())
        if (node.name == name && (size == 0 || node.size == size))
            return &node;
    return nullptr;
}

QString parent_name(const fat_recovery_c& engine, const fat_node& node)
{
    return engine.result_store().value(node.parent).name;
}

std::vector<uint8_t> file_bytes(const QString& path) { return read_file(path.toStdString()); }

// An image in memory as the disk for one test, taken away again at its end.
struct memory_disk_scope_s {
    explicit memory_disk_scope_s(const std::vector<uint8_t>& image) { use_memory_disk(image); }
    ~memory_disk_scope_s() { fat_set_disk(nullptr); }
};

// The keys of the store's nodes by name, the root left out.
QMap<QString, quint32> keys_by_name(const fat_recovery_c& engine)
{
    QMap<QString, quint32> keys;
    const auto& store = engine.result_store();
    for (auto it = store.constBegin(); it != store.constEnd(); ++it)
        if (it.key() != 0)
            keys.insert(it->name, it.key());
    return keys;
}

void check_fixture_scan(fat_recovery_c& engine, QTemporaryDir& out)
{
    const QList<fat_manifest_entry_s> manifest = read_fat_manifest();
    ASSERT_FALSE(manifest.isEmpty()) << "fixture manifest missing or malformed";
    const auto& store = engine.result_store();
    // The files of the manifest, the deleted empty file and seven directories: DIR1, My
    // Documents, OLDDIR, CNDIR, XA, GONEDIR and GONEDIR/SUBDIR.
    EXPECT_EQ(engine.found_count(), manifest.size() + 8);
    EXPECT_EQ(store.size(), manifest.size() + 9);  // + the root
    ASSERT_TRUE(store.contains(0));
    const fat_node& root = store[0];
    EXPECT_EQ(root.attr, FAT_ATTR_DIRECTORY);
    EXPECT_TRUE(root.name.isEmpty());
    EXPECT_EQ(root.marked, 1);
    EXPECT_EQ(root.children.size(), 12);
    EXPECT_EQ(engine.progress(), engine.scanned_count() / 2000.0 - 1 / 2000.0);

    for (const fat_manifest_entry_s& f : manifest) {
        SCOPED_TRACE(f.path.toStdString());
        const fat_node* node = find_node(engine, f.name(), quint32(f.size));
        ASSERT_TRUE(node);
        EXPECT_EQ(node->attr & (FAT_ATTR_DELETED | FAT_ATTR_DIRECTORY), FAT_ATTR_DELETED);
        EXPECT_EQ(node->under_deleted, f.below_deleted ? 1 : 0);
        EXPECT_EQ(node->mtime, fixture_mtime);
        EXPECT_EQ(parent_name(engine, *node), f.parent_name());
        EXPECT_TRUE(store[node->parent].children.contains(node));

        const QString target = out.filePath(QString::number(node->cluster));
        ASSERT_EQ(engine.extract(node->cluster, target), 0);
        const std::vector<uint8_t> got = file_bytes(target);
        const std::vector<uint8_t> want = read_file(fixture_dir + "expected/" + f.original.toStdString());
        ASSERT_EQ(qint64(want.size()), f.size);
        ASSERT_EQ(got.size(), want.size());
        if (f.exact) {
            EXPECT_EQ(got, want);
        } else {
            EXPECT_TRUE(std::equal(want.begin(), want.begin() + 512, got.begin()));
            EXPECT_NE(got, want);  // past the first fragment the contiguous read is wrong
        }
    }
    struct dir_case {
        const char16_t* name;
        quint8 attr;
        quint8 marked;
        const char16_t* parent;
    };
    for (const dir_case& d : {dir_case{u"DIR1", 0x10, 1, u""}, dir_case{u"My Documents", 0x10, 1, u""},
                              dir_case{u"#LDDIR", 0x50, 1, u""}, dir_case{u"文档", 0x10, 0, u""},
                              dir_case{u"\u930B", 0x10, 0, u""}, dir_case{u"#ONEDIR", 0x50, 1, u""},
                              dir_case{u"SUBDIR", 0x50, 1, u"#ONEDIR"}}) {
        const fat_node* node = find_node(engine, QString::fromUtf16(d.name));
        ASSERT_TRUE(node) << QString::fromUtf16(d.name).toStdString();
        EXPECT_EQ(node->attr & 0x50, d.attr);
        EXPECT_EQ(node->marked, d.marked);
        EXPECT_EQ(parent_name(engine, *node), QString::fromUtf16(d.parent));
    }
    // Live files outside deleted directories are never kept.
    for (const char* absent : {"LIVE.TXT", "KEEP.TXT", "FILL1.BIN"})
        EXPECT_FALSE(find_node(engine, QString::fromLatin1(absent))) << absent;
    // The deleted empty file is listed under a key of its own and comes back empty.
    quint32 empty_key = 0;
    for (auto it = store.constBegin(); it != store.constEnd(); ++it)
        if (it->name == QStringLiteral("#MPTY.TXT"))
            empty_key = it.key();
    ASSERT_GE(empty_key, fat_recovery_c::aside_key_first);
    EXPECT_EQ(store[empty_key].size, 0u);
    EXPECT_EQ(store[empty_key].parent, 0u);
    EXPECT_EQ(store[empty_key].attr & FAT_ATTR_DELETED, FAT_ATTR_DELETED);
    const QString empty_target = out.filePath(QStringLiteral("empty"));
    ASSERT_EQ(engine.extract(empty_key, empty_target), 0);
    EXPECT_TRUE(QFileInfo::exists(empty_target));
    EXPECT_EQ(QFileInfo(empty_target).size(), 0);
}

// Deleted entries the store must keep apart (tools/make_fat_reuse_fixture.sh): two empty
// files, and two files whose entries give the same first cluster (the second took the
// first one's clusters). Every one is listed under its own key; the second comes back
// whole, the first with what its clusters now hold.
TEST(fat_engine_store, empty_files_and_shared_first_clusters_are_all_listed)
{
    const std::string dir = std::string(PELLUCAN_FIXTURE_DIR) + "/fat_reuse/";
    const std::vector<uint8_t> image = read_file(dir + "reuse16.img");
    ASSERT_FALSE(image.empty()) << "fixture missing";
    const memory_disk_scope_s disk(image);
    fat_recovery_c engine;
    run_scan(engine);
    const auto& store = engine.result_store();
    const QMap<QString, quint32> keys = keys_by_name(engine);
    EXPECT_EQ(keys.keys(), (QStringList{QStringLiteral("#ECOND.TXT"), QStringLiteral("#ERO.TXT"),
                                        QStringLiteral("#IRST.TXT"), QStringLiteral("DOCS"),
                                        QStringLiteral("Empty note.txt")}));
    ASSERT_EQ(keys.size(), 5);
    const fat_node& first = store[keys[QStringLiteral("#IRST.TXT")]];
    const fat_node& second = store[keys[QStringLiteral("#ECOND.TXT")]];
    EXPECT_EQ(first.cluster, second.cluster);
    EXPECT_NE(keys[QStringLiteral("#IRST.TXT")], keys[QStringLiteral("#ECOND.TXT")]);
    EXPECT_EQ(first.size, 1000u);
    EXPECT_EQ(second.size, 700u);
    EXPECT_EQ(first.parent, 0u);
    EXPECT_EQ(parent_name(engine, second), QStringLiteral("DOCS"));
    for (const char* empty : {"#ERO.TXT", "Empty note.txt"}) {
        const fat_node& node = store[keys[QString::fromUtf8(empty)]];
        EXPECT_EQ(node.size, 0u) << empty;
        EXPECT_EQ(node.cluster, 0u) << empty;
        EXPECT_EQ(node.parent, 0u) << empty;
        EXPECT_EQ(node.mtime, fixture_mtime) << empty;
    }

    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const std::vector<uint8_t> want_second = read_file(dir + "expected/SECOND.TXT");
    ASSERT_EQ(engine.extract(keys[QStringLiteral("#ECOND.TXT")], out.filePath(QStringLiteral("second"))), 0);
    EXPECT_EQ(file_bytes(out.filePath(QStringLiteral("second"))), want_second);
    ASSERT_EQ(engine.extract(keys[QStringLiteral("#IRST.TXT")], out.filePath(QStringLiteral("first"))), 0);
    const std::vector<uint8_t> got_first = file_bytes(out.filePath(QStringLiteral("first")));
    ASSERT_EQ(got_first.size(), 1000u);
    EXPECT_TRUE(std::equal(want_second.begin(), want_second.end(), got_first.begin()))
        << "its first cluster now holds the second file";
    ASSERT_EQ(engine.extract(keys[QStringLiteral("#ERO.TXT")], out.filePath(QStringLiteral("zero"))), 0);
    EXPECT_EQ(QFileInfo(out.filePath(QStringLiteral("zero"))).size(), 0);
    QString path;
    ASSERT_EQ(engine.path_of(keys[QStringLiteral("#ECOND.TXT")], &path), 0);
    EXPECT_TRUE(path.endsWith(QStringLiteral("DOCS/#ECOND.TXT"))) << path.toStdString();
}

// A deleted folder that no entry leads to any more (tools/make_fat_orphan_fixture.sh), in
// the free cluster a deleted file still names as its first: the folder is found by its
// "." and ".." pair all the same and listed under $OrphanFiles with its file, and the
// deleted file is kept under a key of its own.
TEST(fat_engine_store, an_orphaned_folder_in_a_deleted_files_cluster_is_found)
{
    const std::string dir = std::string(PELLUCAN_FIXTURE_DIR) + "/fat_orphan/";
    const std::vector<uint8_t> image = read_file(dir + "orphan12.img");
    ASSERT_FALSE(image.empty()) << "fixture missing";
    const memory_disk_scope_s disk(image);
    fat_recovery_c engine;
    run_scan(engine);
    const auto& store = engine.result_store();
    const QMap<QString, quint32> keys = keys_by_name(engine);
    EXPECT_EQ(keys.keys(), (QStringList{QStringLiteral("#HOTO.JPG"), QStringLiteral("#LD.TXT"),
                                        QStringLiteral("$OrphanFiles"), QStringLiteral("Folder3")}));
    ASSERT_TRUE(keys.contains(QStringLiteral("#HOTO.JPG")));
    EXPECT_EQ(keys[QStringLiteral("Folder3")], 3u);  // the folder keeps the cluster's key
    EXPECT_EQ(store[keys[QStringLiteral("#LD.TXT")]].cluster, 3u);
    // Every node counted once (the root and the "$OrphanFiles" folder are none of its finds).
    EXPECT_EQ(engine.found_count(), qint64(store.size() - 2));

    QString path;
    ASSERT_EQ(engine.path_of(keys[QStringLiteral("#HOTO.JPG")], &path), 0);
    EXPECT_TRUE(path.endsWith(QStringLiteral("/$OrphanFiles/Folder3/#HOTO.JPG"))) << path.toStdString();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    ASSERT_EQ(engine.extract(keys[QStringLiteral("#HOTO.JPG")], out.filePath(QStringLiteral("photo"))), 0);
    EXPECT_EQ(file_bytes(out.filePath(QStringLiteral("photo"))), read_file(dir + "expected/PHOTO.JPG"));
}

class fixture_scan : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { fat_set_disk(nullptr); }
};

TEST_P(fixture_scan, finds_every_deleted_file)
{
    const std::vector<uint8_t> image = read_file(fixture_dir + GetParam());
    ASSERT_FALSE(image.empty());
    use_memory_disk(image);
    fat_recovery_c engine;
    run_scan(engine);
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    check_fixture_scan(engine, out);
    EXPECT_LE(memory_disk().highest_read, image.size() / 512);
}

INSTANTIATE_TEST_SUITE_P(fat, fixture_scan, ::testing::Values("fat12.img", "fat16.img", "fat32.img"));

// A FAT32 boot sector that fails its checks while its backup copy passes: the volume is read
// through the copy, at sector 6 or at the sector the boot sector names, and that is said.
TEST(fat_engine, a_damaged_fat32_boot_sector_is_read_past_through_its_backup)
{
    const std::vector<uint8_t> good = read_file(fixture_dir + "fat32.img");
    ASSERT_GE(good.size(), 16u * 512);
    ASSERT_EQ(get16(good, 50), 6u);
    struct backup_case {
        const char* name;
        void (*damage)(std::vector<uint8_t>& image);
        uint32_t backup;  // 0: not readable at all
    };
    const backup_case cases[] = {
        {"signature bit flipped", [](std::vector<uint8_t>& i) { i[510] ^= 0x01; }, 6},
        {"zeroed", [](std::vector<uint8_t>& i) { std::fill_n(i.begin(), 512, 0); }, 6},
        {"FAT size field garbage", [](std::vector<uint8_t>& i) { put32(i, 36, 0x00FFFFFF); }, 6},
        // Sector size damaged, the backup field intact and pointing at a moved copy.
        {"copy at the sector it names",
         [](std::vector<uint8_t>& i) {
             std::copy_n(i.begin() + 6 * 512, 512, i.begin() + 9 * 512);
             std::fill_n(i.begin() + 6 * 512, 512, 0);
             put16(i, 50, 9);
             put16(i, 11, 0);
         },
         9},
        {"copy damaged too",
         [](std::vector<uint8_t>& i) {
             i[510] ^= 0x01;
             i[6 * 512 + 510] ^= 0x01;
         },
         0},
    };
    for (const backup_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = good;
        c.damage(image);
        use_memory_disk(image);
        fat_recovery_c engine;
        std::string trace;
        engine.set_trace([&trace](const QString& line) { trace += line.toStdString() + "\n"; });
        run_scan(engine);
        const scan_notice_s notice = engine.notice();
        if (c.backup == 0) {
            EXPECT_FALSE(engine.volume_bound());
            EXPECT_TRUE(notice.notes.isEmpty());
            continue;
        }
        QTemporaryDir out;
        check_fixture_scan(engine, out);
        EXPECT_NE(trace.find("using the backup boot sector at sector " + std::to_string(c.backup)), std::string::npos);
        ASSERT_EQ(notice.notes.size(), 1);
        EXPECT_TRUE(notice.notes[0].contains(QStringLiteral("backup boot sector (sector %1)").arg(c.backup)));
    }
    // An intact volume is read through its main boot sector, without a note.
    use_memory_disk(good);
    fat_recovery_c engine;
    run_scan(engine);
    EXPECT_TRUE(engine.notice().notes.isEmpty());
    fat_set_disk(nullptr);
}

// Through the drive order, as the program runs: the image is attached as a drive, its
// volume comes from the volume list and the engine binds and reads it.
TEST(fat_engine, scans_images_through_the_drive_order)
{
    struct image_case {
        const char* file;
        int partition_no;
    };
    // The attached images are the only drives.
    platform::roots_s roots;
    roots.machine_disks = false;
    platform::set_roots(roots);
    drive_table_init();
    for (const image_case& c : {image_case{"fat16.img", 0}, image_case{"disk_fat32.img", 1}}) {
        SCOPED_TRACE(c.file);
        const QString path = QString::fromStdString(fixture_dir + c.file);
        const int disk = platform::attach_image(path);
        ASSERT_GE(disk, 0);
        drive_table_reopen();
        ASSERT_EQ(enumerate_volumes(), 0);
        const volume_item_s* chosen = nullptr;
        for (const volume_item_s& v : volume_list())
            if (v.disk_no == disk && v.partition_no == c.partition_no)
                chosen = &v;
        ASSERT_TRUE(chosen);
        EXPECT_TRUE(chosen->file_system.startsWith(QStringLiteral("FAT")));

        fat_recovery_c engine;
        engine.set_volume(*chosen);
        run_scan(engine);
        QTemporaryDir out;
        check_fixture_scan(engine, out);

        QString live;
        const fat_node* notes = find_node(engine, QStringLiteral("#OTES.TXT"));
        ASSERT_TRUE(notes);
        ASSERT_EQ(engine.path_of(notes->cluster, &live), 0);
        QString root = chosen->root_path;
        if (root.endsWith(u'/'))
            root.chop(1);
        EXPECT_EQ(live, root + QStringLiteral("/DIR1/#OTES.TXT"));
        platform::detach_images();
        drive_table_reopen();
    }
}

TEST(fat_engine, unbindable_volume_yields_the_empty_root)
{
    const memory_disk_guard_s disk_guard{};  // the disk is put away however the test ends
    use_memory_disk(read_file(fixture_dir + "fat16.img"));
    memory_disk().bind_result = -1;
    fat_recovery_c engine;
    run_scan(engine);
    EXPECT_EQ(engine.found_count(), 0);
    ASSERT_EQ(engine.result_store().size(), 1);
    EXPECT_TRUE(engine.result_store()[0].children.isEmpty());
    EXPECT_EQ(engine.result_store()[0].marked, 0);
}

// ---- Writing out and paths ----------------------------------------------------------------

struct scanned_fat16 : ::testing::Test {
    std::vector<uint8_t> image = read_file(fixture_dir + "fat16.img");
    fat_recovery_c engine;
    QTemporaryDir out;
    void SetUp() override
    {
        ASSERT_FALSE(image.empty());
        use_memory_disk(image);
        volume_item_s v;
        v.root_path = QStringLiteral("/media/usb/");
        engine.set_volume(v);
        run_scan(engine);
    }
    void TearDown() override { fat_set_disk(nullptr); }
};

TEST_F(scanned_fat16, extract_never_follows_a_planted_link)
{
    const fat_node* readme = find_node(engine, QStringLiteral("#EADME.TXT"));
    ASSERT_TRUE(readme);
    const QString victim = out.filePath(QStringLiteral("victim"));
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
    file.close();
    const QString link = out.filePath(QStringLiteral("link"));
    ASSERT_EQ(symlink(victim.toUtf8().constData(), link.toUtf8().constData()), 0);
    EXPECT_EQ(engine.extract(readme->cluster, link), -1);
    EXPECT_EQ(file_bytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

    EXPECT_EQ(engine.extract(0xDEAD, out.filePath(QStringLiteral("none"))), -1);
    EXPECT_EQ(engine.extract(readme->cluster, out.filePath(QStringLiteral("no/such/dir"))), -1);
}

TEST_F(scanned_fat16, read_error_gives_a_shorter_failed_file)
{
    const fat_node* notes = find_node(engine, QStringLiteral("#OTES.TXT"));
    ASSERT_TRUE(notes);
    const std::vector<uint8_t> want = read_file(fixture_dir + "expected/NOTES.TXT");
    // The fourth sector of the file cannot be read: the file ends after the third, and the
    // short read is a failure, never a success.
    fat_volume probe;
    ASSERT_EQ(f_mount(&probe), FAT_OK);
    memory_disk().bad_sectors.insert(cluster_to_sector(&probe, notes->cluster) + 3);
    const QString target = out.filePath(QStringLiteral("notes"));
    ASSERT_EQ(engine.extract(notes->cluster, target), -1);
    const std::vector<uint8_t> got = file_bytes(target);
    ASSERT_EQ(got.size(), 3 * 512u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
}

TEST_F(scanned_fat16, path_of_follows_parents)
{
    QString path = QStringLiteral("untouched");
    const fat_node* report = find_node(engine, QStringLiteral("#EPORT.DOC"));
    ASSERT_TRUE(report);
    ASSERT_EQ(engine.path_of(report->cluster, &path), 0);
    EXPECT_EQ(path, QStringLiteral("/media/usb/My Documents/#EPORT.DOC"));
    ASSERT_EQ(engine.path_of(find_node(engine, QStringLiteral("#EADME.TXT"))->cluster, &path), 0);
    EXPECT_EQ(path, QStringLiteral("/media/usb/#EADME.TXT"));
    path = QStringLiteral("untouched");
    EXPECT_EQ(engine.path_of(0xBEEF, &path), -1);
    EXPECT_EQ(path, QStringLiteral("untouched"));
}

// ---- Store rules on patched twins -----------------------------------------------------------

// Byte offset of the directory entry whose 11 name bytes are name11, searched from `from`.
size_t entry_at(const std::vector<uint8_t>& image, const char* name11, size_t from = 0)
{
    for (size_t at = from; at + 32 <= image.size(); at += 32)
        if (std::memcmp(&image[at], name11, 11) == 0)
            return at;
    ADD_FAILURE() << "no entry " << name11;
    return 0;
}

TEST(fat_engine, same_start_cluster_rules)
{
    const memory_disk_guard_s disk_guard{};  // the disk is put away however the test ends
    std::vector<uint8_t> image = read_file(fixture_dir + "fat16.img");
    ASSERT_FALSE(image.empty());
    // Two deleted files with one start cluster: both are listed, each under a key of its
    // own (the second file took the first one's clusters).
    const size_t readme = entry_at(image, "\xE5" "EADME  TXT");
    const size_t lower = entry_at(image, "\xE5" "OWER   TXT");
    put16(image, lower + 26, get16(image, readme + 26));
    // A deleted directory and a live one with one start cluster: the live one is walked.
    const size_t olddir = entry_at(image, "\xE5" "LDDIR     ");
    const size_t dir1 = entry_at(image, "DIR1       ");
    put16(image, olddir + 26, get16(image, dir1 + 26));
    use_memory_disk(image);
    fat_recovery_c engine;
    run_scan(engine);
    const auto& store = engine.result_store();
    QStringList sharing;
    for (auto it = store.constBegin(); it != store.constEnd(); ++it)
        if (it->cluster == get16(image, readme + 26) && !(it->attr & FAT_ATTR_DIRECTORY))
            sharing << it->name;
    sharing.sort();
    EXPECT_EQ(sharing, (QStringList{QStringLiteral("#EADME.TXT"), QStringLiteral("#ower.txt")}));
    const fat_node& dir = store[get16(image, dir1 + 26)];
    EXPECT_EQ(dir.name, QStringLiteral("DIR1"));
    EXPECT_EQ(dir.children.size(), 1);  // walked once: NOTES.TXT is listed once
}

// ---- Damaged volumes: every scan ends, reads stay inside the volume ------------------------

struct twin_case {
    const char* name;
    void (*patch)(std::vector<uint8_t>& image);
    int min_found;  // what must still be found
};

void PrintTo(const twin_case& c, std::ostream* os) { *os << c.name; }

class damaged_twin : public ::testing::TestWithParam<twin_case> {
protected:
    void TearDown() override { fat_set_disk(nullptr); }
};

void set_fat16(std::vector<uint8_t>& image, uint32_t cluster, uint32_t value)
{
    put16(image, get16(image, 14) * 512 + cluster * 2, value);
}

TEST_P(damaged_twin, scan_ends_inside_the_volume)
{
    std::vector<uint8_t> image = read_file(fixture_dir + "fat16.img");
    ASSERT_FALSE(image.empty());
    GetParam().patch(image);
    use_memory_disk(image);
    memory_disk().bad_sectors.clear();
    if (std::string(GetParam().name) == "read_error_in_dir1") {
        const size_t dir1 = entry_at(image, "DIR1       ");
        const uint32_t spf = get16(image, 22);
        const uint32_t data = get16(image, 14) + spf * image[16] + get16(image, 17) / 16;
        memory_disk().bad_sectors.insert(data + (get16(image, dir1 + 26) - 2) * image[13]);
    }
    fat_recovery_c engine;
    run_scan(engine);
    EXPECT_GE(engine.found_count(), GetParam().min_found);
    if (GetParam().min_found == 0) {
        EXPECT_EQ(engine.found_count(), 0);
        EXPECT_FALSE(engine.volume_bound());  // said as "could not read", not "nothing found"
    }
    ASSERT_TRUE(engine.result_store().contains(0));
    const uint64_t data_area = uint64_t(image.size());
    for (const fat_node& node : engine.result_store())
        EXPECT_LE(uint64_t(node.size), data_area) << node.name.toStdString();
    EXPECT_LE(memory_disk().highest_read, image.size() / 512);

    // Writing out every kept file ends too, and never reads outside the volume.
    QTemporaryDir out;
    for (auto it = engine.result_store().constBegin(); it != engine.result_store().constEnd(); ++it) {
        const fat_node& node = it.value();
        if (node.attr & FAT_ATTR_DIRECTORY)
            continue;
        // A file the damage cuts short is a failure; one that answers success is whole.
        const QString target = out.filePath(QString::number(it.key()));
        const int result = engine.extract(it.key(), target);
        EXPECT_LE(QFileInfo(target).size(), qint64(image.size()));
        if (result == 0) {
            EXPECT_EQ(QFileInfo(target).size(), qint64(node.size));
        }
        QString path;
        engine.path_of(it.key(), &path);
    }
    EXPECT_LE(memory_disk().highest_read, image.size() / 512);
}

INSTANTIATE_TEST_SUITE_P(
    fat, damaged_twin,
    ::testing::Values(
        twin_case{"intact", [](std::vector<uint8_t>&) {}, 14},
        twin_case{"sector_size_4096", [](std::vector<uint8_t>& i) { put16(i, 11, 4096); }, 0},
        twin_case{"zero_boot_fields", [](std::vector<uint8_t>& i) { std::memset(&i[11], 0, 25); }, 0},
        twin_case{"no_signature", [](std::vector<uint8_t>& i) { i[511] = 0; }, 0},
        twin_case{"truncated_to_boot_sector", [](std::vector<uint8_t>& i) { i.resize(512); }, 0},
        twin_case{"truncated_in_data", [](std::vector<uint8_t>& i) { i.resize(i.size() / 4); }, 14},
        twin_case{"truncated_in_fat", [](std::vector<uint8_t>& i) { i.resize(3 * 512); }, 0},
        twin_case{"cluster_beyond_volume",
                  [](std::vector<uint8_t>& i) { put16(i, entry_at(i, "DIR1       ") + 26, 0xFFF0); }, 13},
        // A deleted file larger than the data area is no file that fitted: not kept.
        twin_case{"size_beyond_volume",
                  [](std::vector<uint8_t>& i) { put32(i, entry_at(i, "\xE5" "EADME  TXT") + 28, 0xFFFFFFFF); }, 13},
        // Total sectors, media and the FAT size's low byte all 0xFF: a layout that adds up
        // on its own, but not with the FAT copies or the drive. Refused, nothing listed.
        twin_case{"boot_bytes_19_to_22_ff",
                  [](std::vector<uint8_t>& i) { std::fill_n(i.begin() + 19, 4, 0xFF); }, 0},
        // The image ends inside the root directory: no data area to read.
        twin_case{"data_area_past_the_drive", [](std::vector<uint8_t>& i) { i.resize(150 * 512); }, 0},
        twin_case{"deleted_file_at_last_cluster",
                  [](std::vector<uint8_t>& i) {
                      const size_t e = entry_at(i, "\xE5" "EADME  TXT");
                      put16(i, e + 26, 16382);  // near the end: the contiguous run leaves the volume
                      put32(i, e + 28, 1 << 20);
                  },
                  14},
        twin_case{"directory_chain_loops",
                  [](std::vector<uint8_t>& i) {
                      const uint32_t c = get16(i, entry_at(i, "DIR1       ") + 26);
                      set_fat16(i, c, c);
                  },
                  14},
        twin_case{"directory_contains_itself",
                  [](std::vector<uint8_t>& i) {
                      const size_t dir1 = entry_at(i, "DIR1       ");
                      const size_t keep = entry_at(i, "KEEP    TXT");
                      i[keep + 11] = FAT_ATTR_DIRECTORY;
                      put16(i, keep + 26, get16(i, dir1 + 26));
                  },
                  14},
        twin_case{"directories_contain_each_other",
                  [](std::vector<uint8_t>& i) {
                      const size_t dir1 = entry_at(i, "DIR1       ");
                      const size_t docs = entry_at(i, "MYDOCU~1   ");
                      const size_t keep = entry_at(i, "KEEP    TXT");
                      i[keep + 11] = FAT_ATTR_DIRECTORY;
                      put16(i, keep + 26, get16(i, docs + 26));
                      const size_t report = entry_at(i, "\xE5" "EPORT  DOC");
                      i[report] = 'R';
                      i[report + 11] = FAT_ATTR_DIRECTORY;
                      put16(i, report + 26, get16(i, dir1 + 26));
                  },
                  12},
        twin_case{"root_cluster_chain_in_fat_garbage",
                  [](std::vector<uint8_t>& i) {
                      const uint32_t fat = get16(i, 14) * 512;
                      for (uint32_t k = 4; k < 512; k += 2)
                          put16(i, fat + k, 0xFFF7 - k);
                  },
                  14},
        twin_case{"read_error_in_dir1", [](std::vector<uint8_t>&) {}, 13}),
    [](const ::testing::TestParamInfo<twin_case>& info) { return std::string(info.param.name); });

// A self-containing directory stays where it was found, so its deleted files keep a path.
TEST(fat_engine, directory_entry_naming_an_ancestor_keeps_the_tree)
{
    const memory_disk_guard_s disk_guard{};  // the disk is put away however the test ends
    std::vector<uint8_t> image = read_file(fixture_dir + "fat16.img");
    const size_t dir1 = entry_at(image, "DIR1       ");
    const size_t keep = entry_at(image, "KEEP    TXT");
    image[keep + 11] = FAT_ATTR_DIRECTORY;
    put16(image, keep + 26, get16(image, dir1 + 26));
    use_memory_disk(image);
    fat_recovery_c engine;
    run_scan(engine);
    auto found = engine.result_store().constFind(get16(image, dir1 + 26));
    ASSERT_NE(found, engine.result_store().constEnd());
    const fat_node& d = *found;
    EXPECT_EQ(d.name, QStringLiteral("DIR1"));
    EXPECT_EQ(d.parent, 0u);
    EXPECT_TRUE(engine.result_store()[0].children.contains(&d));
    EXPECT_EQ(d.marked, 1);
}

// ---- Pause and stop -------------------------------------------------------------------------

std::atomic<fat_recovery_c*> pausing_engine{nullptr};
std::atomic<int> reads_until_pause{0};

int pausing_read(int drive, void* destination, uint32_t first, uint8_t count)
{
    if (--reads_until_pause == 0)
        pausing_engine.load()->set_paused(1);
    return memory_disk_ops::read(drive, destination, first, count);
}

TEST(fat_engine, stop_during_pause_keeps_what_was_found)
{
    const memory_disk_guard_s disk_guard{};  // the disk is put away however the test ends
    std::vector<uint8_t> image = read_file(fixture_dir + "fat16.img");
    ASSERT_FALSE(image.empty()) << "fixture missing: fat16.img";
    use_memory_disk(std::move(image));
    fat_disk_s hooks = memory_disk_hooks;
    hooks.read = pausing_read;
    fat_set_disk(&hooks);
    fat_recovery_c engine;
    pausing_engine = &engine;
    reads_until_pause = 4;  // boot sector, root sector, the first subdirectory...
    engine.start();
    // Bounded: a scan that ends without reaching the pausing read fails here, not hangs.
    QDeadlineTimer deadline(30000);
    while (!engine.is_paused() && !engine.isFinished() && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_EQ(engine.is_paused(), 1);
    QThread::msleep(250);
    const qint64 scanned = engine.scanned_count();
    EXPECT_FALSE(engine.isFinished());
    engine.set_state(STATE_STOPPED);
    ASSERT_TRUE(engine.wait(5000));
    EXPECT_EQ(engine.scanned_count(), scanned);  // nothing more was read while paused
    EXPECT_LT(engine.found_count(), 14);
    EXPECT_EQ(engine.state(), STATE_STOPPED);
    // The store is complete in shape: root present, every kept node linked to its parent.
    const auto& store = engine.result_store();
    ASSERT_TRUE(store.contains(0));
    for (const fat_node& node : store)
        if (node.cluster != 0) {
            EXPECT_TRUE(store[node.parent].children.contains(&node));
        }
    engine.reset();
    EXPECT_EQ(engine.result_store().size(), 0);
    EXPECT_EQ(engine.state(), STATE_RUNNING);
    EXPECT_EQ(engine.found_count(), 0);
}

// Progress rises with the entries read: the 2001st read sets exactly 1.0, later ones 0.99.
TEST(fat_engine, progress_counts_entries_read)
{
    const memory_disk_guard_s disk_guard{};  // the disk is put away however the test ends
    struct progress_case {
        int files;
        double progress;
    };
    // Reads: the directory's entry, its files, its end, the root's end.
    for (const progress_case& c : {progress_case{1998, 1.0}, progress_case{1999, 0.99}}) {
        SCOPED_TRACE(c.files);
        small_fat12_s v(200);
        v.put_entry(v.root_entry(0), "BIG        ", FAT_ATTR_DIRECTORY, 2, 0);
        for (uint32_t cl = 2; cl < 2 + 126; ++cl)
            v.set_fat(cl, cl + 1 < 2 + 126 ? cl + 1 : 0xFFF);
        for (uint32_t cl = 2; cl < 2 + 126; ++cl)
            std::memset(&v.bytes[size_t(v.cluster_sector(cl)) * 512], 0, 512);
        for (int i = 0; i < c.files; ++i) {
            const size_t at = size_t(v.cluster_sector(2 + i / 16)) * 512 + size_t(i % 16) * 32;
            v.put_entry(at, "FILE    TXT", FAT_ATTR_ARCHIVE, 150, 10);
        }
        use_memory_disk(v.bytes);
        fat_recovery_c engine;
        run_scan(engine);
        EXPECT_EQ(engine.scanned_count(), c.files + 3);
        EXPECT_EQ(engine.progress(), c.progress);
        EXPECT_EQ(engine.found_count(), 1);
    }
}

TEST(fat_engine, time_conversion)
{
    EXPECT_EQ(fat_time_to_epoch((41 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 4), fixture_mtime);
    EXPECT_EQ(fat_time_to_epoch((0 << 9) | (1 << 5) | 1, 0), 315532800);  // 1980-01-01
    EXPECT_EQ(fat_time_to_epoch(0, 0), 0);                                 // no date
    EXPECT_EQ(fat_time_to_epoch((41 << 9) | (13 << 5) | 1, 0), 0);          // month 13
    EXPECT_EQ(fat_time_to_epoch((41 << 9) | (1 << 5) | 1, 24 << 11), 0);    // hour 24
}

}  // namespace

// ---- Sparse images ----------------------------------------------------------------------

namespace {

// Where data follows `first` on the memory disk, to the sector: what SEEK_DATA answers for
// an image whose every zero sector is a hole.
uint32_t memory_next_data(int drive, uint32_t first)
{
    const std::vector<uint8_t>& bytes = memory_disk().bytes;
    if (drive != 0)
        return first;
    for (uint64_t s = first; (s + 1) * 512 <= bytes.size(); ++s) {
        const uint8_t* sector = bytes.data() + s * 512;
        if (sector[0] != 0 || std::memcmp(sector, sector + 1, 511) != 0)
            return uint32_t(s);
    }
    return UINT32_MAX;
}

std::map<quint32, std::pair<quint32, std::string>> store_shape(const fat_recovery_c& engine)
{
    std::map<quint32, std::pair<quint32, std::string>> shape;  // key -> parent, name
    const auto& store = engine.result_store();
    for (auto it = store.constBegin(); it != store.constEnd(); ++it)
        shape[it.key()] = {it->parent, it->name.toStdString()};
    return shape;
}

}  // namespace

// The search for orphaned folders passes a sparse image's holes by without reading them,
// and still finds a folder that starts right after one.
TEST(fat_engine, orphan_folder_search_passes_holes_by)
{
    const memory_disk_guard_s disk_guard{};
    std::vector<uint8_t> image = read_file(fixture_dir + "names16.img");
    ASSERT_FALSE(image.empty()) << "fixture missing: names16.img";
    // The free clusters 3 to 20, right before the orphaned "Folder21", become a hole: the
    // search meets it at the start of a free run.
    const size_t first_data_sector = 161;
    std::fill_n(image.begin() + (first_data_sector + 3 - 2) * 512, 18 * 512, uint8_t(0));

    use_memory_disk(image);
    fat_recovery_c dense;
    run_scan(dense);
    const uint64_t dense_reads = memory_disk().reads;
    const auto expected = store_shape(dense);
    ASSERT_NE(find_node(dense, QStringLiteral("Folder21")), nullptr);

    use_memory_disk(image);
    fat_disk_s hooks = memory_disk_hooks;
    hooks.next_data = memory_next_data;
    fat_set_disk(&hooks);
    fat_recovery_c sparse;
    run_scan(sparse);
    EXPECT_EQ(store_shape(sparse), expected);
    EXPECT_LT(memory_disk().reads, dense_reads);
}
