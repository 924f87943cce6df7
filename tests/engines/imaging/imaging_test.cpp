// SPDX-License-Identifier: GPL-3.0-or-later
// Imaging against the faulty-disk double: the map a run leaves (checked by ddrescuelog
// where it is installed), the bytes it rescues, resuming, and the outputs it refuses.
#include "engines/imaging/imaging.h"
#include "formats/imaging/rescue_map.h"
#include "platform/source_io.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <random>

namespace {

using formats::area_status_e;
using formats::rescue_map_c;

constexpr uint64_t sector = 512;

// Each test gets a fresh temporary folder holding its source, image and map paths. If the folder
// cannot be made, the ASSERT in SetUp ends the test before the body runs.
class imaging_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath(QStringLiteral("source.img"));
        out = dir.filePath(QStringLiteral("out.img"));
        map = dir.filePath(QStringLiteral("out.map"));
    }
    // Fault plans stay installed for a path until removed, so clearing them here, which also runs
    // after a failed test, keeps one test's faults out of the next.
    void TearDown() override { platform::remove_fault_plans(); }

    // A source of `bytes` bytes where every sector carries its number.
    void make_source(uint64_t bytes)
    {
        // Pseudo-random fill from the fixed seed 7 makes every run see the same bytes. The first
        // eight bytes of each sector are then overwritten with the sector number in native byte
        // order, so a sector copied to the wrong offset cannot match.
        QByteArray data(qsizetype(bytes), '\0');
        std::mt19937 random(7);
        for (uint64_t i = 0; i < bytes; ++i)
            data[qsizetype(i)] = char(random());
        for (uint64_t s = 0; s * sector < bytes; ++s)
            std::memcpy(data.data() + s * sector, &s, sizeof s);
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(data), qint64(bytes));
        // Kept for comparing whole images against what the run wrote.
        original = data;
    }

    // Runs one prepare-and-run pass with the fixture's paths. A failed prepare is only an EXPECT,
    // so the run still goes ahead. With no stop flag, a local flag that stays false is passed, and
    // the failure text is copied out only when the caller asks for it.
    imaging_result_e image(int retries = 1, const std::atomic<bool>* stop = nullptr, QString* failure = nullptr)
    {
        imaging_request_s request;
        request.source = source;
        request.out = out;
        request.map = map;
        request.retries = retries;
        request.command_line = QStringLiteral("test");
        imaging_run_c run;
        QString error;
        EXPECT_EQ(run.prepare(request, &error), 0) << error.toStdString();
        std::atomic<bool> never{false};
        const imaging_result_e result = run.run(stop != nullptr ? *stop : never, {});
        if (failure != nullptr)
            *failure = run.failure();
        return result;
    }

    // Parses the map file the run left. Open or parse errors are recorded as failures and yield a
    // default map, so the caller's checks still run and report.
    rescue_map_c saved_map()
    {
        QFile f(map);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        rescue_map_c m;
        std::string error;
        EXPECT_EQ(formats::parse_rescue_map(std::string_view(text.constData(), size_t(text.size())), &m, &error), 0)
            << error;
        return m;
    }

    QByteArray image_bytes()
    {
        QFile f(out);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir dir;
    QString source;
    QString out;
    QString map;
    QByteArray original;
};

TEST_F(imaging_test, healthy_source_is_copied_whole)
{
    // 3 MiB + 1636 bytes: three full MiB, three whole sectors and a 100-byte tail, so the last
    // read is short of both a block and a sector.
    make_source(3 * 1048576 + 3 * 512 + 100);  // not a whole number of blocks or sectors
    platform::fault_plan_s plan;
    plan.short_read_max = 300000;  // short reads are completed, not taken for errors
    platform::install_fault_plan(source.toStdString(), plan);
    EXPECT_EQ(image(), IMAGING_COMPLETE);
    EXPECT_TRUE(image_bytes() == original);
    const rescue_map_c m = saved_map();
    // A single area means every finished piece was merged with its neighbours, and it must cover
    // all of the source's bytes.
    ASSERT_EQ(m.areas().size(), 1u);
    EXPECT_EQ(m.bytes_with(area_status_e::finished), uint64_t(original.size()));
    EXPECT_EQ(m.phase, formats::map_phase_e::finished);
    // Zero open descriptors shows the run closed the source on the way out.
    EXPECT_EQ(platform::open_descriptor_count(source.toStdString()), 0);
}

