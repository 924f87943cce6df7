// SPDX-License-Identifier: GPL-3.0-or-later
// The NTFS scanning library on images made by mkntfs and ntfs-3g, their damaged twins, and
// its parsers on hand-made bytes.
#include "formats/ntfs/ntfs_layout.h"
#include "lib/ntfs/ntfs_scan.h"
#include "lib/ntfs/ntfs_scan_source.h"
#include "platform/devices.h"
#include "tests/lib/ntfs/ntfs_fixture.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

// A scan over image bytes in memory, every record collected.
struct memory_scan_s {
    alignas(8) uint8_t context[ntfs_context_size] = {};
    std::vector<uint8_t> image;
    QMap<uint64_t, ntfs_record_s> records;
    int result = 0;

    int narrowed = -1;  // what ntfs_scan_use_bitmap answered, when asked

    explicit memory_scan_s(std::vector<uint8_t> bytes, bool by_bitmap = false) : image(std::move(bytes))
    {
        ntfs_source_s source;
        source.memory = image.data();
        source.length = image.size();
        result = ntfs_scan_startup_source(source, context);
        if (result == 0 && by_bitmap)
            narrowed = ntfs_scan_use_bitmap(context);
        ntfs_record_s record;
        for (int guard = 0; result == 0 && guard < 1000000 && ntfs_scan_next(context, &record); ++guard)
            records.insert(record.id, record);
    }
    ~memory_scan_s() { ntfs_scan_close(context); }

    int32_t field(size_t offset) const
    {
        int32_t v = 0;
        std::memcpy(&v, context + offset, sizeof v);
        return v;
    }
    int64_t total() const
    {
        int64_t v = 0;
        std::memcpy(&v, context + ntfs_context_total, sizeof v);
        return v;
    }
    QString name_of(uint64_t id) const { return QString::fromUtf16(records.value(id).name); }
};

std::vector<uint8_t> fixture_image() { return read_bytes(ntfs_fixture_dir + "ntfs.img"); }

}  // namespace

TEST(ntfs_library, finds_every_deleted_and_live_file_with_its_fields)
{
    memory_scan_s scan(fixture_image());
    ASSERT_EQ(scan.result, 0);
    const QList<manifest_entry_s> manifest = read_manifest();
    ASSERT_EQ(manifest.size(), 16);
    for (const manifest_entry_s& e : manifest) {
        SCOPED_TRACE(e.path.toStdString());
        ASSERT_TRUE(scan.records.contains(e.record));
        const ntfs_record_s& r = scan.records[e.record];
        EXPECT_EQ(r.flags, ntfs_flag_file | ntfs_flag_deleted);
        EXPECT_EQ(scan.name_of(e.record), e.name());
        EXPECT_EQ(r.size, e.size);
        EXPECT_EQ(r.time_b, e.mtime);   // modification
        EXPECT_EQ(r.time_a, e.crtime);  // creation
    }
    for (const auto& [record, path] : read_live()) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(scan.records.contains(record));
        EXPECT_EQ(scan.records[record].flags, ntfs_flag_file);
    }
    // Directories: the root, a live one, a deleted one; parents as the volume has them.
    EXPECT_EQ(scan.records[5].flags, ntfs_flag_directory);
    EXPECT_EQ(scan.records[5].parent, 5u);
    const uint64_t deep = manifest[3].record;
    ASSERT_EQ(manifest[3].path, QStringLiteral("docs/a/b/c/d/deep.txt"));
    const uint64_t d = scan.records[deep].parent;
    EXPECT_EQ(scan.name_of(d), QStringLiteral("d"));
    EXPECT_EQ(scan.records[d].flags, ntfs_flag_directory);
    const uint64_t oldtree = scan.records[scan.records[manifest[10].record].parent].id;
    EXPECT_EQ(scan.name_of(oldtree), QStringLiteral("oldtree"));
    EXPECT_EQ(scan.records[oldtree].flags, ntfs_flag_directory | ntfs_flag_deleted);
    // Extension-free records 16-23 and never-used records are not files.
    EXPECT_FALSE(scan.records.contains(16));
    // The counters run to the total: (C + 8 x (A + B)) == total after the last record.
    EXPECT_EQ(scan.field(ntfs_context_counter_c) +
                  8 * (scan.field(ntfs_context_counter_a) + scan.field(ntfs_context_counter_b)),
              scan.total());
    EXPECT_EQ(scan.total(), 94);  // $MFT's data size, 96256 bytes, in 1 KiB records
}

