// SPDX-License-Identifier: GPL-3.0-or-later
// pellucan-cli's deep scan on a camera card whose photos were fragmented the way cards
// fragment (tools/make_fragmented_card.sh): the fragmented photos listed with their number
// of pieces and written back whole; and carved photos named from their EXIF date.
#include "tests/cli/cli_run.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString card_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fragmented_card");

// One row of truth.tsv. offset is where the first piece starts, the position the scan's listing is
// looked up by.
struct photo_s {
    QByteArray name, sha256;
    qint64 offset = 0;  // of the first piece
    qint64 size = 0;
    int pieces = 0;
};

// Columns are name, sha256, size, pieces and the piece list. Lines starting with # or without
// exactly five tab-separated fields are skipped, including the empty one after the last newline.
// For a list such as "1048576+65536,3145728+8192", splitting on '+' and taking the first part
// gives 1048576.
QList<photo_s> read_truth()
{
    QList<photo_s> photos;
    for (const QByteArray& line : read_all(card_dir + QStringLiteral("/truth.tsv")).split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (line.startsWith('#') || f.size() != 5)
            continue;
        photos.append({f[0], f[1], f[4].split('+').first().toLongLong(), f[2].toLongLong(), f[3].toInt()});
    }
    return photos;
}

QByteArray sha256_of(const QString& path)
{
    // Hex digest, the same form as the truth's sha256 column.
    return QCryptographicHash::hash(read_all(path), QCryptographicHash::Sha256).toHex();
}

class cli_carve_card : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pellucan.conf goes into the folder every run_cli call here is given, and the truth must
        // hold at least 12 photos.
        ASSERT_TRUE(QFile::exists(card)) << "fixture missing: " << card.toStdString();
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(PELLUCAN_SOURCE_DIR "/lib/sc/Pellucan.conf"),
                                work.filePath(QStringLiteral("Pellucan.conf"))));
        photos = read_truth();
        ASSERT_GE(photos.size(), 12);
    }

    const QString card = card_dir + QStringLiteral("/card.img");
    QTemporaryDir work;
    QList<photo_s> photos;
};

TEST_F(cli_carve_card, fragmented_photos_are_listed_with_their_pieces_and_written_back_whole)
{
    // --json prints one object per line. Lines that do not parse give empty objects and are
    // skipped; a later entry at the same offset replaces an earlier one.
    const run_s scan = run_cli({QStringLiteral("scan"), card, QStringLiteral("--deep"), QStringLiteral("--json")},
                               work.path());
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    QHash<qint64, QJsonObject> by_offset;
    for (const QByteArray& line : scan.out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty())
            by_offset.insert(o.value(QStringLiteral("offset")).toInteger(), o);
    }
    int listed_joined = 0, fragmented = 0;
    for (const photo_s& p : std::as_const(photos)) {
        const QJsonObject o = by_offset.value(p.offset);
        ASSERT_FALSE(o.isEmpty()) << p.name.constData() << " not found";
        // A fragmented photo counts as joined only when it is listed with more than one fragment,
        // and then its size must match the truth. A one-piece photo must be listed with exactly
        // one fragment.
        if (p.pieces > 1) {
            ++fragmented;
            if (o.value(QStringLiteral("fragments")).toInt() > 1) {
                ++listed_joined;
                EXPECT_EQ(o.value(QStringLiteral("size")).toInteger(), p.size) << p.name.constData();
            }
        } else {
            EXPECT_EQ(o.value(QStringLiteral("fragments")).toInt(), 1) << p.name.constData();
        }
    }
    // At least half must be joined, e.g. 3 of 6 fragmented photos.
    EXPECT_GE(listed_joined * 2, fragmented);

    // Written out, and again through a saved scan file: the pieces come back in order.
    const QString sav = work.filePath(QStringLiteral("card.sav"));
    // The saved scan file feeds the second recovery below.
    ASSERT_EQ(run_cli({QStringLiteral("scan"), card, QStringLiteral("--deep"), QStringLiteral("--save"), sav}, work.path()).code, 0);
    for (const QStringList& source : {QStringList{card, QStringLiteral("--deep")},
                                      QStringList{card, QStringLiteral("--from"), sav}}) {
        // The folder name is built from list size plus the last argument's length. The --deep
        // source gives 2 + 6 = 8 (out8); the --from source gives 3 plus the length of the sav
        // path, so the two runs write to different folders.
        const QString out = work.filePath(QStringLiteral("out%1").arg(source.size() + source.last().size()));
        const run_s recover = run_cli(QStringList{QStringLiteral("recover")} + source +
                                          QStringList{QStringLiteral("--all"), QStringLiteral("--out"), out},
                                      work.path());
        ASSERT_EQ(recover.code, 0) << recover.err.toStdString();
        QSet<QByteArray> written;
        // Every written file, subfolders included, is hashed, so names and layout do not matter.
        for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            written.insert(sha256_of(it.next()));
        int whole = 0;
        for (const photo_s& p : std::as_const(photos))
            whole += p.pieces > 1 && written.contains(p.sha256) ? 1 : 0;
        EXPECT_GE(whole * 2, fragmented) << whole << " of " << fragmented << " fragmented photos written whole";
    }
}

