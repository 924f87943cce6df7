// SPDX-License-Identifier: GPL-3.0-or-later
// The rebuilt sector 0: CHS bytes, entries, kept bytes, refusals, and the repair on copies
// of the fixture images (the backup file, the GPT refusal).
#include "formats/partition/boot/boot_loader_code.h"
#include "formats/partition/gpt.h"
#include "formats/partition/mbr.h"
#include "formats/partition/table_check.h"
#include "partition/mbr_sector.h"
#include "partition/partition_repair.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Joins the compile-time fixture folder with the partition_images subfolder by string-literal
// concatenation, so every image here is read from that one place and only copied, never written in
// place.
QString fixture(const char* name)
{
    return QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_images/") + QLatin1String(name);
}

// A found partition with just the fields the sector builder reads; "NTFS" gets type 7 and any
// other name 0x0C, and the end sector is inclusive, so 2048 to 34815 is 32768 sectors.
partition_item_s item(const char* fs, quint64 start, quint64 end)
{
    partition_item_s p;
    p.file_system = QLatin1String(fs);
    p.partition_type = p.file_system == QLatin1String("NTFS") ? 7 : 0x0C;
    p.start_sector = start;
    p.end_sector = end;
    return p;
}

// Reads the little-endian 32-bit value at offset, the way an MBR entry stores its first sector and
// sector count; bytes 00 08 00 00 give 2048.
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
    // Each case is sector, heads, sectors per track and the three CHS bytes: head, then sector
    // with the cylinder's bits 8-9 on top, then the cylinder's low byte. For 2048 with 255/63:
    // cylinder 2048 / (255 * 63) = 0, head 2048 / 63 = 32, sector 2048 % 63 + 1 = 33. For 100 with
    // 16/32: head 100 / 32 = 3, sector 100 % 32 + 1 = 5.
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
    // Every byte is filled with a pattern, not left zero, so a byte carried over from the old
    // sector can be told apart from one the builder zeroed.
    sector_bytes_t old{};
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = uint8_t(i * 7 + 3);
    // Old boot indicators: entry 2 was active, entry 3 holds junk; the new entry 0 is active.
    old[446 + 16 * 0] = 0x00;
    // Each entry is 16 bytes from offset 446, and its first byte is the boot indicator.
    old[446 + 16 * 1] = 0x00;
    old[446 + 16 * 2] = 0x80;
    old[446 + 16 * 3] = 0x13;
    const QList<partition_item_s> parts = {
        item("NTFS", 2048, 34815),       item("FAT32", 34816, 102399), item("NTFS", 200000, 200999),
        item("FAT32", 300000, 399999), item("NTFS", 500000, 500999),  // the fifth is not written
    };
    sector_bytes_t out{};
    QString error;
    // The call returns 0 on success, and on -1 it fills error, which the stream shows when the
    // assertion fails.
    ASSERT_EQ(build_mbr_sector(old, parts, 255, 63, &out, &error), 0) << error.toStdString();

    // The first 440 bytes are replaced by the shipped boot code, whatever the old sector held
    // there.
    EXPECT_EQ(std::memcmp(out.data(), boot_loader_code.data(), 440), 0);
    // Bytes 440 to 445, the disk signature and the two bytes after it, are copied from the old
    // sector unchanged.
    EXPECT_EQ(std::memcmp(out.data() + 440, old.data() + 440, 6), 0);
    EXPECT_EQ(out[510], 0x55);
    EXPECT_EQ(out[511], 0xAA);
    // Entry 0 is always made active, while entries 1 to 3 keep the indicator byte they had, even
    // the 0x80 in entry 2 and the invalid 0x13 in entry 3.
    const uint8_t indicators[4] = {0x80, 0x00, 0x80, 0x13};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Entry layout: +0 indicator, +1..3 first CHS, +4 type, +5..7 last CHS, +8 first LBA, +12
        // sector count.
        const size_t e = 446 + 16 * size_t(i);
        const partition_item_s& p = parts.at(i);
        EXPECT_EQ(out[e], indicators[i]);
        EXPECT_EQ(out[e + 4], uint8_t(p.partition_type));
        const auto first = chs_address(p.start_sector, 255, 63);
        const auto last = chs_address(p.end_sector, 255, 63);
        EXPECT_EQ(std::memcmp(out.data() + e + 1, first.data(), 3), 0);
        EXPECT_EQ(std::memcmp(out.data() + e + 5, last.data(), 3), 0);
        EXPECT_EQ(le32_at(out, e + 8), p.start_sector);
        // The count is inclusive of both ends: 34816 to 102399 gives 67584.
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
    // Each byte of the four entries (446 to 509) holds its own offset, so any byte the builder
    // moved or cleared would show.
    for (size_t i = 446; i < 510; ++i)
        old[i] = uint8_t(i);
    sector_bytes_t out{};
    QString error;
    ASSERT_EQ(build_mbr_sector(old, {item("NTFS", 2048, 4095)}, 255, 63, &out, &error), 0);
    // With one partition only entry 0 (bytes 446 to 461) is rewritten; the 48 bytes of entries 1
    // to 3 stay exactly as read.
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
    // Start and count must each fit the 32-bit entry fields: 2048 to 2048 + 2^32 is a count of
    // 2^32 + 1, and a bad second entry refuses the whole sector. Heads of 0 means no geometry to
    // compute CHS from.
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
        // Pre-filled with 0xEE so the test can see that a refusal leaves the output buffer
        // untouched.
        out.fill(0xEE);
        QString error;
        EXPECT_EQ(build_mbr_sector(old, c.parts, c.heads, 63, &out, &error), -1);
        // The reason is matched as a substring of the message, so only those words are fixed, not
        // the full text.
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        EXPECT_EQ(out[0], 0xEE);  // nothing built
    }
    // A fifth partition that would not fit is not written, so it does not refuse the repair.
    QList<partition_item_s> five = {item("NTFS", 1, 1), item("NTFS", 2, 2), item("NTFS", 3, 3), item("NTFS", 4, 4),
                                    item("NTFS", uint64_t(1) << 40, (uint64_t(1) << 40) + 1)};
    sector_bytes_t old{};
    sector_bytes_t out{};
    QString error;
    // The fifth partition lies at 2^40, past any 32-bit field, yet only four entries are written,
    // so its size is never checked and the build succeeds.
    EXPECT_EQ(build_mbr_sector(old, five, 255, 63, &out, &error), 0);
}

