// SPDX-License-Identifier: GPL-3.0-or-later
// The rebuilt sector 0: CHS bytes, entries, kept bytes, refusals, and the repair on copies
// of the fixture images (the backup file, the GPT refusal).
#include "formats/partition/boot/boot_loader_code.h"
#include "formats/partition/gpt.h"
#include "partition/mbr_sector.h"
#include "partition/partition_repair.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_images/") + QLatin1String(name);
}

partition_item_s item(const char* fs, quint64 start, quint64 end)
{
    partition_item_s p;
    p.file_system = QLatin1String(fs);
    p.partition_type = p.file_system == QLatin1String("NTFS") ? 7 : 0x0C;
    p.start_sector = start;
    p.end_sector = end;
    return p;
}

uint32_t le32_at(const sector_bytes_t& s, size_t offset)
{
    return uint32_t(s[offset]) | uint32_t(s[offset + 1]) << 8 | uint32_t(s[offset + 2]) << 16 |
           uint32_t(s[offset + 3]) << 24;
}

TEST(mbr_sector, chs_addresses)
{
    struct case_s {
        uint64_t sector;
        uint32_t heads, sectors;
        std::array<uint8_t, 3> bytes;
    };
    const case_s cases[] = {
        {0, 255, 63, {0, 1, 0}},
        {2048, 255, 63, {32, 33, 0}},
        {63, 255, 63, {1, 1, 0}},
        // Cylinder 1023 (0x3FF): bits 8-9 in the sector byte's top bits.
        {uint64_t(1023) * 255 * 63, 255, 63, {0, 0xC1, 0xFF}},
        // Cylinder 1024 keeps only its low ten bits: 0.
        {uint64_t(1024) * 255 * 63 + 5, 255, 63, {0, 6, 0}},
        // Cylinder 1300 = 0x514: low ten bits 0x114.
        {uint64_t(1300) * 255 * 63 + 63 * 3 + 2, 255, 63, {3, 0x40 | 3, 0x14}},
        // Only the low 32 bits of the sector number count.
        {(uint64_t(1) << 32) + 2048, 255, 63, {32, 33, 0}},
        {100, 16, 32, {3, 5, 0}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.sector);
        EXPECT_EQ(chs_address(c.sector, c.heads, c.sectors), c.bytes);
    }
}

TEST(mbr_sector, entries_kept_bytes_and_signature)
{
    sector_bytes_t old{};
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = uint8_t(i * 7 + 3);
    // Old boot indicators: entry 2 was active, entry 3 holds junk; the new entry 0 is active.
    old[446 + 16 * 0] = 0x00;
    old[446 + 16 * 1] = 0x00;
    old[446 + 16 * 2] = 0x80;
    old[446 + 16 * 3] = 0x13;
    const QList<partition_item_s> parts = {
        item("NTFS", 2048, 34815),       item("FAT32", 34816, 102399), item("NTFS", 200000, 200999),
        item("FAT32", 300000, 399999), item("NTFS", 500000, 500999),  // the fifth is not written
    };
    sector_bytes_t out{};
    QString error;
    ASSERT_EQ(build_mbr_sector(old, parts, 255, 63, &out, &error), 0) << error.toStdString();

    EXPECT_EQ(std::memcmp(out.data(), boot_loader_code.data(), 440), 0);
    EXPECT_EQ(std::memcmp(out.data() + 440, old.data() + 440, 6), 0);
    EXPECT_EQ(out[510], 0x55);
    EXPECT_EQ(out[511], 0xAA);
    const uint8_t indicators[4] = {0x80, 0x00, 0x80, 0x13};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const size_t e = 446 + 16 * size_t(i);
        const partition_item_s& p = parts.at(i);
        EXPECT_EQ(out[e], indicators[i]);
        EXPECT_EQ(out[e + 4], uint8_t(p.partition_type));
        const auto first = chs_address(p.start_sector, 255, 63);
        const auto last = chs_address(p.end_sector, 255, 63);
        EXPECT_EQ(std::memcmp(out.data() + e + 1, first.data(), 3), 0);
        EXPECT_EQ(std::memcmp(out.data() + e + 5, last.data(), 3), 0);
        EXPECT_EQ(le32_at(out, e + 8), p.start_sector);
        EXPECT_EQ(le32_at(out, e + 12), p.end_sector - p.start_sector + 1);
    }
    // The Part's example: NTFS at 2048 with 255/63 gives CHS 32, 33, 0.
    EXPECT_EQ(out[447], 32);
    EXPECT_EQ(out[448], 33);
    EXPECT_EQ(out[449], 0);
}

