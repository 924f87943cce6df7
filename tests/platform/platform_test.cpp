// SPDX-License-Identifier: GPL-3.0-or-later
// The platform layer: drive order, image volumes, mount table, FAT variant, partition
// table checks, single-instance lock.
#include "platform/block_device.h"
#include "platform/devices.h"
#include "platform/single_instance.h"
#include "platform/sysfs.h"
#include "platform/volumes.h"
#include "tests/platform/fake_machine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Names of platform::disk_order in the order it returns them.
QStringList order_names()
{
    QStringList names;
    for (const platform::disk_s& d : platform::disk_order())
        names << d.name;
    return names;
}

class platform_test : public ::testing::Test {
protected:
    // The fake machine must be valid before its roots are handed to platform::set_roots; images
    // are detached so each test starts with none attached.
    void SetUp() override
    {
        ASSERT_TRUE(machine.valid());
        platform::set_roots(machine.roots());
        platform::detach_images();
    }
    // Detaching again keeps images attached by one test out of the next.
    void TearDown() override { platform::detach_images(); }
    fake_machine_c machine;
};

TEST_F(platform_test, drive_order_keeps_real_disks_sorted)
{
    const QString backing = fixture_image("volume_fat.img");
    // Only hda, mmcblk0, nvme0n1, sda, vda and xvda of these appear in the expected order; the
    // others are left out.
    for (const char* name : {"sda", "vda", "nvme0n1", "mmcblk0", "xvda", "hda", "ram0", "zram0",
                             "dm-0", "sr0", "md0", "mmcblk0boot0", "nvme0n1p1", "sdz9"}) {
        fake_disk_s d;
        d.name = QLatin1String(name);
        d.sectors = 64;
        machine.add(d);
    }
    fake_disk_s empty_reader;  // a card reader without a card
    empty_reader.name = QStringLiteral("sdb");
    empty_reader.sectors = 0;
    // Zero sectors and no device node: this reader is not listed at all.
    empty_reader.node = false;
    machine.add(empty_reader);
    for (const char* name : {"loop10", "loop2", "loop3"}) {
        fake_disk_s d;
        d.name = QLatin1String(name);
        d.sectors = 64;
        // A loop device is listed only with a backing file, so loop3 is left out.
        if (QLatin1String(name) != QLatin1String("loop3"))  // loop3 has no backing file
            d.backing_file = backing;
        machine.add(d);
    }
    fake_disk_s usb;
    usb.name = QStringLiteral("sdc");
    usb.sectors = 64;
    usb.usb = true;
    machine.add(usb);

    // Sorted by device_name_less, so loop2 comes before loop10 by number, not by text.
    const QStringList expected = {QStringLiteral("hda"),     QStringLiteral("loop2"),
                                  QStringLiteral("loop10"),  QStringLiteral("mmcblk0"),
                                  QStringLiteral("nvme0n1"), QStringLiteral("sda"),
                                  QStringLiteral("sdc"),     QStringLiteral("vda"),
                                  QStringLiteral("xvda")};
    EXPECT_EQ(order_names(), expected);
    for (const platform::disk_s& d : platform::disk_order()) {
        SCOPED_TRACE(d.name.toStdString());
        EXPECT_EQ(d.node, machine.node(d.name));
        // Only the disk marked usb is reported removable.
        EXPECT_EQ(d.removable, d.name == QLatin1String("sdc"));
    }

    // Images come after the real disks.
    EXPECT_EQ(platform::attach_image(fixture_image("volume_fat.img")), 9);
    EXPECT_EQ(platform::attach_image(fixture_image("disk_mbr.img")), 10);
    EXPECT_EQ(platform::disk_order().size(), 11);
    EXPECT_TRUE(platform::disk_order().last().image);
}

TEST_F(platform_test, attach_image_refuses_what_is_not_an_image)
{
    // Each path is refused with -1: a folder, a missing file, an empty path and a character
    // device.
    EXPECT_EQ(platform::attach_image(machine.path()), -1);  // a folder
    EXPECT_EQ(platform::attach_image(machine.path() + QStringLiteral("/missing.img")), -1);
    EXPECT_EQ(platform::attach_image(QString()), -1);
    EXPECT_EQ(platform::attach_image(QStringLiteral("/dev/null")), -1);  // not a regular file
    // No disks were added to the machine here, so an empty order shows that no refused image was
    // attached.
    EXPECT_TRUE(platform::disk_order().isEmpty());
}