// ntfs_extract into a new file at `target`; -1 when the file cannot be created.
int extract_file(void* context, uint64_t id, const QString& target, uint32_t* status)
{
    const int fd = ::open(target.toUtf8().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const int result = ntfs_extract(context, id, fd, status);
    ::close(fd);
    return result;
}

TEST(ntfs_library, writes_every_deleted_file_back_byte_for_byte)
{
    memory_scan_s scan(fixture_image());
    ASSERT_EQ(scan.result, 0);
    QTemporaryDir out;
    for (const manifest_entry_s& e : read_manifest()) {
        SCOPED_TRACE(e.path.toStdString());
        const QString target = out.filePath(QString::number(e.record));
        uint32_t status = 99;
        ASSERT_EQ(extract_file(scan.context, e.record, target, &status), 0);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(QFileInfo(target).size(), e.size);
        EXPECT_EQ(sha256_of(target), e.sha256);
    }
    // A directory has no data; no descriptor, nothing written.
    const QString dir_target = out.filePath(QStringLiteral("root"));
    EXPECT_EQ(extract_file(scan.context, 5, dir_target, nullptr), -1);
    uint32_t status = 0;
    EXPECT_EQ(ntfs_extract(scan.context, read_manifest()[0].record, -1, &status), -1);
    EXPECT_EQ(status, uint32_t(EBADF));
    // No scan open: nothing is written.
    alignas(8) uint8_t closed[ntfs_context_size] = {};
    EXPECT_EQ(extract_file(closed, 71, out.filePath(QStringLiteral("x")), nullptr), -1);
    memory_scan_s none({});
    EXPECT_EQ(ntfs_scan_next(none.context, nullptr), 0);
}

// Twins of the fixture, each damaged in one place: the scan starts or fails as stated and
// finds what the damage leaves.
TEST(ntfs_library, damaged_twins)
{
    const std::vector<uint8_t> good = fixture_image();
    ASSERT_FALSE(good.empty());
    const QList<manifest_entry_s> manifest = read_manifest();
    const uint64_t nonres = 71;  // nonres.bin, 20000 bytes in 5 clusters
    ASSERT_EQ(manifest[7].record, nonres);
    const uint64_t mft0 = record_offset(good, 0);

    struct twin_case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        int startup;
        std::function<bool(uint64_t)> expect_found;  // for each manifest record
    };
    const auto all = [](uint64_t) { return true; };
    const twin_case cases[] = {
        // The backup boot sector in the volume's last sector stands in for a damaged main one.
        {"zeroed boot sector", [](std::vector<uint8_t>& img) { std::fill(img.begin(), img.begin() + 512, 0); }, 0,
         all},
        {"boot sector signature bit flipped", [](std::vector<uint8_t>& img) { img[3] ^= 0x01; }, 0, all},
        {"boot sector naming an unreadable $MFT", [](std::vector<uint8_t>& img) {
             // $MFT and $MFTMirr at cluster 1: no FILE record there.
             for (int i = 0; i < 16; ++i)
                 img[0x30 + i] = 0;
             img[0x30] = 1;
             img[0x38] = 1;
         },
         0, all},
        {"both boot sectors zeroed",
         [](std::vector<uint8_t>& img) {
             std::fill(img.begin(), img.begin() + 512, 0);
             std::fill(img.end() - 512, img.end(), 0);
         },
         -2, [](uint64_t) { return false; }},
        {"torn record (fixup mismatch)",
         [&](std::vector<uint8_t>& img) { img[record_offset(img, nonres) + 510] ^= 0xff; }, 0,
         [&](uint64_t r) { return r != nonres; }},
        {"image cut inside $MFT", [&](std::vector<uint8_t>& img) { img.resize(mft0 + 80 * 1024 + 300); }, 0,
         [](uint64_t r) { return r < 80; }},
        {"$MFT claims a million records",
         [&](std::vector<uint8_t>& img) {
             const ntfs_record_info_s info = record_info(img, 0);
             // data_size sits 0x30 into the non-resident $DATA header, 0x20 before the pairs.
             const uint64_t at = mft0 + info.data.pairs_offset - 0x40 + 0x30;
             const uint64_t huge = uint64_t(1000000) * 1024;
             for (int i = 0; i < 8; ++i)
                 img[at + i] = uint8_t(huge >> (8 * i));
         },
         0, all},
        {"$MFT data size zero", [&](std::vector<uint8_t>& img) {
             const ntfs_record_info_s info = record_info(img, 0);
             const uint64_t at = mft0 + info.data.pairs_offset - 0x40 + 0x30;
             std::fill(img.begin() + long(at), img.begin() + long(at + 8), 0);
         },
         -3, [](uint64_t) { return false; }},
        // The walk never reads the mirror, so a volume that other tools refuse for a damaged
        // $MFTMirr is scanned as it is.
        {"$MFTMirr zeroed",
         [](std::vector<uint8_t>& img) {
             ntfs_boot_s boot;
             parse_ntfs_boot(std::span<const uint8_t>(img.data(), 512), &boot);
             std::fill_n(img.begin() + long(boot.mftmirr_lcn * boot.cluster_size), 4096, 0);
         },
         0, all},
        {"record 0 torn: its copy in $MFTMirr is used",
         [&](std::vector<uint8_t>& img) { img[mft0 + 510] ^= 0xff; }, 0, all},
        {"record 0 and its mirror copy torn",
         [&](std::vector<uint8_t>& img) {
             ntfs_boot_s boot;
             parse_ntfs_boot(std::span<const uint8_t>(img.data(), 512), &boot);
             img[mft0 + 510] ^= 0xff;
             img[boot.mftmirr_lcn * boot.cluster_size + 510] ^= 0xff;
         },
         -3, [](uint64_t) { return false; }},
        // One run of 2^52 clusters at the real LCN: more clusters than the volume, and a
        // byte count that wraps 64 bits. The walk ends at $MFT's data size.
        {"$MFT run longer than 64-bit bytes",
         [&](std::vector<uint8_t>& img) {
             const ntfs_record_info_s info = record_info(img, 0);
             const uint64_t pairs = mft0 + info.data.pairs_offset;
             const uint64_t attribute = pairs - 0x40;
             uint32_t length = 0, used = 0;
             std::memcpy(&length, img.data() + attribute + 4, 4);
             std::memcpy(&used, img.data() + mft0 + 0x18, 4);
             // Make room for 16 bytes of pairs: move what follows $DATA 8 bytes on.
             const uint64_t after = attribute + length;
             std::copy_backward(img.begin() + long(after), img.begin() + long(mft0 + used),
                                img.begin() + long(mft0 + used + 8));
             length += 8;
             used += 8;
             std::memcpy(img.data() + attribute + 4, &length, 4);
             std::memcpy(img.data() + mft0 + 0x18, &used, 4);
             const uint8_t run[] = {0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, uint8_t(mft0 / 4096), 0x00};
             std::fill_n(img.begin() + long(pairs), 16, 0);
             std::copy(std::begin(run), std::end(run), img.begin() + long(pairs));
         },
         0, all},
        // The largest sector count whose byte count fits 64 bits: the backup boot sector
        // behind it does not, and the volume's end must not wrap to 0.
        {"total sectors at the 64-bit limit",
         [](std::vector<uint8_t>& img) {
             const uint64_t sectors = UINT64_MAX / 512;
             for (int i = 0; i < 8; ++i)
                 img[0x28 + i] = uint8_t(sectors >> (8 * i));
         },
         0, all},
        {"attribute length past the record",
         [&](std::vector<uint8_t>& img) {
             // record 70's first attribute ($STANDARD_INFORMATION) claims 64 KiB
             const uint64_t at = record_offset(img, 70) + 0x38 + 4;
             img[at + 2] = 1;
         },
         0, [](uint64_t r) { return r != 70; }},
    };
    for (const twin_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = good;
        c.damage(image);
        memory_scan_s scan(image);
        ASSERT_EQ(scan.result, c.startup);
        EXPECT_LE(scan.total(), int64_t(image.size() / 1024));
        for (const manifest_entry_s& e : manifest) {
            SCOPED_TRACE(e.path.toStdString());
            EXPECT_EQ(scan.records.contains(e.record), c.expect_found(e.record));
        }
        if (scan.result != 0)
            continue;
        // A damaged main boot sector is read past through the backup, and that is said.
        uint64_t backup = 0;
        const bool via_backup = std::string(c.name).find("boot sector") != std::string::npos;
        EXPECT_EQ(ntfs_scan_boot_backup(scan.context, &backup), via_backup ? 1 : 0);
        if (via_backup) {
            EXPECT_EQ(backup, image.size() / 512 - 1);
        }
        // Writing files out of a damaged image answers, never crashes.
        QTemporaryDir out;
        for (const manifest_entry_s& e : manifest) {
            const QString target = out.filePath(QString::number(e.record));
            extract_file(scan.context, e.record, target, nullptr);
        }
    }
}

