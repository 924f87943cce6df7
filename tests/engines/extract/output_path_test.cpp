// SPDX-License-Identifier: GPL-3.0-or-later
// Output paths: hostile names stay one entry inside the folder, planted links are not followed.
#include "engines/extract/output_path.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// One table row: `label` names the case in failure output through SCOPED_TRACE, and `expected` is
// the exact result sanitize_name must give for `input`.
struct name_case_s {
    const char* label;
    QString input;
    QString expected;
};

// The length is passed explicitly, so a NUL or a lone surrogate inside the buffer stays part of
// the string instead of ending it or being rejected.
QString utf16_with(const char16_t* text, qsizetype size)
{
    return QString(reinterpret_cast<const QChar*>(text), size);
}

// Each disallowed character becomes one "_": slashes, C0 controls, DEL and C1 controls. A name
// that is exactly "." or ".." is replaced character by character. The empty name becomes "_". A
// lone surrogate becomes U+FFFD. Everything else passes unchanged, including "...", a leading "#"
// and a backslash.
TEST(SanitizeName, ReplacesWhatIsNotAllowedAndKeepsTheRest)
{
    // 0xd800 is a high surrogate with no low surrogate after it.
    const char16_t lone_high[] = {u'a', 0xd800, u'b'};
    const char16_t with_nul[] = {u'x', 0, u'y'};
    const name_case_s cases[] = {
        {"slash", QStringLiteral("a/b"), QStringLiteral("a_b")},
        {"only slashes", QStringLiteral("//"), QStringLiteral("__")},
        {"dot", QStringLiteral("."), QStringLiteral("_")},
        {"dot dot", QStringLiteral(".."), QStringLiteral("__")},
        {"parent path", QStringLiteral("../../etc"), QStringLiteral(".._.._etc")},
        {"empty", QString(), QStringLiteral("_")},
        {"nul", utf16_with(with_nul, 3), QStringLiteral("x_y")},
        {"control", QStringLiteral("tab\there\x1b"), QStringLiteral("tab_here_")},
        {"delete and C1", QString::fromUtf8("a\x7f" "b\xc2\x85"), QStringLiteral("a_b_")},
        {"lone surrogate", utf16_with(lone_high, 3), QString::fromUtf8("a\xef\xbf\xbd" "b")},
        {"three dots stay", QStringLiteral("..."), QStringLiteral("...")},
        {"deleted marker stays", QStringLiteral("#EPORT.TXT"), QStringLiteral("#EPORT.TXT")},
        {"unicode stays", QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7.jpg"),
         QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7.jpg")},
        {"backslash stays", QStringLiteral("a\\b"), QStringLiteral("a\\b")},
    };
    for (const name_case_s& c : cases) {
        SCOPED_TRACE(c.label);
        // "../../etc" shows that dots are replaced only when they make up the whole name; only its
        // slashes change.
        EXPECT_EQ(sanitize_name(c.input), c.expected);
    }
}

// A name too long for output_name_max UTF-8 bytes is cut inside the stem, never inside the
// extension or inside one character.
TEST(SanitizeName, LongNamesAreCutOnCharacterBoundariesKeepingTheExtension)
{
    struct long_case_s {
        const char* label;
        QString unit;  // repeated to make the stem
        QString extension;
    };
    const long_case_s cases[] = {
        {"ascii", QStringLiteral("a"), QStringLiteral(".jpg")},
        {"two-byte", QString::fromUtf8("\xc3\xa9"), QStringLiteral(".txt")},
        {"three-byte", QString::fromUtf8("\xe6\x97\xa5"), QStringLiteral(".doc")},
        {"surrogate pairs", QString::fromUtf8("\xf0\x9f\x93\xb7"), QStringLiteral(".png")},
    };
    for (const long_case_s& c : cases) {
        SCOPED_TRACE(c.label);
        // The test relies on every stem being cut: 300 units plus the extension must exceed the
        // limit for the lower bound below to hold.
        const QString name = c.unit.repeated(300) + c.extension;
        const QString clean = sanitize_name(name);
        const QByteArray utf8 = clean.toUtf8();
        EXPECT_LE(utf8.size(), output_name_max);
        // At most 3 bytes may be lost, one less than the widest UTF-8 character. So the cut must
        // stop at the last whole character. For the four-byte case, the result lands within 3
        // bytes of the limit.
        EXPECT_GT(utf8.size(), output_name_max - 4);
        EXPECT_TRUE(clean.endsWith(c.extension));
        // A surrogate pair split by the cut would not survive the round trip through UTF-8
        // unchanged.
        EXPECT_EQ(QString::fromUtf8(utf8), clean);  // no half characters
        EXPECT_FALSE(clean.contains(QChar(0xfffd)));

        // Adding " (123)" makes the name longer again, so numbered_name must shorten the stem once
        // more to stay within the limit and keep the extension last.
        const QString numbered = numbered_name(clean, 123);
        EXPECT_LE(numbered.toUtf8().size(), output_name_max);
        EXPECT_TRUE(numbered.endsWith(QStringLiteral(" (123)") + c.extension));
    }
}

// Number 1 leaves the name as it is. From 2 on, " (n)" goes before the last extension. A name
// whose only dot is its first character, like ".profile", or a name with no dot takes the number
// at the end.
TEST(NumberedName, PutsTheNumberBeforeTheExtension)
{
    EXPECT_EQ(numbered_name(QStringLiteral("a.txt"), 1), QStringLiteral("a.txt"));
    EXPECT_EQ(numbered_name(QStringLiteral("a.txt"), 2), QStringLiteral("a (2).txt"));
    EXPECT_EQ(numbered_name(QStringLiteral(".profile"), 3), QStringLiteral(".profile (3)"));
    EXPECT_EQ(numbered_name(QStringLiteral("DOCS"), 2), QStringLiteral("DOCS (2)"));
}

// Each test gets a fresh temporary folder. "out" is the output root, and "outside" is a sibling
// that must stay untouched to show nothing escapes "out".
class OutputFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        out = temp.filePath(QStringLiteral("out"));
        outside = temp.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(outside));
        QString error;
        // "out" is not made beforehand, so open_output_root must create the folder as well as open
        // it.
        ASSERT_EQ(open_output_root(out, &root_fd, &error), 0) << error.toStdString();
    }
    void TearDown() override
    {
        // root_fd stays -1 when SetUp stopped before the open succeeded.
        if (root_fd >= 0)
            ::close(root_fd);
    }

    // Writes `data` the way an engine does: through the descriptor of the created file.
    static void write_through_descriptor(const output_target_s& target, const QByteArray& data)
    {
        // An ASSERT here returns only from this helper; the calling test goes on to its own
        // checks.
        ASSERT_GE(target.file_fd, 0);
        ASSERT_EQ(::write(target.file_fd, data.constData(), data.size()), data.size());
    }

    bool inside_out(const QString& relative) const
    {
        // canonicalFilePath resolves links and is empty for a missing file, so a missing file
        // counts as outside.
        const QString real = QFileInfo(out + QLatin1Char('/') + relative).canonicalFilePath();
        const QString root = QFileInfo(out).canonicalFilePath();
        // The trailing "/" keeps a sibling such as "out2" from passing the prefix test.
        return !real.isEmpty() && real.startsWith(root + QLatin1Char('/'));
    }

    QTemporaryDir temp;
    QString out;
    QString outside;
    int root_fd = -1;
};