TEST_F(platform_test, more_than_ten_disks_up_to_the_order_limit)
{
    // sda to sdz and sdaa: 27 disks, one more than the order holds; the last in the
    // order's sort (sdaa, after sdz) is left out.
    QStringList made;
    // 26 names, sda to sdz, then sdaa, which device_name_less puts after sdz, as the shorter name
    // sorts first.
    for (char c = 'a'; c <= 'z'; ++c)
        made << QStringLiteral("sd") + QLatin1Char(c);
    made << QStringLiteral("sdaa");
    for (const QString& name : made) {
        fake_disk_s d;
        d.name = name;
        d.sectors = 8;
        machine.add(d);
    }
    static_assert(platform::drive_order_max == 26);
    const QStringList names = order_names();
    ASSERT_EQ(names.size(), platform::drive_order_max);
    EXPECT_EQ(names.first(), QStringLiteral("sda"));
    // Index 10 is the eleventh disk, sdk, so numbers past ten are kept.
    EXPECT_EQ(names.at(10), QStringLiteral("sdk"));
    EXPECT_EQ(names.last(), QStringLiteral("sdz"));
    // With the order full, attaching an image is refused.
    EXPECT_EQ(platform::attach_image(fixture_image("volume_fat.img")), -1);
}

TEST_F(platform_test, image_volumes_come_from_the_partition_table)
{
    // Canonical paths are used, since a volume's device path starts with the image's canonical
    // path.
    const QString disk = QFileInfo(fixture_image("disk_mbr.img")).canonicalFilePath();
    const QString floppy = QFileInfo(fixture_image("volume_fat.img")).canonicalFilePath();
    const QString garbage = QFileInfo(fixture_image("disk_garbage.img")).canonicalFilePath();
    ASSERT_EQ(platform::attach_image(disk), 0);
    ASSERT_EQ(platform::attach_image(floppy), 1);
    // The garbage image is still attached as disk 2; only its table entries are filtered.
    ASSERT_EQ(platform::attach_image(garbage), 2);

    QList<platform::volume_s> volumes;
    ASSERT_EQ(platform::probe_volumes(volumes), 0);
    struct expected_s {
        QString device_path;
        QString file_system;
        QString label;
        int disk_no;
        int partition_no;
        quint64 start;
        quint64 size;
        quint64 clusters_bytes;  // the file system's clusters, all free; 0: no file system
    };
    // The garbage table: 1 and 2 overlap, 3 runs past the end; only 4 is trusted.
    const QList<expected_s> expected = {
        {disk + QStringLiteral("#p1"), QStringLiteral("FAT12"), QStringLiteral("PART1"), 0, 1, 2048, 2048 * 512, 502 * 2048},
        {disk + QStringLiteral("#p5"), QStringLiteral("FAT16"), QStringLiteral("LOGICAL5"), 0, 5, 10240, 16384 * 512,
         16223 * 512},
        {floppy, QStringLiteral("FAT12"), QStringLiteral("SUPERFLOPPY"), 1, 0, 0, 1024 * 1024, 502 * 2048},
        {garbage + QStringLiteral("#p4"), QString(), QString(), 2, 4, 6144, 1024 * 512, 0},
    };
    // Partitions are named image path plus "#p" and the number; the floppy image has no table and
    // is one volume at sector 0 with partition number 0.
    ASSERT_EQ(volumes.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const expected_s& e = expected[i];
        const platform::volume_s& v = volumes[i];
        SCOPED_TRACE(e.device_path.toStdString());
        EXPECT_EQ(v.device_path, e.device_path);
        // For an image the volume name is its device path.
        EXPECT_EQ(v.volume_name, e.device_path);
        EXPECT_EQ(v.file_system, e.file_system);
        EXPECT_EQ(v.label, e.label);
        EXPECT_EQ(v.disk_no, e.disk_no);
        EXPECT_EQ(v.partition_no, e.partition_no);
        EXPECT_EQ(v.start_sector, e.start);
        EXPECT_EQ(v.device_size, e.size);
        // Not mounted: the figures come from the FAT; without a file system they are unknown.
        EXPECT_EQ(v.free_known, e.clusters_bytes != 0);
        // With no file system the total falls back to the partition size and free stays 0, as
        // free_known is false.
        EXPECT_EQ(v.total_size, e.clusters_bytes != 0 ? e.clusters_bytes : e.size);
        EXPECT_EQ(v.free_size, e.clusters_bytes);
        EXPECT_TRUE(v.mount_points.isEmpty());
        EXPECT_TRUE(v.image);
    }
}

