// SPDX-License-Identifier: GPL-3.0-or-later
// pellucan-cli run as a program on the NTFS fixture images: every deleted file listed with
// its record number and both times, written back byte for byte, and the failure line.
#include "tests/cli/cli_run.h"

#include "tests/lib/ntfs/ntfs_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Standard output as JSON objects by path; every line must be one.
QHash<QString, QJsonObject> json_by_path(const QByteArray& out)
{
    QHash<QString, QJsonObject> by_path;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        by_path.insert(doc.object().value(QStringLiteral("path")).toString(), doc.object());
    }
    return by_path;
}

const QString image = QString::fromStdString(ntfs_fixture_dir + "ntfs.img");
const QString disk = QString::fromStdString(ntfs_fixture_dir + "disk_ntfs.img");

}  // namespace

TEST(CliOnNtfs, ScanListsEveryDeletedFileWithRecordAndTimes)
{
    const QList<manifest_entry_s> manifest = read_manifest();
    ASSERT_FALSE(manifest.isEmpty()) << "fixture manifest missing";
    for (const QStringList& source : {QStringList{image}, QStringList{disk, QStringLiteral("--partition"), QStringLiteral("1")}}) {
        SCOPED_TRACE(source.join(QLatin1Char(' ')).toStdString());
        const run_s run = run_cli(QStringList{QStringLiteral("scan")} + source << QStringLiteral("--json"));
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const QHash<QString, QJsonObject> listed = json_by_path(run.out);
        EXPECT_EQ(listed.size(), manifest.size());
        for (const manifest_entry_s& e : manifest) {
            SCOPED_TRACE(e.path.toStdString());
            ASSERT_TRUE(listed.contains(e.path));
            const QJsonObject& o = listed[e.path];
            EXPECT_EQ(o.value(QStringLiteral("id")).toInteger(), qint64(e.record));
            EXPECT_EQ(o.value(QStringLiteral("size")).toInteger(), e.size);
            EXPECT_EQ(o.value(QStringLiteral("date1")).toInteger(), e.mtime);
            EXPECT_EQ(o.value(QStringLiteral("date2")).toInteger(), e.crtime);
            EXPECT_TRUE(o.value(QStringLiteral("deleted")).toBool());
            EXPECT_EQ(o.value(QStringLiteral("engine")).toString(), QStringLiteral("ntfs"));
        }
        for (const auto& live : read_live())
            EXPECT_FALSE(listed.contains(live.second)) << live.second.toStdString();
    }
}

TEST(CliOnNtfs, RecoverAllWritesEveryFileBack)
{
    QTemporaryDir out;
    const run_s run = run_cli({QStringLiteral("recover"), disk, QStringLiteral("--partition"), QStringLiteral("1"),
                               QStringLiteral("--all"), QStringLiteral("--out"), out.path()});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    for (const manifest_entry_s& e : read_manifest()) {
        SCOPED_TRACE(e.path.toStdString());
        const QString written = out.filePath(e.path);
        EXPECT_EQ(sha256_of(written), e.sha256);
        EXPECT_EQ(QFileInfo(written).lastModified().toSecsSinceEpoch(), e.mtime);
    }
}

