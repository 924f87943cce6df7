// SPDX-License-Identifier: GPL-3.0-or-later
// pellucan-cli image, and E01 and split raw images read as the raw image they hold: the
// same scan listing, the same recovered files, the same partitions found.
#include "tests/cli/cli_run.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

// Fixture folders are built at compile time by pasting PELLUCAN_FIXTURE_DIR into the literal. Each
// case checks that its image exists before using it.
const QString fat_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fat_images");
const QString ntfs_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/ntfs_images");
const QString partition_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/partition_images");
const QString carve_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/carve_image");

// Runs program in dir and returns its exit code. It returns -1 if the program crashes or has not
// finished after 120000 ms (two minutes), so a caller expecting 0 fails either way.
int run_tool(const QString& program, const QStringList& arguments, const QString& dir, const QString& stdin_file = {})
{
    QProcess p;
    p.setWorkingDirectory(dir);
    // Standard input is redirected only when a file is named, because ewfacquirestream reads the
    // raw image from stdin.
    if (!stdin_file.isEmpty())
        p.setStandardInputFile(stdin_file);
    p.start(program, arguments);
    if (!p.waitForFinished(120000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Every file below dir, by relative path, with its bytes.
QMap<QString, QByteArray> tree(const QString& dir)
{
    // The map is keyed by path relative to dir, so operator== on two trees holds only when both
    // have the same names with the same bytes, whatever order the iterator walked.
    QMap<QString, QByteArray> files;
    // QDir::Hidden keeps recovered dot-files in the comparison, and Subdirectories takes in the
    // recovered folders.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(dir).relativeFilePath(path), read_all(path));
    }
    return files;
}

// JSON lines with the source's own path taken out.
QByteArray without_source(QByteArray out, const QString& source)
{
    // out is taken by value, so the caller's buffer is untouched. Every occurrence of the source
    // path, in QFile::encodeName form, becomes "SOURCE", so a listing made from a set can be
    // compared with the raw image's listing.
    return out.replace(QFile::encodeName(source), "SOURCE");
}

// Each test gets a fresh temporary folder. SetUp skips the whole test when ewfacquirestream is not
// on PATH, since sets_of needs it for the E01 form.
class image_sets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary folder could not be made, the ASSERT in SetUp stops the test before any
        // command writes into it.
        ASSERT_TRUE(dir.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("ewfacquirestream")).isEmpty())
            GTEST_SKIP() << "ewfacquirestream (ewf-tools) is not installed: E01 images not tested";
    }
    // The raw image as an E01 set (several segments) and as a split image in both namings.
    QStringList sets_of(const QString& raw, const QString& name)
    {
        // Builds three copies of raw in dir/name and returns the path of each one's first segment,
        // in the order E01, .001, .aa. It uses EXPECT rather than ASSERT because ASSERT cannot be
        // used in a function that returns a value.
        const QString work = dir.filePath(name);
        QDir().mkpath(work);
        // -t names the target, -S 1MiB caps the segment size and -c fast picks the compression. An
        // image over 1 MiB therefore spans name.E01, name.E02 and so on, fed from raw through
        // stdin.
        EXPECT_EQ(run_tool(QStringLiteral("ewfacquirestream"),
                           {QStringLiteral("-q"), QStringLiteral("-t"), name, QStringLiteral("-S"), QStringLiteral("1MiB"),
                            QStringLiteral("-c"), QStringLiteral("fast")},
                           work, raw),
                  0);
        // -d with -a 3 and --numeric-suffixes=1 gives name.001, name.002, … in 3000000-byte
        // pieces. For example, a 7000000-byte image yields .001, .002 and .003.
        EXPECT_EQ(run_tool(QStringLiteral("split"),
                           {QStringLiteral("-b"), QStringLiteral("3000000"), QStringLiteral("-d"), QStringLiteral("-a"),
                            QStringLiteral("3"), QStringLiteral("--numeric-suffixes=1"), raw, name + QStringLiteral(".")},
                           work),
                  0);
        // The default two-letter alphabetic suffixes give name.aa, name.ab, …, each 1 MiB.
        EXPECT_EQ(run_tool(QStringLiteral("split"),
                           {QStringLiteral("-b"), QStringLiteral("1M"), raw, name + QStringLiteral(".")}, work),
                  0);
        return {work + QLatin1Char('/') + name + QStringLiteral(".E01"), work + QLatin1Char('/') + name + QStringLiteral(".001"),
                work + QLatin1Char('/') + name + QStringLiteral(".aa")};
    }
    // The shared work folder holds the sets, scan files and output trees, and is removed when the
    // fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(image_sets, scan_and_recovery_match_the_raw_image)
{
    // options are passed unchanged to both scan and recover, on the raw image and on every set, so
    // a partition choice or a deep scan applies alike.
    struct case_s {
        QString raw;
        QStringList options;
    };
    const case_s cases[] = {
        {fat_dir + QStringLiteral("/fat16.img"), {}},
        {fat_dir + QStringLiteral("/disk_fat32.img"), {QStringLiteral("--partition"), QStringLiteral("1")}},
        {ntfs_dir + QStringLiteral("/disk_ntfs.img"), {QStringLiteral("--partition"), QStringLiteral("1")}},
        {carve_dir + QStringLiteral("/carve.img"), {QStringLiteral("--deep")}},
    };
    // n numbers the folders (raw0, set0, out0_E01 …) so that the cases do not overwrite each
    // other's output.
    int n = 0;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        ASSERT_TRUE(QFileInfo::exists(c.raw));  // unpacked when the build was configured
        const run_s raw_scan = run_cli(QStringList{QStringLiteral("scan"), c.raw, QStringLiteral("--json")} + c.options);
        ASSERT_EQ(raw_scan.code, 0) << raw_scan.err.toStdString();
        ASSERT_FALSE(raw_scan.out.isEmpty());
        // The files recovered from the raw image are the reference that every set's recovery must
        // equal.
        const QString raw_out = dir.filePath(QStringLiteral("raw%1").arg(n));
        const run_s raw_recover = run_cli(QStringList{QStringLiteral("recover"), c.raw, QStringLiteral("--all"),
                                                      QStringLiteral("--out"), raw_out} + c.options);
        ASSERT_EQ(raw_recover.code, 0) << raw_recover.err.toStdString();
        const QMap<QString, QByteArray> raw_files = tree(raw_out);
        ASSERT_FALSE(raw_files.isEmpty());
        // Each of the three forms must give the raw image's scan listing, once paths are replaced,
        // and the same recovered tree.
        for (const QString& set : sets_of(c.raw, QStringLiteral("set%1").arg(n))) {
            SCOPED_TRACE(set.toStdString());
            const run_s scan = run_cli(QStringList{QStringLiteral("scan"), set, QStringLiteral("--json")} + c.options);
            ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
            EXPECT_EQ(without_source(scan.out, set).toStdString(), without_source(raw_scan.out, c.raw).toStdString());
            // The suffix (E01, 001, aa) keeps the three forms' output folders apart within one
            // case.
            const QString out = dir.filePath(QStringLiteral("out%1_%2").arg(n).arg(QFileInfo(set).suffix()));
            const run_s recover = run_cli(QStringList{QStringLiteral("recover"), set, QStringLiteral("--all"),
                                                      QStringLiteral("--out"), out} + c.options);
            ASSERT_EQ(recover.code, 0) << recover.err.toStdString();
            EXPECT_TRUE(tree(out) == raw_files);
        }
        ++n;
    }
}

