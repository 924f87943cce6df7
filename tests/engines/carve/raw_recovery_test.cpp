// SPDX-License-Identifier: GPL-3.0-or-later
// The deep-scan engine over image files: records, extraction and scan result files.
#include "engines/carve/raw_recovery.h"
#include "lib/sc/sc.h"
#include "platform/source_io.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

// A signature list of synthetic formats, loaded once for the whole program.
const char* const test_list =
    "jpg y 64K \\xa1\\xa2JP \\xa9\\xa8END at=any\n"
    "png y 64K \\xa3\\xa4PN \\xa9\\xa8END at=any\n"
    "abcdefghij y 64K \\xa5\\xa6LONG \\xa9\\xa8END at=any\n";

// Builds a synthetic file that the signature list matches: the header, then `body` lowercase
// letters cycling a to z, then the end marker. Its size is the header length plus body plus 5; for
// example, a 4-byte header with body 20 gives 29 bytes.
QByteArray file_of(const char* header, int body)
{
    // QByteArray built from a const char* stops at the first zero byte, so a header must hold
    // none.
    QByteArray bytes(header);
    for (int i = 0; i < body; ++i)
        bytes.append(char('a' + i % 26));
    // The literal is split because E is a hex digit: written as one literal, the escape before it
    // would swallow "E" and the marker would be wrong.
    bytes.append("\xa9\xa8" "END");
    return bytes;
}

// Each test gets its own temporary directory; SetUp writes the signature list into it and loads it
// with sc_load_config, so every scan below recognises the three synthetic types.
class raw_recovery_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString list = dir.filePath(QStringLiteral("test.conf"));
        write(list, test_list);
        // A scan needs a loaded list; failing here stops the test before any engine is built.
        ASSERT_EQ(sc_load_config(QFile::encodeName(list).constData()), 0);
    }

    // A failed assertion here returns from this helper only; the calling test goes on and fails
    // later on the contents.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    static QByteArray read(const QString& path)
    {
        QFile f(path);
        // An unreadable file yields the text "<missing>" rather than an empty array, so it can
        // never match expected empty contents by accident.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // An image of `size` zero bytes with the given files planted.
    QString image(qsizetype size, const QList<QPair<qsizetype, QByteArray>>& files)
    {
        // replace() with the content's own length keeps the image at exactly `size` bytes. Every
        // call writes the same volume.img, so a second call replaces the first image.
        QByteArray bytes(size, '\0');
        for (const auto& [at, content] : files)
            bytes.replace(at, content.size(), content);
        const QString path = dir.filePath(QStringLiteral("volume.img"));
        write(path, bytes);
        return path;
    }

    void scan(raw_recovery_c& engine, const QString& path)
    {
        volume_item_s volume;
        volume.device_path = path;
        // The name carries a trailing '/', yet volume_path is expected to equal the bare path.
        volume.volume_name = path + QLatin1Char('/');  // one trailing separator is dropped
        engine.set_volume(volume);
        EXPECT_EQ(engine.volume_path(), path);
        engine.start();
        // wait returns false after 60 s without the thread finishing; the assertion then stops
        // this helper.
        ASSERT_TRUE(engine.wait(60000));
    }

    QTemporaryDir dir;
};