// An unopenable file gives an empty array, so comparisons against it fail instead of aborting; a
// negative length reads the whole file.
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
    // The repair works on a copy in the temporary folder, which is removed with dir at the end of
    // the test.
    ASSERT_TRUE(QFile::copy(fixture("wiped.img"), image));
    // A disk signature and a stale active flag in entry 1, both to be kept.
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Offset 440 is the disk signature; 446 + 16 is entry 1's boot indicator, set active so
        // the test can see it survives next to a newly active entry 0.
        f.seek(440);
        f.write("\x11\x22\x33\x44\x00\x00", 6);
        f.seek(446 + 16);
        f.write("\x80", 1);
    }
    const QByteArray before = read_file(image);

    drive_item_s drive;
    ASSERT_EQ(drive_item_for_path(image, &drive), 0);
    partition_repair_c repair;
    // start_search runs the search in the background, and wait blocks until it ends; partitions
    // and the write must come after wait.
    repair.start_search(drive);
    repair.wait();
    ASSERT_EQ(repair.partitions().size(), 2);

    const QString backups = dir.filePath(QStringLiteral("backups"));
    ASSERT_TRUE(QDir().mkpath(backups));
    repair_report_s report;
    ASSERT_EQ(repair.write_partition_table(&report, backups), 0) << report.message.toStdString();
    EXPECT_TRUE(report.backup_path.startsWith(backups));
    // The backup file name is built from "sector0-", the image's file name and a further suffix
    // after the dash.
    EXPECT_TRUE(report.backup_path.contains(QLatin1String("sector0-wiped.img-")));
    // The backup holds sector 0 as it was before the write, including the bytes patched above.
    EXPECT_EQ(read_file(report.backup_path), before.left(512));

    const QByteArray after = read_file(image);
    ASSERT_EQ(after.size(), before.size());
    // report.new_sector carries the exact 512 bytes written to the disk.
    EXPECT_EQ(after.left(512), report.new_sector);
    EXPECT_EQ(after.mid(512), before.mid(512));  // nothing but sector 0 changed
    sector_bytes_t s{};
    std::memcpy(s.data(), after.constData(), 512);
    EXPECT_EQ(std::memcmp(s.data() + 440, "\x11\x22\x33\x44\x00\x00", 6), 0);
    // Entry 0 is the NTFS partition found at 2048: active, type 7, 32768 sectors, so it ends at
    // 34815.
    EXPECT_EQ(s[446], 0x80);
    EXPECT_EQ(s[446 + 4], 7);
    EXPECT_EQ(le32_at(s, 446 + 8), 2048u);
    EXPECT_EQ(le32_at(s, 446 + 12), 32768u);
    EXPECT_EQ(s[462], 0x80);  // entry 1 keeps its old indicator
    EXPECT_EQ(s[462 + 4], 0x0C);
    EXPECT_EQ(le32_at(s, 462 + 8), 34816u);
    // Entry 1 is the FAT32 partition: type 0x0C, starting at 34816 with 67584 sectors.
    EXPECT_EQ(le32_at(s, 462 + 12), 67584u);

    // A second repair keeps the first backup and takes a new name.
    repair_report_s again;
    // A second write makes a new backup of the sector the first repair wrote, with a name of its
    // own, so the first backup is not overwritten.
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
        {"nothing found", "blank.img", false, "no partition"},
        {"backup cannot be written", "wiped.img", true, "backup"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString image = dir.filePath(QLatin1String(c.image));
        // blank.img is not a fixture: a new 4 MiB file, all zero bytes from resize, so the search
        // finds neither a table nor a partition.
        if (QLatin1String(c.image) == QLatin1String("blank.img")) {
            QFile blank(image);
            ASSERT_TRUE(blank.open(QIODevice::WriteOnly));
            ASSERT_TRUE(blank.resize(4 << 20));
        } else {
            ASSERT_TRUE(QFile::copy(fixture(c.image), image));
        }
        // Owner read and write are set so the copy can be opened for writing whatever permissions
        // the fixture carried; every refusal then comes from the repair's checks, not from the
        // file system.
        QFile::setPermissions(image, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray before = read_file(image);
        drive_item_s drive;
        ASSERT_EQ(drive_item_for_path(image, &drive), 0);
        partition_repair_c repair;
        repair.start_search(drive);
        repair.wait();
        repair_report_s report;
        // A folder that does not exist makes the backup impossible, and the repair must stop
        // before it touches the disk.
        const QString folder = c.backup_folder_missing ? dir.filePath(QStringLiteral("missing")) : dir.path();
        EXPECT_EQ(repair.write_partition_table(&report, folder), -1);
        EXPECT_TRUE(report.message.contains(QLatin1String(c.reason))) << report.message.toStdString();
        EXPECT_TRUE(report.backup_path.isEmpty());
        // Each refusal leaves the image byte for byte as it was and reports no backup path.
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
    // The image is removed after the search, so the write step is the first to find the drive
    // gone.
    ASSERT_TRUE(QFile::remove(image));  // the drive went away
    repair_report_s report;
    EXPECT_EQ(repair.write_partition_table(&report, dir.path()), -1);
    EXPECT_TRUE(report.message.contains(QLatin1String("cannot open"))) << report.message.toStdString();
    // The failed open leaves no backup file in the folder either.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("sector0-*")}).isEmpty());
}

TEST(gpt_header, recognised_only_with_a_good_crc)
{
    QFile f(fixture("gpt.img"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The GPT header is in sector 1, the sector after the protective MBR.
    f.seek(512);
    QByteArray sector1 = f.read(512);
    ASSERT_EQ(sector1.size(), 512);
    auto span_of = [](const QByteArray& b) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
    };
    EXPECT_TRUE(has_valid_gpt_header(span_of(sector1)));
    QByteArray damaged = sector1;
    // Flipping one bit inside the span the header CRC covers makes the stored CRC wrong, and the
    // header is refused.
    damaged[24] = char(damaged[24] ^ 1);  // inside the header, under the CRC
    EXPECT_FALSE(has_valid_gpt_header(span_of(damaged)));
    QByteArray huge_size = sector1;
    // Bytes 12 to 15 are the header-size field; setting its low two bytes to 0xFF gives a size
    // beyond the sector, which is refused before the CRC is computed over it.
    huge_size[12] = char(0xFF);
    huge_size[13] = char(0xFF);
    EXPECT_FALSE(has_valid_gpt_header(span_of(huge_size)));
    // Fifty bytes are too few for a header, and the check refuses them without reading past the
    // span.
    EXPECT_FALSE(has_valid_gpt_header(span_of(sector1.left(50))));
    EXPECT_FALSE(has_valid_gpt_header(span_of(QByteArray(512, 0))));
}

QString more_fixture(const char* name)
{
    // Same as fixture but for the partition_more subfolder, which holds the GPT and sfdisk-made
    // disks.
    return QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_more/") + QLatin1String(name);
}

// What an independent tool says of a repaired disk: "" when it is clean, else its
// complaint. The tools are test dependencies (tools/setup-deps.sh): a missing one fails.
std::string independent_check(const QString& program, const QStringList& arguments, const char* clean)
{
    // Given a list of folders, findExecutable looks only in those three, not in PATH.
    const QString path = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                   QStringLiteral("/usr/bin")});
    // A missing tool gives a non-empty message, so the caller's comparison with "" fails and names
    // the tool.
    if (path.isEmpty())
        return program.toStdString() + " is not installed (tools/setup-deps.sh installs it)";
    QProcess p;
    p.start(path, arguments);
    // Waits up to 60 seconds; a hang counts as a problem, not as clean.
    if (!p.waitForFinished(60000))
        return program.toStdString() + " did not finish";
    // Standard error is appended to standard output, so warnings on either stream are both seen.
    const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
    // Both tools still say "no problems" of a disk whose primary GPT they had to rebuild in
    // memory; they warn of it first.
    const QString text = QString::fromLocal8Bit(out).toLower();
    const bool warned = text.contains(QLatin1String("caution")) || text.contains(QLatin1String("warning")) ||
                        text.contains(QLatin1String("corrupt")) || text.contains(QLatin1String("invalid")) ||
                        text.contains(QLatin1String("creating new gpt"));
    // Clean means exit code 0, the clean phrase found in the raw output (case matters here, unlike
    // the warning words), and none of the warning words.
    if (p.exitCode() != 0 || !out.contains(clean) || warned)
        return program.toStdString() + ": " + out.toStdString();
    return {};
}