TEST_F(image_sets, scan_files_of_a_set_recover_like_the_raw_image)
{
    const QString raw = carve_dir + QStringLiteral("/carve.img");
    ASSERT_TRUE(QFileInfo::exists(raw));
    const QString raw_out = dir.filePath(QStringLiteral("raw_from_sav"));
    const QString raw_sav = dir.filePath(QStringLiteral("raw.sav"));
    // scan --save writes a scan file, and recover --from reads the files from that saved scan
    // instead of scanning again.
    ASSERT_EQ(run_cli({QStringLiteral("scan"), raw, QStringLiteral("--deep"), QStringLiteral("--save"), raw_sav}).code, 0);
    ASSERT_EQ(run_cli({QStringLiteral("recover"), raw, QStringLiteral("--from"), raw_sav, QStringLiteral("--all"),
                       QStringLiteral("--out"), raw_out})
                  .code,
              0);
    const QMap<QString, QByteArray> expected = tree(raw_out);
    ASSERT_FALSE(expected.isEmpty());
    // first() is the E01 set, because sets_of lists it first.
    const QString set = sets_of(raw, QStringLiteral("sav")).first();  // the E01 set
    const QString sav = dir.filePath(QStringLiteral("set.sav"));
    ASSERT_EQ(run_cli({QStringLiteral("scan"), set, QStringLiteral("--deep"), QStringLiteral("--save"), sav}).code, 0);
    // Only with the set named again: the scan file alone does not choose an image file to read.
    const run_s unnamed = run_cli({QStringLiteral("recover"), QStringLiteral("--from"), sav, QStringLiteral("--all"),
                                   QStringLiteral("--out"), dir.filePath(QStringLiteral("unnamed"))});
    // Exit code 3 with the hint, and the output folder is never created.
    EXPECT_EQ(unnamed.code, 3);
    EXPECT_TRUE(unnamed.err.contains(QStringLiteral("name it again as SOURCE"))) << unnamed.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("unnamed"))));
    // The set is given both as the positional argument and through --source. Each form must
    // recover exactly what the raw image's scan file gave.
    const QStringList forms[] = {{set}, {QStringLiteral("--source"), set}};
    int n = 0;
    for (const QStringList& source : forms) {
        const QString out = dir.filePath(QStringLiteral("set_from_sav%1").arg(n++));
        const run_s run = run_cli(QStringList{QStringLiteral("recover")} + source +
                                  QStringList{QStringLiteral("--from"), sav, QStringLiteral("--all"), QStringLiteral("--out"), out});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(tree(out) == expected);
    }
}

