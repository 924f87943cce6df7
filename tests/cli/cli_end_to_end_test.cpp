// SPDX-License-Identifier: GPL-3.0-or-later
// pellucan-cli run as a program on the FAT fixture images: listings, written files, exit codes.
#include "tests/cli/cli_run.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/engines/fat/fat_manifest.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString fixture_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fat_images");

// Every line of standard output must be one JSON object; nothing else may be there.
QList<QJsonObject> json_lines(const QByteArray& out)
{
    // Every non-empty line is parsed on its own, so one stray text line fails the test. A line
    // that is not an object is still appended, as the empty object that QJsonDocument::object()
    // gives, so the caller's counts show it too.
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        // Output ends with a newline, so the last piece of the split is empty; a blank line in the
        // middle is skipped the same way.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        // EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function
        // that returns a value. A bad line is recorded as a failure and the loop goes on.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        objects.append(doc.object());
    }
    return objects;
}

// The files every fixture volume's scan lists, with the file their content came from.
const QList<fat_manifest_entry_s> expected_files = read_fat_manifest();
// The fixtures' deleted empty file (not in the manifest, which lists files with content).
const QString empty_file = QStringLiteral("#MPTY.TXT");

// One parameter of CliOnImage. The label names the test instance through the name generator at
// INSTANTIATE_TEST_SUITE_P, so it must hold only letters, digits and underscores.
struct image_case_s {
    const char* label;
    const char* image;
    const char* partition;  // nullptr: a volume image
};

// gtest calls this to print a parameter in failure messages, showing the label instead of a raw
// byte dump of the struct.
void PrintTo(const image_case_s& c, std::ostream* os)
{
    *os << c.label;
}

// Builds SOURCE plus an optional partition. For example, {"disk_fat32", "disk_fat32.img", "1"}
// gives [fixture_dir/disk_fat32.img, --partition, 1], while "disk_fat32.img#p1" with no partition
// is passed through with its suffix for the CLI to parse.
QStringList source_args(const image_case_s& c)
{
    QStringList args{fixture_dir + QLatin1Char('/') + QLatin1String(c.image)};
    if (c.partition != nullptr)
        args << QStringLiteral("--partition") << QLatin1String(c.partition);
    return args;
}

class CliOnImage : public ::testing::TestWithParam<image_case_s> {
protected:
    void SetUp() override
    {
        // The fixtures are unpacked when the build is configured: missing is a failure.
        // "disk.img#p1" names partition 1 of disk.img, as the volume list does.
        const QString image = QString::fromUtf8(GetParam().image).section(QStringLiteral("#p"), 0, 0);
        // The check runs on the bare file name: "disk_fat32.img#p1" is cut at "#p" to
        // "disk_fat32.img", since no file carries the suffix.
        ASSERT_TRUE(QFileInfo::exists(fixture_dir + QLatin1Char('/') + image));
        ASSERT_FALSE(expected_files.isEmpty()) << "fixture manifest missing or malformed";
        ASSERT_TRUE(temp.isValid());
    }
    QTemporaryDir temp;
};

