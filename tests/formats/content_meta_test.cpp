// SPDX-License-Identifier: GPL-3.0-or-later
// What files say about themselves: EXIF, MP4 mvhd, ID3/Vorbis, PDF and Office titles, as
// the naming of carved files reads them, on well-formed and on damaged bytes.
#include "formats/media/content_meta.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

// These helpers append raw text and fixed-width integers: big-endian for the TIFF and MP4 layouts,
// little-endian for the Vorbis comment fields.
void put(bytes_t* b, std::string_view s) { b->insert(b->end(), s.begin(), s.end()); }
void be16(bytes_t* b, uint32_t v) { b->insert(b->end(), {uint8_t(v >> 8), uint8_t(v)}); }
void be32(bytes_t* b, uint32_t v) { b->insert(b->end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
void le32(bytes_t* b, uint32_t v) { b->insert(b->end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// A JPEG head with an EXIF block: Model in IFD0, DateTimeOriginal in the EXIF IFD.
bytes_t exif_jpeg(const std::string& model, const std::string& date)
{
    bytes_t tiff;
    put(&tiff, std::string_view("MM\0\x2a", 4));
    be32(&tiff, 8);
    // Offsets count from the TIFF header. The 8 header bytes, the 2-byte entry count, two 12-byte
    // entries and the 4-byte next-IFD link put the model at 38; for "Canon EOS 80D" the EXIF IFD
    // follows at 38 + 14 = 52 and the date at 52 + 18 = 70.
    const uint32_t model_at = 8 + 2 + 2 * 12 + 4;
    const uint32_t exif_at = model_at + uint32_t(model.size() + 1);
    const uint32_t date_at = exif_at + 2 + 12 + 4;
    be16(&tiff, 2);
    // Each entry is tag, type, count and offset; type 2 is ASCII with the count including the NUL,
    // and 0x8769 with type 4 points at the EXIF IFD.
    be16(&tiff, 0x0110), be16(&tiff, 2), be32(&tiff, uint32_t(model.size() + 1)), be32(&tiff, model_at);
    be16(&tiff, 0x8769), be16(&tiff, 4), be32(&tiff, 1), be32(&tiff, exif_at);
    be32(&tiff, 0);
    put(&tiff, model), tiff.push_back(0);
    be16(&tiff, 1);
    be16(&tiff, 0x9003), be16(&tiff, 2), be32(&tiff, uint32_t(date.size() + 1)), be32(&tiff, date_at);
    be32(&tiff, 0);
    put(&tiff, date), tiff.push_back(0);

    // A JFIF APP0 segment comes first, so the APP1 block is not the first segment after the SOI
    // marker.
    bytes_t jpeg{0xFF, 0xD8, 0xFF, 0xE0};
    be16(&jpeg, 16);
    put(&jpeg, std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    jpeg.insert(jpeg.end(), {0xFF, 0xE1});
    // The APP1 length counts its own two bytes, the six-byte Exif header and the TIFF data.
    be16(&jpeg, uint32_t(2 + 6 + tiff.size()));
    put(&jpeg, std::string_view("Exif\0\0", 6));
    jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xDA});
    return jpeg;
}

TEST(content_meta, exif_gives_the_date_taken_and_the_camera)
{
    content_meta_s m;
    ASSERT_TRUE(exif_meta(exif_jpeg("Canon EOS 80D", "2024:06:01 14:03:22"), &m));
    EXPECT_EQ(content_stem(m, true), "2024-06-01_14-03-22_Canon-EOS-80D");
    EXPECT_EQ(m.year, 2024);
    EXPECT_EQ(m.month, 6);

    // An unset camera clock gives no date; the model still names the file.
    ASSERT_TRUE(exif_meta(exif_jpeg("PHONE", "0000:00:00 00:00:00"), &m));
    EXPECT_FALSE(m.has_date());
    EXPECT_EQ(content_stem(m, true), "PHONE");
    // February 30th is no date.
    exif_meta(exif_jpeg("", "2023:02:30 10:00:00"), &m);
    EXPECT_FALSE(m.has_date());

    // Every cut of the block answers without reading past it.
    const bytes_t whole = exif_jpeg("Canon EOS 80D", "2024:06:01 14:03:22");
    // Every prefix is fed in, from the bare SOI up to one byte short of the whole; the results are
    // not checked.
    for (size_t n = 0; n < whole.size(); ++n)
        exif_meta(bytes_t(whole.begin(), whole.begin() + long(n)), &m);
}

TEST(content_meta, mp4_creation_time_with_moov_last_and_damaged_boxes)
{
    bytes_t file;
    // Layout: ftyp is 16 bytes and mdat is 24 (an 8-byte header plus 16 filler bytes), then comes
    // moov of 108 bytes holding a 100-byte mvhd, so the metadata lies after the media data.
    be32(&file, 16), put(&file, "ftypisom"), be32(&file, 0);
    be32(&file, 24), put(&file, "mdat"), file.resize(file.size() + 16, 0xAB);
    be32(&file, 8 + 100), put(&file, "moov");
    be32(&file, 100), put(&file, "mvhd");
    // mvhd counts seconds from 1904; the first addend moves the Unix time in the comment onto that
    // epoch.
    const uint32_t created = uint32_t(2082844800u + 1717250602u);  // 2024-06-01 14:03:22 UTC
    // Version 0 and zero flags come before the 32-bit creation time; 84 zero bytes fill the box to
    // 100 = 8 header + 4 + 4 + 84.
    be32(&file, 0), be32(&file, created), file.resize(file.size() + 84, 0);
    const auto read = [&](const bytes_t& b) {
        // The reader returns how many bytes it copied, and 0 at or past the end, so a box that
        // points beyond the data shows up as a short read.
        return [&b](uint64_t offset, std::span<uint8_t> out) -> size_t {
            if (offset >= b.size())
                return 0;
            const size_t n = std::min(out.size(), size_t(b.size() - offset));
            std::memcpy(out.data(), b.data() + offset, n);
            return n;
        };
    };
    content_meta_s m;
    ASSERT_TRUE(mp4_meta(read(file), file.size(), &m));
    EXPECT_EQ(content_stem(m, false), "2024-06-01_14-03-22");

    bytes_t bad = file;
    // The low byte of mdat's size becomes 0xFF, so the size at offset 16 reads 255 while the file
    // is only 148 bytes.
    bad[16 + 3] = 0xFF;  // mdat claims more than the file holds
    EXPECT_FALSE(mp4_meta(read(bad), bad.size(), &m));
    bytes_t zero_box = file;
    std::memset(zero_box.data() + 16, 0, 4);  // size 0 = to the end: moov is never reached
    EXPECT_FALSE(mp4_meta(read(zero_box), zero_box.size(), &m));
}

TEST(content_meta, audio_tags_of_each_kind)
{
    const auto frame23 = [](bytes_t* b, const char* id, const bytes_t& body) {
        // A v2.3 frame header is the 4-letter id, a plain 32-bit size and two flag bytes.
        put(b, id), be32(b, uint32_t(body.size())), be16(b, 0);
        b->insert(b->end(), body.begin(), body.end());
    };
    bytes_t frames;
    // The first byte of each body is the text encoding: 0 is Latin-1, and 1 is UTF-16 with a
    // byte-order mark, here FF FE, so little-endian.
    frame23(&frames, "TPE1", {0, 'A', 'b', 'b', 'a'});
    frame23(&frames, "TIT2", {1, 0xFF, 0xFE, 'W', 0, 'a', 0, 't', 0, 'e', 0, 'r', 0, 'l', 0, 'o', 0, 'o', 0});
    // The header is "ID3", version 3, revision 0 and no flags, followed by the tag size; the two
    // frames here total 15 + 29 = 44 bytes.
    bytes_t id3{'I', 'D', '3', 3, 0, 0};
    be32(&id3, uint32_t(frames.size()));  // small enough that the syncsafe form is the same
    id3.insert(id3.end(), frames.begin(), frames.end());
    content_meta_s m;
    ASSERT_TRUE(audio_meta(id3, {}, &m));
    EXPECT_EQ(m.label, "Abba - Waterloo");

    // A frame size past the tag ends the walk; ID3v1 at the end still names the song.
    bytes_t broken = id3;
    // This sets the top byte of the first frame's size, so that frame claims far more than the 44
    // bytes of the tag.
    broken[10 + 4] = 0x7F;
    // ID3v1 is a 128-byte block: "TAG", then a 30-byte title at 3 and the artist at 33.
    bytes_t v1(128, 0);
    std::memcpy(v1.data(), "TAGSong", 7);
    std::memcpy(v1.data() + 33, "Singer", 6);
    ASSERT_TRUE(audio_meta(broken, v1, &m));
    EXPECT_EQ(m.label, "Singer - Song");

    bytes_t flac;
    put(&flac, "fLaC");
    bytes_t comments;
    // A vendor string comes first, then a count and the length-prefixed key=value pairs; the keys
    // here differ in case.
    le32(&comments, 3), put(&comments, "enc"), le32(&comments, 2);
    le32(&comments, 11), put(&comments, "artist=Bach");
    le32(&comments, 11), put(&comments, "TITLE=Fuge\x01");
    // Block header 0x84 is the last-block flag with type 4, the Vorbis comment, followed by a
    // 24-bit length whose low byte holds the 41 comment bytes.
    flac.push_back(0x84), flac.push_back(0), flac.push_back(0), flac.push_back(uint8_t(comments.size()));
    flac.insert(flac.end(), comments.begin(), comments.end());
    ASSERT_TRUE(audio_meta(flac, {}, &m));
    EXPECT_EQ(m.label, "Bach - Fuge");  // the control character is dropped
}

TEST(content_meta, document_titles)
{
    // Two /Title keys: the expected "Reise" shows that the later object's hex string wins over
    // "(Old)".
    const std::string pdf = "%PDF-1.4\n1 0 obj << /Title (Old) >>\n2 0 obj << /Title <FEFF00520065006900730065> "
                            "/Author (x) >>\n";
    content_meta_s m;
    ASSERT_TRUE(pdf_meta(std::span(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()), &m));
    EXPECT_EQ(m.label, "Reise");
    // Backslash escapes in a literal string: \( and \) give parentheses, and octal \351 is the
    // byte 0xE9, which comes out as the UTF-8 é.
    const std::string escaped = "<< /Title (A \\(b\\) c\\351) >>";
    ASSERT_TRUE(pdf_meta(std::span(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size()), &m));
    EXPECT_EQ(m.label, "A (b) c\xc3\xa9");
    // An unclosed string; only the call is made, and it has to return within the bytes given.
    const std::string open = "/Title (never closed";
    pdf_meta(std::span(reinterpret_cast<const uint8_t*>(open.data()), open.size()), &m);

    ASSERT_TRUE(office_core_meta("<cp:coreProperties><dc:title>Q3 &amp; Q4</dc:title></cp:coreProperties>", &m));
    EXPECT_EQ(m.label, "Q3 & Q4");
    // A self-closing title element holds no text, so nothing is found.
    EXPECT_FALSE(office_core_meta("<dc:title/>", &m));
}

}  // namespace