TEST(CliOnNtfs, AnUnreadableMftIsReportedAndLogged)
{
    QTemporaryDir work;
    std::vector<uint8_t> bytes = read_bytes(image.toStdString());
    // $MFT's data size zeroed: the boot sector still says NTFS, the record walk cannot start.
    const ntfs_record_info_s mft = record_info(bytes, 0);
    const uint64_t at = record_offset(bytes, 0) + mft.data.pairs_offset - 0x40 + 0x30;
    std::fill(bytes.begin() + long(at), bytes.begin() + long(at + 8), 0);
    const QString broken = work.filePath(QStringLiteral("broken.img"));
    ASSERT_TRUE(write_bytes(broken.toStdString(), bytes));

    const run_s run = run_cli({QStringLiteral("scan"), broken, QStringLiteral("--json")}, work.path());
    // A volume that was never read is an error, not an empty list of deleted files.
    EXPECT_EQ(run.code, 3);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains(QStringLiteral("the NTFS scan could not read"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("ERROR: [ntfs_recovery:105] ntfs_scan_startup failed with return value (-3)\n")))
        << run.err.toStdString();
    QFile log(work.filePath(QStringLiteral("Ostravine.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().endsWith("  [ntfs_recovery:105] ntfs_scan_startup failed with return value (-3)\n"));
}

TEST(CliOnNtfs, ADamagedBootSectorIsReadThroughItsBackup)
{
    QTemporaryDir work;
    std::vector<uint8_t> bytes = read_bytes(image.toStdString());
    bytes[510] ^= 0x01;  // one bit of the boot signature
    const QString broken = work.filePath(QStringLiteral("broken.img"));
    ASSERT_TRUE(write_bytes(broken.toStdString(), bytes));
    const run_s run = run_cli({QStringLiteral("scan"), broken, QStringLiteral("--json")}, work.path());
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("pellucan-cli: note: The NTFS boot sector is damaged; the volume was "
                                                "read through its backup boot sector (sector %1).")
                                     .arg(bytes.size() / 512 - 1)))
        << run.err.toStdString();
    EXPECT_EQ(json_by_path(run.out).size(), read_manifest().size());
}

// An image cut in half: what lies past the cut is a failed file with the bytes that could
// be read, never a file of zeros reported as written.
TEST(CliOnNtfs, RecoverFromACutImageReportsFailedFiles)
{
    QTemporaryDir work;
    std::vector<uint8_t> bytes = read_bytes(image.toStdString());
    bytes.resize(bytes.size() / 2);
    const QString cut = work.filePath(QStringLiteral("cut.img"));
    ASSERT_TRUE(write_bytes(cut.toStdString(), bytes));
    const QString out = work.filePath(QStringLiteral("out"));
    const run_s run = run_cli({QStringLiteral("recover"), cut, QStringLiteral("--all"), QStringLiteral("--json"),
                               QStringLiteral("--out"), out},
                              work.path());
    EXPECT_EQ(run.code, 4) << run.err.toStdString();
    int failed = 0;
    QHash<QString, QJsonObject> results = json_by_path(run.out);
    for (const manifest_entry_s& e : read_manifest()) {
        SCOPED_TRACE(e.path.toStdString());
        ASSERT_TRUE(results.contains(e.path));
        const QJsonObject& o = results[e.path];
        if (o.value(QStringLiteral("ok")).toBool()) {
            EXPECT_EQ(sha256_of(o.value(QStringLiteral("target")).toString()), e.sha256);
            continue;
        }
        ++failed;
        const qint64 bytes = o.value(QStringLiteral("bytes")).toInteger();
        EXPECT_LT(bytes, e.size);
        EXPECT_TRUE(o.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("reading from the volume failed")))
            << o.value(QStringLiteral("error")).toString().toStdString();
        // The complete name never holds part of a file; what was read is kept as .partial.
        EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(e.path)));
        const QString target = o.value(QStringLiteral("target")).toString();
        EXPECT_EQ(o.value(QStringLiteral("partial")).toBool(), bytes > 0);
        if (bytes > 0) {
            EXPECT_EQ(target, QDir(out).filePath(e.path) + QStringLiteral(".partial"));
            EXPECT_EQ(QFileInfo(target).size(), bytes);
        } else {
            EXPECT_TRUE(target.isEmpty());
        }
    }
    EXPECT_GT(failed, 0);
    // No temporary file is left behind.
    QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        EXPECT_FALSE(it.next().contains(QStringLiteral(".writing"))) << it.filePath().toStdString();
}

// A volume on which a file written after a deletion really took the deleted file's
// clusters (tools/make_ntfs_reuse_fixture.sh, made through ntfs-3g): the deleted file is
// overwritten, and the reason names the cluster another file holds now.
TEST(CliOnNtfs, ADeletedFileWhoseClustersWereTakenIsOverwritten)
{
    const QString dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/ntfs_reuse/");
    QFile tsv(dir + QStringLiteral("reuse.tsv"));
    ASSERT_TRUE(tsv.open(QIODevice::ReadOnly)) << "fixture missing";
    quint64 gone = 0;
    for (const QByteArray& line : tsv.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 2 && fields[1] == "gone.bin")
            gone = fields[0].toULongLong();
    }
    ASSERT_NE(gone, 0u);
    const run_s run = run_cli({QStringLiteral("scan"), dir + QStringLiteral("reuse.img"), QStringLiteral("--json")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const QHash<QString, QJsonObject> listed = json_by_path(run.out);
    ASSERT_TRUE(listed.contains(QStringLiteral("gone.bin"))) << run.out.toStdString();
    const QJsonObject& o = listed[QStringLiteral("gone.bin")];
    EXPECT_EQ(o.value(QStringLiteral("id")).toInteger(), qint64(gone));
    EXPECT_EQ(o.value(QStringLiteral("size")).toInteger(), 40960);
    EXPECT_EQ(o.value(QStringLiteral("condition")).toString(), QStringLiteral("overwritten"));
    const QString reason = o.value(QStringLiteral("reason")).toString();
    EXPECT_TRUE(reason.startsWith(QStringLiteral("its first cluster ")) &&
                reason.endsWith(QStringLiteral(" is in use by another file")))
        << reason.toStdString();
    // The record the deleted note.txt had holds the new file: it is no deleted file now.
    EXPECT_FALSE(listed.contains(QStringLiteral("note.txt")));
}