TEST_F(raw_recovery_test, records_and_type_lists_follow_the_order_found)
{
    const QByteArray jpg = file_of("\xa1\xa2JP", 20);
    const QByteArray png = file_of("\xa3\xa4PN", 30);
    const QByteArray long_type = file_of("\xa5\xa6LONG", 5);
    raw_recovery_c engine;
    scan(engine, image(65536, {{1000, jpg}, {5000, png}, {9001, jpg}, {20000, long_type}}));

    // Records are numbered in scan order, so index equals position and offsets come out ascending.
    const std::vector<carve_record>& r = engine.records();
    ASSERT_EQ(r.size(), 4u);
    const quint64 offsets[] = {1000, 5000, 9001, 20000};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].index, i);
        EXPECT_EQ(r[i].offset, offsets[i]);
    }
    // A record's size covers the whole file, header and end marker included: 4 + 20 + 5 = 29 bytes
    // for this jpg.
    EXPECT_EQ(r[0].size, quint64(jpg.size()));
    EXPECT_EQ(r[1].size, quint64(png.size()));
    // A type text longer than 8 bytes: the record keeps 8 bytes without terminator, the
    // list is filed under the full text.
    EXPECT_EQ(std::memcmp(r[3].type, "abcdefgh", 8), 0);
    // The display name is the index as eight digits, a dot, then the stored type bytes.
    EXPECT_EQ(raw_recovery_c::display_name(r[3]), QStringLiteral("00000003.abcdefgh"));
    EXPECT_EQ(raw_recovery_c::display_name(r[1]), QStringLiteral("00000001.png"));

    const QHash<QString, QList<quint64>>& types = engine.carve_types();
    // The type lists are keyed by the full type text, each holding record indexes in the order
    // found; jpg appears at indexes 0 and 2.
    EXPECT_EQ(types.size(), 3);
    EXPECT_EQ(types.value(QStringLiteral("jpg")), (QList<quint64>{0, 2}));
    EXPECT_EQ(types.value(QStringLiteral("png")), (QList<quint64>{1}));
    EXPECT_EQ(types.value(QStringLiteral("abcdefghij")), (QList<quint64>{3}));
    // This engine reports results only through records: progress ends at 1.0, both counts stay 0,
    // and path_of answers 0 and leaves its argument alone.
    EXPECT_EQ(engine.progress(), 1.0);
    EXPECT_EQ(engine.found_count(), 0);
    EXPECT_EQ(engine.scanned_count(), 0);
    QString untouched = QStringLiteral("keep");
    EXPECT_EQ(engine.path_of(0, &untouched), 0);
    EXPECT_EQ(untouched, QStringLiteral("keep"));

    // reset clears both the records and the type lists.
    engine.reset();
    EXPECT_TRUE(engine.records().empty());
    EXPECT_TRUE(engine.carve_types().isEmpty());
}

TEST_F(raw_recovery_test, extract_copies_from_the_exact_offset)
{
    // Unaligned files, one longer than two 8192-byte steps.
    const QByteArray small = file_of("\xa1\xa2JP", 100);
    // 4 header bytes + 19991 body bytes + 5 marker bytes make 20000 bytes, more than 2 × 8192 =
    // 16384.
    const QByteArray large = file_of("\xa3\xa4PN", 20000 - 9);
    ASSERT_EQ(large.size(), 20000);
    raw_recovery_c engine;
    // Both offsets, 777 and 40003, are off any block boundary, so extraction must seek to the
    // exact byte.
    scan(engine, image(131072, {{777, small}, {40000 + 3, large}}));
    ASSERT_EQ(engine.records().size(), 2u);

    const QString out_small = dir.filePath(QStringLiteral("small"));
    const QString out_large = dir.filePath(QStringLiteral("large"));
    EXPECT_EQ(engine.extract(0, out_small), 0);
    EXPECT_EQ(engine.extract(1, out_large), 0);
    EXPECT_EQ(read(out_small), small);
    EXPECT_EQ(read(out_large), large);
    // Only two records exist; index 2 is refused and no target file is created.
    EXPECT_EQ(engine.extract(2, dir.filePath(QStringLiteral("none"))), -1);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none"))));
}

// A scan file written by hand: header with `path`, then records.
QByteArray sav(const QByteArray& path, const QList<carve_record>& records)
{
    // Layout: a 256-byte header holding the path padded with zeros, then one 32-byte record each:
    // index, offset and size as 64-bit little-endian, then 8 type bytes. One record makes 288
    // bytes.
    QByteArray bytes(256, '\0');
    bytes.replace(0, path.size(), path);
    for (const carve_record& r : records) {
        char raw[32];
        for (int i = 0; i < 8; ++i) {
            // Shifting by 8 × i stores the least significant byte first.
            raw[i] = char(r.index >> (8 * i));
            raw[8 + i] = char(r.offset >> (8 * i));
            raw[16 + i] = char(r.size >> (8 * i));
        }
        std::memcpy(raw + 24, r.type, 8);
        bytes.append(raw, 32);
    }
    return bytes;
}

