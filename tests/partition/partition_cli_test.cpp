// SPDX-License-Identifier: GPL-3.0-or-later
// pellucan-cli partitions run as a program on copies of the fixture images.
#include "tests/cli/cli_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets its own temporary directory holding fresh copies of the three images, so a repair
// written by one test never reaches the fixtures or another test's copies. The directory is also
// passed to run_cli, and backups() looks in it for the sector 0 backups the repair writes.
class partitions_command : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before its body runs if the directory or any copy could
        // not be made.
        ASSERT_TRUE(temp.isValid());
        for (const char* name : {"wiped.img", "ntfs_damaged.img", "gpt.img"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_images/") + QLatin1String(name),
                                    temp.filePath(QLatin1String(name))));
    }
    QString image(const char* name) const { return temp.filePath(QLatin1String(name)); }
    // Only names beginning "sector0-" are counted, so the GPT backups named "gpt-*" in
    // gpt_state_and_restore never show up here.
    QStringList backups() const { return QDir(temp.path()).entryList({QStringLiteral("sector0-*")}); }
    QTemporaryDir temp;
};

TEST_F(partitions_command, json_lines_and_table)
{
    const run_s json = run_cli({QStringLiteral("partitions"), image("ntfs_damaged.img"), QStringLiteral("--json")},
                               temp.path());
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    // With --json each partition is one JSON object on its own line; trimming drops the final
    // newline so the split gives exactly one entry per partition, here two.
    const QList<QByteArray> lines = json.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines.at(0)).object();
    EXPECT_EQ(first.value(QStringLiteral("file_system")).toString(), QStringLiteral("NTFS"));
    EXPECT_EQ(first.value(QStringLiteral("type")).toInt(), 7);
    EXPECT_EQ(first.value(QStringLiteral("start")).toInteger(), 2048);
    EXPECT_EQ(first.value(QStringLiteral("end")).toInteger(), 34815);
    // Size is in bytes: sectors 2048 to 34815 inclusive are 32768 sectors, times 512 gives
    // 16777216.
    EXPECT_EQ(first.value(QStringLiteral("size")).toInteger(), 32768 * 512);
    EXPECT_TRUE(first.value(QStringLiteral("from_backup")).toBool());
    const QJsonObject second = QJsonDocument::fromJson(lines.at(1)).object();
    EXPECT_EQ(second.value(QStringLiteral("file_system")).toString(), QStringLiteral("FAT32"));
    EXPECT_FALSE(second.value(QStringLiteral("from_backup")).toBool());

    const run_s table = run_cli({QStringLiteral("partitions"), image("ntfs_damaged.img")}, temp.path());
    ASSERT_EQ(table.code, 0);
    EXPECT_TRUE(table.out.contains("backup boot sector"));
    // The table goes to standard output and the summary count to standard error.
    EXPECT_TRUE(table.err.contains(QLatin1String("2 partitions found")));
}

TEST_F(partitions_command, repair_is_shown_without_yes_and_written_with_it)
{
    const QByteArray before = read_file(image("wiped.img"));
    // Without --yes the proposed entry is only described: the exit code is still 0, the image is
    // byte for byte unchanged and no backup file appears.
    const run_s shown = run_cli({QStringLiteral("partitions"), image("wiped.img"), QStringLiteral("--repair")}, temp.path());
    EXPECT_EQ(shown.code, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.err.contains(QLatin1String("entry 0: boot 0x80, type 0x07, start 2048, sectors 32768")));
    EXPECT_TRUE(shown.err.contains(QLatin1String("Nothing was written")));
    EXPECT_EQ(read_file(image("wiped.img")), before);
    EXPECT_TRUE(backups().isEmpty());

    const run_s written = run_cli({QStringLiteral("partitions"), image("wiped.img"), QStringLiteral("--repair"),
                                   QStringLiteral("--yes")},
                                  temp.path());
    ASSERT_EQ(written.code, 0) << written.err.toStdString();
    ASSERT_EQ(backups().size(), 1);
    const QString backup = temp.filePath(backups().first());
    EXPECT_TRUE(written.err.contains(backup)) << written.err.toStdString();
    // The backup holds exactly the old first sector, 512 bytes.
    EXPECT_EQ(read_file(backup), before.left(512));
    const QByteArray after = read_file(image("wiped.img"));
    EXPECT_EQ(after.mid(512), before.mid(512));
    // In the MBR layout byte 446 is the first entry's boot flag, 0x80 as announced above, and
    // bytes 510 and 511 hold the 0x55AA signature.
    EXPECT_EQ(quint8(after[446]), 0x80);
    EXPECT_EQ(quint8(after[510]), 0x55);
    EXPECT_EQ(quint8(after[511]), 0xAA);
}

TEST_F(partitions_command, refused_repair_is_an_error)
{
    const QByteArray before = read_file(image("gpt.img"));
    const run_s run = run_cli({QStringLiteral("partitions"), image("gpt.img"), QStringLiteral("--repair"),
                               QStringLiteral("--yes")},
                              temp.path());
    // Even with --yes a disk carrying a GUID partition table is refused: exit code 4, the reason
    // on standard error, and neither the image nor a backup is written.
    EXPECT_EQ(run.code, 4);
    EXPECT_TRUE(run.err.contains(QLatin1String("GUID partition table"))) << run.err.toStdString();
    EXPECT_EQ(read_file(image("gpt.img")), before);
    EXPECT_TRUE(backups().isEmpty());
}

// The table state on standard error; a GPT whose primary copy is damaged is restored from
// its backup, the sectors it replaces saved first.
TEST_F(partitions_command, gpt_state_and_restore)
{
    const QString disk = temp.filePath(QStringLiteral("gpt_primary.img"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_more/gpt_primary.img"), disk));
    // Owner read and write are set so the repair can write the copy whatever permissions it took
    // over from the fixture.
    QFile::setPermissions(disk, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray before = read_file(disk);
    const run_s listed = run_cli({QStringLiteral("partitions"), disk}, temp.path());
    ASSERT_EQ(listed.code, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.err.contains(QLatin1String("Partition table: GPT, primary damaged, backup valid")))
        << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains("GPTFAT"));
    EXPECT_TRUE(listed.out.contains("gptext"));

    const run_s shown = run_cli({QStringLiteral("partitions"), disk, QStringLiteral("--repair")}, temp.path());
    EXPECT_TRUE(shown.err.contains(QLatin1String("GPT restored from its backup to sectors 1-33")))
        << shown.err.toStdString();
    EXPECT_EQ(read_file(disk), before);

    const run_s written =
        run_cli({QStringLiteral("partitions"), disk, QStringLiteral("--repair"), QStringLiteral("--yes")}, temp.path());
    ASSERT_EQ(written.code, 0) << written.err.toStdString();
    const QStringList saved = QDir(temp.path()).entryList({QStringLiteral("gpt-*")});
    ASSERT_EQ(saved.size(), 1);
    // The saved file is the 33 sectors from sector 1 (byte 512, 16896 bytes) as they were before
    // the restore overwrote them.
    EXPECT_EQ(read_file(temp.filePath(saved.first())), before.mid(512, 33 * 512));
    const run_s again = run_cli({QStringLiteral("partitions"), disk}, temp.path());
    // The newline right after "GPT" shows the state line has no damage note once the primary copy
    // is restored.
    EXPECT_TRUE(again.err.contains(QLatin1String("Partition table: GPT\n"))) << again.err.toStdString();
}

}  // namespace