TEST(mbr_sector, fewer_partitions_keep_the_other_entries_as_read)
{
    sector_bytes_t old{};
    for (size_t i = 446; i < 510; ++i)
        old[i] = uint8_t(i);
    sector_bytes_t out{};
    QString error;
    ASSERT_EQ(build_mbr_sector(old, {item("NTFS", 2048, 4095)}, 255, 63, &out, &error), 0);
    EXPECT_EQ(std::memcmp(out.data() + 462, old.data() + 462, 48), 0);
}

TEST(mbr_sector, refusals)
{
    struct case_s {
        const char* name;
        QList<partition_item_s> parts;
        uint32_t heads;
        const char* reason;
    };
    const case_s cases[] = {
        {"nothing found", {}, 255, "no partition"},
        {"start above 32 bits", {item("NTFS", uint64_t(1) << 32, (uint64_t(1) << 32) + 10)}, 255, "2^32"},
        {"count above 32 bits", {item("NTFS", 2048, 2048 + (uint64_t(1) << 32))}, 255, "2^32"},
        {"a later entry too large", {item("NTFS", 2048, 4095), item("NTFS", 4096, UINT64_MAX)}, 255, "2^32"},
        {"no geometry", {item("NTFS", 2048, 4095)}, 0, "geometry"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        sector_bytes_t old{};
        sector_bytes_t out{};
        out.fill(0xEE);
        QString error;
        EXPECT_EQ(build_mbr_sector(old, c.parts, c.heads, 63, &out, &error), -1);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        EXPECT_EQ(out[0], 0xEE);  // nothing built
    }
    // A fifth partition that would not fit is not written, so it does not refuse the repair.
    QList<partition_item_s> five = {item("NTFS", 1, 1), item("NTFS", 2, 2), item("NTFS", 3, 3), item("NTFS", 4, 4),
                                    item("NTFS", uint64_t(1) << 40, (uint64_t(1) << 40) + 1)};
    sector_bytes_t old{};
    sector_bytes_t out{};
    QString error;
    EXPECT_EQ(build_mbr_sector(old, five, 255, 63, &out, &error), 0);
}

QByteArray read_file(const QString& path, qint64 length = -1)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return length < 0 ? f.readAll() : f.read(length);
}

TEST(partition_repair, writes_sector_zero_after_a_backup)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("wiped.img"));
    ASSERT_TRUE(QFile::copy(fixture("wiped.img"), image));
    // A disk signature and a stale active flag in entry 1, both to be kept.
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(440);
        f.write("\x11\x22\x33\x44\x00\x00", 6);
        f.seek(446 + 16);
        f.write("\x80", 1);
    }
    const QByteArray before = read_file(image);

    drive_item_s drive;
    ASSERT_EQ(drive_item_for_path(image, &drive), 0);
    partition_repair_c repair;
    repair.start_search(drive);
    repair.wait();
    ASSERT_EQ(repair.partitions().size(), 2);

    const QString backups = dir.filePath(QStringLiteral("backups"));
    ASSERT_TRUE(QDir().mkpath(backups));
    repair_report_s report;
    ASSERT_EQ(repair.write_partition_table(&report, backups), 0) << report.message.toStdString();
    EXPECT_TRUE(report.backup_path.startsWith(backups));
    EXPECT_TRUE(report.backup_path.contains(QLatin1String("sector0-wiped.img-")));
    EXPECT_EQ(read_file(report.backup_path), before.left(512));

    const QByteArray after = read_file(image);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.left(512), report.new_sector);
    EXPECT_EQ(after.mid(512), before.mid(512));  // nothing but sector 0 changed
    sector_bytes_t s{};
    std::memcpy(s.data(), after.constData(), 512);
    EXPECT_EQ(std::memcmp(s.data() + 440, "\x11\x22\x33\x44\x00\x00", 6), 0);
    EXPECT_EQ(s[446], 0x80);
    EXPECT_EQ(s[446 + 4], 7);
    EXPECT_EQ(le32_at(s, 446 + 8), 2048u);
    EXPECT_EQ(le32_at(s, 446 + 12), 32768u);
    EXPECT_EQ(s[462], 0x80);  // entry 1 keeps its old indicator
    EXPECT_EQ(s[462 + 4], 0x0C);
    EXPECT_EQ(le32_at(s, 462 + 8), 34816u);
    EXPECT_EQ(le32_at(s, 462 + 12), 67584u);

    // A second repair keeps the first backup and takes a new name.
    repair_report_s again;
    ASSERT_EQ(repair.write_partition_table(&again, backups), 0);
    EXPECT_NE(again.backup_path, report.backup_path);
    EXPECT_EQ(read_file(again.backup_path), after.left(512));
    EXPECT_EQ(read_file(report.backup_path), before.left(512));
}