TEST_F(image_sets, partition_search_and_imaging_read_them_as_the_raw_disk)
{
    const QString raw = partition_dir + QStringLiteral("/five.img");
    ASSERT_TRUE(QFileInfo::exists(raw));
    // The raw disk's partition search is the reference listing.
    const run_s raw_search = run_cli({QStringLiteral("partitions"), raw, QStringLiteral("--json")});
    ASSERT_EQ(raw_search.code, 0) << raw_search.err.toStdString();
    for (const QString& set : sets_of(raw, QStringLiteral("five"))) {
        SCOPED_TRACE(set.toStdString());
        const run_s search = run_cli({QStringLiteral("partitions"), set, QStringLiteral("--json")});
        EXPECT_EQ(search.code, 0) << search.err.toStdString();
        EXPECT_EQ(search.out.toStdString(), raw_search.out.toStdString());
        // Imaging one gives back the raw image; a set is never written.
        const QString out = dir.filePath(QFileInfo(set).suffix() + QStringLiteral(".img"));
        const run_s imaged = run_cli({QStringLiteral("image"), set, out});
        EXPECT_EQ(imaged.code, 0) << imaged.err.toStdString();
        // Imaging a set must reproduce the raw image byte for byte.
        EXPECT_TRUE(read_all(out) == read_all(raw));
        // --repair --yes on a set must fail with a nonzero code. It runs in the work folder.
        const run_s repair = run_cli({QStringLiteral("partitions"), set, QStringLiteral("--repair"), QStringLiteral("--yes")},
                                     dir.path());
        EXPECT_NE(repair.code, 0);
    }
}