TEST_P(CliOnImage, ScanListsTheDeletedFilesWithPathsAndSizes)
{
    // `+` binds tighter than `<<`, so the source arguments are joined to "scan" first and "--json"
    // is appended to that sum.
    const run_s run = run_cli(QStringList{QStringLiteral("scan")} + source_args(GetParam()) << QStringLiteral("--json"));
    ASSERT_EQ(run.code, 0) << run.err.toStdString();

    QList<QPair<QString, qint64>> listed;
    QList<qint64> ids;
    for (const QJsonObject& o : json_lines(run.out)) {
        const QString path = o.value(QStringLiteral("path")).toString();
        listed.append({path, o.value(QStringLiteral("size")).toInteger()});
        ids.append(o.value(QStringLiteral("id")).toInteger());
        EXPECT_TRUE(o.value(QStringLiteral("deleted")).toBool()) << path.toStdString();
        EXPECT_EQ(o.value(QStringLiteral("engine")).toString(), QStringLiteral("fat"));
        EXPECT_TRUE(path.endsWith(o.value(QStringLiteral("name")).toString()));
        // Every entry the scan lists must have bit 0x40 set in its flags; the value is checked as
        // the JSON reports it.
        EXPECT_NE(o.value(QStringLiteral("flags")).toInteger() & 0x40, 0);
        EXPECT_EQ(o.value(QStringLiteral("date1")).toInteger(), 1614834368) << path.toStdString();  // 2021-03-04 05:06:08
    }
    QList<QPair<QString, qint64>> wanted;
    for (const fat_manifest_entry_s& e : expected_files)
        wanted.append({e.path, e.size});
    // The manifest lists only files with content, so the zero-size entry is added by hand to match
    // the scan.
    wanted.append({empty_file, 0});  // the deleted empty file is listed too
    // Sorting both (path, size) lists makes the comparison independent of output order but keeps
    // repeats. A path listed twice, as the two "#LDDIR/#.TXT" files are, must therefore appear
    // twice in the manifest too.
    std::sort(listed.begin(), listed.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(listed, wanted);
    // After sorting, adjacent_find returns the first pair of equal neighbours; reaching end()
    // means no id is given to two files.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "ids repeat";
}

// The table says what the JSON lines say, each field in its column: ID and SIZE flush
// right under their heads, the others starting where their heads start.
TEST_P(CliOnImage, ScanTableLinesUpWithTheJsonLines)
{
    // The two runs are compared row by row (object i against table line i + 1), so the scan must
    // list files in the same order with and without --json.
    const run_s json = run_cli(QStringList{QStringLiteral("scan")} + source_args(GetParam()) << QStringLiteral("--json"));
    const run_s table = run_cli(QStringList{QStringLiteral("scan")} + source_args(GetParam()));
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    ASSERT_EQ(table.code, 0) << table.err.toStdString();
    const QList<QJsonObject> objects = json_lines(json.out);
    QList<QByteArray> lines = table.out.split('\n');
    // The table ends with a newline; the empty last piece of the split is removed so every
    // remaining line is either the heading or a row.
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    // One heading line plus one row for each JSON object.
    ASSERT_EQ(lines.size(), objects.size() + 1);
    const QByteArray& head = lines.first();
    ASSERT_TRUE(head.trimmed().startsWith("ID  ")) << head.toStdString();
    // Column bounds come from the heading. ID and SIZE are right-aligned, so their columns end
    // where their heading words end. The other columns start where their heading starts and run to
    // the next one; for example, a heading "  ID  SIZE..." gives id_end 4, and the ID cell is
    // line[0..4) trimmed.
    const qsizetype id_end = head.indexOf("ID") + 2;
    const qsizetype size_end = head.indexOf("SIZE") + 4;
    const qsizetype date_at = head.indexOf("MODIFIED");
    const qsizetype flags_at = head.indexOf("FLAGS");
    const qsizetype condition_at = head.indexOf("CONDITION");
    const qsizetype path_at = head.indexOf("PATH");
    ASSERT_TRUE(head.endsWith("PATH"));
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const QJsonObject& o = objects.at(i);
        const QByteArray& line = lines.at(i + 1);
        SCOPED_TRACE(line.toStdString());
        const auto field = [&line](qsizetype from, qsizetype to) { return line.mid(from, to - from).trimmed(); };
        EXPECT_EQ(field(0, id_end), QByteArray::number(o.value(QStringLiteral("id")).toInteger()));
        // A non-blank last character proves the number is flush right, not merely somewhere inside
        // the column.
        EXPECT_NE(line.at(id_end - 1), ' ');
        EXPECT_EQ(field(id_end, size_end), QByteArray::number(o.value(QStringLiteral("size")).toInteger()));
        EXPECT_NE(line.at(size_end - 1), ' ');
        const qint64 date1 = o.value(QStringLiteral("date1")).toInteger();
        // QDateTime::fromSecsSinceEpoch yields local time, so the table is expected to print the
        // date in the local time zone of the test process.
        EXPECT_EQ(field(date_at, flags_at),
                  QDateTime::fromSecsSinceEpoch(date1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8());
        // Flags are printed as 0x plus at least two lowercase hex digits. For example, 5 becomes
        // "5" in base 16, is padded to "05" and gives "0x05".
        EXPECT_EQ(field(flags_at, condition_at),
                  QByteArray("0x") + QByteArray::number(o.value(QStringLiteral("flags")).toInteger(), 16).rightJustified(2, '0'));
        EXPECT_EQ(field(condition_at, path_at), o.value(QStringLiteral("condition")).toString().toUtf8());
        // PATH is the last column and is taken untrimmed to the end of the line, so leading or
        // trailing spaces in a path must match exactly.
        EXPECT_EQ(line.mid(path_at), o.value(QStringLiteral("path")).toString().toUtf8());
    }
}

TEST_P(CliOnImage, RecoverAllWritesTheContentBack)
{
    const QString out = temp.filePath(QStringLiteral("out"));
    const run_s run = run_cli(QStringList{QStringLiteral("recover")} + source_args(GetParam())
                              << QStringLiteral("--out") << out << QStringLiteral("--all") << QStringLiteral("--json"));
    ASSERT_EQ(run.code, 0) << run.err.toStdString();

    // canonicalFilePath resolves symlinks and works here only because the run has created the
    // output folder.
    const QString root = QFileInfo(out).canonicalFilePath();
    // A multi-hash because two deleted files share the volume path "#LDDIR/#.TXT" and both are
    // written.
    QMultiHash<QString, QString> targets;  // volume path -> written file
    for (const QJsonObject& o : json_lines(run.out)) {
        const QString target = o.value(QStringLiteral("target")).toString();
        EXPECT_TRUE(o.value(QStringLiteral("ok")).toBool()) << target.toStdString();
        EXPECT_EQ(QFileInfo(target).size(), o.value(QStringLiteral("bytes")).toInteger());
        EXPECT_EQ(QFileInfo(target).lastModified().toSecsSinceEpoch(), 1614834368) << target.toStdString();
        // The trailing '/' keeps a sibling such as ".../out2" from passing as a prefix of
        // ".../out". Resolving links first means a written file reached through a link outside the
        // folder fails the check.
        EXPECT_TRUE(QFileInfo(target).canonicalFilePath().startsWith(root + QLatin1Char('/'))) << target.toStdString();
        targets.insert(o.value(QStringLiteral("path")).toString(), target);
    }
    // QMultiHash::size counts every inserted value: one per manifest entry plus the empty file.
    EXPECT_EQ(targets.size(), expected_files.size() + 1);
    // The deleted empty file comes back as an empty file.
    ASSERT_EQ(targets.values(empty_file).size(), 1);
    EXPECT_TRUE(QFileInfo::exists(targets.value(empty_file)));
    EXPECT_EQ(QFileInfo(targets.value(empty_file)).size(), 0);

    for (const fat_manifest_entry_s& e : expected_files) {
        SCOPED_TRACE(e.path.toStdString());
        const QByteArray original = read_all(fixture_dir + QStringLiteral("/expected/") + e.original);
        ASSERT_EQ(original.size(), e.size);
        bool found = false;
        // The two files with the same path are told apart by size; a target of another size
        // belongs to the other entry.
        for (const QString& target : targets.values(e.path)) {
            const QByteArray written = read_all(target);
            if (written.size() != e.size)
                continue;  // the other file of the same name
            found = true;
            // Entries the manifest marks as not exact are compared only on their first 512 bytes.
            if (e.exact) {
                EXPECT_EQ(written, original);
            } else {
                EXPECT_EQ(written.left(512), original.left(512));
            }
        }
        EXPECT_TRUE(found);
    }
    // The two deleted files that both read "#.TXT" were both kept.
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/#LDDIR/#.TXT")));
    // The second file of a clashing name gets " (2)" before its extension rather than replacing
    // the first.
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/#LDDIR/# (2).TXT")));
}

// Deleted long and accented names, a whole deleted folder tree (six clusters of entries)
// and folders whose parent was overwritten: listed with their names and paths, and
// written back byte for byte.
TEST(CliOnNames, ListsAndWritesNamesAndFoldersBack)
{
    // This image has its own manifest, separate from the one shared by the CliOnImage fixtures.
    const QList<fat_manifest_entry_s> wanted = read_fat_manifest(QStringLiteral("fat_names.manifest"));
    ASSERT_FALSE(wanted.isEmpty()) << "fixture manifest missing or malformed";
    const QString image = fixture_dir + QStringLiteral("/names16.img");
    ASSERT_TRUE(QFileInfo::exists(image));
    QTemporaryDir temp;
    const QString out = temp.filePath(QStringLiteral("out"));
    const run_s run = run_cli({QStringLiteral("recover"), image, QStringLiteral("--out"), out, QStringLiteral("--all"),
                               QStringLiteral("--json")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    QHash<QString, QString> targets;  // volume path -> written file
    for (const QJsonObject& o : json_lines(run.out)) {
        const QString path = o.value(QStringLiteral("path")).toString();
        EXPECT_TRUE(o.value(QStringLiteral("ok")).toBool()) << path.toStdString();
        // In this image every volume path is expected to be unique, so a second line for the same
        // path is a failure rather than a clash to resolve.
        EXPECT_FALSE(targets.contains(path)) << path.toStdString();
        targets.insert(path, o.value(QStringLiteral("target")).toString());
    }
    QStringList listed = targets.keys();
    QStringList paths;
    for (const fat_manifest_entry_s& e : wanted)
        paths.append(e.path);
    listed.sort();
    paths.sort();
    EXPECT_EQ(listed, paths);
    for (const fat_manifest_entry_s& e : wanted) {
        SCOPED_TRACE(e.path.toStdString());
        const QByteArray original = read_all(fixture_dir + QStringLiteral("/expected/") + e.original);
        ASSERT_EQ(original.size(), e.size);
        EXPECT_EQ(read_all(targets.value(e.path)), original);
    }
    // The scan lists the same paths.
    const run_s scan = run_cli({QStringLiteral("scan"), image, QStringLiteral("--json")});
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    QStringList scanned;
    for (const QJsonObject& o : json_lines(scan.out))
        scanned.append(o.value(QStringLiteral("path")).toString());
    scanned.sort();
    EXPECT_EQ(scanned, paths);

    // A sparse copy (every zero block left as a hole, as an image saved sparse is): the
    // search for orphaned folders passes the holes by and still finds every folder.
    const QString sparse = temp.filePath(QStringLiteral("sparse.img"));
    {
        // The copy holds only the non-zero 4096-byte blocks, each written at its own offset, so
        // the zero blocks become holes in the file.
        const QByteArray bytes = read_all(image);
        ASSERT_FALSE(bytes.isEmpty());
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray zeros(4096, '\0');
        for (qsizetype at = 0; at < bytes.size(); at += 4096) {
            const QByteArray block = bytes.mid(at, 4096);
            // The last block can be shorter than 4096 bytes (a 10000-byte image ends with a block
            // of 1808 bytes at 8192), so it is compared with zeros of its own length.
            if (block == zeros.left(block.size()))
                continue;
            ASSERT_TRUE(f.seek(at));
            ASSERT_EQ(f.write(block), block.size());
        }
        // Without the resize, trailing zero blocks would never be written and the copy would be
        // shorter than the image.
        ASSERT_TRUE(f.resize(bytes.size()));
    }
    const run_s sparse_scan = run_cli({QStringLiteral("scan"), sparse, QStringLiteral("--json")});
    ASSERT_EQ(sparse_scan.code, 0) << sparse_scan.err.toStdString();
    QStringList sparse_paths;
    for (const QJsonObject& o : json_lines(sparse_scan.out))
        sparse_paths.append(o.value(QStringLiteral("path")).toString());
    sparse_paths.sort();
    EXPECT_EQ(sparse_paths, paths);
}

// The last case names the partition inside the path instead of with --partition; both forms must
// give the same listing and written files.
INSTANTIATE_TEST_SUITE_P(Fixtures, CliOnImage,
                         ::testing::Values(image_case_s{"fat12", "fat12.img", nullptr},
                                           image_case_s{"fat16", "fat16.img", nullptr},
                                           image_case_s{"fat32", "fat32.img", nullptr},
                                           image_case_s{"disk_fat32", "disk_fat32.img", "1"},
                                           image_case_s{"disk_fat32_listed_name", "disk_fat32.img#p1", nullptr}),
                         [](const ::testing::TestParamInfo<image_case_s>& info) { return info.param.label; });

// `out` is only a path: SetUp never creates it, so tests can check that a refused command leaves
// no output folder behind.
class CliOnFat12 : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = fixture_dir + QStringLiteral("/fat12.img");
        disk = fixture_dir + QStringLiteral("/disk_fat32.img");
        // The fixtures are unpacked when the build is configured: missing is a failure.
        ASSERT_TRUE(QFileInfo::exists(image) && QFileInfo::exists(disk));
        ASSERT_FALSE(expected_files.isEmpty()) << "fixture manifest missing or malformed";
        ASSERT_TRUE(temp.isValid());
        out = temp.filePath(QStringLiteral("out"));
    }
    QTemporaryDir temp;
    QString image;
    QString disk;
    QString out;
};

TEST_F(CliOnFat12, ExitCodesAndMessages)
{
    const QString text_file = temp.filePath(QStringLiteral("notes.txt"));
    {
        QFile f(text_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    // A volume of a file system no quick engine reads: the ext2 superblock magic 0xEF53
    // at byte 1024 + 56, with a block count and inode count that make it plausible.
    const QString ext2_image = temp.filePath(QStringLiteral("ext2.img"));
    {
        // A 1 MiB all-zero buffer, so every superblock field not set below reads as zero.
        QByteArray volume(1 << 20, '\0');
        volume[1024 + 0] = char(128);     // s_inodes_count
        // Byte 5 holds 1024 >> 8 = 4; read little-endian over bytes 4 to 7 this gives 0x00000400 =
        // 1024.
        volume[1024 + 5] = char(1024 >> 8);  // s_blocks_count = 1024
        volume[1024 + 56] = char(0x53);   // s_magic
        volume[1024 + 57] = char(0xef);
        QFile f(ext2_image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(volume);
    }
    struct code_case_s {
        QStringList args;
        int code;
        const char* message;  // part of standard error ("" = nothing in particular)
    };
    const QString o = QStringLiteral("--out");
    // As the cases show: 0 for help, 2 for usage errors, 3 when the source or scan file cannot be
    // used, and 4 when output cannot be written.
    const QList<code_case_s> cases = {
        {{}, 2, "no command"},
        {{QStringLiteral("--help")}, 0, ""},
        {{QStringLiteral("recover"), QStringLiteral("--help")}, 0, ""},
        {{QStringLiteral("scan")}, 2, "needs a SOURCE"},
        {{QStringLiteral("scan"), image, QStringLiteral("--bogus")}, 2, "unknown option"},
        {{QStringLiteral("recover"), image, o, out}, 2, "one of --all"},
        {{QStringLiteral("recover"), image, o, out, QStringLiteral("--id"), QStringLiteral("999999")}, 2, "no file with id"},
        {{QStringLiteral("scan"), disk}, 2, "--partition 1"},
        {{QStringLiteral("scan"), disk, QStringLiteral("--partition"), QStringLiteral("7")}, 2, "no partition 7"},
        {{QStringLiteral("scan"), disk + QStringLiteral("#p7")}, 2, "no partition 7"},
        {{QStringLiteral("scan"), disk + QStringLiteral("#p1"), QStringLiteral("--partition"), QStringLiteral("1")}, 2,
         "is a volume"},
        {{QStringLiteral("scan"), image, QStringLiteral("--partition"), QStringLiteral("1")}, 2, "no partition 1"},
        {{QStringLiteral("scan"), temp.filePath(QStringLiteral("missing.img"))}, 3, "cannot open"},
        {{QStringLiteral("scan"), text_file}, 3, "no file system"},
        {{QStringLiteral("scan"), QStringLiteral("/dev/null")}, 3, "neither a block device"},
        {{QStringLiteral("scan"), ext2_image}, 3, "EXT2"},
        {{QStringLiteral("recover"), ext2_image, o, out, QStringLiteral("--all")}, 3, "not supported"},
        {{QStringLiteral("scan"), temp.filePath(QStringLiteral("missing.img")), QStringLiteral("--deep")}, 3,
         "cannot open"},
        {{QStringLiteral("scan"), QStringLiteral("/dev/null"), QStringLiteral("--deep")}, 3, "neither a block device"},
        {{QStringLiteral("recover"), image, o, out, QStringLiteral("--all"), QStringLiteral("--from"),
          QStringLiteral("x.sav")}, 3, "cannot load the scan file"},
        {{QStringLiteral("recover"), o, out, QStringLiteral("--all"), QStringLiteral("--from"), QStringLiteral("x.sav")},
         3, "cannot load the scan file"},
        {{QStringLiteral("partitions"), temp.filePath(QStringLiteral("missing.img"))}, 3, "cannot open"},
        {{QStringLiteral("recover"), image, o, text_file + QStringLiteral("/sub"), QStringLiteral("--all")}, 4,
         "cannot create output folder"},
    };
    // An empty message always matches, because contains("") is true. Every case shares the same
    // `out` path, so the check after the loop covers all of them.
    for (const code_case_s& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const run_s run = run_cli(c.args);
        EXPECT_EQ(run.code, c.code) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }
    // Refused before anything was written: the output folder was not even made.
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST(CliVolumes, TableShowsWhatTheJsonListingHas)
{
    const run_s json = run_cli({QStringLiteral("volumes"), QStringLiteral("--json")});
    const run_s text = run_cli({QStringLiteral("volumes")});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    const QList<QJsonObject> volumes = json_lines(json.out);
    // The listing depends on the machine and on the user's rights, so an empty one skips the test
    // instead of failing it.
    if (volumes.isEmpty())
        GTEST_SKIP() << "this machine lists no volumes to this user";
    const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), volumes.size() + 1);  // the heading line first
    for (const QJsonObject& v : volumes) {
        const QString device = v.value(QStringLiteral("device_path")).toString();
        SCOPED_TRACE(device.toStdString());
        // The row is found by the device path followed by a space, so "/dev/sda" cannot match the
        // row of "/dev/sda1".
        const auto row = std::find_if(lines.begin(), lines.end(),
                                      [&](const QString& line) { return line.startsWith(device + QLatin1Char(' ')); });
        ASSERT_NE(row, lines.end());
        EXPECT_TRUE(row->trimmed().endsWith(QLatin1Char(' ') + v.value(QStringLiteral("volume_name")).toString()))
            << row->toStdString();
        // Devices without a file system are listed too, for the deep scan only; the quick
        // scan reads FAT and NTFS.
        const QString fs = v.value(QStringLiteral("file_system")).toString();
        // quick_scan must be a JSON boolean on every volume. It must be false when no file system
        // is named and true for FAT and NTFS; other file systems are not constrained here.
        ASSERT_TRUE(v.value(QStringLiteral("quick_scan")).isBool());
        if (fs.isEmpty()) {
            EXPECT_FALSE(v.value(QStringLiteral("quick_scan")).toBool());
        }
        if (fs.startsWith(QStringLiteral("FAT")) || fs == QStringLiteral("NTFS")) {
            EXPECT_TRUE(v.value(QStringLiteral("quick_scan")).toBool());
        }
    }
}

TEST_F(CliOnFat12, PlantedLinksInTheOutputFolderAreNotFollowed)
{
    const QString outside = temp.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString victim = outside + QStringLiteral("/victim.txt");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // The link DIR1 points at a folder outside `out`, and the link "#EADME.TXT" points at a file
    // outside it. Both use names the recovery writes to, and ::symlink returns 0 on success.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(out + QStringLiteral("/DIR1")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(out + QStringLiteral("/#EADME.TXT")).constData()), 0);

    const run_s run = run_cli({QStringLiteral("recover"), image, QStringLiteral("--out"), out, QStringLiteral("--all")});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    // The victim must keep its content and the outside folder must gain no entry. The recovered
    // folder and file land under " (2)" names beside the links, with the sizes of their content.
    EXPECT_EQ(read_all(victim), QByteArrayLiteral("keep me"));
    EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("victim.txt")});
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/DIR1 (2)/#OTES.TXT")).size(), 5000);
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/#EADME (2).TXT")).size(), 1500);
}

TEST_F(CliOnFat12, AFileThatCannotBeReadInFullIsReportedAsFailed)
{
    // A copy of the volume whose deleted README claims the whole data area (2003 sectors):
    // more than the volume holds after its first cluster, so the read must come back short.
    // (A size past the data area would not be listed at all.)
    QByteArray volume = read_all(image);
    // A deleted FAT entry starts with byte 0xE5 in place of the first name character, followed by
    // the 8.3 name padded to 11 bytes.
    const QByteArray entry = QByteArrayLiteral("\xe5" "EADME  TXT");
    const qsizetype at = volume.indexOf(entry);
    ASSERT_GE(at, 0);
    // Directory entries are 32 bytes long, so a real entry starts on a multiple of 32. The search
    // must also find exactly one, so the patch hits the intended entry.
    ASSERT_EQ(at % 32, 0);
    ASSERT_EQ(volume.indexOf(entry, at + 1), -1);
    // Bytes 28 to 31 of a FAT directory entry hold the file size, little-endian, least significant
    // byte first.
    volume[at + 28] = 0;
    volume[at + 29] = char(0xA6);
    volume[at + 30] = 0x0F;  // file size 0x000FA600 = 2003 x 512
    volume[at + 31] = 0;
    const QString damaged = temp.filePath(QStringLiteral("damaged.img"));
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(volume);
    }

    const run_s run = run_cli({QStringLiteral("recover"), damaged, QStringLiteral("--out"), out, QStringLiteral("--all"),
                               QStringLiteral("--json")});
    // One failed file is enough to make the whole run exit with 4, even though the other files
    // were written.
    EXPECT_EQ(run.code, 4) << run.err.toStdString();
    int failed = 0;
    int written = 0;
    for (const QJsonObject& o : json_lines(run.out)) {
        const bool ok = o.value(QStringLiteral("ok")).toBool();
        if (o.value(QStringLiteral("path")).toString() == QStringLiteral("#EADME.TXT")) {
            EXPECT_FALSE(ok);
            const qint64 bytes = o.value(QStringLiteral("bytes")).toInteger();
            EXPECT_LT(bytes, 0xFA600);
            EXPECT_TRUE(o.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("reading from the volume failed")))
                << o.value(QStringLiteral("error")).toString().toStdString();
            // What was read is kept as .partial, never under the file's own name.
            EXPECT_TRUE(o.value(QStringLiteral("partial")).toBool());
            // The partial file holds exactly the bytes reported, and nothing is left under the
            // file's own name.
            EXPECT_TRUE(o.value(QStringLiteral("target")).toString().endsWith(QStringLiteral("#EADME.TXT.partial")));
            EXPECT_EQ(QFileInfo(o.value(QStringLiteral("target")).toString()).size(), bytes);
            EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("#EADME.TXT"))));
        }
        ok ? ++written : ++failed;
    }
    EXPECT_EQ(failed, 1);
    // With N manifest entries, README is one of them and fails while the empty file is written, so
    // N - 1 + 1 = N files succeed.
    EXPECT_EQ(written, expected_files.size());  // the others and the empty file
}