// An image cut short, read from memory and through a descriptor whose file ends early:
// every file either comes out whole, or the write fails with EIO and the file holds only
// the bytes that could be read, never zeros in place of the rest.
TEST(ntfs_library, a_cut_image_gives_failed_files_not_zeros)
{
    const std::vector<uint8_t> good = fixture_image();
    const QList<manifest_entry_s> manifest = read_manifest();
    QTemporaryDir out;
    QMap<uint64_t, std::vector<uint8_t>> whole;
    {
        memory_scan_s scan(good);
        ASSERT_EQ(scan.result, 0);
        for (const manifest_entry_s& e : manifest) {
            const QString target = out.filePath(QStringLiteral("good-%1").arg(e.record));
            ASSERT_EQ(extract_file(scan.context, e.record, target, nullptr), 0);
            whole.insert(e.record, read_bytes(target.toStdString()));
        }
    }
    const uint64_t mft_end = record_offset(good, 0) + 128 * 1024;
    for (const uint64_t cut : {mft_end, (uint64_t(good.size()) + mft_end) / 2, uint64_t(good.size()) - 4096}) {
        for (const bool through_fd : {false, true}) {
            SCOPED_TRACE(std::to_string(cut) + (through_fd ? " fd" : " memory"));
            std::vector<uint8_t> image(good.begin(), good.begin() + long(cut));
            alignas(8) uint8_t context[ntfs_context_size] = {};
            ntfs_source_s source;
            int fd = -1;
            const std::string file = out.filePath(QStringLiteral("cut.img")).toStdString();
            if (through_fd) {
                // The device says it holds the whole volume; its reads end early.
                ASSERT_TRUE(write_bytes(file, image));
                fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                source.fd = fd;
                source.length = good.size();
            } else {
                source.memory = image.data();
                source.length = image.size();
            }
            ASSERT_EQ(ntfs_scan_startup_source(source, context), 0);
            int failed = 0;
            for (const manifest_entry_s& e : manifest) {
                SCOPED_TRACE(e.path.toStdString());
                const QString target = out.filePath(QStringLiteral("cut-%1-%2-%3").arg(cut).arg(through_fd).arg(e.record));
                uint32_t status = 0;
                const int rc = extract_file(context, e.record, target, &status);
                const std::vector<uint8_t> written = read_bytes(target.toStdString());
                const std::vector<uint8_t>& expected = whole.value(e.record);
                if (rc == 0) {
                    EXPECT_EQ(written, expected);
                    continue;
                }
                ++failed;
                EXPECT_EQ(status, uint32_t(EIO));
                ASSERT_LT(written.size(), expected.size());
                EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()));
            }
            // The first two cuts take file data away; the last only the backup boot sector.
            if (cut < good.size() - 4096) {
                EXPECT_GT(failed, 0);
            }
            ntfs_scan_close(context);
            if (fd >= 0)
                ::close(fd);
        }
    }
}