// Copies at most 8 type bytes, so an 8-byte type is stored without a terminator.
carve_record record(quint64 index, quint64 offset, quint64 size, const char* type)
{
    carve_record r;
    r.index = index;
    r.offset = offset;
    r.size = size;
    std::memcpy(r.type, type, std::min<size_t>(std::strlen(type), 8));
    return r;
}

TEST_F(raw_recovery_test, save_load_save_gives_the_same_file)
{
    const QByteArray jpg = file_of("\xa1\xa2JP", 20);
    raw_recovery_c engine;
    const QString volume = image(65536, {{512, jpg}, {3333, file_of("\xa5\xa6LONG", 1)}, {7000, jpg}});
    scan(engine, volume);
    ASSERT_EQ(engine.records().size(), 3u);

    const QString first = dir.filePath(QStringLiteral("first.sav"));
    const QString second = dir.filePath(QStringLiteral("second.sav"));
    // The file already holds longer text, so an equal size afterwards shows save_records truncates
    // it.
    write(first, "old contents, longer than what replaces them ...........................");
    ASSERT_EQ(engine.save_records(first), 0);  // overwrites
    const QByteArray saved = read(first);
    // 256 + 3 × 32 = 352 bytes.
    EXPECT_EQ(saved.size(), 256 + 3 * 32);
    EXPECT_EQ(saved.left(256), sav(QFile::encodeName(volume), {}));

    raw_recovery_c loaded;
    // load_records answers the volume path from the header and adopts it as the engine's volume.
    EXPECT_EQ(loaded.load_records(first), volume);
    EXPECT_EQ(loaded.volume_path(), volume);
    ASSERT_EQ(loaded.records().size(), 3u);
    EXPECT_EQ(loaded.carve_types().value(QStringLiteral("jpg")), (QList<quint64>{0, 2}));
    // After a load, the long type is filed under its eight stored bytes, not under the full
    // "abcdefghij" the scan used.
    EXPECT_EQ(loaded.carve_types().value(QStringLiteral("abcdefgh")), (QList<quint64>{1}));
    ASSERT_EQ(loaded.save_records(second), 0);
    // Saving the loaded records reproduces the first file byte for byte.
    EXPECT_EQ(read(second), saved);

    // The loaded records extract like the scanned ones.
    const QString out = dir.filePath(QStringLiteral("out"));
    EXPECT_EQ(loaded.extract(2, out), 0);
    EXPECT_EQ(read(out), jpg);
}

TEST_F(raw_recovery_test, bad_scan_files_are_refused_and_change_nothing)
{
    const QByteArray path = "/dev/disk/by-uuid/1234";
    const carve_record ok0 = record(0, 512, 100, "jpg");
    const carve_record ok1 = record(1, 4096, 50, "doc");
    // A valid file is 256 + 32 × n bytes with n at least 1. "287 bytes" is one short of that, and
    // "300 bytes" leaves 12 bytes over. The last case fills the whole header with 'x', so its path
    // has no terminator.
    struct case_s {
        const char* name;
        QByteArray bytes;
    } const cases[] = {
        {"287 bytes", sav(path, {ok0}).left(287)},
        {"300 bytes", sav(path, {ok0}) + QByteArray(12, '\0')},
        {"header only", sav(path, {})},
        {"index not its position", sav(path, {ok0, record(5, 4096, 50, "doc")})},
        {"indexes swapped", sav(path, {ok1, ok0})},
        {"offset + size overflows", sav(path, {ok0, record(1, ~quint64(0) - 10, 20, "jpg")})},
        {"type with a path separator", sav(path, {ok0, record(1, 0, 1, "../x")})},
        {"type with a control character", sav(path, {ok0, record(1, 0, 1, "a\nb")})},
        {"empty volume path", sav("", {ok0})},
        {"volume path without terminator", sav(QByteArray(256, 'x'), {ok0}).mid(0, 256) + sav("", {ok0}).mid(256)},
    };
    // Each case first loads a good two-record file, so the checks show that a refused load keeps
    // its records, volume path and two type lists.
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        raw_recovery_c engine;
        const QString good = dir.filePath(QStringLiteral("good.sav"));
        write(good, sav("/dev/sdz1", {ok0, ok1}));
        ASSERT_EQ(engine.load_records(good), QStringLiteral("/dev/sdz1"));
        const QString bad = dir.filePath(QStringLiteral("bad.sav"));
        write(bad, c.bytes);
        EXPECT_EQ(engine.load_records(bad), QString());
        EXPECT_EQ(engine.records().size(), 2u);
        EXPECT_EQ(engine.volume_path(), QStringLiteral("/dev/sdz1"));
        EXPECT_EQ(engine.carve_types().size(), 2);
    }
    raw_recovery_c engine;
    // A file that does not exist is refused the same way, with an empty path.
    EXPECT_EQ(engine.load_records(dir.filePath(QStringLiteral("missing.sav"))), QString());
}