// An unmounted NTFS volume: its size and free space come from the cluster bitmap (3444 of
// 4095 clusters of 4 KiB are clear in the fixture), as a volume image and as partition 1.
TEST_F(platform_test, unmounted_ntfs_free_space_comes_from_the_cluster_bitmap)
{
    const QString ntfs_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/ntfs_images/");
    ASSERT_EQ(platform::attach_image(ntfs_dir + QStringLiteral("ntfs.img")), 0);
    ASSERT_EQ(platform::attach_image(ntfs_dir + QStringLiteral("disk_ntfs.img")), 1);
    QList<platform::volume_s> volumes;
    ASSERT_EQ(platform::probe_volumes(volumes), 0);
    ASSERT_EQ(volumes.size(), 2);
    for (const platform::volume_s& v : volumes) {
        SCOPED_TRACE(v.device_path.toStdString());
        EXPECT_EQ(v.file_system, QStringLiteral("NTFS"));
        EXPECT_TRUE(v.free_known);
        // 4095 clusters of 4096 bytes is 16773120 bytes, of which 3444 clusters, 14106624 bytes,
        // are free.
        EXPECT_EQ(v.total_size, 4095u * 4096);
        EXPECT_EQ(v.free_size, 3444u * 4096);
    }
}

TEST_F(platform_test, open_volume_gives_the_partition_range)
{
    const QString disk = QFileInfo(fixture_image("disk_mbr.img")).canonicalFilePath();
    ASSERT_EQ(platform::attach_image(disk), 0);
    int fd = -1;
    quint64 offset = 0, length = 0;
    // A trailing "/" after "#p5" is accepted; the returned fd is for the whole image, with offset
    // and length bounding partition 5.
    ASSERT_EQ(platform::open_volume(disk + QStringLiteral("#p5/"), fd, offset, length), 0);
    EXPECT_EQ(offset, 10240u * 512);
    EXPECT_EQ(length, 16384u * 512);
    char boot[512];
    // Reads the partition's boot sector through the whole-image fd at the given offset, 10240 *
    // 512 = 5242880.
    ASSERT_EQ(::pread(fd, boot, sizeof boot, off_t(offset)), ssize_t(sizeof boot));
    // Offset 54 of a FAT12/16 boot sector holds the file system type text.
    EXPECT_EQ(std::memcmp(boot + 54, "FAT16", 5), 0);
    // Opened for reading only.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    ::close(fd);
    // There is no partition 3 on this image; the call fails and leaves fd at -1.
    EXPECT_EQ(platform::open_volume(disk + QStringLiteral("#p3"), fd, offset, length), -1);
    EXPECT_EQ(fd, -1);

    // By disk and partition number.
    ASSERT_EQ(platform::open_disk_partition(0, 1, fd, offset, length), 0);
    EXPECT_EQ(offset, 2048u * 512);
    EXPECT_EQ(length, 2048u * 512);
    ::close(fd);
    // Partition 2 is the extended container holding partition 5, and it cannot be opened as a
    // volume.
    EXPECT_EQ(platform::open_disk_partition(0, 2, fd, offset, length), -1) << "extended container";
    // Only disk 0 is attached here, so disk 1 does not exist; a negative disk number is refused
    // too.
    EXPECT_EQ(platform::open_disk_partition(1, 1, fd, offset, length), -1);
    EXPECT_EQ(platform::open_disk_partition(-1, 0, fd, offset, length), -1);
}

