// SPDX-License-Identifier: GPL-3.0-or-later
// Films put back together from their tables: the Motion JPEG films of a camera card that lie
// in five pieces each (tools/make_fragmented_films.sh), the limits on the work, and a film
// whose tables point past the end of the device.
#include "lib/sc/sc_film.h"
#include "lib/sc/sc_layout.h"
#include "lib/sc/sc_scanner.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const QString films_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fragmented_films");
const QString photos_dir = QStringLiteral(PELLUCAN_FIXTURE_DIR "/fragmented_card");

struct truth_s {
    std::string name;
    std::vector<sc_run_s> pieces;
};

// Parses a truth file of tab-separated lines into one entry per film. It skips '#' comments, and
// also skips any line without exactly five fields, empty lines included. Only field 0 (the name)
// and field 4 are used. Field 4 is a comma-separated list of "offset+length" pieces, kept in file
// order. A file that cannot be opened gives an empty list, which the tests' size checks then
// catch.
std::vector<truth_s> read_truth(const QString& path)
{
    std::vector<truth_s> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (line.startsWith('#') || f.size() != 5)
            continue;
        truth_s t;
        t.name = f[0].toStdString();
        for (const QByteArray& piece : f[4].split(','))
            t.pieces.push_back({piece.split('+')[0].toULongLong(), piece.split('+')[1].toULongLong()});
        out.push_back(t);
    }
    return out;
}

// Serves reads from a byte vector so that a test can build a device of any shape. A read starting
// at or past the end returns 0. A read running over the end is cut short: with 1000 bytes, reading
// 512 at offset 900 copies and returns 100.
class memory_device_c final : public sc_device_c {
public:
    explicit memory_device_c(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    int64_t read_at(uint64_t offset, void* buffer, size_t length) override
    {
        if (offset >= bytes_.size())
            return 0;
        const size_t n = std::min<size_t>(length, bytes_.size() - size_t(offset));
        std::memcpy(buffer, bytes_.data() + offset, n);
        return int64_t(n);
    }

private:
    std::vector<uint8_t> bytes_;
};

// Builds one head per film, at the offset of its first piece with size 0. The type is "avi" when
// the name contains ".AVI" and "mp4" otherwise, so the order of the heads follows the truth file.
std::vector<sc_found_s> heads_of(const std::vector<truth_s>& films)
{
    std::vector<sc_found_s> heads;
    for (const truth_s& t : films)
        heads.push_back({t.pieces[0].offset, 0, t.name.find(".AVI") != std::string::npos ? "avi" : "mp4", 0});
    return heads;
}

TEST(sc_films, films_in_pieces_follow_their_tables_within_the_limits)
{
    const std::unique_ptr<sc_device_c> device = sc_open_device((films_dir + QStringLiteral("/card.img")).toUtf8().constData());
    ASSERT_TRUE(device) << "fixture missing: fragmented_films";
    const std::vector<truth_s> films = read_truth(films_dir + QStringLiteral("/truth.tsv"));
    ASSERT_EQ(films.size(), 2u);
    const sc_layout_c layout = sc_device_layout(*device, true);

    // The rebuilt films are compared by index with the truth, so this expects them back in the
    // order of the heads given. Each run must match the truth pieces in both order and length.
    const std::vector<sc_film_s> rebuilt = sc_rebuild_films(*device, {}, heads_of(films), layout, nullptr);
    ASSERT_EQ(rebuilt.size(), 2u);
    for (size_t i = 0; i < films.size(); ++i) {
        SCOPED_TRACE(films[i].name);
        EXPECT_TRUE(rebuilt[i].mjpeg);
        ASSERT_EQ(rebuilt[i].runs.size(), films[i].pieces.size());
        for (size_t k = 0; k < films[i].pieces.size(); ++k) {
            EXPECT_EQ(rebuilt[i].runs[k].offset, films[i].pieces[k].offset) << k;
            EXPECT_EQ(rebuilt[i].runs[k].length, films[i].pieces[k].length) << k;
        }
    }

    struct limit_case_s {
        const char* name;
        sc_film_limits_s limits;
    };
    // Each case keeps the default limits except for one field, so an empty result can be laid on
    // that one limit.
    std::vector<limit_case_s> cases(3);
    cases[0].name = "fewer pieces than the films need";
    cases[0].limits.max_fragments = 3;
    cases[1].name = "a few reads per film";
    cases[1].limits.reads_per_film = 40;
    cases[2].name = "no gap wide enough";
    cases[2].limits.max_gap = 1024;
    for (const limit_case_s& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sc_rebuild_films(*device, {}, heads_of(films), layout, nullptr, c.limits).empty());
    }
    // A nonzero state word passed as the end flag must stop the work before any film is rebuilt.
    const std::atomic<int32_t> ended{1};
    EXPECT_TRUE(sc_rebuild_films(*device, {}, heads_of(films), layout, &ended).empty());
}