TEST_F(imaging_test, bad_sectors_are_isolated_and_every_good_sector_rescued)
{
    // 6 MiB is 12288 sectors. The bad ranges are sector 5, sector 2055, sectors 4093 to 4100
    // across the 2 MiB mark, and sector 12287.
    const uint64_t size = 6 * 1048576;
    make_source(size);
    // Single bad sectors, a bad run across a block boundary, a bad last sector; one slow area.
    const std::vector<platform::byte_range_s> bad = {
        {5 * sector, 6 * sector},
        {2048 * sector + 7 * sector, 2048 * sector + 8 * sector},
        {4096 * sector - 3 * sector, 4096 * sector + 5 * sector},
        {size - sector, size},
    };
    platform::fault_plan_s plan;
    plan.failing = bad;
    plan.slow = {{3 * 1048576, 3 * 1048576 + 4096}};
    plan.slow_delay = std::chrono::milliseconds(5);
    platform::install_fault_plan(source.toStdString(), plan);

    // Two retries still leave the bad sectors unread, so the run ends incomplete rather than
    // complete.
    EXPECT_EQ(image(2), IMAGING_INCOMPLETE);
    const rescue_map_c m = saved_map();
    const std::vector<formats::map_area_s> bad_areas = m.areas_with(area_status_e::bad_sector);
    // One bad area per range, with exact bounds, shows each failure was narrowed to whole sectors
    // and that no two ranges were joined.
    ASSERT_EQ(bad_areas.size(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(bad_areas[i].pos, bad[i].begin);
        EXPECT_EQ(bad_areas[i].pos + bad_areas[i].size, bad[i].end);
    }
    // Nothing is left untried, untrimmed or unscraped: every byte ended either finished or bad.
    EXPECT_EQ(m.bytes_with(area_status_e::non_tried) + m.bytes_with(area_status_e::non_trimmed) +
                  m.bytes_with(area_status_e::non_scraped),
              0u);
    // Good bytes are the source's, bad ones zeros.
    QByteArray expected = original;
    for (const platform::byte_range_s& r : bad)
        std::memset(expected.data() + r.begin, 0, r.end - r.begin);
    EXPECT_TRUE(image_bytes() == expected);
    EXPECT_EQ(platform::open_descriptor_count(source.toStdString()), 0);

    // The map is one GNU ddrescue reads the same way.
    const QString ddrescuelog = QStandardPaths::findExecutable(QStringLiteral("ddrescuelog"));
    // Every check above has already run by this point, so a missing tool skips only the
    // ddrescuelog cross-check.
    if (ddrescuelog.isEmpty())
        GTEST_SKIP() << "ddrescuelog (gddrescue) is not installed: the map was not checked with it";
    QProcess p;
    // With -b512 and -l-, ddrescuelog prints one bad block number per line. Expanding the ranges
    // gives 1 + 1 + 8 + 1 = 11 sector numbers, expected in ascending order.
    p.start(ddrescuelog, {QStringLiteral("-b512"), QStringLiteral("-l-"), map});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QStringList expected_sectors;
    for (const platform::byte_range_s& r : bad) {
        for (uint64_t s = r.begin / sector; s < r.end / sector; ++s)
            expected_sectors << QString::number(s);
    }
    EXPECT_EQ(QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              expected_sectors);
    // With -l+ it lists finished blocks, which should be all the others: 12288 - 11 = 12277 lines.
    p.start(ddrescuelog, {QStringLiteral("-b512"), QStringLiteral("-l+"), map});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(),
              qsizetype(size / sector) - expected_sectors.size());
}