TEST(platform_parsers, mountinfo)
{
    // Fields: mount id, parent, major:minor, root, mount point, options, optional fields, "-",
    // type, source. Octal escapes \040, \134 and \011 stand for space, backslash and tab.
    const QByteArray text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 8:16 / /media/u/MY\\040STICK rw master:2 - vfat /dev/sdb rw\n"
        "31 22 8:17 / /mnt/back\\134slash\\011tab rw - vfat /dev/sdb1 rw\n"
        "32 22 8:2 / /srv/no-dash rw ext4 /dev/sda2 rw x y\n"  // no separator
        "33 22 x:y / /bad rw - ext4 /dev/sda3 rw\n"            // bad numbers
        "34 22 8:3 / relative rw - ext4 /dev/sda3 rw\n"        // not absolute
        "35 22 8:4 / /cut\n"                                   // too short
        "\n"
        "36 22 8:5 / /odd\\9escape rw - ext4 /dev/sda5 rw\n";
    const QList<platform::mount_s> mounts = platform::parse_mountinfo(text);
    // Four of the nine lines are kept: no separator, bad device numbers, a relative mount point,
    // too few fields and the empty line are each dropped.
    ASSERT_EQ(mounts.size(), 4);
    EXPECT_EQ(mounts[0].mount_point, QStringLiteral("/"));
    EXPECT_EQ(mounts[0].dev_numbers, QStringLiteral("8:1"));
    EXPECT_EQ(mounts[0].source, QStringLiteral("/dev/sda1"));
    EXPECT_EQ(mounts[0].fs_type, QStringLiteral("ext4"));
    EXPECT_EQ(mounts[1].mount_point, QStringLiteral("/media/u/MY STICK"));
    EXPECT_EQ(mounts[2].mount_point, QStringLiteral("/mnt/back\\slash\ttab"));
    // "\9es" is not a three-digit octal escape, so it is kept as written.
    EXPECT_EQ(mounts[3].mount_point, QStringLiteral("/odd\\9escape"));
}

// A FAT boot sector with the fields that decide the variant.
QByteArray boot_sector(int bytes_per_sector, int sectors_per_cluster, int reserved, int fats,
                       int root_entries, quint32 total, quint32 fat_size, bool fat32_layout)
{
    QByteArray s(512, '\0');
    // Writes little-endian, as the boot sector fields are stored.
    auto put16 = [&](int off, quint32 v) {
        s[off] = char(v & 0xFF);
        s[off + 1] = char((v >> 8) & 0xFF);
    };
    auto put32 = [&](int off, quint32 v) {
        put16(off, v & 0xFFFF);
        put16(off + 2, v >> 16);
    };
    // Offsets of the boot sector fields: 11 bytes per sector, 13 sectors per cluster, 14 reserved
    // sectors, 16 number of FATs, 17 root entries.
    put16(11, quint32(bytes_per_sector));
    s[13] = char(sectors_per_cluster);
    put16(14, quint32(reserved));
    s[16] = char(fats);
    put16(17, quint32(root_entries));
    // The 16-bit total at 19 is used only when it fits and the layout is not FAT32; otherwise the
    // 32-bit total at 32 is set and 19 stays 0.
    if (total < 0x10000 && !fat32_layout)
        put16(19, total);
    else
        put32(32, total);
    // The FAT size is 32-bit at 36 in the FAT32 layout and 16-bit at 22 otherwise.
    if (fat32_layout)
        put32(36, fat_size);
    else
        put16(22, fat_size);
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return s;
}