TEST_F(raw_recovery_test, a_file_of_exactly_one_record_loads)
{
    const QString file = dir.filePath(QStringLiteral("one.sav"));
    // 256 + 32 = 288 bytes, the smallest file accepted; the type fills all 8 bytes and keys its
    // list as "12345678".
    write(file, sav("/dev/sdz1", {record(0, 1, 2, "12345678")}));
    ASSERT_EQ(QFileInfo(file).size(), 288);
    raw_recovery_c engine;
    EXPECT_EQ(engine.load_records(file), QStringLiteral("/dev/sdz1"));
    ASSERT_EQ(engine.records().size(), 1u);
    EXPECT_EQ(engine.carve_types().value(QStringLiteral("12345678")), (QList<quint64>{0}));
}

TEST_F(raw_recovery_test, saving_nothing_writes_nothing)
{
    raw_recovery_c engine;
    const QString file = dir.filePath(QStringLiteral("empty.sav"));
    // With no records, saving fails and leaves no file behind.
    EXPECT_EQ(engine.save_records(file), -1);
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(raw_recovery_test, records_beyond_or_across_the_volume_end)
{
    // The volume is 10000 bytes. Record 0 starts beyond it, record 1 at 9990 runs 90 bytes past
    // it, and record 2 is empty.
    const QString volume = image(10000, {});
    const QString file = dir.filePath(QStringLiteral("edge.sav"));
    write(file, sav(QFile::encodeName(volume), {record(0, 20000, 10, "jpg"), record(1, 9990, 100, "jpg"),
                                                record(2, 5000, 0, "jpg")}));
    raw_recovery_c engine;
    ASSERT_EQ(engine.load_records(file), volume);
    const QString beyond = dir.filePath(QStringLiteral("beyond"));
    const QString across = dir.filePath(QStringLiteral("across"));
    const QString empty = dir.filePath(QStringLiteral("empty"));
    EXPECT_EQ(engine.extract(0, beyond), -1);
    EXPECT_FALSE(QFile::exists(beyond));  // refused before the target is made
    EXPECT_EQ(engine.extract(1, across), -1);
    // Bytes 9990 to 9999, 10 in all, are copied before the read past the end fails.
    EXPECT_EQ(read(across).size(), 10);  // what exists is kept, the copy still failed
    EXPECT_EQ(engine.extract(2, empty), 0);
    EXPECT_EQ(read(empty), QByteArray());
}

TEST(sc_read_back, seek_and_read_stay_inside_the_volume)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.img"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1000, 'v'));
    f.close();
    const QByteArray name = QFile::encodeName(path);
    EXPECT_EQ(sc_open(QFile::encodeName(dir.filePath(QStringLiteral("no"))).constData()), nullptr);
    sc_file_s* h = sc_open(name.constData());
    ASSERT_NE(h, nullptr);
    char buffer[8192];
    // The file holds 1000 bytes, so offset 1001 is past its end. Per the next line, the second
    // argument counts 4 GiB steps, and the third must be zero.
    EXPECT_EQ(sc_seek(h, 1001, 0, 0), -1);
    EXPECT_EQ(sc_seek(h, 0, 1, 0), -1);  // 4 GiB: beyond
    EXPECT_EQ(sc_seek(h, 10, 0, 1), -1);  // only from the start
    EXPECT_EQ(sc_seek(h, 990, 0, 0), 0);
    // From 990 only 10 bytes remain, so the read is short; the next read gets 0 at the end.
    EXPECT_EQ(sc_read(h, buffer, 8192), 10);
    EXPECT_EQ(sc_read(h, buffer, 8192), 0);
    // Seeking exactly to the end is allowed, and a read there returns 0.
    EXPECT_EQ(sc_seek(h, 1000, 0, 0), 0);
    EXPECT_EQ(sc_read(h, buffer, 8192), 0);
    // A negative length is refused with -1.
    EXPECT_EQ(sc_read(h, buffer, -1), -1);
    sc_close(h);
}

}  // namespace