TEST_F(CliOnFat12, SelectionByIdAndPattern)
{
    const run_s scan = run_cli({QStringLiteral("scan"), image, QStringLiteral("--json")});
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    qint64 notes_id = -1;
    for (const QJsonObject& o : json_lines(scan.out)) {
        if (o.value(QStringLiteral("path")).toString() == QStringLiteral("DIR1/#OTES.TXT"))
            notes_id = o.value(QStringLiteral("id")).toInteger();
    }
    ASSERT_GE(notes_id, 0);

    struct pick_case_s {
        QStringList selection;
        QStringList paths;  // written, sorted
    };
    const QList<pick_case_s> cases = {
        {{QStringLiteral("--id"), QString::number(notes_id), QString::number(notes_id)}, {QStringLiteral("DIR1/#OTES.TXT")}},
        {{QStringLiteral("--match"), QStringLiteral("*.doc")}, {QStringLiteral("My Documents/#EPORT.DOC")}},
        {{QStringLiteral("--match"), QStringLiteral("#LDDIR/*")}, {QStringLiteral("#LDDIR/#.TXT"), QStringLiteral("#LDDIR/#.TXT")}},
        {{QStringLiteral("--match"), QStringLiteral("nothing-matches")}, {}},
    };
    int n = 0;
    for (const pick_case_s& c : cases) {
        SCOPED_TRACE(c.selection.join(QLatin1Char(' ')).toStdString());
        // Each case writes to its own folder (out1, out2, ...), so files from an earlier case
        // cannot show up in a later one.
        const QString dir = out + QString::number(++n);
        const run_s run = run_cli(QStringList{QStringLiteral("recover"), image, QStringLiteral("--out"), dir,
                                              QStringLiteral("--json")} + c.selection);
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        QStringList paths;
        for (const QJsonObject& o : json_lines(run.out))
            paths.append(o.value(QStringLiteral("path")).toString());
        paths.sort();
        EXPECT_EQ(paths, c.paths);
    }
}