// A photo from the card with an EXIF block put after its start marker.
QByteArray photo_with_exif(const QByteArray& jpeg)
{
    // The header's last four bytes put the first directory at 8, the base of model_at. Worked: 8 +
    // 2 count + two 12-byte entries + 4 next-offset = 38; the 14-byte model text moves exif_at to
    // 52; 2 + 12 + 4 more gives date_at 70.
    QByteArray tiff = QByteArray("MM\0\x2a\0\0\0\x08", 8);
    // be16 appends the high byte first; be32 is two be16 halves, high half first, joined by the
    // comma operator.
    const auto be16 = [&](int v) { tiff.append(char(v >> 8)).append(char(v)); };
    const auto be32 = [&](quint32 v) { be16(int(v >> 16)), be16(int(v & 0xffff)); };
    const QByteArray model("Canon EOS 80D");
    const QByteArray date("2024:06:01 14:03:22");
    const quint32 model_at = 8 + 2 + 24 + 4, exif_at = model_at + quint32(model.size() + 1), date_at = exif_at + 18;
    // Two entries follow: one points at the model text (14 bytes with its NUL) at model_at, and
    // one points at the nested directory at exif_at.
    be16(2);
    be16(0x0110), be16(2), be32(quint32(model.size() + 1)), be32(model_at);
    be16(0x8769), be16(4), be32(1), be32(exif_at);
    // A next-directory offset of 0 ends the chain.
    be32(0);
    tiff.append(model).append('\0');
    be16(1);
    // The nested directory's single entry points at the 20-byte date text at date_at.
    be16(0x9003), be16(2), be32(quint32(date.size() + 1)), be32(date_at);
    be32(0);
    tiff.append(date).append('\0');
    QByteArray app1("\xff\xe1", 2);
    // The APP1 length counts its own 2 bytes, the 6-byte "Exif\0\0" and the 90-byte TIFF block,
    // giving 98.
    const int length = 2 + 6 + int(tiff.size());
    app1.append(char(length >> 8)).append(char(length)).append(QByteArray("Exif\0\0", 6)).append(tiff);
    // The block goes right after the first two bytes of the photo, ahead of everything else.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

TEST_F(cli_carve_card, names_from_contents_name_a_photo_by_its_exif_date)
{
    // A photo that lay in one piece, twice on a small image.
    const photo_s* single = nullptr;
    // The first one-piece photo is chosen so that its bytes can be read contiguously from its
    // offset.
    for (const photo_s& p : std::as_const(photos))
        if (p.pieces == 1 && !single)
            single = &p;
    ASSERT_NE(single, nullptr);
    QFile card_file(card);
    ASSERT_TRUE(card_file.open(QIODevice::ReadOnly));
    card_file.seek(single->offset);
    const QByteArray photo = photo_with_exif(card_file.read(single->size));
    // A 256 KiB image of zeros with copies at 4096 and 131072, so the scan finds two identical
    // photos.
    QByteArray image(256 * 1024, '\0');
    image.replace(4096, photo.size(), photo);
    image.replace(128 * 1024, photo.size(), photo);
    const QString path = work.filePath(QStringLiteral("named.img"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(image);
    out.close();

    // The expected name turns the EXIF date's colons and the model's spaces into dashes.
    const QString name = QStringLiteral("2024-06-01_14-03-22_Canon-EOS-80D.jpg");
    const run_s numbered = run_cli({QStringLiteral("scan"), path, QStringLiteral("--deep"), QStringLiteral("--json")}, work.path());
    ASSERT_EQ(numbered.code, 0) << numbered.err.toStdString();
    EXPECT_FALSE(numbered.out.contains(name.toUtf8())) << "numbered names stay the default";

    const run_s named = run_cli({QStringLiteral("scan"), path, QStringLiteral("--deep"), QStringLiteral("--json"),
                                 QStringLiteral("--names-from-contents")},
                                work.path());
    ASSERT_EQ(named.code, 0) << named.err.toStdString();
    // Both copies are listed under the same name; on disk the second gets " (2)".
    EXPECT_EQ(named.out.count(("\"name\":\"" + name.toUtf8() + "\"")), 2) << named.out.constData();

    const QString dir = work.filePath(QStringLiteral("photos"));
    const run_s recover = run_cli({QStringLiteral("recover"), path, QStringLiteral("--deep"), QStringLiteral("--all"),
                                   QStringLiteral("--names-from-contents"), QStringLiteral("--date-folders"),
                                   QStringLiteral("--out"), dir},
                                  work.path());
    ASSERT_EQ(recover.code, 0) << recover.err.toStdString();
    // --date-folders places each photo under the year and month of its EXIF date, here 2024/06.
    EXPECT_EQ(read_all(dir + QStringLiteral("/2024/06/") + name), photo);
    EXPECT_EQ(read_all(dir + QStringLiteral("/2024/06/2024-06-01_14-03-22_Canon-EOS-80D (2).jpg")), photo);

    const run_s alone = run_cli({QStringLiteral("scan"), path, QStringLiteral("--deep"), QStringLiteral("--date-folders")}, work.path());
    // --date-folders on its own must be refused with a nonzero code.
    EXPECT_NE(alone.code, 0) << "--date-folders without --names-from-contents";
}

TEST_F(cli_carve_card, free_only_leaves_out_what_lies_in_a_live_file)
{
    // A photo put into the clusters of the card's one live file (the large file that fills
    // it): the deep scan finds it there, the free-only scan does not, and every deleted
    // photo in the free clusters is still found.
    QByteArray image = read_all(card);
    // More than 48 MiB, so the photo copied to 40 MiB lies inside the card.
    ASSERT_GT(image.size(), 48 << 20);
    const photo_s& p = photos.first();
    const QByteArray photo = image.mid(p.offset, qsizetype(p.size));
    // 40 << 20 is 41943040.
    const qint64 inside_live = qint64(40) << 20;  // a cluster boundary inside the large file
    image.replace(inside_live, photo.size(), photo);
    const QString path = work.filePath(QStringLiteral("live.img"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(image);
    out.close();

    // Runs a deep JSON scan with the extra arguments and returns the set of listed offsets.
    const auto offsets = [&](const QStringList& extra) {
        const run_s r = run_cli(QStringList{QStringLiteral("scan"), path, QStringLiteral("--deep"), QStringLiteral("--json")} +
                                    extra,
                                work.path());
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        QSet<qint64> found;
        for (const QByteArray& line : r.out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (!o.isEmpty())
                found.insert(o.value(QStringLiteral("offset")).toInteger());
        }
        return found;
    };
    const QSet<qint64> all = offsets({});
    const QSet<qint64> free_only = offsets({QStringLiteral("--free-only")});
    EXPECT_TRUE(all.contains(inside_live));
    EXPECT_FALSE(free_only.contains(inside_live));
    // Every truth photo must still be listed by the free-only scan.
    for (const photo_s& photo_entry : std::as_const(photos))
        EXPECT_TRUE(free_only.contains(photo_entry.offset)) << photo_entry.name.constData();
    EXPECT_NE(run_cli({QStringLiteral("scan"), path, QStringLiteral("--free-only")}, work.path()).code, 0)
        << "--free-only without --deep";
}


// A disk with an exFAT and an NTFS partition (tools/make_volumes_disk.sh): on each volume
// one photo lies in a live file's clusters and one in free clusters, and one more photo
// lies in the unpartitioned gap. The free-only scan leaves out exactly the live photos,
// on the whole disk and on each volume read alone; the plain deep scan finds all.
TEST(cli_volumes_disk, free_only_uses_each_volumes_allocation)
{
    const QString dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/volumes_disk");
    const QByteArray disk = read_all(dir + QStringLiteral("/disk.img"));
    // 12 << 20 is 12582912 bytes; any other size fails the test.
    ASSERT_EQ(disk.size(), 12 << 20) << "fixture missing: volumes_disk";
    // Both tables are keyed by sha256 from three-field truth lines (name, sha256, state); five
    // entries are required.
    QHash<QByteArray, QByteArray> state;  // sha256 -> "live" / "free"
    QHash<QByteArray, QByteArray> names;
    for (const QByteArray& line : read_all(dir + QStringLiteral("/truth.tsv")).split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 3) {
            state.insert(f[1], f[2]);
            names.insert(f[1], f[0]);
        }
    }
    ASSERT_EQ(state.size(), 5);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELLUCAN_SOURCE_DIR "/lib/sc/Pellucan.conf"),
                            work.filePath(QStringLiteral("Pellucan.conf"))));
    // The partitions as volume images of their own.
    const auto cut = [&](const char* name, qint64 sector) {
        const QString path = work.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(disk.mid(sector * 512, 8192 * 512));
        return path;
    };
    struct case_s {
        const char* name;
        QString image;
        QByteArray prefix;  // the photos that lie in it
    };
    // An empty prefix matches every name, so the whole disk checks all five photos, gap photo
    // included. Each volume checks only the photos whose names start with its prefix.
    const QList<case_s> cases = {
        {"whole disk", dir + QStringLiteral("/disk.img"), QByteArray()},
        {"exFAT volume", cut("exfat.vol", 2048), QByteArrayLiteral("exfat_")},
        {"NTFS volume", cut("ntfs.vol", 14336), QByteArrayLiteral("ntfs_")},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool free_only : {false, true}) {
            // A separate folder for each case and mode.
            const QString out = work.filePath(QStringLiteral("out_%1_%2").arg(QString::fromLatin1(c.name)).arg(free_only));
            QStringList args{QStringLiteral("recover"), c.image, QStringLiteral("--deep"), QStringLiteral("--all"),
                             QStringLiteral("--out"), out};
            if (free_only)
                args << QStringLiteral("--free-only");
            const run_s r = run_cli(args, work.path());
            ASSERT_EQ(r.code, 0) << r.err.toStdString();
            // The error output must not contain the no-allocation message, on the whole disk and
            // on each cut volume.
            EXPECT_FALSE(r.err.contains(QStringLiteral("no FAT, exFAT or NTFS allocation"))) << r.err.toStdString();
            QSet<QByteArray> written;
            for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                written.insert(sha256_of(it.next()));
            for (auto it = state.cbegin(); it != state.cend(); ++it) {
                if (!names.value(it.key()).startsWith(c.prefix))
                    continue;
                // A plain deep scan must write every photo; free-only must write exactly the
                // "free" ones.
                const bool expected = !free_only || it.value() == "free";
                EXPECT_EQ(written.contains(it.key()), expected)
                    << names.value(it.key()).constData() << (free_only ? " (free only)" : "");
            }
        }
    }
}

