// SPDX-License-Identifier: GPL-3.0-or-later
// The carving structure checks on genuine files made by the tools that write them
// (tools/make_carve_fixtures.sh): exact ends with other bytes behind, false headers,
// files cut short, and limits.
#include "lib/sc/sc_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

bytes_t read_fixture(const std::string& name)
{
    std::ifstream in(std::string(PELLUCAN_FIXTURE_DIR) + "/carve_files/" + name, std::ios::binary);
    return bytes_t(std::istreambuf_iterator<char>(in), {});
}

// Deterministic filler that looks like nothing in particular.
bytes_t noise(size_t n, uint32_t seed)
{
    bytes_t out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 11);
    }
    return out;
}

// Serves every fetch from a fresh copy and frees the previous one, so a check that keeps
// using a pointer past its next fetch reads freed memory (and the sanitizer build says so).
class scribbling_source_c final : public sc_source_c {
public:
    explicit scribbling_source_c(const bytes_t& bytes) : bytes_(bytes) {}
    size_t fetch(uint64_t offset, size_t length, const uint8_t** data) override
    {
        window_.reset();
        if (offset >= bytes_.size()) {
            *data = nullptr;
            return 0;
        }
        const size_t n = std::min<size_t>(length, bytes_.size() - size_t(offset));
        window_ = std::make_unique<uint8_t[]>(n + 1);
        std::memcpy(window_.get(), bytes_.data() + offset, n);
        *data = window_.get();
        ++fetches;
        return n;
    }
    size_t fetches = 0;

private:
    const bytes_t& bytes_;
    std::unique_ptr<uint8_t[]> window_;
};

struct outcome_s {
    sc_verdict_e verdict;
    uint64_t length;
    std::string type;
};

outcome_s run(const char* check, const bytes_t& bytes, uint64_t max_size = uint64_t(1) << 32)
{
    sc_check_fn fn = sc_find_check(check);
    EXPECT_NE(fn, nullptr) << check;
    if (!fn)
        return {SC_REJECT, 0, {}};
    scribbling_source_c source(bytes);
    sc_match_s match;
    const sc_verdict_e v = fn(source, max_size, &match);
    return {v, v == SC_EXACT ? match.length : 0, match.type};
}