std::string gpt_checks(const QString& image)
{
    // The two messages are concatenated, so the result is empty only when both tools call the disk
    // clean.
    std::string problems = independent_check(QStringLiteral("sgdisk"), {QStringLiteral("-v"), image}, "No problems found");
    problems += independent_check(QStringLiteral("sfdisk"), {QStringLiteral("--verify"), image}, "No errors detected");
    return problems;
}

// Searches a copy of a fixture disk in `dir`; the copy's path.
QString searched_copy(QTemporaryDir& dir, const char* name, partition_repair_c& repair)
{
    const QString image = dir.filePath(QLatin1String(name));
    // EXPECT and not ASSERT is used here, because gtest's ASSERT macros can only be used in
    // functions returning void.
    EXPECT_TRUE(QFile::copy(more_fixture(name), image));
    // Owner read and write on the copy, so the repair can open it for writing.
    QFile::setPermissions(image, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    drive_item_s drive;
    EXPECT_EQ(drive_item_for_path(image, &drive), 0);
    repair.start_search(drive);
    repair.wait();
    return image;
}

// The primary GPT rebuilt from its intact backup: the disk reads as it did before the damage.
TEST(gpt_repair, primary_restored_from_the_backup)
{
    // Both fixtures have a damaged primary GPT and an intact backup, and both must come back as
    // gpt_ok.img.
    for (const char* name : {"gpt_primary.img", "gpt_array.img"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        partition_repair_c repair;
        const QString image = searched_copy(dir, name, repair);
        ASSERT_EQ(repair.table(), TABLE_GPT_BACKUP_ONLY);
        const QByteArray before = read_file(image);

        repair_report_s plan;
        ASSERT_EQ(repair.plan_partition_table(&plan), 0) << plan.message.toStdString();
        EXPECT_EQ(plan.kind, REPAIR_GPT_RESTORE);
        ASSERT_EQ(plan.written.size(), 1);
        // Only sectors 1 to 33 are planned: header in 1, the entry array in 2 to 33.
        EXPECT_EQ(plan.written.at(0), qMakePair(quint64(1), quint64(33)));  // sector 0 is still protective
        EXPECT_EQ(read_file(image), before);

        repair_report_s report;
        ASSERT_EQ(repair.write_partition_table(&report, dir.path()), 0) << report.message.toStdString();
        EXPECT_TRUE(report.backup_path.contains(QLatin1String("gpt-"))) << report.backup_path.toStdString();
        EXPECT_EQ(report.backup_layout, QStringLiteral("1-33"));
        // The backup holds sectors 1 to 33 as they were, starting at byte 512, 33 * 512 bytes
        // long.
        EXPECT_EQ(read_file(report.backup_path), before.mid(512, 33 * 512));
        // Byte for byte the disk before its damage.
        EXPECT_EQ(read_file(image), read_file(more_fixture("gpt_ok.img")));
        EXPECT_EQ(gpt_checks(image), "");
    }
}

// Both copies gone: a new GPT from the partitions found, checked by sgdisk and sfdisk.
TEST(gpt_repair, new_table_from_the_partitions_found)
{
    struct case_s {
        const char* image;
        repair_kind_e asked;
        int entries;
    };
    const case_s cases[] = {
        {"gpt_both.img", REPAIR_AUTO, 2},
        {"mixed.img", REPAIR_GPT_NEW, 8},  // the user's choice on a disk without a table
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.image);
        QTemporaryDir dir;
        partition_repair_c repair;
        const QString image = searched_copy(dir, c.image, repair);
        const QList<partition_item_s> found = repair.partitions();
        ASSERT_EQ(found.size(), c.entries);
        const QByteArray before = read_file(image);
        // Sector count of the image; with N sectors the primary GPT spans 0 to 33 and the backup N
        // - 33 to N - 1.
        const qsizetype sectors = before.size() / 512;

        repair_report_s report;
        // c.asked chooses the repair kind; REPAIR_AUTO leaves the choice to the repair, and both
        // cases must end as REPAIR_GPT_NEW.
        ASSERT_EQ(repair.write_partition_table(&report, dir.path(), c.asked), 0) << report.message.toStdString();
        EXPECT_EQ(report.kind, REPAIR_GPT_NEW);
        // For a 20480-sector image the layout would read "0-33, 20447-20479".
        EXPECT_EQ(report.backup_layout, QStringLiteral("0-33, %1-%2").arg(sectors - 33).arg(sectors - 1));
        // The backup is the first 34 sectors followed by the last 33, in that order.
        EXPECT_EQ(read_file(report.backup_path), before.left(34 * 512) + before.right(33 * 512));
        const QByteArray after = read_file(image);
        ASSERT_EQ(after.size(), before.size());
        // Nothing changed between the two tables.
        EXPECT_EQ(after.mid(34 * 512, (sectors - 67) * 512), before.mid(34 * 512, (sectors - 67) * 512));
        EXPECT_EQ(gpt_checks(image), "");

        // The new table lists what the search found, with the type GUIDs by file system.
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(after.constData()), size_t(after.size()));
        // The reader callback copies n sectors from sector first out of the repaired bytes and
        // returns 0 for success.
        const table_check_s check = check_partition_table(uint64_t(sectors), [&](uint64_t first, size_t n, uint8_t* out) {
            std::memcpy(out, bytes.data() + first * 512, n * 512);
            return 0;
        });
        ASSERT_EQ(check.state, TABLE_GPT);
        EXPECT_TRUE(check.backup_ok);
        ASSERT_EQ(check.entries.size(), size_t(c.entries));
        for (qsizetype i = 0; i < found.size(); ++i) {
            const gpt_entry_s& e = check.entries[size_t(i)];
            EXPECT_EQ(e.first_lba, found.at(i).start_sector);
            EXPECT_EQ(e.last_lba, found.at(i).end_sector);
            // A partition found by its superblock gets the Linux file system type GUID; any other
            // gets the basic data GUID.
            EXPECT_EQ(e.type, found.at(i).by_superblock() ? gpt_type_linux_filesystem : gpt_type_basic_data);
        }
        // Searched again, the disk has its table and the same partitions.
        partition_repair_c again;
        drive_item_s drive;
        ASSERT_EQ(drive_item_for_path(image, &drive), 0);
        // search_partitions runs the same search synchronously and returns 0 on success, so no
        // wait is needed.
        ASSERT_EQ(again.search_partitions(drive), 0);
        EXPECT_EQ(again.table(), TABLE_GPT);
        EXPECT_EQ(again.partitions(), found);
    }
}

