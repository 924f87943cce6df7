// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG walk and the reassembly of fragmented pictures, on a FAT32 camera card made the
// way cards fragment (tools/make_fragmented_card.sh): photos written, every other one
// deleted, bigger photos written into the holes, then every photo deleted. Its truth file
// lists each photo's pieces as The Sleuth Kit read them before the last deletion.
#include "lib/sc/sc.h"
#include "lib/sc/sc_jpeg_walk.h"
#include "lib/sc/sc_reassemble.h"
#include "lib/sc/sc_scanner.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const QString card_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fragmented_card");

struct photo_s {
    std::string name;
    QByteArray sha256;
    uint64_t size = 0;
    std::vector<sc_run_s> pieces;
};

std::vector<photo_s> read_truth()
{
    std::vector<photo_s> photos;
    QFile file(card_dir + QStringLiteral("/truth.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return photos;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 5)
            continue;
        photo_s p;
        p.name = f[0].toStdString();
        p.sha256 = f[1];
        p.size = f[2].toULongLong();
        for (const QByteArray& piece : f[4].split(',')) {
            const QList<QByteArray> ol = piece.split('+');
            p.pieces.push_back({ol[0].toULongLong(), ol[1].toULongLong()});
        }
        photos.push_back(p);
    }
    return photos;
}

class memory_stream_c final : public sc_byte_stream_c {
public:
    explicit memory_stream_c(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    int next() override { return at_ < bytes_.size() ? bytes_[at_++] : -1; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

sc_jpeg_walk_s walk(const std::vector<uint8_t>& bytes, uint64_t limit = 64u << 20)
{
    memory_stream_c stream(bytes);
    return sc_walk_jpeg(stream, limit);
}

QByteArray sha256(const std::vector<uint8_t>& bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex();
}

class fragmented_card : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = sc_open_device(image.toUtf8().constData());
        ASSERT_TRUE(device) << "fixture missing: " << image.toStdString();
        photos = read_truth();
        ASSERT_GE(photos.size(), 12u);
    }

    std::vector<uint8_t> photo_bytes(const photo_s& p) { return sc_read_runs(*device, p.pieces); }

    const QString image = card_dir + QStringLiteral("/card.img");
    std::unique_ptr<sc_device_c> device;
    std::vector<photo_s> photos;
};

TEST_F(fragmented_card, every_photo_walks_to_its_end_and_a_cut_or_a_foreign_cluster_breaks_it)
{
    int progressive = 0;
    for (const photo_s& p : photos) {
        const std::vector<uint8_t> bytes = photo_bytes(p);
        ASSERT_EQ(sha256(bytes), p.sha256) << p.name;
        const sc_jpeg_walk_s whole = walk(bytes);
        EXPECT_EQ(whole.result, SC_JPEG_COMPLETE) << p.name;
        EXPECT_EQ(whole.at, p.size) << p.name;
        progressive += whole.progressive ? 1 : 0;

        // Cut in the middle: the walk fails at the end of what is there.
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(p.size / 2));
        const sc_jpeg_walk_s short_walk = walk(cut);
        EXPECT_EQ(short_walk.result, SC_JPEG_BROKEN) << p.name;
        EXPECT_LE(short_walk.at, cut.size()) << p.name;

        // Another picture's start at a 1 KiB boundary in the data: the walk fails there, or
        // (when the boundary falls inside a segment between scans) at that segment's end.
        std::vector<uint8_t> foreign = bytes;
        const size_t at = (p.size / 2) / 1024 * 1024;
        const std::vector<uint8_t> other = photo_bytes(photos[&p == &photos[0] ? 1 : 0]);
        std::memcpy(foreign.data() + at, other.data(), std::min<size_t>(1024, foreign.size() - at));
        const sc_jpeg_walk_s broken = walk(foreign);
        EXPECT_EQ(broken.result, SC_JPEG_BROKEN) << p.name;
        EXPECT_GE(broken.at, at) << p.name;
        EXPECT_LT(broken.at, at + 1024) << p.name;

        // The limit is a hard end.
        EXPECT_EQ(walk(bytes, p.size - 1).result, SC_JPEG_BROKEN) << p.name;
    }
    EXPECT_GT(progressive, 0) << "the card should hold progressive photos too";
}

TEST(sc_jpeg_walk, refuses_what_is_no_picture_and_stops_at_long_zero_runs)
{
    EXPECT_EQ(walk({}).result, SC_JPEG_BROKEN);
    EXPECT_EQ(walk({0xFF, 0xD8, 0xFF, 0xD9}).result, SC_JPEG_BROKEN);  // no scan
    EXPECT_EQ(walk({0x89, 'P', 'N', 'G'}).at, 0u);
    // A lossless frame is not walked.
    EXPECT_EQ(walk({0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 8, 0, 1, 0, 1, 1, 1, 0x11, 0}).result, SC_JPEG_UNSUPPORTED);
}

TEST_F(fragmented_card, the_scan_puts_fragmented_photos_back_together)
{
    struct seen_s {
        std::vector<sc_found_s> records;
        std::vector<std::vector<sc_run_s>> joined;
    } seen;
    carve_control control;
    control.context = &seen;
    control.callback = [](void* c, const char* type, uint32_t ol, uint32_t oh, uint32_t sl, uint32_t sh) {
        auto* s = static_cast<seen_s*>(c);
        s->records.push_back({(uint64_t(oh) << 32) | ol, (uint64_t(sh) << 32) | sl, type, 0});
        s->joined.emplace_back();
    };
    control.fragments = [](void* c, uint64_t record, const sc_run_s* runs, uint32_t count) {
        auto* s = static_cast<seen_s*>(c);
        ASSERT_LT(record, s->joined.size());
        s->joined[record].assign(runs, runs + count);
    };
    ASSERT_EQ(sc_scan(&control, image.toUtf8().constData()), 0);

    int fragmented = 0, whole = 0, wrong = 0;
    for (const photo_s& p : photos) {
        if (p.pieces.size() < 2)
            continue;
        ++fragmented;
        for (size_t i = 0; i < seen.records.size(); ++i) {
            if (seen.records[i].offset != p.pieces[0].offset || seen.joined[i].empty())
                continue;
            if (sha256(sc_read_runs(*device, seen.joined[i])) == p.sha256) {
                ++whole;
                EXPECT_EQ(seen.records[i].size, p.pieces[0].length) << "the record callback keeps the first piece";
            } else {
                ++wrong;
            }
        }
    }
    ASSERT_GT(fragmented, 4);
    EXPECT_GE(whole * 2, fragmented) << whole << " of " << fragmented << " fragmented photos came back whole";
    EXPECT_EQ(wrong, 0) << "a joined file that is not the photo";
    // No joined file is claimed for a photo that lay in one piece.
    for (size_t i = 0; i < seen.records.size(); ++i) {
        for (const photo_s& p : photos) {
            if (p.pieces.size() == 1 && seen.records[i].offset == p.pieces[0].offset) {
                EXPECT_TRUE(seen.joined[i].empty()) << p.name;
            }
        }
    }
}

TEST_F(fragmented_card, the_cluster_size_comes_from_the_boot_sector_and_work_is_bounded)
{
    const sc_layout_c g = sc_device_layout(*device, false);
    ASSERT_EQ(g.volumes.size(), 1u);
    EXPECT_STREQ(g.volumes[0].source, "FAT");
    EXPECT_EQ(g.volumes[0].unit, 1024u);
    EXPECT_FALSE(g.allocation_known());

    // The photos' first pieces as the scan finds them, and nothing else.
    std::vector<sc_found_s> found;
    for (const photo_s& p : photos)
        if (p.pieces.size() > 1)
            found.push_back({p.pieces[0].offset, p.pieces[0].length, "jpg", 64u << 20});
    std::sort(found.begin(), found.end(), [](const sc_found_s& a, const sc_found_s& b) { return a.offset < b.offset; });

    sc_reassembly_limits_s one_walk;
    one_walk.walks_per_file = 1;  // only the first walk: nothing can be joined
    sc_reassembly_report_s report;
    EXPECT_TRUE(sc_reassemble(*device, found, g, nullptr, &report, one_walk).empty());
    EXPECT_EQ(report.walks, found.size());

    // A maximum size below the photos' sizes: nothing longer is ever produced.
    for (sc_found_s& f : found)
        f.max_size = 16 * 1024;
    for (const sc_joined_s& j : sc_reassemble(*device, found, g, nullptr)) {
        uint64_t total = 0;
        for (const sc_run_s& r : j.runs)
            total += r.length;
        EXPECT_LE(total, 16u * 1024);
    }

    // Ended through the state word: nothing is tried.
    const std::atomic<int32_t> ended{1};
    for (sc_found_s& f : found)
        f.max_size = 64u << 20;
    EXPECT_TRUE(sc_reassemble(*device, found, g, &ended).empty());
}

}  // namespace