bytes_t concat(const bytes_t& a, const bytes_t& b)
{
    bytes_t out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

struct case_s {
    const char* file;
    const char* check;
    const char* type;         // the refined type text, "" when the check keeps the line's
    size_t magic;             // leading bytes kept in the false-header twin
    sc_verdict_e false_twin;  // what magic + noise must answer
    sc_verdict_e truncated;   // what the first two thirds must answer
};

constexpr sc_verdict_e R = SC_REJECT, U = SC_UNKNOWN_END;

const case_s cases[] = {
    {"photo.jpg", "jpeg", "", 3, R, U},
    {"progressive.jpg", "jpeg", "", 3, R, U},
    {"exif_thumb.jpg", "jpeg", "", 3, R, U},
    {"picture.png", "png", "", 8, R, U},
    {"anim.gif", "gif", "", 6, R, U},
    {"picture.bmp", "bmp", "", 2, R, U},
    // ImageMagick writes the IFD after the strips: a cut file has no IFD left to read.
    {"picture.tif", "tiff", "", 4, R, R},
    {"picture_mm.tif", "tiff", "", 4, R, R},
    {"picture.psd", "psd", "", 4, R, U},
    {"picture.webp", "riff", "webp", 4, R, U},
    {"tone.wav", "riff", "wav", 4, R, U},
    {"clip.avi", "riff", "avi", 4, R, U},
    {"picture.heic", "heif", "heic", 8, R, U},
    {"picture.avif", "heif", "avif", 8, R, U},
    {"clip.mp4", "mp4", "mp4", 8, R, U},
    {"clip.mov", "mp4", "mov", 8, R, U},
    {"clip.3gp", "mp4", "3gp", 8, R, U},
    {"tone.m4a", "mp4", "m4a", 8, R, U},
    {"clip.mkv", "mkv", "mkv", 4, R, U},
    {"clip.webm", "mkv", "webm", 4, R, U},
    {"tone.mp3", "mp3", "", 3, R, U},
    {"bare.mp3", "mp3", "", 2, R, U},
    {"tone.flac", "flac", "", 4, R, U},
    {"tone.ogg", "ogg", "", 4, R, U},
    {"archive.zip", "zip", "", 4, R, U},
    {"nested.zip", "zip", "", 4, R, U},
    {"report.docx", "zip", "docx", 4, R, U},
    {"notes.odt", "zip", "odt", 4, R, U},
    {"book.epub", "zip", "epub", 4, R, U},
    {"app.jar", "zip", "jar", 4, R, U},
    {"archive.7z", "7z", "", 6, R, U},
    {"text.gz", "gz", "", 3, R, U},
    {"text.bz2", "bz2", "", 4, R, U},
    {"text.xz", "xz", "", 6, R, U},
    {"picture.pdf", "pdf", "", 8, U, U},
    {"update.pdf", "pdf", "", 8, U, U},
    // Cut after its first-page section, a linearized PDF is still a whole PDF.
    {"linear.pdf", "pdf", "", 8, U, SC_EXACT},
    {"package.msi", "ole2", "", 8, R, U},
    {"data.sqlite", "sqlite", "", 16, R, U},
    {"letter.rtf", "rtf", "", 5, U, U},
    {"page.html", "html", "", 15, U, U},
    {"feed.xml", "xml", "", 6, U, U},
    {"message.eml", "eml", "", 5, R, U},
    {"program.elf", "elf", "", 4, R, U},
    {"program.exe", "pe", "exe", 2, R, U},
    {"library.dll", "pe", "dll", 2, R, U},
};

void PrintTo(const case_s& c, std::ostream* os) { *os << c.file; }

class sc_checks_test : public ::testing::TestWithParam<case_s> {};

TEST_P(sc_checks_test, finds_the_exact_end_behind_other_bytes)
{
    const case_s& c = GetParam();
    const bytes_t file = read_fixture(c.file);
    ASSERT_GT(file.size(), 64u) << "fixture missing: " << c.file;
    struct trailer_s {
        const char* name;
        bytes_t bytes;
    };
    const trailer_s trailers[] = {
        {"nothing", {}},
        {"noise", noise(8192, 1)},
        {"zeros", bytes_t(8192, 0)},
        {"text", bytes_t(8192, 'a')},
        {"the same file again", file},
    };
    for (const trailer_s& t : trailers) {
        SCOPED_TRACE(t.name);
        const outcome_s o = run(c.check, concat(file, t.bytes));
        EXPECT_EQ(o.verdict, SC_EXACT);
        EXPECT_EQ(o.length, file.size());
        EXPECT_EQ(o.type, c.type);
    }
}

TEST_P(sc_checks_test, rejects_a_false_header)
{
    const case_s& c = GetParam();
    const bytes_t file = read_fixture(c.file);
    ASSERT_GT(file.size(), c.magic);
    bytes_t twin(file.begin(), file.begin() + long(c.magic));
    const bytes_t rest = noise(16384, 2);
    twin.insert(twin.end(), rest.begin(), rest.end());
    EXPECT_EQ(run(c.check, twin).verdict, c.false_twin);
}

TEST_P(sc_checks_test, never_claims_more_than_the_source_or_the_maximum_holds)
{
    const case_s& c = GetParam();
    const bytes_t file = read_fixture(c.file);
    ASSERT_GT(file.size(), 64u);
    // Cut by the end of the volume.
    const bytes_t cut(file.begin(), file.begin() + long(file.size() * 2 / 3));
    const outcome_s o = run(c.check, cut);
    EXPECT_EQ(o.verdict, c.truncated);
    EXPECT_LE(o.length, cut.size());
    // A signature line whose maximum is below the file's size.
    const outcome_s m = run(c.check, concat(file, noise(4096, 3)), file.size() - 1);
    EXPECT_NE(m.verdict, SC_EXACT);
    // Exactly the file's size is allowed.
    EXPECT_EQ(run(c.check, concat(file, noise(4096, 3)), file.size()).verdict, SC_EXACT);
}

INSTANTIATE_TEST_SUITE_P(genuine_files, sc_checks_test, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<case_s>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(sc_find_check, knows_every_check_name_and_nothing_else)
{
    for (const char* name : {"jpeg", "png", "gif", "bmp", "riff", "tiff", "heif", "mp4", "psd", "pdf", "zip", "rar", "7z",
                             "gz", "bz2", "xz", "mp3", "flac", "ogg", "mkv", "sqlite", "rtf", "html", "xml", "eml", "pe",
                             "elf", "ole2"})
        EXPECT_NE(sc_find_check(name), nullptr) << name;
    for (const char* form : {"wav", "avi", "webp"})
        EXPECT_EQ(sc_find_check(form), sc_find_check("riff")) << form;
    EXPECT_EQ(sc_find_check("JPEG"), nullptr);
    EXPECT_EQ(sc_find_check(""), nullptr);
    EXPECT_EQ(sc_find_check(nullptr), nullptr);
}

}  // namespace

// No RAR writer is free to install, so the archives are built here from the published
// block layouts: RAR 5 (CRC32, vint sizes) and RAR 1.5-4 (fixed headers).
namespace rar {

void vint(bytes_t& out, uint64_t v)
{
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        out.push_back(v ? (b | 0x80) : b);
    } while (v);
}

void block5(bytes_t& out, const bytes_t& fields, const bytes_t& data = {})
{
    bytes_t header;
    vint(header, fields.size());
    header.insert(header.end(), fields.begin(), fields.end());
    const uint32_t crc = uint32_t(crc32(0, header.data(), uInt(header.size())));
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(crc >> (8 * i)));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
}