TEST(platform_parsers, fat_variant_by_cluster_count)
{
    struct fat_case {
        const char* name;
        QByteArray sector;
        const char* expected;
    };
    // Data sectors = total - reserved - fats * fat_size - root directory sectors.
    const fat_case cases[] = {
        {"floppy", boot_sector(512, 1, 1, 2, 224, 2880, 9, false), "FAT12"},
        {"4084 clusters", boot_sector(512, 1, 1, 2, 512, 1 + 2 * 12 + 32 + 4084, 12, false), "FAT12"},
        // The FAT reader's limits: 4085 clusters are read as FAT12 and 65525 as FAT16,
        // and the listing names what the reader reads.
        {"4085 clusters", boot_sector(512, 1, 1, 2, 512, 1 + 2 * 12 + 32 + 4085, 12, false), "FAT12"},
        {"4086 clusters", boot_sector(512, 1, 1, 2, 512, 1 + 2 * 16 + 32 + 4086, 16, false), "FAT16"},
        {"65525 clusters", boot_sector(512, 1, 1, 2, 512, 1 + 2 * 256 + 32 + 65525, 256, false), "FAT16"},
        {"65526 clusters", boot_sector(512, 1, 32, 2, 0, 32 + 2 * 512 + 65526, 512, true), "FAT32"},
        {"FAT32 layout at 65525 clusters", boot_sector(512, 1, 32, 2, 0, 32 + 2 * 512 + 65525, 512, true), ""},
        {"FAT too small for its clusters", boot_sector(512, 1, 1, 2, 512, 1 + 2 * 8 + 32 + 4000, 8, false), ""},
        {"large FAT32", boot_sector(512, 8, 32, 2, 0, 4000000, 3900, true), "FAT32"},
        {"sector size 0", boot_sector(0, 1, 1, 2, 224, 2880, 9, false), ""},
        {"sector size 513", boot_sector(513, 1, 1, 2, 224, 2880, 9, false), ""},
        {"cluster size 3", boot_sector(512, 3, 1, 2, 224, 2880, 9, false), ""},
        {"cluster size 0", boot_sector(512, 0, 1, 2, 224, 2880, 9, false), ""},
        {"no reserved sector", boot_sector(512, 1, 0, 2, 224, 2880, 9, false), ""},
        {"no FAT", boot_sector(512, 1, 1, 0, 224, 2880, 9, false), ""},
        {"FAT size 0", boot_sector(512, 1, 1, 2, 224, 2880, 0, false), ""},
        {"metadata fills the volume", boot_sector(512, 1, 1, 2, 224, 1 + 18 + 14, 9, false), ""},
        {"huge FATs", boot_sector(512, 1, 1, 255, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, true), ""},
    };
    for (const fat_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::fat_variant_from_boot_sector(
                      reinterpret_cast<const uint8_t*>(c.sector.constData()), size_t(c.sector.size())),
                  QLatin1String(c.expected));
    }
    // A null pointer and a length one byte short of a sector both give an empty name.
    EXPECT_TRUE(platform::fat_variant_from_boot_sector(nullptr, 512).isEmpty());
    const QByteArray floppy = boot_sector(512, 1, 1, 2, 224, 2880, 9, false);
    EXPECT_TRUE(platform::fat_variant_from_boot_sector(reinterpret_cast<const uint8_t*>(floppy.constData()), 511)
                    .isEmpty());
}

