// SPDX-License-Identifier: GPL-3.0-or-later
// The lost-partition search: the boot-sector tests, the fixture images made by mkntfs,
// mkfs.fat and sfdisk, stopping, unreadable units and positions beyond 4 GiB.
#include "formats/partition/boot_sectors.h"
#include "partition/partition_repair.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <cstring>
#include <map>
#include <vector>

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_images/") + QLatin1String(name);
}

// An NTFS boot sector as mkntfs writes one: 512-byte sectors, 4 KiB clusters, $MFT at
// cluster 4, 1 KiB records.
std::vector<uint8_t> ntfs_sector(uint64_t total_sectors)
{
    std::vector<uint8_t> s(512, 0);
    std::memcpy(&s[3], "NTFS    ", 8);
    s[0x0B] = 0x00;
    s[0x0C] = 0x02;
    s[0x0D] = 8;
    s[0x30] = 4;
    s[0x40] = 0xF6;
    for (int i = 0; i < 8; ++i)
        s[0x28 + i] = uint8_t(total_sectors >> (8 * i));
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// A FAT32 boot sector as mkfs.fat lays one out (512-byte sectors and clusters, 32 reserved
// sectors, two FATs of 1600 sectors) and the sector after it.
std::vector<uint8_t> fat32_sectors(const char* oem, uint32_t total_sectors, bool next_signature)
{
    std::vector<uint8_t> s(1024, 0);
    s[0] = 0xEB;
    s[1] = 0x58;
    s[2] = 0x90;
    std::memcpy(&s[3], oem, std::strlen(oem));
    s[0x0C] = 2;      // 512 bytes per sector
    s[0x0D] = 1;      // sectors per cluster
    s[0x0E] = 32;     // reserved sectors
    s[0x10] = 2;      // FATs
    s[0x15] = 0xF8;   // media
    s[0x24] = 0x40;   // FAT size 1600 sectors
    s[0x25] = 0x06;
    s[0x2C] = 2;      // root cluster
    s[0x30] = 1;      // information sector
    s[0x32] = 6;      // backup boot sector
    s[0x42] = 0x29;
    std::memcpy(&s[0x52], "FAT32   ", 8);
    for (int i = 0; i < 4; ++i)
        s[0x20 + i] = uint8_t(total_sectors >> (8 * i));
    s[510] = 0x55;
    s[511] = 0xAA;
    if (next_signature) {
        s[1022] = 0x55;
        s[1023] = 0xAA;
    }
    return s;
}

TEST(boot_sector_tests, as_written)
{
    struct case_s {
        const char* name;
        std::vector<uint8_t> bytes;
        boot_kind_e kind;
        uint64_t length;
    };
    std::vector<uint8_t> ntfs_no_signature = ntfs_sector(100);
    ntfs_no_signature[511] = 0;
    std::vector<uint8_t> ntfs_short = ntfs_sector(100);
    ntfs_short.resize(511);
    std::vector<uint8_t> oem_only(1024, 0);
    std::memcpy(&oem_only[3], "MSWIN4.1", 8);
    oem_only[510] = oem_only[1022] = 0x55;
    oem_only[511] = oem_only[1023] = 0xAA;
    const case_s cases[] = {
        {"ntfs", ntfs_sector(100), BOOT_NTFS, 101},
        {"ntfs without 0x55AA", ntfs_no_signature, BOOT_NONE, 0},
        // The NTFS library refuses a volume whose size wraps 64 bits, and so does the search.
        {"ntfs count all ones", ntfs_sector(UINT64_MAX), BOOT_NONE, 0},
        {"ntfs short buffer", ntfs_short, BOOT_NONE, 0},
        // The OEM name is a hint only: the structure decides.
        {"fat32 MSWIN", fat32_sectors("MSWIN4.1", 200000, true), BOOT_FAT32, 200000},
        {"fat32 mkfs.fat", fat32_sectors("mkfs.fat", 200000, true), BOOT_FAT32, 200000},
        {"fat32 blank OEM name", fat32_sectors("        ", 200000, false), BOOT_FAT32, 200000},
        {"fat32 count 0", fat32_sectors("MSWIN4.1", 0, true), BOOT_NONE, 0},
        {"an OEM name alone", oem_only, BOOT_NONE, 0},
        {"zeros", std::vector<uint8_t>(512, 0), BOOT_NONE, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        const boot_hit_s hit = classify_boot_sector(c.bytes, 1000, 0, 100000, {});
        EXPECT_EQ(hit.kind, c.kind);
        EXPECT_EQ(hit.length, c.length);
        EXPECT_EQ(hit.start, c.kind == BOOT_NONE ? 0u : 1000u);
        EXPECT_FALSE(hit.from_backup);
    }
}

// A drive of zeros with boot sectors at chosen sectors; counts its reads, fails the reads
// that touch chosen sectors, and can ask the search to stop at its n-th read.
class fake_drive_c : public search_source_i {
public:
    explicit fake_drive_c(uint64_t sectors) : sectors(sectors) {}
    int read_at(uint64_t offset, void* buffer, size_t length) override
    {
        ++reads;
        if (length == partition_repair_c::unit_sectors * 512)
            ++unit_reads;
        if (stop_at_read != 0 && unit_reads == stop_at_read && search)
            search->request_stop();
        if (offset % 512 != 0 || length % 512 != 0 || offset / 512 + length / 512 > sectors) {
            ++outside;
            return -1;
        }
        const uint64_t first = offset / 512;
        for (uint64_t s = first; s < first + length / 512; ++s) {
            if (s >= bad_first && s <= bad_last)
                return -1;
        }
        std::memset(buffer, 0, length);
        for (const auto& [sector, bytes] : content) {
            if (sector >= first && sector < first + length / 512)
                std::memcpy(static_cast<uint8_t*>(buffer) + (sector - first) * 512, bytes.data(), 512);
        }
        return 0;
    }

    uint64_t sectors;
    std::map<uint64_t, std::vector<uint8_t>> content;
    uint64_t bad_first = UINT64_MAX;
    uint64_t bad_last = 0;
    uint64_t reads = 0;
    uint64_t unit_reads = 0;  // reads of a whole search unit
    uint64_t outside = 0;
    uint64_t stop_at_read = 0;  // asks the search to stop during this unit read
    partition_repair_c* search = nullptr;
};

struct expected_s {
    const char* file_system;
    quint64 start;
    quint64 end;
    bool from_backup;
};

struct image_case_s {
    const char* image;
    std::vector<expected_s> partitions;
};

TEST(partition_search, fixture_images)
{
    const image_case_s cases[] = {
        {"wiped.img", {{"NTFS", 2048, 34815, false}, {"FAT32", 34816, 102399, false}}},
        {"back_to_back.img", {{"FAT32", 63, 67646, false}, {"NTFS", 67647, 71742, false}}},
        // The information sector does not decide: the boot sector's structure does.
        {"fat32_no_info.img", {{"FAT32", 63, 67646, false}}},
        {"fat32_no_sigs.img", {{"FAT32", 63, 67646, false}}},
        {"ntfs_damaged.img", {{"NTFS", 2048, 34815, true}, {"FAT32", 34816, 102399, false}}},
        {"fat32_damaged.img", {{"FAT32", 2048, 69631, true}}},
        {"at_255.img", {{"NTFS", 255, 4350, false}}},
        {"odd_size.img", {{"NTFS", 2048, 6143, false}, {"NTFS", 8195, 8195 + 4095, false}}},
        {"five.img",
         {{"NTFS", 2048, 6143, false},
          {"NTFS", 6144, 10239, false},
          {"NTFS", 10240, 14335, false},
          {"NTFS", 14336, 18431, false},
          {"NTFS", 18432, 22527, false}}},
        {"zero_length.img", {{"NTFS", 8192, 12287, false}}},
        {"gpt.img", {{"NTFS", 2048, 6143, false}}},
    };
    for (const image_case_s& c : cases) {
        SCOPED_TRACE(c.image);
        drive_item_s drive;
        ASSERT_EQ(drive_item_for_path(fixture(c.image), &drive), 0);
        partition_repair_c search;
        ASSERT_EQ(search.search_partitions(drive), 0);
        const QList<partition_item_s> found = search.partitions();
        ASSERT_EQ(size_t(found.size()), c.partitions.size());
        for (size_t i = 0; i < c.partitions.size(); ++i) {
            const expected_s& e = c.partitions[i];
            const partition_item_s& p = found.at(qsizetype(i));
            SCOPED_TRACE(i);
            EXPECT_EQ(p.file_system, QLatin1String(e.file_system));
            EXPECT_EQ(p.partition_type, p.file_system == QLatin1String("NTFS") ? 7 : 0x0C);
            EXPECT_TRUE(p.label.isEmpty());
            EXPECT_EQ(p.start_sector, e.start);
            EXPECT_EQ(p.end_sector, e.end);
            EXPECT_EQ(p.from_backup, e.from_backup);
        }
        EXPECT_TRUE(search.skipped().isEmpty());
        EXPECT_EQ(search.progress(), 1.0);
    }
}

// Every file system the search knows, made by its own formatter, with the table wiped or
// damaged (tools/make_partition_fixtures_more.sh); the table state the search reports.
TEST(partition_search, every_file_system_and_the_table)
{
    struct found_s {
        const char* file_system;
        qint32 type;
        quint64 start;
        quint64 end;
        bool from_backup;
        const char* label;
    };
    struct case_s {
        const char* image;
        table_state_e table;
        std::vector<found_s> partitions;
    };
    const std::vector<found_s> gpt_parts = {{"FAT32", 0x0C, 2048, 71679, false, "GPTFAT"},
                                            {"ext4", 0x83, 71680, 81919, false, "gptext"}};
    const case_s cases[] = {
        // The three a user met on a disk whose MBR was wiped: FAT32 formatted by mkfs.fat,
        // FAT32 with a blank OEM name, NTFS.
        {"mbr_wiped.img",
         TABLE_NONE,
         {{"FAT32", 0x0C, 2048, 71679, false, "MKFSFAT32"},
          {"FAT32", 0x0C, 71680, 141311, false, "CAMERA"},
          {"NTFS", 0x07, 141312, 157695, false, "WINDATA"}}},
        {"mixed.img",
         TABLE_NONE,
         {{"FAT32", 0x0C, 2048, 71679, false, "MKFSFAT32"},
          {"FAT32", 0x0C, 71680, 141311, false, "CAMERA"},
          {"FAT16", 0x0E, 141312, 157695, false, "FAT16VOL"},
          {"FAT12", 0x01, 157696, 161791, false, "FAT12VOL"},
          {"exFAT", 0x07, 161792, 178175, false, "EXFATVOL"},
          {"ext4", 0x83, 178176, 194559, false, "linuxroot"},
          {"ext2", 0x83, 194560, 202751, false, "oldext"},
          {"NTFS", 0x07, 202752, 219135, false, "WINDATA"}}},
        {"ext_backup.img", TABLE_NONE, {{"ext4", 0x83, 2048, 22527, true, "lostext"}}},
        {"exfat_backup.img", TABLE_NONE, {{"exFAT", 0x07, 2048, 18431, true, "EXBACKUP"}}},
        {"gpt_ok.img", TABLE_GPT, gpt_parts},
        {"gpt_primary.img", TABLE_GPT_BACKUP_ONLY, gpt_parts},
        {"gpt_array.img", TABLE_GPT_BACKUP_ONLY, gpt_parts},
        {"gpt_both.img", TABLE_GPT_DAMAGED, gpt_parts},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.image);
        drive_item_s drive;
        ASSERT_EQ(drive_item_for_path(QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_more/") + QLatin1String(c.image),
                                      &drive),
                  0);
        partition_repair_c search;
        ASSERT_EQ(search.search_partitions(drive), 0);
        EXPECT_EQ(search.table(), c.table);
        EXPECT_EQ(search.table_problem().isEmpty(), c.table == TABLE_GPT || c.table == TABLE_NONE)
            << search.table_problem().toStdString();
        const QList<partition_item_s> found = search.partitions();
        ASSERT_EQ(size_t(found.size()), c.partitions.size());
        for (size_t i = 0; i < c.partitions.size(); ++i) {
            SCOPED_TRACE(i);
            const found_s& e = c.partitions[i];
            const partition_item_s& p = found.at(qsizetype(i));
            EXPECT_EQ(p.file_system, QLatin1String(e.file_system));
            EXPECT_EQ(p.partition_type, e.type);
            EXPECT_EQ(p.start_sector, e.start);
            EXPECT_EQ(p.end_sector, e.end);
            EXPECT_EQ(p.from_backup, e.from_backup);
            EXPECT_EQ(p.label, QLatin1String(e.label));
        }
        EXPECT_TRUE(search.notes().isEmpty());
    }
}

// An ext superblock whose volume runs past the drive is refused, with the reason.
TEST(partition_search, superblock_that_does_not_fit_is_refused_with_a_reason)
{
    QFile f(QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_more/mixed.img"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(178176 * 512 + 1024);
    const QByteArray superblock = f.read(1024);
    ASSERT_EQ(superblock.size(), 1024);
    fake_drive_c drive(8192);  // 4 MiB, the ext4 volume is 8 MiB
    drive.content[1002] = std::vector<uint8_t>(superblock.begin(), superblock.begin() + 512);
    drive.content[1003] = std::vector<uint8_t>(superblock.begin() + 512, superblock.end());
    partition_repair_c search;
    search.search_source(drive, drive.sectors * 512);
    EXPECT_TRUE(search.partitions().isEmpty());
    ASSERT_EQ(search.notes().size(), 1);
    EXPECT_TRUE(search.notes().at(0).contains(QLatin1String("runs past the drive's end")))
        << search.notes().at(0).toStdString();
}

TEST(partition_search, drive_that_cannot_be_opened)
{
    drive_item_s drive;
    drive.path = fixture("no_such.img");
    partition_repair_c search;
    EXPECT_EQ(search.search_partitions(drive), -1);
    EXPECT_TRUE(search.partitions().isEmpty());
    EXPECT_EQ(search.progress(), 0.0);
}

TEST(partition_search, stop_ends_within_one_read_unit)
{
    fake_drive_c drive(1u << 20);  // 512 MiB, about 4100 units
    partition_repair_c search;
    drive.search = &search;
    drive.stop_at_read = 10;
    drive.content[1000] = ntfs_sector(99);  // found before the stop
    ASSERT_EQ(search.search_source(drive, drive.sectors * 512), 0);
    // The request came during the 10th unit read; no further unit was read.
    EXPECT_EQ(drive.unit_reads, 10u);
    EXPECT_TRUE(search.was_stopped());
    ASSERT_EQ(search.partitions().size(), 1);
    EXPECT_EQ(search.partitions().at(0).start_sector, 1000u);
    EXPECT_LT(search.progress(), 1.0);
}

TEST(partition_search, stop_on_a_running_thread_keeps_what_was_found)
{
    drive_item_s drive;
    ASSERT_EQ(drive_item_for_path(fixture("wiped.img"), &drive), 0);
    partition_repair_c search;
    search.start_search(drive);
    search.stop_search();
    EXPECT_FALSE(search.isRunning());
    // Whatever was found before the stop is a prefix of the full result.
    const QList<partition_item_s> found = search.partitions();
    EXPECT_LE(found.size(), 2);
    if (!found.isEmpty()) {
        EXPECT_EQ(found.at(0).start_sector, 2048u);
    }
    // A new start empties the list and searches the whole drive again.
    search.start_search(drive);
    search.wait();
    EXPECT_EQ(search.partitions().size(), 2);
    EXPECT_FALSE(search.was_stopped());
}

TEST(partition_search, unreadable_unit_is_skipped_and_reported)
{
    fake_drive_c drive(4096);
    drive.bad_first = 600;
    drive.bad_last = 600;
    drive.content[3000] = ntfs_sector(99);
    partition_repair_c search;
    search.search_source(drive, drive.sectors * 512);
    ASSERT_EQ(search.partitions().size(), 1);
    EXPECT_EQ(search.partitions().at(0).start_sector, 3000u);
    // The unit holding sector 600 starts at 510 (units step by 255 sectors).
    const QList<sector_range_s> skipped = search.skipped();
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped.at(0).first, 510u);
    EXPECT_EQ(skipped.at(0).last, 765u);
    EXPECT_EQ(drive.outside, 0u);
}

TEST(partition_search, positions_beyond_four_gibibytes)
{
    const uint64_t at = 10'000'000;  // byte offset 5.1e9
    fake_drive_c drive(12'000'000);
    drive.content[at] = ntfs_sector(4095);
    // The largest size an NTFS boot sector can state with its partition (the volume and the
    // backup boot sector after it) in 64 bits of bytes, far past the drive's end.
    drive.content[at + 4096] = ntfs_sector(UINT64_MAX / 512 - 1);
    partition_repair_c search;
    search.search_source(drive, drive.sectors * 512 + 300);
    const QList<partition_item_s> found = search.partitions();
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found.at(0).start_sector, at);
    EXPECT_EQ(found.at(0).end_sector, at + 4095);
    EXPECT_EQ(found.at(1).start_sector, at + 4096);
    EXPECT_EQ(found.at(1).end_sector, at + 4096 + UINT64_MAX / 512 - 1);  // the search ends there
    EXPECT_EQ(drive.outside, 0u);
    EXPECT_EQ(search.progress(), 1.0);
}