bytes_t archive5(size_t payload)
{
    bytes_t out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    block5(out, {1, 0, 0});  // main archive header: type 1, no flags, archive flags 0
    const bytes_t data = noise(payload, 9);
    bytes_t file;
    vint(file, 2);  // file header
    vint(file, 2);  // flags: a data area follows
    vint(file, data.size());
    for (uint64_t v : {uint64_t(0), uint64_t(payload), uint64_t(0x20), uint64_t(0), uint64_t(0)})  // file flags, size, attributes, method, host
        vint(file, v);
    vint(file, 5);
    for (char c : std::string("a.bin"))
        file.push_back(uint8_t(c));
    block5(out, file, data);
    block5(out, {5, 0, 0});  // end of archive
    return out;
}

bytes_t archive4(size_t payload)
{
    bytes_t out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    auto le16 = [&](uint16_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
    auto le32 = [&](uint32_t v) { le16(uint16_t(v)); le16(uint16_t(v >> 16)); };
    le16(0); out.push_back(0x73); le16(0); le16(13); le16(0); le32(0);  // archive header
    const bytes_t name = {'a', '.', 'b', 'i', 'n'};
    le16(0); out.push_back(0x74); le16(0x8000); le16(uint16_t(32 + name.size()));
    le32(uint32_t(payload)); le32(uint32_t(payload)); out.push_back(2); le32(0); le32(0); out.push_back(20);
    out.push_back(0x30); le16(uint16_t(name.size())); le32(0x20);
    out.insert(out.end(), name.begin(), name.end());
    const bytes_t data = noise(payload, 10);
    out.insert(out.end(), data.begin(), data.end());
    le16(0); out.push_back(0x7B); le16(0x4000); le16(7);  // end of archive
    return out;
}

}  // namespace rar