TEST(partition_repair, refusals_write_nothing)
{
    struct case_s {
        const char* name;
        const char* image;
        bool backup_folder_missing;
        const char* reason;
    };
    const case_s cases[] = {
        {"GPT drive", "gpt.img", false, "GUID partition table"},
        {"nothing found", "fat32_no_sigs.img", false, "no partition"},
        {"backup cannot be written", "wiped.img", true, "backup"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString image = dir.filePath(QLatin1String(c.image));
        ASSERT_TRUE(QFile::copy(fixture(c.image), image));
        QFile::setPermissions(image, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray before = read_file(image);
        drive_item_s drive;
        ASSERT_EQ(drive_item_for_path(image, &drive), 0);
        partition_repair_c repair;
        repair.start_search(drive);
        repair.wait();
        repair_report_s report;
        const QString folder = c.backup_folder_missing ? dir.filePath(QStringLiteral("missing")) : dir.path();
        EXPECT_EQ(repair.write_partition_table(&report, folder), -1);
        EXPECT_TRUE(report.message.contains(QLatin1String(c.reason))) << report.message.toStdString();
        EXPECT_TRUE(report.backup_path.isEmpty());
        EXPECT_EQ(read_file(image), before);
    }
}

TEST(partition_repair, drive_that_cannot_be_opened_for_writing)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("wiped.img"));
    ASSERT_TRUE(QFile::copy(fixture("wiped.img"), image));
    drive_item_s drive;
    ASSERT_EQ(drive_item_for_path(image, &drive), 0);
    partition_repair_c repair;
    repair.start_search(drive);
    repair.wait();
    ASSERT_TRUE(QFile::remove(image));  // the drive went away
    repair_report_s report;
    EXPECT_EQ(repair.write_partition_table(&report, dir.path()), -1);
    EXPECT_TRUE(report.message.contains(QLatin1String("cannot open"))) << report.message.toStdString();
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("sector0-*")}).isEmpty());
}

TEST(gpt_header, recognised_only_with_a_good_crc)
{
    QFile f(fixture("gpt.img"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(512);
    QByteArray sector1 = f.read(512);
    ASSERT_EQ(sector1.size(), 512);
    auto span_of = [](const QByteArray& b) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
    };
    EXPECT_TRUE(has_valid_gpt_header(span_of(sector1)));
    QByteArray damaged = sector1;
    damaged[24] = char(damaged[24] ^ 1);  // inside the header, under the CRC
    EXPECT_FALSE(has_valid_gpt_header(span_of(damaged)));
    QByteArray huge_size = sector1;
    huge_size[12] = char(0xFF);
    huge_size[13] = char(0xFF);
    EXPECT_FALSE(has_valid_gpt_header(span_of(huge_size)));
    EXPECT_FALSE(has_valid_gpt_header(span_of(sector1.left(50))));
    EXPECT_FALSE(has_valid_gpt_header(span_of(QByteArray(512, 0))));
}

}  // namespace
