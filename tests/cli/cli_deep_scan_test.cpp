// SPDX-License-Identifier: GPL-3.0-or-later
// pellucan-cli's deep scan run as a program on an image holding files made by real tools:
// every planted file listed with its offset, size and type, written back byte for byte,
// and the same through a saved scan file.
#include "tests/cli/cli_run.h"

#include "lib/sc/sc_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString fixture_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/carve_image");

struct planted_s {
    qint64 offset;
    qint64 size;
    QString type;
    QString name;  // under expected/
};

// A planted file's end is exact when its type has a structure check, or (PNG, GIF and
// JPEG without a thumbnail) when its footer ends it.
bool exact_end(const QString& type)
{
    static const char* const check_of[][2] = {{"zip", "zip"}};
    for (const auto& pair : check_of) {
        if (type == QLatin1String(pair[0]))
            return sc_find_check(pair[1]) != nullptr;
    }
    return true;
}

class cli_deep_scan : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(image)) << "fixture missing: " << image.toStdString();
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(PELLUCAN_SOURCE_DIR "/lib/sc/Pellucan.conf"),
                                work.filePath(QStringLiteral("Pellucan.conf"))));
        for (const QByteArray& line : read_all(fixture_dir + QStringLiteral("/manifest")).split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() == 4)
                planted.append({f[0].toLongLong(), f[1].toLongLong(), QString::fromUtf8(f[2]), QString::fromUtf8(f[3])});
        }
        ASSERT_FALSE(planted.isEmpty());
    }

    // The JSON line of the file found at `offset`, or an empty object.
    static QJsonObject at_offset(const QByteArray& out, qint64 offset)
    {
        for (const QByteArray& line : out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("offset")).toInteger(-1) == offset)
                return o;
        }
        return {};
    }

    const QString image = fixture_dir + QStringLiteral("/carve.img");
    QTemporaryDir work;
    QList<planted_s> planted;
};

TEST_F(cli_deep_scan, lists_every_planted_file_and_writes_it_back)
{
    const QString sav = work.filePath(QStringLiteral("scan.sav"));
    const run_s scan = run_cli({QStringLiteral("scan"), image, QStringLiteral("--deep"), QStringLiteral("--json"),
                                QStringLiteral("--save"), sav},
                               work.path());
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    for (const planted_s& p : planted) {
        SCOPED_TRACE(p.name.toStdString() + " at " + std::to_string(p.offset));
        const QJsonObject o = at_offset(scan.out, p.offset);
        ASSERT_FALSE(o.isEmpty()) << scan.out.toStdString();
        EXPECT_EQ(o.value(QStringLiteral("type")).toString(), p.type);
        EXPECT_EQ(o.value(QStringLiteral("engine")).toString(), QStringLiteral("carve"));
        if (exact_end(p.type)) {
            EXPECT_EQ(o.value(QStringLiteral("size")).toInteger(), p.size);
        }
    }

    // Recovered by a new scan, and from the scan file with its image named again.
    const QStringList ways[] = {
        {QStringLiteral("recover"), image, QStringLiteral("--deep")},
        {QStringLiteral("recover"), QStringLiteral("--from"), sav, QStringLiteral("--source"), image},
    };
    for (const QStringList& way : ways) {
        SCOPED_TRACE(way.join(QLatin1Char(' ')).toStdString());
        const QString out = work.filePath(QStringLiteral("out-%1").arg(way.size()));
        const run_s recover = run_cli(way + QStringList{QStringLiteral("--out"), out, QStringLiteral("--all")}, work.path());
        ASSERT_EQ(recover.code, 0) << recover.err.toStdString();
        for (const planted_s& p : planted) {
            if (!exact_end(p.type))
                continue;
            SCOPED_TRACE(p.name.toStdString() + " at " + std::to_string(p.offset));
            const QJsonObject o = at_offset(scan.out, p.offset);
            const QString written = out + QLatin1Char('/') + o.value(QStringLiteral("path")).toString();
            EXPECT_EQ(read_all(written), read_all(fixture_dir + QStringLiteral("/expected/") + p.name));
        }
    }
}

TEST_F(cli_deep_scan, a_bad_scan_file_is_refused)
{
    const QString sav = work.filePath(QStringLiteral("bad.sav"));
    QFile f(sav);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(287, '\0'));
    f.close();
    const run_s run = run_cli({QStringLiteral("recover"), image, QStringLiteral("--from"), sav, QStringLiteral("--out"),
                               work.filePath(QStringLiteral("out")), QStringLiteral("--all")},
                              work.path());
    EXPECT_EQ(run.code, 3);
    EXPECT_TRUE(run.err.contains(QStringLiteral("cannot load the scan file"))) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("out"))));
}

// A scan file names the file it reads from, and pellucan-cli may run as root: the named
// source is read only when it is a block device. A hostile scan file naming any other
// file gets nothing read or written; an image is read only when named again, and a source
// whose size differs from the saved one is refused.
TEST_F(cli_deep_scan, a_scan_file_reads_only_what_the_user_names)
{
    const QString secret = work.filePath(QStringLiteral("secret"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 's'));
    }
    // A hand-made scan file: the header names `source`, one record of 4096 bytes at 0.
    const auto hostile = [this](const QString& name, const QString& source, qint64 size) {
        QByteArray bytes(256 + 32, '\0');
        const QByteArray path = source.toUtf8();
        std::copy(path.begin(), path.end(), bytes.begin());
        if (size >= 0) {
            std::copy_n("PLVS", 4, bytes.begin() + 240);
            for (int i = 0; i < 8; ++i)
                bytes[248 + i] = char(quint64(size) >> (8 * i));
        }
        bytes[256 + 16 + 1] = 0x10;  // size 4096
        std::copy_n("txt", 3, bytes.begin() + 256 + 24);
        const QString sav = work.filePath(name);
        QFile f(sav);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        return sav;
    };
    const qint64 image_size = QFileInfo(image).size();
    struct case_s {
        QString sav;
        QStringList source;
        int code;
        const char* message;
    };
    const case_s cases[] = {
        {hostile(QStringLiteral("file.sav"), secret, -1), {}, 3, "names the image file"},
        {hostile(QStringLiteral("part.sav"), secret + QStringLiteral("#p1"), -1), {}, 3, "names the image file"},
        {hostile(QStringLiteral("null.sav"), QStringLiteral("/dev/null"), -1), {}, 3, "neither a block device"},
        {hostile(QStringLiteral("proc.sav"), QStringLiteral("/proc/self/environ"), -1), {}, 3, "names the image file"},
        {hostile(QStringLiteral("size.sav"), image, image_size + 512), {QStringLiteral("--source"), image}, 3,
         "not the same volume"},
        {hostile(QStringLiteral("named.sav"), secret, image_size), {image}, 0, ""},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.sav.toStdString());
        const QString out = work.filePath(QStringLiteral("out-") + QFileInfo(c.sav).baseName());
        const run_s run = run_cli(QStringList{QStringLiteral("recover"), QStringLiteral("--from"), c.sav,
                                              QStringLiteral("--out"), out, QStringLiteral("--all")} +
                                      c.source,
                                  work.path());
        EXPECT_EQ(run.code, c.code) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
        if (c.code != 0) {
            EXPECT_FALSE(QFileInfo::exists(out));
            continue;
        }
        // Read from the image the user named, not from the file the scan file names.
        QStringList files;
        QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        ASSERT_EQ(files.size(), 1);
        QFile f(files.first());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QFile source(image);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), source.read(4096));
    }
}

}  // namespace