TEST(partition_search, backup_not_confirmed_is_taken_as_written)
{
    // An NTFS boot sector at 5000 stating 999 sectors, whose would-be partition start 4001
    // holds no $MFT and whose hidden-sectors field says nothing: recorded where it lies.
    fake_drive_c drive(8192);
    drive.content[5000] = ntfs_sector(999);
    partition_repair_c search;
    search.search_source(drive, drive.sectors * 512);
    ASSERT_EQ(search.partitions().size(), 1);
    EXPECT_EQ(search.partitions().at(0).start_sector, 5000u);
    EXPECT_FALSE(search.partitions().at(0).from_backup);
}

TEST(partition_search, exfat_found_by_its_boot_region_or_its_backup)
{
    // The exFAT fixture disk (tools/make_exfat_fixtures.sh): partition 1 at 2048, 65536
    // sectors; its table wiped, then also its main boot sector.
    QFile image(QStringLiteral(PELLUCAN_FIXTURE_DIR "/exfat_images/disk_exfat.img"));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    const QByteArray bytes = image.readAll();
    ASSERT_EQ(bytes.size() % 512, 0);
    fake_drive_c drive(uint64_t(bytes.size()) / 512);
    static const std::vector<uint8_t> zero(512, 0);
    for (uint64_t s = 1; s < drive.sectors; ++s) {
        std::vector<uint8_t> sector(bytes.begin() + qsizetype(s * 512), bytes.begin() + qsizetype(s * 512 + 512));
        if (sector != zero)
            drive.content[s] = std::move(sector);
    }
    for (const bool main_gone : {false, true}) {
        SCOPED_TRACE(main_gone ? "main boot sector gone" : "table wiped");
        if (main_gone)
            drive.content.erase(2048);
        partition_repair_c search;
        search.search_source(drive, drive.sectors * 512);
        ASSERT_EQ(search.partitions().size(), 1);
        const partition_item_s& found = search.partitions().at(0);
        EXPECT_EQ(found.file_system, QStringLiteral("exFAT"));
        EXPECT_EQ(found.partition_type, 7);
        EXPECT_EQ(found.start_sector, 2048u);
        EXPECT_EQ(found.end_sector, 2048u + 65536 - 1);
        EXPECT_EQ(found.from_backup, main_gone);
        EXPECT_EQ(drive.outside, 0u);
    }
    std::vector<uint8_t> sector(bytes.begin() + 2048 * 512, bytes.begin() + 2049 * 512);
    EXPECT_TRUE(is_exfat_boot_sector(sector));
    sector[510] = 0;
    EXPECT_FALSE(is_exfat_boot_sector(sector));
    EXPECT_FALSE(is_exfat_boot_sector(std::span(sector).first(511)));
}

}  // namespace