TEST(sc_check_rar, walks_the_blocks_to_the_end_of_archive)
{
    for (const bytes_t& archive : {rar::archive5(3000), rar::archive4(3000)}) {
        SCOPED_TRACE(archive[6] == 1 ? "RAR 5" : "RAR 4");
        const outcome_s whole = run("rar", concat(archive, noise(4096, 4)));
        EXPECT_EQ(whole.verdict, SC_EXACT);
        EXPECT_EQ(whole.length, archive.size());
        // Cut inside the file's data: the end block is missing.
        EXPECT_EQ(run("rar", bytes_t(archive.begin(), archive.begin() + 1000)).verdict, SC_UNKNOWN_END);
        EXPECT_EQ(run("rar", concat(archive, archive)).length, archive.size());
    }
    // A RAR 5 main header whose CRC does not match is a false header.
    bytes_t broken = rar::archive5(100);
    broken[8] ^= 0x01;
    EXPECT_EQ(run("rar", broken).verdict, SC_REJECT);
    // A RAR 4 archive must start with its archive header.
    bytes_t wrong = rar::archive4(100);
    wrong[9] = 0x74;
    EXPECT_EQ(run("rar", wrong).verdict, SC_REJECT);
    // A RAR 4 file block whose 64-bit data size would wrap the position back onto an end
    // block planted inside the archive header: the walk stops, it claims no end.
    bytes_t wrap = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    auto le16 = [&](uint16_t v) { wrap.push_back(uint8_t(v)); wrap.push_back(uint8_t(v >> 8)); };
    auto le32 = [&](uint32_t v) { le16(uint16_t(v)); le16(uint16_t(v >> 16)); };
    le16(0); wrap.push_back(0x73); le16(0); le16(20); le16(0); le32(0);  // archive header, 20 bytes
    le16(0); wrap.push_back(0x7B); le16(0x4000); le16(7);                 // its last 7: an end block
    ASSERT_EQ(wrap.size(), 27u);
    le16(0); wrap.push_back(0x74); le16(0x8100); le16(40);  // file header, 40 bytes, large sizes
    le32(0xFFFFFFD1); le32(0); wrap.push_back(2); le32(0); le32(0); wrap.push_back(20);
    wrap.push_back(0x30); le16(1); le32(0x20);
    le32(0xFFFFFFFF); le32(0);  // high 32 bits: 67 + size wraps to 20
    ASSERT_EQ(wrap.size(), 67u);
    const outcome_s wrapped = run("rar", concat(wrap, noise(4096, 5)));
    EXPECT_NE(wrapped.verdict, SC_EXACT);
    EXPECT_EQ(wrapped.length, 0u);
}

// A 7z signature header whose next-header offset and size add up past 2^64: under a
// maximum as large as a signature line may give, the end must not wrap to a small one.
TEST(sc_check_7z, an_end_past_64_bits_is_no_end)
{
    bytes_t h = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4, 0, 0, 0, 0};
    for (uint64_t v : {uint64_t(1) << 63, (uint64_t(1) << 63) + 68}) {  // 32 + offset + size wraps to 100
        for (int i = 0; i < 8; ++i)
            h.push_back(uint8_t(v >> (8 * i)));
    }
    h.insert(h.end(), 4, 0);  // the next header's CRC
    ASSERT_EQ(h.size(), 32u);
    const uint32_t crc = uint32_t(crc32(0, h.data() + 12, 20));
    for (int i = 0; i < 4; ++i)
        h[8 + i] = uint8_t(crc >> (8 * i));
    const outcome_s o = run("7z", concat(h, noise(200, 7)), UINT64_MAX);
    EXPECT_EQ(o.verdict, SC_UNKNOWN_END);
    EXPECT_EQ(o.length, 0u);
}