// The disk whose sfdisk-made MBR was wiped gets a new sector 0 listing what the search
// found where sfdisk had put it; sfdisk finds the result clean, and the backup holds the
// wiped sector.
TEST(mbr_repair, wiped_table_rebuilt_where_sfdisk_had_it)
{
    QTemporaryDir dir;
    partition_repair_c repair;
    const QString image = searched_copy(dir, "mbr_wiped.img", repair);
    // TABLE_NONE: sector 0 no longer holds a table, yet the search still finds the three
    // partitions.
    ASSERT_EQ(repair.table(), TABLE_NONE);
    ASSERT_EQ(repair.partitions().size(), 3);
    const QByteArray before = read_file(image);
    repair_report_s report;
    ASSERT_EQ(repair.write_partition_table(&report, dir.path()), 0) << report.message.toStdString();
    EXPECT_EQ(report.kind, REPAIR_MBR);
    EXPECT_EQ(read_file(report.backup_path), before.left(512));
    const QByteArray after = read_file(image);
    EXPECT_EQ(after.mid(512), before.mid(512));  // sector 0 only
    mbr_s mbr;
    ASSERT_EQ(parse_mbr(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(after.constData()), 512), &mbr), 0);
    // As the fixture script gave them to sfdisk: start, length, type.
    const uint32_t expected[3][3] = {{2048, 69632, 0x0C}, {71680, 69632, 0x0C}, {141312, 16384, 0x07}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mbr.entries[size_t(i)].first_lba, expected[i][0]);
        EXPECT_EQ(mbr.entries[size_t(i)].sector_count, expected[i][1]);
        EXPECT_EQ(mbr.entries[size_t(i)].type, expected[i][2]);
    }
    // Only three partitions were found, so entry 3 stays empty with type 0.
    EXPECT_EQ(mbr.entries[3].type, 0);
    EXPECT_EQ(independent_check(QStringLiteral("sfdisk"), {QStringLiteral("--verify"), image}, "No errors detected"), "");
}

