// SPDX-License-Identifier: GPL-3.0-or-later
// pellucan-cli run as a program on the exFAT fixture images (tools/make_exfat_fixtures.sh):
// every deleted file listed with its whole name, folder and times and written back byte
// for byte, from a volume image, a partition of a disk image and the damaged twins.
#include "tests/cli/cli_run.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString fixture_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/exfat_images/");

struct manifest_entry_s {
    qint64 size = 0;
    QByteArray sha256;
    qint64 mtime = 0;
    QString path;
};

QList<manifest_entry_s> read_manifest()
{
    QList<manifest_entry_s> entries;
    const QByteArray text = read_all(fixture_dir + QStringLiteral("manifest.tsv"));
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 4)
            continue;
        entries.append({f[0].toLongLong(), f[1], f[2].toLongLong(), QString::fromUtf8(f[3])});
    }
    return entries;
}

QStringList read_lines(const QString& name)
{
    QStringList lines = QString::fromUtf8(read_all(fixture_dir + name)).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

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

QByteArray sha256_of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "(missing)";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

QStringList image(const char* name) { return {fixture_dir + QLatin1String(name)}; }
QStringList disk_partition() { return {fixture_dir + QStringLiteral("disk_exfat.img"), QStringLiteral("--partition"), QStringLiteral("1")}; }

}  // namespace

TEST(CliOnExfat, ScanListsEveryDeletedFileWithWholeNameFolderAndTimes)
{
    const QList<manifest_entry_s> manifest = read_manifest();
    ASSERT_GE(manifest.size(), 130) << "fixture manifest missing";
    for (const QStringList& source : {image("exfat.img"), disk_partition(), image("exfat_noboot.img")}) {
        SCOPED_TRACE(source.join(QLatin1Char(' ')).toStdString());
        const run_s run = run_cli(QStringList{QStringLiteral("scan")} + source << QStringLiteral("--json"));
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const QHash<QString, QJsonObject> listed = json_by_path(run.out);
        for (const manifest_entry_s& e : manifest) {
            SCOPED_TRACE(e.path.toStdString());
            ASSERT_TRUE(listed.contains(e.path));
            const QJsonObject& o = listed[e.path];
            EXPECT_EQ(o.value(QStringLiteral("size")).toInteger(), e.size);
            EXPECT_EQ(o.value(QStringLiteral("date1")).toInteger(), e.mtime);
            EXPECT_GT(o.value(QStringLiteral("date2")).toInteger(), 1600000000);
            EXPECT_TRUE(o.value(QStringLiteral("deleted")).toBool());
            EXPECT_EQ(o.value(QStringLiteral("engine")).toString(), QStringLiteral("exfat"));
            EXPECT_EQ(o.value(QStringLiteral("flags")).toInteger() & 0x40, 0x40);
            // Nothing took their clusters: good, except the fragmented file whose chain the
            // deletion cleared, read from the free clusters around its live neighbour's.
            const QString condition = o.value(QStringLiteral("condition")).toString();
            if (e.path == QStringLiteral("frag.bin")) {
                EXPECT_EQ(condition, QStringLiteral("partial"));
                EXPECT_TRUE(o.value(QStringLiteral("reason")).toString().startsWith(QStringLiteral("its cluster chain is gone")));
            } else {
                EXPECT_EQ(condition, QStringLiteral("good")) << o.value(QStringLiteral("reason")).toString().toStdString();
            }
        }
        for (const QString& live : read_lines(QStringLiteral("live.tsv")))
            EXPECT_FALSE(listed.contains(live)) << live.toStdString();
        // Reused entry slots are gone; nothing else beyond the manifest is listed.
        EXPECT_EQ(listed.size(), manifest.size());
    }
}