// A camera card whose two Motion JPEG films (MP4 with its tables after the frames, AVI with
// idx1) lie in five pieces each, with photos between the pieces
// (tools/make_fragmented_films.sh): each film is listed once with its pieces and written
// back byte for byte, and its frames are not listed as photos of their own.
TEST(cli_fragmented_films, films_in_pieces_come_back_whole_from_their_tables)
{
    const QString dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fragmented_films");
    const QString card = dir + QStringLiteral("/card.img");
    ASSERT_TRUE(QFile::exists(card)) << "fixture missing: fragmented_films";
    QList<photo_s> films;
    for (const QByteArray& line : read_all(dir + QStringLiteral("/truth.tsv")).split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        // Same parsing as read_truth; exactly two five-field lines must remain.
        if (!line.startsWith('#') && f.size() == 5)
            films.append({f[0], f[1], f[4].split('+').first().toLongLong(), f[2].toLongLong(), f[3].toInt()});
    }
    ASSERT_EQ(films.size(), 2);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELLUCAN_SOURCE_DIR "/lib/sc/Pellucan.conf"),
                            work.filePath(QStringLiteral("Pellucan.conf"))));

    const run_s scan = run_cli({QStringLiteral("scan"), card, QStringLiteral("--deep"), QStringLiteral("--json")},
                               work.path());
    ASSERT_EQ(scan.code, 0) << scan.err.toStdString();
    QHash<qint64, QJsonObject> by_offset;
    for (const QByteArray& line : scan.out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty())
            by_offset.insert(o.value(QStringLiteral("offset")).toInteger(), o);
    }
    for (const photo_s& film : std::as_const(films)) {
        SCOPED_TRACE(film.name.constData());
        ASSERT_GT(film.pieces, 1) << "the fixture's film lies in one piece";
        const QJsonObject o = by_offset.value(film.offset);
        ASSERT_FALSE(o.isEmpty()) << "not found";
        // The type is "avi" for a name ending in .AVI, otherwise "mp4".
        EXPECT_EQ(o.value(QStringLiteral("type")).toString().toUtf8(), film.name.endsWith(".AVI") ? "avi" : "mp4");
        EXPECT_EQ(o.value(QStringLiteral("fragments")).toInt(), film.pieces);
        EXPECT_EQ(o.value(QStringLiteral("size")).toInteger(), film.size);
    }
    // No frame of a film is listed as a photo: every photo listed lies outside the films.
    for (const QJsonObject& o : std::as_const(by_offset)) {
        if (o.value(QStringLiteral("type")).toString() != QStringLiteral("jpg"))
            continue;
        for (const QByteArray& line : read_all(dir + QStringLiteral("/truth.tsv")).split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (line.startsWith('#') || f.size() != 5)
                continue;
            for (const QByteArray& piece : f[4].split(',')) {
                const qint64 at = piece.split('+').first().toLongLong(), length = piece.split('+').last().toLongLong();
                const qint64 offset = o.value(QStringLiteral("offset")).toInteger();
                EXPECT_FALSE(offset >= at && offset < at + length) << "a frame of " << f[0].constData() << " at " << offset;
            }
        }
    }

    const QString out = work.filePath(QStringLiteral("out"));
    const run_s recover = run_cli({QStringLiteral("recover"), card, QStringLiteral("--deep"), QStringLiteral("--all"),
                                   QStringLiteral("--out"), out},
                                  work.path());
    ASSERT_EQ(recover.code, 0) << recover.err.toStdString();
    QSet<QByteArray> written;
    for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        written.insert(sha256_of(it.next()));
    // A film counts as written whole only when one written file has its exact sha256.
    for (const photo_s& film : std::as_const(films))
        EXPECT_TRUE(written.contains(film.sha256)) << film.name.constData() << " not written back whole";
}

}  // namespace