// A Motion JPEG MP4 written for streaming (moov before mdat), one frame per chunk.
std::vector<uint8_t> streaming_mp4(const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<uint8_t> out;
    // Appends x as four bytes, most significant first.
    const auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int s = 24; s >= 0; s -= 8)
            v.push_back(uint8_t(x >> s));
    };
    // Wraps a payload in a box whose 32-bit size counts its own 8-byte header plus the payload.
    const auto box = [&](const char* type, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> b;
        be32(b, uint32_t(8 + payload.size()));
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    const auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> v;
        for (const auto& p : parts)
            v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    const std::vector<uint8_t> ftyp = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'});
    // The sample entry is a "jpeg" box with 78 zero bytes of payload. stsd is version/flags 0
    // followed by an entry count of 1, then that one entry.
    std::vector<uint8_t> entry(78, 0), stsd, stsc, stsz, stco;
    be32(stsd, 0), be32(stsd, 1);
    const std::vector<uint8_t> jpeg_entry = box("jpeg", entry);
    stsd.insert(stsd.end(), jpeg_entry.begin(), jpeg_entry.end());
    // One stsc entry: from chunk 1 on, 1 sample per chunk with description 1, which makes every
    // chunk hold exactly one frame.
    be32(stsc, 0), be32(stsc, 1), be32(stsc, 1), be32(stsc, 1), be32(stsc, 1);
    // A sample size of 0 means one size per frame follows.
    be32(stsz, 0), be32(stsz, 0), be32(stsz, uint32_t(frames.size()));
    for (const auto& f : frames)
        be32(stsz, uint32_t(f.size()));
    be32(stco, 0), be32(stco, uint32_t(frames.size()));
    // stco's entries are filled in once the moov's size is known.
    std::vector<uint8_t> offsets_at_zero = stco;
    for (size_t i = 0; i < frames.size(); ++i)
        be32(offsets_at_zero, 0);
    const auto moov_with = [&](const std::vector<uint8_t>& co) {
        return box("moov", box("trak", box("mdia", box("minf", box("stbl", cat({box("stsd", stsd), box("stsc", stsc),
                                                                                  box("stsz", stsz), box("stco", co)}))))));
    };
    // The placeholder offsets take the same 4 bytes each as the real ones, so the moov's size does
    // not change when they are filled in.
    const size_t moov_size = moov_with(offsets_at_zero).size();
    // The first frame starts after ftyp, moov and the mdat's 8-byte header. ftyp is 20 bytes, so
    // with a moov of M bytes and frames of 100 and 200 bytes the offsets are 28+M and 128+M.
    uint32_t at = uint32_t(ftyp.size() + moov_size + 8);
    for (const auto& f : frames) {
        be32(stco, at);
        at += uint32_t(f.size());
    }
    std::vector<uint8_t> mdat_payload;
    for (const auto& f : frames)
        mdat_payload.insert(mdat_payload.end(), f.begin(), f.end());
    return cat({ftyp, moov_with(stco), box("mdat", mdat_payload)});
}

TEST(sc_films, a_film_whose_tables_reach_past_the_device_keeps_what_lies_inside)
{
    // Frames: photos of the photo card that lie in one piece.
    const std::unique_ptr<sc_device_c> card = sc_open_device((photos_dir + QStringLiteral("/card.img")).toUtf8().constData());
    ASSERT_TRUE(card) << "fixture missing: fragmented_card";
    std::vector<std::vector<uint8_t>> frames;
    for (const truth_s& t : read_truth(photos_dir + QStringLiteral("/truth.tsv"))) {
        if (t.pieces.size() != 1 || frames.size() == 6)
            continue;
        std::vector<uint8_t> f(t.pieces[0].length);
        ASSERT_EQ(card->read_at(t.pieces[0].offset, f.data(), f.size()), int64_t(f.size()));
        frames.push_back(std::move(f));
    }
    ASSERT_EQ(frames.size(), 6u);
    const std::vector<uint8_t> film = streaming_mp4(frames);

    // The film at 64 KiB, broken at a sector boundary inside its third frame; the rest 40 KiB
    // further on behind a foreign photo, and the device ends inside its fifth frame.
    const size_t at = 65536, gap = 40960;
    // Every frame is laid out in order at the end of the film. Subtracting the last three frames
    // and half of the third frame gives the film offset of the middle of frames[2].
    const size_t third = film.size() - frames[5].size() - frames[4].size() - frames[3].size() - frames[2].size() / 2;
    // at is a multiple of 512, so this rounds the break down to a sector boundary within the film.
    const size_t brk = (at + third) / 512 * 512 - at;
    const size_t fifth_end = film.size() - frames[5].size();
    // The second piece carries the film from the break up to the middle of frames[4], so the
    // device ends inside the fifth frame.
    std::vector<uint8_t> bytes(at + brk + gap + (fifth_end - frames[4].size() / 2 - brk), 0);
    std::memcpy(bytes.data() + at, film.data(), brk);
    // The foreign photo starts one sector after the break and stops at least 512 bytes before the
    // film resumes.
    std::memcpy(bytes.data() + at + brk + 512, frames[0].data(), std::min(frames[0].size(), gap - 1024));
    std::memcpy(bytes.data() + at + brk + gap, film.data() + brk, bytes.size() - (at + brk + gap));
    memory_device_c device(bytes);

    // An empty layout is given here, so the device offers no volume or allocation information to
    // guide the rebuild.
    const std::vector<sc_film_s> rebuilt = sc_rebuild_films(device, {}, {{at, 0, "mp4", 0}}, sc_layout_c(), nullptr);
    ASSERT_EQ(rebuilt.size(), 1u);
    ASSERT_EQ(rebuilt[0].runs.size(), 2u);
    EXPECT_EQ(rebuilt[0].runs[0].offset, at);
    EXPECT_EQ(rebuilt[0].runs[0].length, brk);
    EXPECT_EQ(rebuilt[0].runs[1].offset, at + brk + gap);
    // The second run must end exactly at the device's end. The frames cut off there are not
    // allowed to empty the film or push a run past the device.
    EXPECT_EQ(rebuilt[0].runs[1].offset + rebuilt[0].runs[1].length, bytes.size()) << "what lies inside is kept";
}

}  // namespace