TEST_F(imaging_test, a_run_that_stops_continues_with_its_map)
{
    const uint64_t size = 8 * 1048576;
    make_source(size);
    // The source vanishes part-way: the run ends without calling anything bad.
    platform::fault_plan_s plan;
    // One failing sector at 1 MiB + 3 sectors (sector 2051). After four reads the source vanishes,
    // which must end the run as failed with a message, not mark anything bad.
    plan.failing = {{1048576 + 3 * sector, 1048576 + 4 * sector}};
    plan.vanish_after_reads = 4;
    platform::install_fault_plan(source.toStdString(), plan);
    QString failure;
    EXPECT_EQ(image(1, nullptr, &failure), IMAGING_FAILED);
    EXPECT_FALSE(failure.isEmpty());
    const rescue_map_c first = saved_map();
    EXPECT_GT(first.bytes_with(area_status_e::finished), 0u);
    EXPECT_GT(first.bytes_with(area_status_e::non_tried), 0u);
    EXPECT_EQ(first.bytes_with(area_status_e::bad_sector), 0u);
    EXPECT_EQ(platform::open_descriptor_count(source.toStdString()), 0);

    // Back again: the same command continues and reads only what is left. The first MiB,
    // read before, now fails: reading it again would show as bad sectors.
    ASSERT_EQ(first.status_at(0), area_status_e::finished);
    // -1 turns vanishing off. The first MiB is made to fail: the map says it is finished, so a
    // resumed run that skips it reports only the one failing sector as bad.
    plan.vanish_after_reads = -1;
    plan.failing.push_back({0, 1048576});
    platform::install_fault_plan(source.toStdString(), plan);
    EXPECT_EQ(image(), IMAGING_INCOMPLETE);
    const rescue_map_c second = saved_map();
    EXPECT_EQ(second.bytes_with(area_status_e::bad_sector), sector);
    QByteArray expected = original;
    // The expected image is the original with just sector 2051 zeroed; the first MiB keeps the
    // bytes copied by the first run.
    std::memset(expected.data() + 1048576 + 3 * sector, 0, sector);
    EXPECT_TRUE(image_bytes() == expected);

    // A stop on request also leaves a map to continue from.
    QFile::remove(out);
    // With the image, map and all faults gone, a stop flag that is already set makes the run
    // return at once as interrupted. The next call must then reach a complete, exact copy from the
    // map that was left.
    QFile::remove(map);
    platform::remove_fault_plans();
    std::atomic<bool> stop{true};
    EXPECT_EQ(image(1, &stop), IMAGING_INTERRUPTED);
    EXPECT_EQ(image(), IMAGING_COMPLETE);
    EXPECT_TRUE(image_bytes() == original);
}