TEST_F(OutputFolder, HostileNamesLandInsideTheFolder)
{
    // Every component is hostile: a parent step, two parent steps, an absolute path, and an empty
    // name.
    const QStringList dirs = {QStringLiteral(".."), QStringLiteral("../.."), QStringLiteral("/etc"),
                              QString()};
    output_target_s target;
    QString error;
    ASSERT_EQ(prepare_output_file(root_fd, dirs, QStringLiteral("../passwd"), &target, &error), 0)
        << error.toStdString();
    write_through_descriptor(target, QByteArrayLiteral("data"));
    // Each component is sanitized on its own: ".." becomes "__", "../.." becomes ".._..", "/etc"
    // becomes "_etc", the empty name becomes "_", and "../passwd" becomes ".._passwd".
    EXPECT_EQ(target.relative_path, QStringLiteral("__/.._../_etc/_/.._passwd"));
    close_output_target(&target);
    // close_output_target resets the descriptor to -1, so a second close finds nothing to close.
    EXPECT_EQ(target.file_fd, -1);
    EXPECT_TRUE(inside_out(target.relative_path));
    QFile written(out + QLatin1Char('/') + target.relative_path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArrayLiteral("data"));
    EXPECT_TRUE(QDir(outside).isEmpty());
}

// Links are planted at exactly the directory name and file name the calls below ask for.
TEST_F(OutputFolder, PlantedLinksAreNeverFollowed)
{
    // A directory link and a file link with the names the volume will ask for.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(out + QStringLiteral("/DOCS")).constData()), 0);
    const QString victim = outside + QStringLiteral("/victim");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(out + QStringLiteral("/a.txt")).constData()), 0);

    output_target_s in_dir;
    output_target_s file;
    QString error;
    // A link at a wanted name counts as taken rather than being followed, so the directory becomes
    // "DOCS (2)" and the file becomes "a (2).txt".
    ASSERT_EQ(prepare_output_file(root_fd, {QStringLiteral("DOCS")}, QStringLiteral("x.txt"), &in_dir, &error), 0)
        << error.toStdString();
    ASSERT_EQ(prepare_output_file(root_fd, {}, QStringLiteral("a.txt"), &file, &error), 0) << error.toStdString();
    write_through_descriptor(in_dir, QByteArrayLiteral("one"));
    write_through_descriptor(file, QByteArrayLiteral("two"));
    EXPECT_EQ(in_dir.relative_path, QStringLiteral("DOCS (2)/x.txt"));
    EXPECT_EQ(file.relative_path, QStringLiteral("a (2).txt"));
    close_output_target(&in_dir);
    close_output_target(&file);

    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArrayLiteral("keep"));
    // If anything had been written through either link, "outside" would hold more than the victim.
    EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("victim")});
    EXPECT_TRUE(inside_out(in_dir.relative_path));
    EXPECT_TRUE(inside_out(file.relative_path));
}