TEST(cli_image, copies_refuses_and_continues_after_ctrl_c)
{
    QTemporaryDir dir;
    const QString source = fat_dir + QStringLiteral("/fat16.img");
    const QString out = dir.filePath(QStringLiteral("copy.img"));
    const QString map = dir.filePath(QStringLiteral("copy.map"));

    // The first copy uses --map and --json. The last JSON line must be the done event.
    run_s run = run_cli({QStringLiteral("image"), source, out, QStringLiteral("--map"), map, QStringLiteral("--json")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(read_all(out) == read_all(source));
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    const QJsonObject done = QJsonDocument::fromJson(lines.last()).object();
    EXPECT_EQ(done.value(QStringLiteral("event")).toString(), QStringLiteral("done"));
    EXPECT_EQ(done.value(QStringLiteral("result")).toString(), QStringLiteral("complete"));
    // rescued counts bytes, so a complete copy equals the source's file size.
    EXPECT_EQ(done.value(QStringLiteral("rescued")).toInteger(), QFileInfo(source).size());

    // An existing image is written only with its map; the source is never the output.
    run = run_cli({QStringLiteral("image"), source, out});
    EXPECT_EQ(run.code, 3);
    EXPECT_TRUE(run.err.contains(QStringLiteral("already exists"))) << run.err.toStdString();
    // Using the source as its own output is refused with code 3 even with a map. A missing output
    // and a non-numeric --retries are usage errors, code 2.
    run = run_cli({QStringLiteral("image"), source, source, QStringLiteral("--map"), map});
    EXPECT_EQ(run.code, 3);
    run = run_cli({QStringLiteral("image"), source});
    EXPECT_EQ(run.code, 2);
    run = run_cli({QStringLiteral("image"), source, out, QStringLiteral("--retries"), QStringLiteral("x")});
    EXPECT_EQ(run.code, 2);

    // Ctrl-C saves the map; the same command continues. A large sparse source keeps the
    // run going long enough to be stopped, and its zeros keep the image sparse.
    const QString big = dir.filePath(QStringLiteral("big.img"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // qint64(2) << 30 is 2 GiB. resize leaves the file sparse, and "middle" is written at the
        // 1 GiB offset.
        ASSERT_TRUE(f.resize(qint64(2) << 30));
        f.seek(qint64(1) << 30);
        f.write("middle");
    }
    const QString big_out = dir.filePath(QStringLiteral("big_copy.img"));
    const QString big_map = dir.filePath(QStringLiteral("big_copy.map"));
    QProcess p;
    p.start(QStringLiteral(PELLUCAN_CLI_PATH), {QStringLiteral("image"), big, big_out, QStringLiteral("--map"), big_map});
    ASSERT_TRUE(p.waitForStarted());
    // The signal is sent 300 ms after start. Exit code 130 (128 + SIGINT, which is 2) is taken to
    // mean the run was stopped by it.
    QThread::msleep(300);
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    if (p.exitCode() == 130) {
        const QByteArray saved = read_all(big_map);
        // The saved map must hold both a range marked + and a range marked ?, so the copy stopped
        // partway.
        EXPECT_TRUE(saved.contains("  +\n")) << saved.toStdString();
        EXPECT_TRUE(saved.contains("  ?\n")) << saved.toStdString();
    } else {
        // If the copy finished before the signal, the test fails rather than passing without
        // checking the map.
        ADD_FAILURE() << "the run ended before Ctrl-C, exit " << p.exitCode();
    }
    // The identical command with the same map resumes, says "continuing" on stderr and exits 0.
    run = run_cli({QStringLiteral("image"), big, big_out, QStringLiteral("--map"), big_map});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("continuing"))) << run.err.toStdString();
    QFile copy(big_out);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The finished copy must be the full 2 GiB, with "middle" back at the 1 GiB offset.
    EXPECT_EQ(copy.size(), qint64(2) << 30);
    copy.seek(qint64(1) << 30);
    EXPECT_EQ(copy.read(6), QByteArray("middle"));
}

}  // namespace