TEST_F(imaging_test, outputs_that_would_lose_data_are_refused)
{
    make_source(1048576);
    struct case_s {
        const char* what;
        QString out;
        QString map;
    };
    QFile existing(dir.filePath(QStringLiteral("existing.img")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    // A one-byte file is enough to count as an existing image.
    existing.write("x");
    existing.close();
    const case_s cases[] = {
        {"the source itself", source, QString()},
        {"an existing image without a map", existing.fileName(), QString()},
        {"an existing image with a map that does not exist", existing.fileName(), map},
        {"a map that is the source", out, source},
        {"a missing folder", dir.filePath(QStringLiteral("no/such/out.img")), QString()},
    };
    // Each case must be refused by prepare with a message; c.what names the case that broke.
    for (const case_s& c : cases) {
        imaging_request_s request;
        request.source = source;
        request.out = c.out;
        request.map = c.map;
        imaging_run_c run;
        QString error;
        EXPECT_NE(run.prepare(request, &error), 0) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    // The source is untouched.
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == original);
    // A map of a larger source is refused too.
    QFile m(map);
    ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    // The status line is followed by a single non-tried area of 0x200000 bytes (2 MiB), twice the
    // 1 MiB source, so the map cannot belong to this source.
    m.write("0x0 + 1\n0x0 0x200000 ?\n");
    m.close();
    imaging_request_s request;
    request.source = source;
    request.out = out;
    request.map = map;
    imaging_run_c run;
    QString error;
    EXPECT_NE(run.prepare(request, &error), 0);
    EXPECT_TRUE(error.contains(QStringLiteral("another source"))) << error.toStdString();
}

TEST(rescue_map_test, areas_split_and_merge)
{
    // Three finished pieces (100–150, 150–200, 0–100) merge into 0–200. The bad area 990–1090 is
    // cut to 990–1000, leaving finished, non-tried 200–990 and bad as three areas.
    rescue_map_c m(1000);
    m.set(100, 50, area_status_e::finished);
    m.set(150, 50, area_status_e::finished);
    m.set(0, 100, area_status_e::finished);
    m.set(990, 100, area_status_e::bad_sector);  // cut to the map
    ASSERT_EQ(m.areas().size(), 3u);
    EXPECT_EQ(m.area_at(0).size, 200u);
    EXPECT_EQ(m.status_at(995), area_status_e::bad_sector);
    // Filling both remaining areas as finished merges the map back into a single area of 1000
    // bytes.
    m.set(200, 790, area_status_e::finished);
    m.set(990, 10, area_status_e::finished);
    ASSERT_EQ(m.areas().size(), 1u);
    EXPECT_EQ(m.bytes_with(area_status_e::finished), 1000u);
    // Growing adds 500 non-tried bytes at the end; shrinking to 800 cuts that area off and trims
    // the finished one, leaving one area.
    m.resize(1500);
    EXPECT_EQ(m.bytes_with(area_status_e::non_tried), 500u);
    m.resize(800);
    EXPECT_EQ(m.areas().size(), 1u);
    EXPECT_EQ(m.size(), 800u);
}

TEST(rescue_map_test, text_round_trips_and_reads_other_writers)
{
    rescue_map_c m(0x10000);
    m.set(0x200, 0x200, area_status_e::bad_sector);
    m.set(0x400, 0x1000, area_status_e::non_scraped);
    m.current_pos = 0x400;
    m.phase = formats::map_phase_e::scraping;
    m.pass = 5;
    // A header holding a newline must survive the round trip: parsing the text and writing it
    // again gives the same text.
    const std::string text = m.to_text({"a header\nwith a newline"});
    rescue_map_c back;
    std::string error;
    ASSERT_EQ(formats::parse_rescue_map(text, &back, &error), 0) << error;
    EXPECT_EQ(back.to_text({"a header\nwith a newline"}), text);
    // A map as GNU ddrescue 1.2x writes it, and an older one without a pass, decimal and octal.
    const char* ddrescue =
        "# Mapfile. Created by GNU ddrescue version 1.27\n# Command line: ddrescue a b c\n"
        "# current_pos  current_status  current_pass\n0x00020000     ?               1\n"
        "#      pos        size  status\n0x00000000  0x00020000  +\n0x00020000  0x00010000  *\n";
    ASSERT_EQ(formats::parse_rescue_map(ddrescue, &back, &error), 0) << error;
    // Areas 0–0x20000 finished and 0x20000–0x30000 marked '*' give a size of 0x30000, with the
    // second area non-trimmed.
    EXPECT_EQ(back.size(), 0x30000u);
    EXPECT_EQ(back.bytes_with(area_status_e::non_trimmed), 0x10000u);
    // The old status line has no pass. The areas begin at 512, so 0–512 reads as non-tried; 02000
    // is octal 1024 and 100 decimal, ending at 1124. A trailing carriage return is accepted.
    ASSERT_EQ(formats::parse_rescue_map("0 +\n512 512 -\n02000 100 +\r\n", &back, &error), 0) << error;
    EXPECT_EQ(back.status_at(0), area_status_e::non_tried);  // before the first area
    EXPECT_EQ(back.status_at(512), area_status_e::bad_sector);
    EXPECT_EQ(back.size(), 1024u + 100u);  // 02000 is octal 1024
}

TEST(rescue_map_test, damaged_maps_are_refused)
{
    const char* cases[] = {
        "",                                            // no status line
        "0x0 ! 1\n",                                   // unknown phase
        "0x0 + 1\n0x0 0x100 x\n",                      // unknown area status
        "0x0 + 1\n0x0 0x100 +\n0x200 0x100 +\n",       // a gap
        "0x0 + 1\n0x0 0x100 +\n0x80 0x100 +\n",        // overlap
        "0x0 + 1\n0x0 0x0 +\n",                        // empty area
        "0x0 + 1\n0x0 0xFFFFFFFFFFFFFFFFFF +\n",       // too large a number
        "0x0 + 1\n0x7FFFFFFFFFFFFF00 0x200 +\n",       // ends past 2^63
        "0x0 + 1\n0x0 0x100 ++\n",                     // status not alone
        "0x0 + 0\n",                                   // pass 0
        "0x0 + 1 extra\n",
    };
    // Every damaged text must both fail to parse and leave an error message; the text itself is
    // printed on failure.
    for (const char* text : cases) {
        rescue_map_c m;
        std::string error;
        EXPECT_NE(formats::parse_rescue_map(text, &m, &error), 0) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