// A compound file whose DIFAT chain starts at the free marker 0xFFFFFFFF: there is no
// such sector, so the FAT sectors past the header's 109 cannot be found. Sector number
// 0xFFFFFFFF must not wrap to offset 0 and read the header's own DIFAT as the chain.
TEST(sc_check_ole2, a_free_difat_start_is_no_sector)
{
    bytes_t ole(512 * 3, 0xFF);
    auto le16 = [&](size_t at, uint16_t v) { ole[at] = uint8_t(v); ole[at + 1] = uint8_t(v >> 8); };
    auto le32 = [&](size_t at, uint32_t v) { le16(at, uint16_t(v)); le16(at + 2, uint16_t(v >> 16)); };
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(ole.data(), signature, 8);
    std::fill(ole.begin() + 8, ole.begin() + 0x4C, 0);
    le16(0x1A, 3);
    le16(0x1C, 0xFFFE);
    le16(0x1E, 9);
    le16(0x20, 6);
    le32(0x2C, 129);         // FAT sectors: 109 in the header, 20 more through the DIFAT
    le32(0x30, 1);           // directory in sector 1
    le32(0x44, 0xFFFFFFFF);  // DIFAT chain: starts nowhere
    le32(0x48, 1);
    le32(0x4C, 0);           // FAT sector 0 is sector 0
    le32(512, 0xFFFFFFFD);   // the FAT: sector 0 holds the FAT, sector 1 the directory
    le32(516, 0xFFFFFFFE);
    std::fill(ole.begin() + 1024, ole.end(), 0);
    // Enough bytes behind that a wrongly found FAT sector would give an end inside them.
    const outcome_s o = run("ole2", concat(ole, noise(9u << 20, 6)));
    EXPECT_EQ(o.verdict, SC_UNKNOWN_END);
    EXPECT_EQ(o.length, 0u);
}

// The most FAT sectors a header may claim, every one listed through a DIFAT chain that
// loops on itself and names a FAT sector with nothing in use. The check must look each FAT
// sector up without walking the chain again from its start (thousands of reads per lookup,
// billions in all), and find no used sector.
TEST(sc_check_ole2, a_looping_difat_chain_is_walked_once)
{
    bytes_t ole(512 * 5, 0xFF);
    auto le16 = [&](size_t at, uint16_t v) { ole[at] = uint8_t(v); ole[at + 1] = uint8_t(v >> 8); };
    auto le32 = [&](size_t at, uint32_t v) { le16(at, uint16_t(v)); le16(at + 2, uint16_t(v >> 16)); };
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(ole.data(), signature, 8);
    std::fill(ole.begin() + 8, ole.begin() + 0x4C, 0);
    le16(0x1A, 3);
    le16(0x1C, 0xFFFE);
    le16(0x1E, 9);
    le16(0x20, 6);
    le32(0x2C, 1u << 20);  // FAT sectors
    le32(0x30, 1);
    le32(0x44, 2);         // DIFAT chain: sector 2 ...
    le32(0x48, 1u << 20);
    for (uint32_t k = 0; k < 109; ++k)
        le32(0x4C + k * 4, 3);
    for (uint32_t k = 0; k < 127; ++k)
        le32(512 * 3 + k * 4, 3);  // ... names sector 3 as every FAT sector ...
    le32(512 * 3 + 127 * 4, 2);    // ... and goes on at itself
    // Sector 3 (the FAT, at byte 2048): all free.
    scribbling_source_c source(ole);
    sc_match_s match;
    const sc_verdict_e verdict = sc_find_check("ole2")(source, uint64_t(1) << 32, &match);
    EXPECT_EQ(verdict, SC_REJECT);
    EXPECT_LT(source.fetches, size_t(4) << 20) << "the DIFAT chain is walked again for every FAT sector";
}