// Run lists that point outside the volume, or that name the same clusters without end:
// the file comes out shorter or fails, never with invented bytes, and the write ends.
TEST(ntfs_library, hostile_run_lists_give_short_files_not_crashes)
{
    const std::vector<uint8_t> good = fixture_image();
    const uint64_t nonres = 71;
    const ntfs_record_info_s info = record_info(good, nonres);
    ASSERT_TRUE(info.data.present);
    ASSERT_FALSE(info.data.resident);
    ASSERT_GE(info.data.pairs_length, 8u);
    const uint64_t pairs = record_offset(good, nonres) + info.data.pairs_offset;

    struct runs_case {
        const char* name;
        std::vector<uint8_t> pairs;
        int64_t size;  // of the written file
        bool zeros;
        size_t room = 0;  // bytes the $DATA attribute grows by when the pairs need more than it holds
        int result = 0;   // of the write
    };
    const runs_case cases[] = {
        // 5 clusters at LCN 0x7fffffff: far past the 4095 clusters of the volume. Those
        // bytes cannot be had: the write fails and nothing is written.
        {"outside the volume", {0x41, 0x05, 0xff, 0xff, 0xff, 0x7f, 0x00}, 0, false, 0, -1},
        // the list is cut: no terminating 0 within the attribute (the length byte says 8 bytes)
        {"length wider than the list", {0x18, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 20000, true},
        // a sparse run of 2^40 clusters for a 20000-byte file
        {"sparse run larger than the file", {0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 20000, true},
        // 2^52 stored clusters at LCN 1: the run's byte length (2^64) does not fit 64 bits
        {"stored run whose byte length wraps", {0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00}, 20000,
         false, 8},
        // one stored cluster, then a sparse run of 2^52 clusters: the file's tail is zeros
        {"sparse run whose byte length wraps",
         {0x11, 0x01, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}, 20000, false, 8},
    };
    for (const runs_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = good;
        if (c.room) {
            // The $DATA attribute ends the record: grow it and the record's used bytes, and
            // move the end marker behind it.
            const uint64_t record = record_offset(good, nonres);
            const uint64_t attribute = pairs - 0x40;
            const auto grow = [&](uint64_t at, uint32_t by) {
                uint32_t v = 0;
                std::memcpy(&v, image.data() + at, 4);
                v += by;
                std::memcpy(image.data() + at, &v, 4);
            };
            grow(attribute + 4, uint32_t(c.room));
            grow(record + 0x18, uint32_t(c.room));
            uint32_t length = 0;
            std::memcpy(&length, image.data() + attribute + 4, 4);
            std::fill_n(image.begin() + long(attribute + length), 4, 0xff);
        }
        std::copy(c.pairs.begin(), c.pairs.end(), image.begin() + long(pairs));
        memory_scan_s scan(image);
        ASSERT_EQ(scan.result, 0);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("f"));
        EXPECT_EQ(extract_file(scan.context, nonres, target, nullptr), c.result);
        const std::vector<uint8_t> written = read_bytes(target.toStdString());
        EXPECT_EQ(int64_t(written.size()), c.size);
        if (c.zeros) {
            EXPECT_EQ(std::count(written.begin(), written.end(), 0), int64_t(written.size()));
        }
    }
}

TEST(ntfs_library, opens_images_by_their_place_in_the_drive_order)
{
    QTemporaryDir machine;
    ASSERT_TRUE(QDir(machine.path()).mkpath(QStringLiteral("sys/block")));
    ASSERT_TRUE(QDir(machine.path()).mkpath(QStringLiteral("dev")));
    platform::roots_s roots;
    roots.sysfs = machine.filePath(QStringLiteral("sys"));
    roots.dev = machine.filePath(QStringLiteral("dev"));
    roots.mountinfo = machine.filePath(QStringLiteral("none"));
    platform::set_roots(roots);
    ASSERT_EQ(platform::attach_image(QString::fromStdString(ntfs_fixture_dir + "ntfs.img")), 0);
    ASSERT_EQ(platform::attach_image(QString::fromStdString(ntfs_fixture_dir + "disk_ntfs.img")), 1);

    struct name_case {
        const char* device;
        int result;
    };
    for (const name_case& c : {name_case{"/dev/hda0", 0}, name_case{"/dev/hdb1", 0}, name_case{"/dev/hdb2", -1},
                               name_case{"/dev/hdc0", -1}, name_case{"/dev/hda", -1}}) {
        SCOPED_TRACE(c.device);
        alignas(8) uint8_t context[ntfs_context_size] = {};
        ASSERT_EQ(ntfs_scan_startup(c.device, context), c.result);
        if (c.result != 0)
            continue;
        int deleted = 0;
        ntfs_record_s record;
        while (ntfs_scan_next(context, &record))
            deleted += (record.flags & ntfs_flag_deleted) && (record.flags & ntfs_flag_file) ? 1 : 0;
        EXPECT_EQ(deleted, read_manifest().size());
        ntfs_scan_close(context);
        int32_t open = 1;
        std::memcpy(&open, context, sizeof open);
        EXPECT_EQ(open, 0);
    }
    platform::detach_images();
    platform::set_roots(platform::roots_s());
}

// Every disk of the drive order has a device name, however many there are: disk 28 is
// "hdac", and an NTFS image attached as disk 28 opens by that name.
TEST(ntfs_library, disks_beyond_z_have_names)
{
    struct name_case {
        int disk_no;
        int partition_no;
        const char* name;
    };
    for (const name_case& c : {name_case{0, 0, "/dev/hda0"}, name_case{25, 3, "/dev/hdz3"},
                               name_case{26, 1, "/dev/hdaa1"}, name_case{28, 0, "/dev/hdac0"},
                               name_case{701, 12, "/dev/hdzz12"}, name_case{702, 0, "/dev/hdaaa0"}}) {
        char name[32];
        ASSERT_EQ(ntfs_disk_device_name(c.disk_no, c.partition_no, name, sizeof name), 0);
        EXPECT_STREQ(name, c.name);
    }
    char small[6];
    EXPECT_EQ(ntfs_disk_device_name(0, 0, small, sizeof small), -1);
    EXPECT_EQ(ntfs_disk_device_name(-1, 0, small, sizeof small), -1);

    QTemporaryDir machine;
    ASSERT_TRUE(QDir(machine.path()).mkpath(QStringLiteral("sys/block")));
    ASSERT_TRUE(QDir(machine.path()).mkpath(QStringLiteral("dev")));
    platform::roots_s roots;
    roots.sysfs = machine.filePath(QStringLiteral("sys"));
    roots.dev = machine.filePath(QStringLiteral("dev"));
    roots.mountinfo = machine.filePath(QStringLiteral("none"));
    platform::set_roots(roots);
    platform::detach_images();
    for (int n = 0; n < 28; ++n) {
        QFile blank(machine.filePath(QStringLiteral("blank%1.img").arg(n)));
        ASSERT_TRUE(blank.open(QIODevice::WriteOnly));
        blank.write(QByteArray(4096, '\0'));
        blank.close();
        ASSERT_EQ(platform::attach_image(blank.fileName()), n);
    }
    ASSERT_EQ(platform::attach_image(QString::fromStdString(ntfs_fixture_dir + "ntfs.img")), 28);
    alignas(8) uint8_t context[ntfs_context_size] = {};
    EXPECT_EQ(ntfs_scan_startup("/dev/hdac0", context), 0);
    ntfs_scan_close(context);
    EXPECT_EQ(ntfs_scan_startup("/dev/hdab0", context), -2) << "a blank disk holds no NTFS";
    ntfs_scan_close(context);
    EXPECT_EQ(ntfs_scan_startup("/dev/hdad0", context), -1) << "no such disk";
    ntfs_scan_close(context);
    platform::detach_images();
    platform::set_roots(platform::roots_s());
}

// ---- Parsers on hand-made bytes -----------------------------------------------------------

TEST(ntfs_layout, run_lists)
{
    struct runs_case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        std::vector<ntfs_run_s> runs;
    };
    const runs_case cases[] = {
        {"two runs, the second backwards", {0x11, 0x04, 0x10, 0x11, 0x02, 0xf8, 0x00}, 0, {{0, 16, 4}, {4, 8, 2}}},
        {"sparse run between", {0x11, 0x01, 0x20, 0x01, 0x03, 0x11, 0x01, 0x01, 0x00}, 0,
         {{0, 32, 1}, {1, ntfs_lcn_sparse, 3}, {4, 33, 1}}},
        {"no end byte", {0x11, 0x01, 0x20}, -1, {{0, 32, 1}}},
        {"zero length", {0x11, 0x00, 0x20, 0x00}, -1, {}},
        {"LCN below zero", {0x11, 0x01, 0x80, 0x00}, -1, {}},
        {"width of nine bytes", {0x19, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, -1, {}},
        {"pair cut short", {0x31, 0x01, 0x20}, -1, {}},
        {"empty", {}, -1, {}},
    };
    for (const runs_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ntfs_run_s> runs;
        EXPECT_EQ(decode_ntfs_runs(c.bytes, 0, &runs), c.result);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].vcn, c.runs[i].vcn);
            EXPECT_EQ(runs[i].lcn, c.runs[i].lcn);
            EXPECT_EQ(runs[i].length, c.runs[i].length);
        }
    }
    // A list of thousands of one-cluster runs stops at max_runs.
    std::vector<uint8_t> many;
    for (int i = 0; i < 5000; ++i)
        many.insert(many.end(), {0x11, 0x01, 0x01});
    many.push_back(0);
    std::vector<ntfs_run_s> runs;
    EXPECT_EQ(decode_ntfs_runs(many, 0, &runs, 100), -1);
    EXPECT_EQ(runs.size(), 100u);
}