TEST(CliOnExfat, RecoverAllWritesEveryFileBackByteForByte)
{
    for (const QStringList& source : {image("exfat.img"), disk_partition(), image("exfat_noboot.img")}) {
        SCOPED_TRACE(source.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir out;
        const run_s run = run_cli(QStringList{QStringLiteral("recover")} + source
                                  << QStringLiteral("--all") << QStringLiteral("--out") << out.path());
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        for (const manifest_entry_s& e : read_manifest()) {
            SCOPED_TRACE(e.path.toStdString());
            const QString written = out.filePath(e.path);
            EXPECT_EQ(QFileInfo(written).size(), e.size);
            EXPECT_EQ(sha256_of(written), e.sha256);
            EXPECT_EQ(QFileInfo(written).lastModified().toSecsSinceEpoch(), e.mtime);
        }
    }
}

TEST(CliOnExfat, DamagedTwinsAreScannedAndSayWhatIsWrong)
{
    const QList<manifest_entry_s> manifest = read_manifest();
    // A broken set checksum: the file is still listed and written back, and the trace says so.
    {
        QTemporaryDir out;
        const run_s run = run_cli(QStringList{QStringLiteral("recover")} + image("exfat_badsum.img")
                                  << QStringLiteral("--match") << QStringLiteral("checksum.txt") << QStringLiteral("--out")
                                  << out.path() << QStringLiteral("--trace"));
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("damaged entry set"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("checksum mismatch"))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral(": checksum.txt"))) << run.err.toStdString();
        for (const manifest_entry_s& e : manifest) {
            if (e.path == QStringLiteral("checksum.txt")) {
                EXPECT_EQ(sha256_of(out.filePath(e.path)), e.sha256);
            }
        }
    }
    // A looping FAT (the root's chain and a deleted file's): the scan ends and lists
    // everything; the looping file falls back to its first cluster on.
    {
        const run_s run = run_cli(QStringList{QStringLiteral("scan")} + image("exfat_loop.img") << QStringLiteral("--json"));
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const QHash<QString, QJsonObject> listed = json_by_path(run.out);
        for (const manifest_entry_s& e : manifest)
            EXPECT_TRUE(listed.contains(e.path)) << e.path.toStdString();
    }
    // Cut in the middle of the directory of the deleted folder "many": everything outside
    // it is listed, and the files of "many" up to the cut.
    {
        const run_s run = run_cli(QStringList{QStringLiteral("scan")} + image("exfat_cut.img") << QStringLiteral("--json"));
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        const QHash<QString, QJsonObject> listed = json_by_path(run.out);
        int in_many = 0;
        for (const manifest_entry_s& e : manifest) {
            if (e.path.startsWith(QStringLiteral("many/")))
                in_many += listed.contains(e.path) ? 1 : 0;
            else
                EXPECT_TRUE(listed.contains(e.path)) << e.path.toStdString();
        }
        // The cut falls inside the set of file060.txt, in the folder's second cluster.
        EXPECT_EQ(in_many, 60);
    }
    // The main boot region broken, its backup at sector 12 whole: the scan reads the volume
    // through the backup (it lists everything, above) and says so.
    {
        const run_s run = run_cli(QStringList{QStringLiteral("scan")} + image("exfat_noboot.img") << QStringLiteral("--json"));
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("note: The exFAT boot region is damaged; the volume was read "
                                                    "through its backup boot region (sector 12).")))
            << run.err.toStdString();
    }
    // No boot region at all: an error, not an empty list.
    {
        QTemporaryDir work;
        QByteArray bytes = read_all(fixture_dir + QStringLiteral("exfat_noboot.img"));
        bytes.replace(12 * 512, 512, QByteArray(512, '\0'));
        QFile broken(work.filePath(QStringLiteral("broken.img")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(bytes);
        broken.close();
        const run_s run = run_cli({QStringLiteral("scan"), broken.fileName(), QStringLiteral("--json")}, work.path());
        EXPECT_NE(run.code, 0);
        EXPECT_TRUE(run.out.isEmpty());
    }
}