TEST(gpt_repair, refusals_write_nothing)
{
    struct case_s {
        const char* image;
        repair_kind_e kind;
        const char* reason;
    };
    // An intact GPT refuses an automatic repair and an MBR write; a restore is refused both when
    // the GPT is intact and when its backup copy is not.
    const case_s cases[] = {
        {"gpt_ok.img", REPAIR_AUTO, "intact GUID partition table"},
        {"gpt_ok.img", REPAIR_MBR, "GUID partition table"},
        {"gpt_ok.img", REPAIR_GPT_RESTORE, "is intact"},
        {"gpt_both.img", REPAIR_GPT_RESTORE, "not intact"},
        {"mixed.img", REPAIR_GPT_RESTORE, "not intact"},
    };
    for (const case_s& c : cases) {
        // The trace joins image and kind, since gpt_ok.img appears in three cases.
        SCOPED_TRACE(std::string(c.image) + " " + std::to_string(c.kind));
        QTemporaryDir dir;
        partition_repair_c repair;
        const QString image = searched_copy(dir, c.image, repair);
        const QByteArray before = read_file(image);
        repair_report_s report;
        EXPECT_EQ(repair.write_partition_table(&report, dir.path(), c.kind), -1);
        EXPECT_TRUE(report.message.contains(QLatin1String(c.reason))) << report.message.toStdString();
        EXPECT_TRUE(report.backup_path.isEmpty());
        EXPECT_EQ(read_file(image), before);
    }
}

}  // namespace