TEST(platform_parsers, partition_table_checks)
{
    using entry = platform::table_entry_s;
    struct table_case {
        const char* name;
        QList<entry> entries;
        QList<int> kept;
    };
    const quint64 disk = 10000;
    // Each entry is partition number, start, length, extended flag on a 10000-sector disk. An
    // extended container is not kept itself, and its logical partitions inside it do not count as
    // overlaps; 9000 + 1000 ends exactly at the disk end and is kept.
    const table_case cases[] = {
        {"sound", {{1, 100, 100, false}, {2, 200, 800, false}}, {1, 2}},
        {"extended container", {{1, 100, 100, false}, {2, 200, 9800, true}, {5, 300, 100, false}}, {1, 5}},
        {"zero length", {{1, 100, 0, false}, {2, 200, 10, false}}, {2}},
        {"starts at the table", {{1, 0, 100, false}}, {}},
        {"ends past the disk", {{1, 9000, 1001, false}, {2, 100, 100, false}}, {2}},
        {"ends at the disk end", {{1, 9000, 1000, false}}, {1}},
        {"starts past the disk", {{1, 10000, 1, false}}, {}},
        {"length wraps around", {{1, 5000, ~quint64(0) - 100, false}}, {}},
        {"overlap drops both", {{1, 100, 200, false}, {2, 250, 100, false}, {3, 400, 10, false}}, {3}},
        {"touching is fine", {{1, 100, 100, false}, {2, 200, 100, false}}, {1, 2}},
        {"same number twice", {{1, 100, 10, false}, {1, 200, 10, false}}, {}},
        {"bad numbers", {{0, 100, 10, false}, {256, 200, 10, false}, {-1, 300, 10, false}}, {}},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<int> kept;
        for (const entry& e : platform::sane_table_entries(c.entries, disk))
            kept << e.partition_no;
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(platform_parsers, device_names_sort_by_number)
{
    const QStringList sorted = {QStringLiteral("loop2"), QStringLiteral("loop10"), QStringLiteral("nvme0n1"),
                                QStringLiteral("nvme0n2"), QStringLiteral("nvme1n1"), QStringLiteral("sda"),
                                QStringLiteral("sdb"), QStringLiteral("sdaa")};
    // Checks every ordered pair, so equal names must not compare less and the order must hold both
    // ways.
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        for (qsizetype j = 0; j < sorted.size(); ++j) {
            SCOPED_TRACE((sorted[i] + QLatin1Char(' ') + sorted[j]).toStdString());
            EXPECT_EQ(platform::device_name_less(sorted[i], sorted[j]), i < j);
        }
    }
}

TEST(platform_block_device, image_reads_and_refusals)
{
    platform::block_device_c dev;
    // open returns -1 for the character device and for the folder; only a regular file or block
    // device is accepted.
    EXPECT_EQ(dev.open(QStringLiteral("/dev/null")), -1) << "character devices are refused";
    EXPECT_EQ(dev.open(QStringLiteral(PELLUCAN_FIXTURE_DIR)), -1) << "folders are refused";
    ASSERT_EQ(dev.open(fixture_image("volume_fat.img")), 0);
    platform::device_info_s info;
    ASSERT_EQ(dev.query(info), 0);
    EXPECT_EQ(info.size_bytes, 1024u * 1024);
    EXPECT_EQ(info.sector_size, 512u);
    // A regular image file reports 255 heads and 63 sectors per track.
    EXPECT_EQ(info.heads, 255u);
    EXPECT_EQ(info.sectors_per_track, 63u);
    EXPECT_TRUE(info.regular_file);
    EXPECT_TRUE(dev.answers());
    EXPECT_EQ(::fcntl(dev.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);

    char buf[1024];
    EXPECT_EQ(dev.read_at(0, buf, 512), 0);
    EXPECT_EQ(static_cast<unsigned char>(buf[510]), 0x55);
    EXPECT_EQ(dev.read_at(1024 * 1024 - 512, buf, 512), 0);
    // A read must be served in full: 1024 bytes from 512 before the end come back -1, not short.
    EXPECT_EQ(dev.read_at(1024 * 1024 - 512, buf, 1024), -1) << "short read at the end";
    EXPECT_EQ(dev.read_at(1024 * 1024, buf, 1), -1);
    // An offset near the top of the 64-bit range, whose end would wrap around, is refused, as is a
    // null buffer; a zero-length read succeeds.
    EXPECT_EQ(dev.read_at(~quint64(0) - 10, buf, 512), -1);
    EXPECT_EQ(dev.read_at(0, nullptr, 512), -1);
    EXPECT_EQ(dev.read_at(0, buf, 0), 0);
}

TEST(platform_single_instance, lock_is_held)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // Pointing XDG_RUNTIME_DIR at a temporary folder keeps the lock file out of the real runtime
    // folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString path = single_instance_lock_path(QStringLiteral("Pellucan"));
    EXPECT_EQ(path, runtime.path() + QStringLiteral("/Pellucan.lock"));
    ASSERT_EQ(acquire_single_instance(QStringLiteral("Pellucan")), 0);
    // A second acquire in the same process succeeds, as the lock is already held.
    EXPECT_EQ(acquire_single_instance(QStringLiteral("Pellucan")), 0) << "we already hold it";

    // Another process opening the same file cannot take the lock.
    const int other = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);

    // Without a usable runtime folder: the temp folder, with the user id in the name.
    qputenv("XDG_RUNTIME_DIR", QByteArray("/nonexistent-runtime"));
    // With the runtime folder unusable, the lock goes in the temp folder, named with the effective
    // user id, such as Pellucan-1000.lock.
    EXPECT_EQ(single_instance_lock_path(QStringLiteral("Pellucan")),
              QDir::tempPath() + QStringLiteral("/Pellucan-") + QString::number(::geteuid()) +
                  QStringLiteral(".lock"));
}

}  // namespace