TEST_F(CliOnFat12, TraceLinesNeverReachStandardOutput)
{
    const run_s quiet = run_cli({QStringLiteral("scan"), image});
    ASSERT_EQ(quiet.code, 0);
    // Without --trace the trace lines appear on neither stream; the table still goes to standard
    // output.
    EXPECT_FALSE(quiet.out.contains("file count:"));
    EXPECT_FALSE(quiet.err.contains(QStringLiteral("file count:")));
    EXPECT_TRUE(quiet.out.contains("DIR1/#OTES.TXT"));

    const run_s traced = run_cli({QStringLiteral("scan"), image, QStringLiteral("--json"), QStringLiteral("--trace")});
    ASSERT_EQ(traced.code, 0);
    EXPECT_TRUE(traced.err.contains(QStringLiteral("Start Fat Scan.")));
    EXPECT_TRUE(traced.err.contains(QStringLiteral("file count:")));
    // Trace lines go only to standard error, so with --trace standard output still holds exactly
    // one JSON line per listed file.
    EXPECT_EQ(json_lines(traced.out).size(), expected_files.size() + 1);  // and the empty file
}

}  // namespace

// Filters, the condition of each file and --flat, on the many-folders image whose gone.dat
// had its clusters taken by a new file.
TEST(CliOnFolders, FiltersConditionsAndFlatRecovery)
{
    const QString image = QStringLiteral(PELLUCAN_FIXTURE_DIR "/folders_image/folders.img");
    ASSERT_TRUE(QFileInfo::exists(image));
    const run_s scan = run_cli({QStringLiteral("scan"), image, QStringLiteral("--json")});
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    int lines = 0;
    bool overwritten = false;
    // Lines are parsed directly here instead of through json_lines, so a line that does not parse
    // yields an empty object and fails the condition check below.
    for (const QByteArray& line : scan.out.split('\n')) {
        if (line.isEmpty())
            continue;
        ++lines;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString condition = o.value(QStringLiteral("condition")).toString();
        // Each file's condition is one of four words, and each carries a non-empty reason.
        EXPECT_TRUE(QStringList({QStringLiteral("good"), QStringLiteral("partial"), QStringLiteral("overwritten"),
                                 QStringLiteral("unknown")})
                        .contains(condition));
        EXPECT_FALSE(o.value(QStringLiteral("reason")).toString().isEmpty());
        if (o.value(QStringLiteral("path")).toString() == QStringLiteral("Data/#one.dat")) {
            overwritten = true;
            EXPECT_EQ(condition, QStringLiteral("overwritten"));
            EXPECT_EQ(o.value(QStringLiteral("reason")).toString(),
                      QStringLiteral("its first cluster %1 is in use by another file")
                          .arg(o.value(QStringLiteral("id")).toInteger()));
        }
    }
    // This image lists exactly 11 deleted files.
    EXPECT_EQ(lines, 11);
    EXPECT_TRUE(overwritten);

    const run_s docs = run_cli({QStringLiteral("scan"), image, QStringLiteral("--type"), QStringLiteral("documents"),
                                QStringLiteral("--min-size"), QStringLiteral("1K"), QStringLiteral("--json")});
    ASSERT_EQ(docs.code, 0);
    // With --json every listed file takes one line, so the count of newlines is the count of
    // files. The summary "2 listed" goes to standard error, not standard output.
    EXPECT_EQ(docs.out.count('\n'), 2);  // report.txt and notes.txt
    EXPECT_TRUE(docs.err.contains(QStringLiteral("2 listed")));

    QTemporaryDir out;
    const run_s kept = run_cli({QStringLiteral("recover"), image, QStringLiteral("--out"), out.filePath(QStringLiteral("kept")),
                                QStringLiteral("--name"), QStringLiteral("*.jpg")});
    ASSERT_EQ(kept.code, 0) << kept.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(out.filePath(QStringLiteral("kept/Photos/Holiday/#ier.jpg"))));
    EXPECT_TRUE(QFileInfo::exists(out.filePath(QStringLiteral("kept/Old/#hoto.jpg"))));
    const run_s flat = run_cli({QStringLiteral("recover"), image, QStringLiteral("--out"), out.filePath(QStringLiteral("flat")),
                                QStringLiteral("--all"), QStringLiteral("--since"), QStringLiteral("2022-01-01"),
                                QStringLiteral("--flat")});
    ASSERT_EQ(flat.code, 0) << flat.err.toStdString();
    EXPECT_EQ(QDir(out.filePath(QStringLiteral("flat"))).entryList(QDir::Files), QStringList{QStringLiteral("#eport.txt")});
    EXPECT_EQ(read_all(out.filePath(QStringLiteral("flat/#eport.txt"))),
              read_all(QStringLiteral(PELLUCAN_FIXTURE_DIR "/folders_image/expected/Docs/report.txt")));
}