TEST(ntfs_layout, boot_sector_fields)
{
    const std::vector<uint8_t> image = fixture_image();
    ASSERT_GE(image.size(), 512u);
    const std::vector<uint8_t> good(image.begin(), image.begin() + 512);
    ntfs_boot_s boot;
    ASSERT_EQ(parse_ntfs_boot(good, &boot), 0);
    EXPECT_EQ(boot.cluster_size, 4096u);
    EXPECT_EQ(boot.mft_record_size, 1024u);
    EXPECT_EQ(boot.total_clusters, 4095u);

    struct boot_case {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
        int result;
        uint32_t cluster_size;
    };
    const boot_case cases[] = {
        {"OEM id", 3, {'F', 'A', 'T'}, -1, 0},
        {"bytes per sector 0", 0x0b, {0, 0}, -1, 0},
        {"bytes per sector 513", 0x0b, {0x01, 0x02}, -1, 0},
        {"sectors per cluster 3", 0x0d, {3}, -1, 0},
        {"sectors per cluster 2^-(-12) = 4096 (0xf4)", 0x0d, {0xf4}, 0, 4096u * 512},
        {"cluster of 2^13 sectors (0xf3)", 0x0d, {0xf3}, -1, 0},
        {"record size byte 0", 0x40, {0}, -1, 0},
        {"record size 2^7 bytes (0xf9)", 0x40, {0xf9}, -1, 0},
        {"$MFT beyond the volume", 0x30, {0, 0, 0, 0, 0, 0, 1, 0}, -1, 0},
        {"total sectors 0", 0x28, {0, 0, 0, 0, 0, 0, 0, 0}, -1, 0},
        {"no 55 aa", 0x1fe, {0, 0}, -1, 0},
    };
    for (const boot_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> sector = good;
        std::copy(c.bytes.begin(), c.bytes.end(), sector.begin() + long(c.offset));
        ntfs_boot_s out;
        ASSERT_EQ(parse_ntfs_boot(sector, &out), c.result);
        if (c.result == 0) {
            EXPECT_EQ(out.cluster_size, c.cluster_size);
        }
    }
    EXPECT_EQ(parse_ntfs_boot(std::span<const uint8_t>(good.data(), 100), &boot), -1);
}

TEST(ntfs_layout, fixups)
{
    const std::vector<uint8_t> image = fixture_image();
    const uint64_t at = record_offset(image, 70);
    const std::vector<uint8_t> raw(image.begin() + long(at), image.begin() + long(at + 1024));
    struct fixup_case {
        const char* name;
        size_t offset;
        uint8_t value;
        int result;
    };
    const fixup_case cases[] = {
        {"intact", 0, 'F', 0},
        {"first stride torn", 510, 0x12, -1},
        {"second stride torn", 1023, 0x34, -1},
        {"array count wrong", 6, 2, -1},
        {"array offset odd", 4, 0x31, -1},
        {"array past the record", 5, 0x04, -1},
    };
    for (const fixup_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> record = raw;
        record[c.offset] = c.value;
        EXPECT_EQ(apply_ntfs_fixups(record), c.result);
    }
    std::vector<uint8_t> record = raw;
    ASSERT_EQ(apply_ntfs_fixups(record), 0);
    ntfs_record_info_s info;
    ASSERT_EQ(parse_ntfs_record(record, &info), 0);
    EXPECT_EQ(info.name, u"small600.txt");
    EXPECT_TRUE(info.data.resident);
    EXPECT_EQ(info.data.value_length, 600u);
    std::vector<uint8_t> odd(1000, 0);
    EXPECT_EQ(apply_ntfs_fixups(odd), -1);
}