// A device that goes away during the deep scan, and an image whose end cannot be read: the
// engine says the scan is incomplete, from where and why, and keeps what it found before.
TEST_F(raw_recovery_test, reads_that_stop_make_the_scan_incomplete)
{
    // 24 blocks of 2 MiB: a file in the first, one in the last.
    const qint64 block = qint64(2) << 20;
    // 24 × 2 MiB = 48 MiB; the second jpg sits 100 bytes into the last block.
    const qint64 size = 24 * block;
    const QByteArray jpg = file_of("\xa1\xa2JP", 100);
    const QString path = image(qsizetype(size), {{1000, jpg}, {qsizetype(23 * block + 100), jpg}});
    struct case_s {
        const char* name;
        platform::fault_plan_s plan;
        qint64 from_at_most;
        const char* reason;
    };
    // The device goes away after the first block: the look for file system structures
    // before the pass takes a few reads (8 here), the pass's first block the next ones.
    platform::fault_plan_s vanish;
    vanish.vanish_after_reads = 10;
    // Every read fails from the third block on: after 16 MiB of failures in a row the
    // scan stops trying.
    platform::fault_plan_s end_unreadable;
    // Reads fail from 4 MiB up to the end of the image.
    end_unreadable.failing = {{uint64_t(2 * block), uint64_t(size)}};
    // Bounds on where reading stopped: 6 blocks (12 MiB) after the device goes away, and 4 MiB +
    // 16 MiB = 20 MiB of failures in a row for the unreadable end.
    const case_s cases[] = {
        {"device goes away", vanish, 6 * block, "No such device"},
        {"end cannot be read", end_unreadable, 2 * block + (qint64(16) << 20), "Input/output error"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        // The plan is keyed by the image path, so it must be installed before the scan opens the
        // file.
        ASSERT_EQ(platform::install_fault_plan(QFile::encodeName(path).toStdString(), c.plan), 0);
        raw_recovery_c engine;
        scan(engine, path);
        // Removing the plans after each scan lets the next case, and the final clean scan, read
        // the plain file.
        platform::remove_fault_plans();
        const scan_notice_s notice = engine.notice();
        EXPECT_TRUE(notice.incomplete);
        EXPECT_LE(notice.unread_from, c.from_at_most);
        // The unread range always extends to the image end, 50331648 bytes.
        EXPECT_EQ(notice.unread_to, size);
        EXPECT_TRUE(notice.unread_reason.contains(QLatin1String(c.reason))) << notice.unread_reason.toStdString();
        EXPECT_TRUE(incomplete_text(notice).contains(QStringLiteral("were never read")));
        ASSERT_EQ(engine.records().size(), 1u);  // the file past the stop was never read
        EXPECT_EQ(engine.records().front().offset, 1000u);
    }
    // Read whole: complete.
    raw_recovery_c engine;
    // Without faults, both files are found and no notice is raised.
    scan(engine, path);
    EXPECT_FALSE(engine.notice().incomplete);
    EXPECT_EQ(engine.records().size(), 2u);
}