TEST_F(OutputFolder, CollisionsGetNumberedAndDirectoriesAreShared)
{
    // A regular file where a directory should go is left alone as well.
    {
        // A regular file named PICS at the top level blocks that name for a directory only there,
        // not inside DOCS.
        QFile f(out + QStringLiteral("/PICS"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QStringList made;
    // Three calls with the same folders and name. DOCS and DOCS/PICS are made once and reused. The
    // file name is numbered 1, 2, 3, where 1 means no number.
    for (int i = 0; i < 3; ++i) {
        output_target_s target;
        QString error;
        ASSERT_EQ(prepare_output_file(root_fd, {QStringLiteral("DOCS"), QStringLiteral("PICS")},
                                      QStringLiteral("#OTE.TXT"), &target, &error), 0)
            << error.toStdString();
        made.append(target.relative_path);
        close_output_target(&target);
    }
    EXPECT_EQ(made, (QStringList{QStringLiteral("DOCS/PICS/#OTE.TXT"), QStringLiteral("DOCS/PICS/#OTE (2).TXT"),
                                 QStringLiteral("DOCS/PICS/#OTE (3).TXT")}));
    output_target_s top;
    QString error;
    // At the top level, PICS is the regular file, which is kept, so the directory is made as "PICS
    // (2)".
    ASSERT_EQ(prepare_output_file(root_fd, {QStringLiteral("PICS")}, QStringLiteral("y"), &top, &error), 0);
    EXPECT_EQ(top.relative_path, QStringLiteral("PICS (2)/y"));
    close_output_target(&top);
}

TEST_F(OutputFolder, RootThatCannotBeCreatedIsReported)
{
    // A regular file cannot hold a subfolder, so any root below it cannot be created.
    const QString file_path = temp.filePath(QStringLiteral("plain"));
    {
        QFile f(file_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    int fd = -1;
    QString error;
    EXPECT_EQ(open_output_root(file_path + QStringLiteral("/sub"), &fd, &error), -1);
    // On failure the descriptor is left at -1 and the error text is filled in.
    EXPECT_EQ(fd, -1);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(open_output_root(QString(), &fd, &error), -1);
}

// folder_on_volume returns 1 when the folder is on the same file system as one of the listed
// paths, and 0 otherwise.
TEST(FolderOnVolume, ComparesFileSystemIdentity)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString missing = temp.filePath(QStringLiteral("not/yet/made"));
    const QString image = temp.filePath(QStringLiteral("volume.img"));
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Mounted at the folder's own file system: on the volume, also for a folder still to make.
    EXPECT_EQ(folder_on_volume(missing, image, {temp.path()}), 1);
    EXPECT_EQ(folder_on_volume(temp.path(), image, {temp.path()}), 1);
    // An image file is no block device, and /proc is another file system.
    EXPECT_EQ(folder_on_volume(missing, image, {}), 0);
    EXPECT_EQ(folder_on_volume(missing, image, {QStringLiteral("/proc"), image}), 0);
    // A relative folder is answered with 0.
    EXPECT_EQ(folder_on_volume(QStringLiteral("relative/path"), QString(), {}), 0);
}

}  // namespace

// A file begun under its hidden name takes its name only when it ends complete: part of a
// file becomes "name.partial" (numbered when taken), nothing at all leaves nothing, and a
// name already there (a file, a planted link) is never replaced.
TEST_F(OutputFolder, BegunFilesTakeTheirNameOnlyWhenComplete)
{
    {
        QFile f(out + QStringLiteral("/taken.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // "linked.txt.partial" is taken by a link, so a partial "linked.txt" must be numbered.
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(out + QStringLiteral("/linked.txt.partial")).constData()), 0);
    struct end_case {
        const char* name;
        output_end_e end;
        const char* expected;  // relative path afterwards; "" when removed
    };
    // "taken.txt" already exists, so a complete file becomes "taken (2).txt". For the link case
    // the number goes before ".partial": "linked.txt (2).partial". OUTPUT_DISCARD removes the file
    // and leaves an empty relative path.
    const end_case cases[] = {
        {"whole.txt", OUTPUT_COMPLETE, "DIR/whole.txt"},
        {"taken.txt", OUTPUT_COMPLETE, "taken (2).txt"},
        {"cut.zip", OUTPUT_PARTIAL, "DIR/cut.zip.partial"},
        {"linked.txt", OUTPUT_PARTIAL, "linked.txt (2).partial"},
        {"empty.bin", OUTPUT_DISCARD, ""},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        // An expected path under "DIR/" is what sends a case into the subfolder DIR.
        const bool in_dir = QByteArray(c.expected).startsWith("DIR/");
        output_target_s target;
        QString error;
        ASSERT_EQ(begin_output_file(root_fd, in_dir ? QStringList{QStringLiteral("DIR")} : QStringList(),
                                    QString::fromLatin1(c.name), &target, &error),
                  0)
            << error.toStdString();
        // While written, the file is not under its name.
        EXPECT_TRUE(target.file_name.startsWith(QStringLiteral(".~")));
        ASSERT_EQ(::write(target.file_fd, "data", 4), 4);
        // Ending the file is what gives it its final name, or removes it. Until then it exists
        // only under the hidden ".~" name.
        ASSERT_EQ(end_output_file(&target, c.end, &error), 0) << error.toStdString();
        EXPECT_EQ(target.relative_path, QString::fromLatin1(c.expected));
        if (c.end != OUTPUT_DISCARD) {
            QFile f(out + QLatin1Char('/') + target.relative_path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArrayLiteral("data"));
        }
        close_output_target(&target);
    }
    QFile old(out + QStringLiteral("/taken.txt"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArrayLiteral("old"));
    QFileInfo link(out + QStringLiteral("/linked.txt.partial"));
    // The link is still a link, so the partial file was never written through it.
    EXPECT_TRUE(link.isSymLink());
    // Nothing hidden is left behind.
    QDirIterator it(out, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    // The walk covers DIR as well, so a hidden name left behind in any folder fails the test.
    while (it.hasNext())
        EXPECT_FALSE(QFileInfo(it.next()).fileName().startsWith(QStringLiteral(".~")));
}
