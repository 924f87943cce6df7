// SPDX-License-Identifier: GPL-3.0-or-later
// The front ends' shared volume look-ups and refresh, over a fake machine.
#include "engines/disk/sector_access.h"
#include "platform/devices.h"
#include "platform/privileges.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"
#include "storage/volume_service.h"
#include "tests/platform/fake_machine.h"

#include <gtest/gtest.h>

namespace {

class volume_service_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(machine.valid());
        platform::set_roots(machine.roots());
        platform::detach_images();
        override_raw_read_rights(1);
    }
    void TearDown() override
    {
        override_raw_read_rights(-1);
        platform::detach_images();
        platform::set_roots(platform::roots_s{});
        drive_table_reopen();
    }
    // A loop device holding a FAT volume without a partition table.
    void add_loop(const QString& name, const QString& numbers)
    {
        fake_disk_s loop;
        loop.name = name;
        loop.image = fixture_image("volume_fat.img");
        loop.backing_file = QStringLiteral("/srv/images/") + name + QStringLiteral(".img");
        loop.dev_numbers = numbers;
        machine.add(loop);
    }
    fake_machine_c machine;
};

volume_item_s listed(const QString& device_path, const QString& volume_name)
{
    volume_item_s v;
    v.device_path = device_path;
    v.volume_name = volume_name;
    v.root_path = device_path;
    v.partition_no = 0;
    v.disk_no = 0;
    return v;
}

}  // namespace

// /dev/loop1 and /dev/loop10: each name finds its own volume, whatever the order of the
// list. loop1 is mounted, so it sorts after loop10 (by its mount point), where a match on
// a prefix of the name would have answered loop10 for loop1.
TEST_F(volume_service_test, loop1_and_loop10_resolve_to_themselves)
{
    add_loop(QStringLiteral("loop1"), QStringLiteral("7:1"));
    add_loop(QStringLiteral("loop10"), QStringLiteral("7:10"));
    machine.set_mountinfo("30 22 7:1 / /zz/card rw - vfat /dev/loop1 rw\n");
    ASSERT_EQ(refresh_disk_lists(), 0);

    const QString loop1 = machine.node(QStringLiteral("loop1"));
    const QString loop10 = machine.node(QStringLiteral("loop10"));
    ASSERT_EQ(volume_list().size(), 3);
    ASSERT_EQ(volume_list()[1].device_path, loop10) << "the mounted loop1 (/zz/card) sorts last";

    for (const QString& name : {loop1, loop10}) {
        SCOPED_TRACE(name.toStdString());
        const volume_item_s* found = find_volume_named(volume_list(), name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->device_path, name);
        volume_item_s from_file;
        ASSERT_TRUE(find_scan_file_volume(name, &from_file));
        EXPECT_EQ(from_file.device_path, name);
    }
    EXPECT_EQ(volume_mount_points(*find_volume_named(volume_list(), loop1)), QStringList{QStringLiteral("/zz/card")});
    EXPECT_TRUE(volume_mount_points(*find_volume_named(volume_list(), loop10)).isEmpty());

    // The refresh listed the drives and opened the table with them: both loops are readable
    // under the disk numbers the volume list gives.
    EXPECT_EQ(drive_list().size(), 3);
    EXPECT_EQ(drive_count(), 2);
    for (const volume_item_s& v : volume_list()) {
        if (v.device_path.isEmpty())
            continue;
        EXPECT_EQ(drive_list()[v.disk_no + 1].path, v.device_path);
        EXPECT_GT(drive_sector_count(v.disk_no), 0u);
    }

    // With loop1 gone, its scan file finds nothing rather than loop10.
    fake_machine_c::write(machine.roots().sysfs + QStringLiteral("/block/loop1/loop/backing_file"), QByteArray());
    QFile::remove(loop1);
    ASSERT_EQ(refresh_disk_lists(), 0);
    ASSERT_EQ(volume_list().size(), 2);
    volume_item_s untouched;
    untouched.label = QStringLiteral("kept");
    EXPECT_FALSE(find_scan_file_volume(loop1, &untouched));
    EXPECT_EQ(untouched.label, QStringLiteral("kept"));
    EXPECT_EQ(find_volume_named(volume_list(), loop1), nullptr);
}

TEST(volume_service, exact_names_in_their_order)
{
    const QList<volume_item_s> volumes{
        volume_item_s{},  // the header record
        listed(QStringLiteral("/dev/sdb10"), QStringLiteral("/dev/sdb1")),
        listed(QStringLiteral("/dev/sdb1"), QStringLiteral("/dev/disk/by-uuid/AAAA-1111")),
        listed(QStringLiteral("/dev/sdc"), QStringLiteral("/dev/disk/by-uuid/BBBB-2222")),
    };
    struct case_s {
        const char* name;
        const char* device_path;  // nullptr: nothing found
    } const cases[] = {
        // The device path wins over another volume's name.
        {"/dev/sdb1", "/dev/sdb1"},
        {"/dev/sdb10", "/dev/sdb10"},
        {"/dev/disk/by-uuid/BBBB-2222", "/dev/sdc"},
        // Never a prefix, either way.
        {"/dev/sdb", nullptr},
        {"/dev/sd", nullptr},
        {"/dev/sdb100", nullptr},
        {"/dev/disk/by-uuid/BBBB", nullptr},
        {"/dev/sdc1", nullptr},
        // The header record is nobody.
        {"", nullptr},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        const volume_item_s* found = find_volume_named(volumes, QString::fromLatin1(c.name));
        if (c.device_path == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->device_path, QLatin1String(c.device_path));
        }
    }
}

// A link to a listed device (as /dev/disk/by-label/... is) finds its volume.
TEST_F(volume_service_test, a_link_finds_its_target)
{
    add_loop(QStringLiteral("loop3"), QStringLiteral("7:3"));
    ASSERT_EQ(refresh_disk_lists(), 0);
    QDir().mkpath(machine.roots().dev + QStringLiteral("/disk/by-label"));
    const QString link = machine.roots().dev + QStringLiteral("/disk/by-label/CARD");
    ASSERT_TRUE(QFile::link(QStringLiteral("../../loop3"), link));
    const volume_item_s* found = find_volume_named(volume_list(), link);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->device_path, machine.node(QStringLiteral("loop3")));
}