// TIFF-based camera raw files are told apart by their IFD0 (Make, DNGVersion) or, for
// CR2, by the bytes after the header; no free tool writes them, so they are built here:
// a little-endian header, IFD0 with the given extra entries, the Make text and one strip.
namespace tiff {

struct entry_s {
    uint16_t tag, type;
    uint32_t count, value;
};

bytes_t build(const char* make, bool dng, bool cr2, bool loop)
{
    bytes_t out = {'I', 'I', '*', 0, 0, 0, 0, 0};
    if (cr2)
        for (uint8_t b : {'C', 'R', '\x02', '\0', '\0', '\0', '\0', '\0'})
            out.push_back(b);
    const uint32_t ifd = uint32_t(out.size());
    std::vector<entry_s> entries = {{256, 3, 1, 16}, {257, 3, 1, 8}, {271, 2, uint32_t(std::strlen(make) + 1), 0},
                                    {273, 4, 1, 0}, {279, 4, 1, 512}};
    if (dng)
        entries.push_back({50706, 1, 4, 0x00000401});
    const uint32_t make_at = ifd + 2 + uint32_t(entries.size()) * 12 + 4;
    const uint32_t strip_at = make_at + 32;
    entries[2].value = make_at;
    entries[3].value = strip_at;
    auto le16 = [&](uint32_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
    auto le32 = [&](uint32_t v) { le16(v & 0xFFFF); le16(v >> 16); };
    out[4] = uint8_t(ifd);
    le16(uint32_t(entries.size()));
    for (const entry_s& e : entries) {
        le16(e.tag);
        le16(e.type);
        le32(e.count);
        le32(e.value);
    }
    le32(loop ? ifd : 0);  // the next IFD: none, or IFD0 again
    out.resize(make_at + 32, 0);
    std::memcpy(out.data() + make_at, make, std::strlen(make));
    const bytes_t strip = noise(512, 12);
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
}

}  // namespace tiff

TEST(sc_check_tiff, names_the_raw_format_and_ends_after_the_last_strip)
{
    struct raw_case_s {
        const char* name;
        const char* make;
        bool dng, cr2, loop;
        const char* type;
    } const raw_cases[] = {
        {"plain TIFF", "Scanner Co", false, false, false, ""},
        {"Nikon NEF", "NIKON CORPORATION", false, false, false, "nef"},
        {"Sony ARW", "SONY", false, false, false, "arw"},
        {"Canon CR2", "Canon", false, true, false, "cr2"},
        {"DNG from any camera", "NIKON CORPORATION", true, false, false, "dng"},
        {"IFD chain that loops back to IFD0", "Scanner Co", false, false, true, ""},
    };
    for (const raw_case_s& c : raw_cases) {
        SCOPED_TRACE(c.name);
        const bytes_t file = tiff::build(c.make, c.dng, c.cr2, c.loop);
        const outcome_s o = run("tiff", concat(file, noise(4096, 5)));
        EXPECT_EQ(o.verdict, SC_EXACT);
        EXPECT_EQ(o.length, file.size());
        EXPECT_EQ(o.type, c.type);
    }
    // A strip that lies past the signature line's maximum leaves the end unknown.
    const bytes_t file = tiff::build("NIKON", false, false, false);
    EXPECT_EQ(run("tiff", file, file.size() - 100).verdict, SC_UNKNOWN_END);
}

// A fragment of a file followed by another file's bytes must not swallow that file.
TEST(sc_checks_fragments, leave_the_following_file_alone)
{
    // A picture whose first fragment is followed by the next picture (a camera card where
    // a deleted file's hole was reused): it ends where the next picture's SOI starts.
    const bytes_t photo = read_fixture("photo.jpg");
    const bytes_t next = read_fixture("progressive.jpg");
    size_t cut = photo.size() * 2 / 3;
    while (cut > 0 && (photo[cut - 1] == 0xFF || photo[cut] == 0xFF))
        --cut;
    const bytes_t head(photo.begin(), photo.begin() + long(cut));
    const outcome_s o = run("jpeg", concat(head, next));
    EXPECT_EQ(o.verdict, SC_EXACT);
    EXPECT_EQ(o.length, head.size());
    // A film whose boxes run into foreign bytes before its moov box is nothing to play.
    const bytes_t clip = read_fixture("clip.mp4");
    EXPECT_EQ(run("mp4", concat(bytes_t(clip.begin(), clip.begin() + long(clip.size() / 2)), noise(65536, 6))).verdict,
              SC_REJECT);
    // The EXIF block inside a JPEG is a TIFF structure without strips: no picture file.
    const bytes_t exif = read_fixture("exif_thumb.jpg");
    const uint8_t mm[] = {'M', 'M', 0, 0x2A};
    const auto at = std::search(exif.begin(), exif.end(), mm, mm + 4);
    ASSERT_NE(at, exif.end());
    EXPECT_EQ(run("tiff", bytes_t(at, exif.end())).verdict, SC_REJECT);
}