TEST(ntfs_layout, record_names_and_cut_attributes)
{
    const std::vector<uint8_t> image = fixture_image();
    const uint64_t at = record_offset(image, 85);  // 日本語のファイル.txt
    std::vector<uint8_t> record(image.begin() + long(at), image.begin() + long(at + 1024));
    ASSERT_EQ(apply_ntfs_fixups(record), 0);
    ntfs_record_info_s info;
    ASSERT_EQ(parse_ntfs_record(record, &info), 0);
    EXPECT_EQ(info.name, u"日本語のファイル.txt");  // Win32 name, not the DOS one
    EXPECT_FALSE(info.in_use);

    // Find the $FILE_NAME attributes and damage them: a name longer than its value is
    // ignored (the record then has no usable name), a length past the record ends the walk.
    const size_t first = record[0x14];
    size_t fn = first;
    while (fn + 8 < record.size() && record[fn] != 0x30)
        fn += size_t(record[fn + 4] | (record[fn + 5] << 8));
    ASSERT_EQ(record[fn], 0x30);
    struct cut_case {
        const char* name;
        size_t offset;
        uint8_t value;
        bool has_name;
    };
    for (const cut_case& c : {cut_case{"name length 255 in a short value", fn + 0x18 + 0x40, 255, false},
                              cut_case{"attribute length past the record", fn + 5, 0x40, false},
                              cut_case{"attribute length 0", fn + 4, 0, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> damaged = record;
        damaged[c.offset] = c.value;
        if (c.offset == fn + 4)
            damaged[fn + 5] = 0;
        ntfs_record_info_s out;
        ASSERT_EQ(parse_ntfs_record(damaged, &out), 0);
        EXPECT_EQ(out.has_name, c.has_name);  // ntfs-3g writes no separate DOS name
    }
    std::vector<uint8_t> not_file = record;
    not_file[0] = 'B';
    EXPECT_EQ(parse_ntfs_record(not_file, &info), -1);
}

TEST(ntfs_layout, lznt1)
{
    struct lznt_case {
        const char* name;
        std::vector<uint8_t> in;
        long result;
        std::string expect;  // the start of the output
    };
    const lznt_case cases[] = {
        // header 0xb00a: compressed, 11 bytes follow; tags 0x00: 8 literals, then tags 0x00, 2 literals
        {"literals", {0x0a, 0xb0, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 'i'}, 9, "abcdefghi"},
        // "abc" then a copy of displacement 3, length 9 (token (2 << 12) | 6), overlapping itself
        {"overlapping copy", {0x05, 0xb0, 0x08, 'a', 'b', 'c', 0x06, 0x20}, 12, "abcabcabcabc"},
        // an uncompressed chunk: header 0x3003 with 4 bytes
        {"stored chunk", {0x03, 0x30, 'w', 'x', 'y', 'z'}, 4, "wxyz"},
        {"copy before the start", {0x03, 0xb0, 0x01, 0x06, 0x20}, -1, ""},
        {"chunk longer than the input", {0xff, 0xbf, 0x00, 'a'}, -1, ""},
        {"end marker", {0x00, 0x00, 0x03, 0x30, 'w', 'x', 'y', 'z'}, 0, ""},
    };
    for (const lznt_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(8192, 0xee);
        std::fill(out.begin(), out.end(), 0);
        EXPECT_EQ(decompress_lznt1(c.in, out), c.result);
        EXPECT_EQ(std::string(out.begin(), out.begin() + long(c.expect.size())), c.expect);
    }
    // Output never exceeds the unit: a long copy is cut at its end.
    std::vector<uint8_t> small(6, 0);
    EXPECT_EQ(decompress_lznt1(std::vector<uint8_t>{0x05, 0xb0, 0x08, 'a', 'b', 'c', 0x06, 0x20}, small), 6);
}

TEST(ntfs_layout, clear_bits)
{
    const std::vector<uint8_t> bitmap{0xff, 0x0f, 0x00, 0x01};
    EXPECT_EQ(count_clear_bits(bitmap, 32), 0u + 4 + 8 + 7);
    EXPECT_EQ(count_clear_bits(bitmap, 12), 0u);
    EXPECT_EQ(count_clear_bits(bitmap, 13), 1u);
    EXPECT_EQ(count_clear_bits(bitmap, 1000), 19u);  // bits past the bitmap are not counted
}

// Free space from the cluster bitmap: 3444 of the 4095 clusters are clear in the fixture's
// $Bitmap (its bytes as The Sleuth Kit's icat gives them, bits counted by hand).
TEST(ntfs_library, free_space_from_the_cluster_bitmap)
{
    struct free_case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        int result;
        uint64_t free_bytes;
    };
    const free_case cases[] = {
        {"intact", [](std::vector<uint8_t>&) {}, 0, 3444u * 4096},
        // total sectors 2^40: the device holds far less than the volume claims
        {"volume larger than the image", [](std::vector<uint8_t>& img) { img[0x28 + 5] = 1; }, -1, 0},
        {"$Bitmap record torn", [](std::vector<uint8_t>& img) { img[record_offset(img, 6) + 510] ^= 0xff; }, -1, 0},
    };
    for (const free_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = fixture_image();
        c.damage(image);
        ntfs_source_s source;
        source.memory = image.data();
        source.length = image.size();
        ntfs_volume_c volume;
        ASSERT_EQ(volume.open(source), 0);
        uint64_t free_bytes = 0;
        EXPECT_EQ(volume.free_bytes(&free_bytes), c.result);
        if (c.result == 0) {
            EXPECT_EQ(free_bytes, c.free_bytes);
        }
    }
}

namespace {

// Where $MFT's own $BITMAP starts in the image (its first cluster, or its resident value
// inside record 0).
// Attribute `type` of record `n` (offsets within the record), read from a copy of the record
// with its fixups applied (left in *record when given); false when it is not found.
bool attribute_of(const std::vector<uint8_t>& image, uint64_t n, uint32_t type, ntfs_data_s* d,
                  std::vector<uint8_t>* record = nullptr)
{
    const uint64_t at = record_offset(image, n);
    std::vector<uint8_t> copy(image.begin() + long(at), image.begin() + long(at + 1024));
    const bool found = apply_ntfs_fixups(copy) == 0 && find_ntfs_attribute(copy, type, d) == 0;
    if (record != nullptr)
        *record = std::move(copy);
    return found;
}

uint64_t mft_bitmap_offset(const std::vector<uint8_t>& image)
{
    ntfs_boot_s boot;
    parse_ntfs_boot(std::span<const uint8_t>(image.data(), 512), &boot);
    const uint64_t at = record_offset(image, 0);
    std::vector<uint8_t> record;
    ntfs_data_s d;
    if (!attribute_of(image, 0, ntfs_attr_bitmap, &d, &record))
        return 0;
    if (d.resident)
        return at + d.value_offset;
    std::vector<ntfs_run_s> runs;
    decode_ntfs_runs(std::span<const uint8_t>(record).subspan(d.pairs_offset, d.pairs_length), 0, &runs);
    return runs.empty() ? 0 : uint64_t(runs[0].lcn) * boot.cluster_size;
}

// Sets or clears bit `n` of $MFT's bitmap.
void set_mft_bit(std::vector<uint8_t>& image, uint64_t n, bool in_use)
{
    uint8_t& byte = image[mft_bitmap_offset(image) + n / 8];
    byte = in_use ? uint8_t(byte | (1u << (n % 8))) : uint8_t(byte & ~(1u << (n % 8)));
}

// Moves the second half of $MFT to free clusters near the volume's end and rewrites
// record 0's run list as two runs, so that $MFT lies in two fragments.
void fragment_mft(std::vector<uint8_t>& image)
{
    ntfs_boot_s boot;
    parse_ntfs_boot(std::span<const uint8_t>(image.data(), 512), &boot);
    const uint64_t mft0 = record_offset(image, 0);
    const ntfs_record_info_s info = record_info(image, 0);
    std::vector<ntfs_run_s> runs;
    decode_ntfs_runs(std::span<const uint8_t>(image.data() + mft0, 1024).subspan(info.data.pairs_offset,
                                                                                   info.data.pairs_length),
                     0, &runs);
    ASSERT_EQ(runs.size(), 1u);
    const uint64_t cs = boot.cluster_size;
    const uint64_t first = 12;  // records 48 on move
    const uint64_t moved = runs[0].length - first;
    const uint64_t target = boot.total_clusters - 64;
    for (uint64_t c = 0; c < moved; ++c)
        ASSERT_TRUE(std::all_of(image.begin() + long((target + c) * cs), image.begin() + long((target + c + 1) * cs),
                                [](uint8_t b) { return b == 0; }));
    const uint64_t from = (uint64_t(runs[0].lcn) + first) * cs;
    std::copy_n(image.begin() + long(from), moved * cs, image.begin() + long(target * cs));
    std::fill_n(image.begin() + long(from), moved * cs, 0);
    // Two runs: (first clusters at the old place) then (moved clusters, two-byte delta).
    const int64_t delta = int64_t(target) - (runs[0].lcn);
    ASSERT_LT(runs[0].lcn, 0x8000);
    ASSERT_LT(delta, 0x8000);
    const uint8_t pairs[] = {0x21, uint8_t(first), uint8_t(runs[0].lcn), uint8_t(runs[0].lcn >> 8),
                             0x21, uint8_t(moved), uint8_t(delta), uint8_t(delta >> 8), 0x00};
    // Room for the longer list: what follows $DATA moves 8 bytes on.
    const uint64_t pairs_at = mft0 + info.data.pairs_offset;
    const uint64_t attribute = pairs_at - 0x40;
    uint32_t length = 0, used = 0;
    std::memcpy(&length, image.data() + attribute + 4, 4);
    std::memcpy(&used, image.data() + mft0 + 0x18, 4);
    ASSERT_LT(used + 8, 510u);  // the shift stays clear of the first fixup position
    const uint64_t after = attribute + length;
    std::copy_backward(image.begin() + long(after), image.begin() + long(mft0 + used),
                       image.begin() + long(mft0 + used + 8));
    length += 8;
    used += 8;
    std::memcpy(image.data() + attribute + 4, &length, 4);
    std::memcpy(image.data() + mft0 + 0x18, &used, 4);
    std::fill_n(image.begin() + long(pairs_at), length - 0x40, 0);
    std::copy(std::begin(pairs), std::end(pairs), image.begin() + long(pairs_at));
}

// What the engine keeps of a scan: deleted records, and the directories on the parent
// chains of deleted records.
QMap<uint64_t, ntfs_record_s> kept_of(const QMap<uint64_t, ntfs_record_s>& records)
{
    QMap<uint64_t, ntfs_record_s> kept;
    for (const ntfs_record_s& r : records) {
        if (!(r.flags & ntfs_flag_deleted))
            continue;
        kept.insert(r.id, r);
        uint64_t up = r.parent;
        for (int steps = 0; steps < 64 && records.contains(up) && !kept.contains(up); ++steps) {
            const ntfs_record_s& dir = records[up];
            if (!(dir.flags & ntfs_flag_directory))
                break;
            kept.insert(up, dir);
            up = dir.parent;
        }
    }
    return kept;
}

}  // namespace

// The walk by $MFT's bitmap reads only free records and the directories above them, and
// finds what the whole walk finds: the same deleted files and directories, field for
// field. A bitmap that cannot be trusted gives the whole walk.
TEST(ntfs_library, the_bitmap_walk_finds_what_the_whole_walk_finds)
{
    const QList<manifest_entry_s> manifest = read_manifest();
    const uint64_t live = read_live().first().first;
    struct bitmap_case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        int narrowed;
        enum { KEPT, WHOLE, SOME_LIVE } reads;  // what the narrowed walk returns
    };
    const bitmap_case cases[] = {
        {"as made", [](std::vector<uint8_t>&) {}, 1, bitmap_case::KEPT},
        {"$MFT in two fragments", [](std::vector<uint8_t>& img) { fragment_mft(img); }, 1, bitmap_case::KEPT},
        // Record 3's $VOLUME_INFORMATION flags: 0x0001 dirty.
        {"volume marked dirty",
         [](std::vector<uint8_t>& img) {
             const uint64_t at = record_offset(img, 3);
             ntfs_data_s d;
             ASSERT_TRUE(attribute_of(img, 3, 0x70, &d));
             img[at + d.value_offset + 0x0a] |= 0x01;
         },
         0, bitmap_case::WHOLE},
        {"$MFT bitmap says the system files are free",
         [](std::vector<uint8_t>& img) { img[mft_bitmap_offset(img)] = 0; }, 0,
         bitmap_case::WHOLE},
        {"$MFT bitmap with no $BITMAP attribute",
         [](std::vector<uint8_t>& img) {
             const uint64_t at = record_offset(img, 0);
             ntfs_data_s d;
             ASSERT_TRUE(attribute_of(img, 0, ntfs_attr_bitmap, &d));
             // The attribute header lies before its value or pairs: retype it.
             const uint64_t header = at + (d.resident ? d.value_offset - 0x18 : d.pairs_offset - 0x40);
             ASSERT_EQ(img[header], 0xb0);
             img[header] = 0xb1;
         },
         0, bitmap_case::WHOLE},
        // A live file's record marked free: the bitmap contradicts a record, the walk
        // reads everything.
        {"$MFT bitmap calls a live record free", [&](std::vector<uint8_t>& img) { set_mft_bit(img, live, false); }, 1,
         bitmap_case::WHOLE},
        // Records past the bitmap's end (64 and on) are read as the whole walk reads them.
        {"$MFT bitmap shorter than $MFT",
         [](std::vector<uint8_t>& img) {
             const uint64_t at = record_offset(img, 0);
             ntfs_data_s d;
             ASSERT_TRUE(attribute_of(img, 0, ntfs_attr_bitmap, &d));
             ASSERT_FALSE(d.resident);
             // data size and initialised size: 8 bytes, 64 records
             for (const uint64_t field : {0x30u, 0x38u}) {
                 const uint64_t size_at = at + d.pairs_offset - 0x40 + field;
                 std::fill_n(img.begin() + long(size_at), 8, 0);
                 img[size_at] = 8;
             }
         },
         1, bitmap_case::SOME_LIVE},
    };
    for (const bitmap_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = fixture_image();
        c.damage(image);
        memory_scan_s whole(image);
        memory_scan_s narrow(image, true);
        ASSERT_EQ(whole.result, 0);
        ASSERT_EQ(narrow.result, 0);
        EXPECT_EQ(narrow.narrowed, c.narrowed);
        const QMap<uint64_t, ntfs_record_s> expected = kept_of(whole.records);
        // Every deleted file of the volume, and its directories.
        for (const manifest_entry_s& e : manifest)
            EXPECT_TRUE(expected.contains(e.record)) << e.path.toStdString();
        if (c.reads == bitmap_case::WHOLE) {
            EXPECT_EQ(narrow.records.keys(), whole.records.keys());
        } else if (c.reads == bitmap_case::KEPT) {
            // Live files, and directories no deleted file lies below, are not read.
            EXPECT_FALSE(narrow.records.contains(live));
            EXPECT_FALSE(narrow.records.contains(11));
            EXPECT_EQ(narrow.records.keys(), expected.keys());
        } else {
            EXPECT_LT(narrow.records.size(), whole.records.size());
        }
        const QMap<uint64_t, ntfs_record_s> got = kept_of(narrow.records);
        ASSERT_EQ(got.keys(), expected.keys());
        for (const ntfs_record_s& r : expected) {
            const ntfs_record_s& g = got[r.id];
            SCOPED_TRACE(r.id);
            EXPECT_EQ(std::tie(g.parent, g.size, g.time_a, g.time_b, g.sequence, g.parent_sequence, g.flags),
                      std::tie(r.parent, r.size, r.time_a, r.time_b, r.sequence, r.parent_sequence, r.flags));
            EXPECT_EQ(QString::fromUtf16(g.name), QString::fromUtf16(r.name));
        }
        // The progress counters end at the total.
        EXPECT_EQ(narrow.field(ntfs_context_counter_c) +
                      8 * (narrow.field(ntfs_context_counter_a) + narrow.field(ntfs_context_counter_b)),
                  narrow.total());
        // Files come back intact from either.
        QTemporaryDir out;
        for (const manifest_entry_s& e : manifest) {
            const QString target = out.filePath(QString::number(e.record));
            ASSERT_EQ(extract_file(narrow.context, e.record, target, nullptr), 0) << e.path.toStdString();
            EXPECT_EQ(sha256_of(target), e.sha256) << e.path.toStdString();
        }
    }
}
