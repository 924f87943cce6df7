// SPDX-License-Identifier: GPL-3.0-or-later
// The carving library: the signature list parser and the scanner over devices in memory.
#include "lib/sc/sc.h"
#include "lib/sc/sc_config.h"
#include "lib/sc/sc_scanner.h"
#include "platform/source_io.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- the signature list

TEST(sc_config, a_line_gives_every_field)
{
    sc_config_s config;
    std::vector<std::string> problems;
    const int taken = sc_parse_config(
        "# comment\n"
        "\n"
        "jpg y 2M \\xff\\xd8\\xff?\\s \\xff\\xd9 REVERSE check=jpeg at=any  # trailing comment\n"
        "htm n 100K <\\?xml\\x3d\n",
        &config, &problems);
    ASSERT_EQ(taken, 2);
    const sc_signature_s& jpg = config.signatures[0];
    EXPECT_EQ(jpg.type, "jpg");
    EXPECT_TRUE(jpg.case_sensitive);
    EXPECT_EQ(jpg.max_size, 2u << 20);
    EXPECT_EQ(jpg.header, (std::vector<int16_t>{0xff, 0xd8, 0xff, sc_any_byte, ' '}));
    EXPECT_EQ(jpg.footer, (std::vector<int16_t>{0xff, 0xd9}));
    EXPECT_TRUE(jpg.footer_last);
    EXPECT_EQ(jpg.check_name, "jpeg");
    EXPECT_TRUE(jpg.any_offset);
    EXPECT_EQ(jpg.line, 3);
    const sc_signature_s& htm = config.signatures[1];
    EXPECT_FALSE(htm.case_sensitive);
    EXPECT_EQ(htm.max_size, 100u << 10);
    EXPECT_EQ(htm.header, (std::vector<int16_t>{'<', '?', 'x', 'm', 'l', '='}));
    EXPECT_TRUE(htm.footer.empty());
    EXPECT_FALSE(htm.any_offset);
    EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST(sc_config, an_unknown_check_keeps_its_line_with_the_fall_back)
{
    sc_config_s config;
    std::vector<std::string> problems;
    ASSERT_EQ(sc_parse_config("x y 1K ab cd check=no-such-check\n", &config, &problems), 1);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(config.signatures[0].check_name, "no-such-check");
    EXPECT_EQ(config.signatures[0].check, nullptr);
}

TEST(sc_config, bad_lines_are_reported_with_their_number_and_skipped)
{
    struct case_s {
        const char* line;
        const char* reason;  // part of the reported text
    } const cases[] = {
        {"jpg y 100", "at least"},
        {"jpg x 100 \\xff", "case"},
        {"jpg y 0 \\xff", "maximum size"},
        {"jpg y 12Q \\xff", "maximum size"},
        {"jpg y 99999999999999999999999 \\xff", "maximum size"},
        {"j/pg y 100 \\xff", "extension"},
        {"jpg y 100 \\xf", "hexadecimal"},
        {"jpg y 100 abc\\", "backslash"},
        {"jpg y 100 \\q", "unknown escape"},
        {"jpg y 100 ???", "no fixed byte"},
        {"jpg y 100 a?b at=any", "two neighbouring"},
        {"jpg y 100 ab REVERSE", "needs a footer"},
        {"jpg y 100 ab cd ef", "unexpected field"},
        {"jpg y 100 ab at=middle", "at="},
        {"jpg y 100 ab colour=red", "unknown option"},
        {"jpg y 100 ab contents=maybe", "contents="},
        {"jpg y 100 ab check=", "check="},
        {"wildcard", "wildcard"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.line);
        sc_config_s config;
        std::vector<std::string> problems;
        const std::string text = std::string("ok y 1 ab\n") + c.line + "\nok y 1 cd\n";
        EXPECT_EQ(sc_parse_config(text, &config, &problems), 2);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].rfind("line 2: ", 0), 0u) << problems[0];
        EXPECT_NE(problems[0].find(c.reason), std::string::npos) << problems[0];
    }
}

TEST(sc_config, the_wildcard_character_can_be_changed)
{
    sc_config_s config;
    ASSERT_EQ(sc_parse_config("wildcard *\nx y 1 a?*b\n", &config, nullptr), 1);
    EXPECT_EQ(config.signatures[0].header, (std::vector<int16_t>{'a', '?', sc_any_byte, 'b'}));
}

TEST(sc_config, the_built_in_list_covers_every_common_type)
{
    sc_config_s config;
    std::vector<std::string> problems;
    ASSERT_GT(sc_parse_config(sc_default_config_text(), &config, &problems), 0);
    EXPECT_TRUE(problems.empty()) << problems.front();
    std::set<std::string> types;
    for (const sc_signature_s& s : config.signatures) {
        types.insert(s.type);
        EXPECT_FALSE(s.check_name.empty()) << s.type << " on line " << s.line;
    }
    // Office, OpenDocument, EPUB, raw, MOV/3GP/M4A, WebM and DLL files are named by their
    // checks from the zip, ole2, tiff, mp4, mkv and pe lines.
    for (const char* t : {"jpg", "png", "gif", "bmp", "tif", "webp", "heic", "cr2", "psd", "pdf", "zip", "doc", "rar",
                          "7z", "gz", "bz2", "xz", "mp3", "wav", "flac", "ogg", "m4a", "avi", "mp4", "mov", "3gp", "mkv",
                          "sqlite", "rtf", "html", "xml", "eml", "exe", "elf"})
        EXPECT_TRUE(types.count(t)) << t;
}

// ---------------------------------------------------------------- the scanner

// A device in memory; reads that touch [bad_from, bad_to) fail.
class memory_device_c final : public sc_device_c {
public:
    explicit memory_device_c(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    int64_t read_at(uint64_t offset, void* buffer, size_t length) override
    {
        if (offset >= bytes_.size())
            return 0;
        length = std::min<size_t>(length, bytes_.size() - offset);
        if (offset < bad_to && offset + length > bad_from)
            return -1;
        std::memcpy(buffer, bytes_.data() + offset, length);
        return int64_t(length);
    }
    uint64_t bad_from = 0;
    uint64_t bad_to = 0;

private:
    std::vector<uint8_t> bytes_;
};

struct found_s {
    std::string type;
    uint64_t offset;
    uint64_t size;
    bool operator==(const found_s& o) const { return type == o.type && offset == o.offset && size == o.size; }
};

void PrintTo(const found_s& f, std::ostream* os)
{
    *os << f.type << "@" << f.offset << "+" << f.size;
}

void collect(void* context, const char* type, uint32_t offset_low, uint32_t offset_high, uint32_t size_low,
             uint32_t size_high)
{
    static_cast<std::vector<found_s>*>(context)->push_back(
        {type, (uint64_t(offset_high) << 32) | offset_low, (uint64_t(size_high) << 32) | size_low});
}

std::vector<found_s> scan(const sc_config_s& config, sc_device_c& device, sc_scan_report_s* report = nullptr,
                          carve_control* control_in = nullptr, size_t block_size = sc_block_size)
{
    std::vector<found_s> found;
    carve_control local;
    carve_control* control = control_in ? control_in : &local;
    control->context = &found;
    control->callback = collect;
    sc_scan_report_s own;
    sc_scan_device(*sc_prepare(config), device, control, report ? report : &own, nullptr, nullptr, block_size);
    return found;
}

sc_config_s parse(const char* text)
{
    sc_config_s config;
    std::vector<std::string> problems;
    sc_parse_config(text, &config, &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    return config;
}

// Random bytes that never hold a test header by chance (no 0xa0..0xaf).
std::vector<uint8_t> noise(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245 + 12345;
        b = uint8_t(x >> 16);
        if ((b & 0xf0) == 0xa0)
            b = 0x5a;
    }
    return bytes;
}

void plant(std::vector<uint8_t>& image, size_t at, const std::string& bytes)
{
    ASSERT_LE(at + bytes.size(), image.size());
    std::memcpy(image.data() + at, bytes.data(), bytes.size());
}

// Files of the test list: header, body, footer.
const char* const test_list =
    "sec y 64K \\xa1\\xa2SEC \\xa9\\xa8END\n"        // sector starts only
    "any y 64K \\xa3\\xa4ANY \\xa9\\xa8END at=any\n"  // any offset
    "emb y 64K \\xa5\\xa6EMB \\xab\\xacFIN at=any\n"  // another family, found inside others
    "big y 10000 \\xa7\\xa7BIG at=any\n";             // no footer: the maximum size

std::string file_of(const char* header, size_t body, const char* footer = "\xa9\xa8" "END")
{
    return std::string(header) + std::string(body, 'x') + footer;
}

TEST(sc_scanner, finds_files_at_sectors_and_any_offset_with_exact_ends)
{
    const size_t size = 5 * sc_block_size + 1000;
    std::vector<uint8_t> image = noise(size);
    const std::string sec = file_of("\xa1\xa2SEC", 3000);
    const std::string any = file_of("\xa3\xa4" "ANY", 777);
    const std::string emb = file_of("\xa5\xa6" "EMB", 50, "\xab\xac" "FIN");
    plant(image, 4096, sec);                        // found
    plant(image, 20001, sec);                       // not at a sector start: not searched there
    plant(image, 30003, any);                       // found at an odd offset
    plant(image, 30003 + 100, any.substr(0, 200));  // a header inside the same family: part of it
    plant(image, 30003 + 300, emb);                 // another family inside: found as well
    plant(image, sc_block_size - 3, any);           // header across a block boundary
    plant(image, 2 * sc_block_size - 1024, sec);    // body across a block boundary
    plant(image, 3 * sc_block_size + 7, "\xa7\xa7" "BIG");
    plant(image, size - 100, any.substr(0, 60));    // cut by the end of the device

    memory_device_c device(image);
    sc_scan_report_s report;
    const std::vector<found_s> found = scan(parse(test_list), device, &report);
    const std::vector<found_s> expected = {
        {"sec", 4096, sec.size()},
        {"any", 30003, any.size()},
        {"emb", 30303, emb.size()},
        {"any", sc_block_size - 3, any.size()},
        {"sec", 2 * sc_block_size - 1024, sec.size()},
        {"big", 3 * sc_block_size + 7, 10000},
        {"any", size - 100, 100},
    };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(report.files_found, expected.size());
    EXPECT_EQ(report.bytes_scanned, size);
    EXPECT_EQ(report.unreadable_count, 0u);
}

TEST(sc_scanner, case_insensitive_headers_and_footer_variants)
{
    std::vector<uint8_t> image = noise(64 * 1024);
    plant(image, 1024, "<HtMl>body</html>tail</HTML>");
    plant(image, 8192 + 5, "\xa1\xa2PDF body %%EOF more %%EOF junk");
    plant(image, 16384, "\xa3\xa3NX body\xa4\xa4");
    memory_device_c device(image);
    const std::vector<found_s> found = scan(parse("htm n 4K <html> </html>\n"
                                                  "pdf y 4K \\xa1\\xa2PDF %%EOF REVERSE at=any\n"
                                                  "nxt y 4K \\xa3\\xa3NX \\xa4\\xa4 NEXT\n"),
                                            device);
    const std::vector<found_s> expected = {
        {"htm", 1024, 17},     // the first footer ends it, in any case
        {"pdf", 8197, 27},     // REVERSE: the last footer within the maximum
        {"nxt", 16384, 9},     // NEXT: the footer is not part of the file
    };
    EXPECT_EQ(found, expected);
}

// A check that knows the test format: 'L' then a length byte; "XX" is no file; '?' has
// no known end; it names the type "chk".
sc_verdict_e test_check(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    const uint8_t* p = nullptr;
    if (source.fetch(0, 4, &p) < 4)
        return SC_REJECT;
    if (p[2] == 'X')
        return SC_REJECT;
    std::strcpy(out->type, "chk");
    if (p[2] == '?')
        return SC_UNKNOWN_END;
    out->length = p[3];
    return out->length <= max_size ? SC_EXACT : SC_REJECT;
}

TEST(sc_scanner, structure_checks_decide_the_end_and_the_type)
{
    std::vector<uint8_t> image = noise(64 * 1024);
    plant(image, 512, "\xa1\xa2L\x20");
    plant(image, 1024, "\xa1\xa2XX");
    plant(image, 1536, "\xa1\xa2?.....\xa9\xa9");
    memory_device_c device(image);
    sc_config_s config = parse("raw y 4K \\xa1\\xa2 \\xa9\\xa9\n");
    config.signatures[0].check = test_check;
    const std::vector<found_s> found = scan(config, device);
    const std::vector<found_s> expected = {
        {"chk", 512, 0x20},
        {"chk", 1536, 10},  // unknown end: the footer decides
    };
    EXPECT_EQ(found, expected);
}

TEST(sc_scanner, contents_are_skipped_only_behind_a_confirmed_end)
{
    std::vector<uint8_t> image = noise(64 * 1024);
    const std::string emb = file_of("\xa5\xa6" "EMB", 10, "\xab\xac" "FIN");
    plant(image, 512, "\xa1\xa2L\x40");  // checked, 64 bytes: what lies inside is part of it
    plant(image, 520, emb);
    plant(image, 512 + 0x40, emb);       // right after it: found
    plant(image, 4096, "\xa3\xa3" "FOOTER-ENDED");
    plant(image, 4100, emb);             // inside a file ended only by its footer: found
    plant(image, 4200, "\xa9\xa9");
    memory_device_c device(image);
    sc_config_s config = parse("raw y 4K \\xa1\\xa2 contents=skip\n"
                               "ftr y 4K \\xa3\\xa3 \\xa9\\xa9 contents=skip\n"
                               "emb y 64K \\xa5\\xa6EMB \\xab\\xacFIN at=any\n");
    config.signatures[0].check = test_check;
    EXPECT_TRUE(config.signatures[0].contents_skipped);
    const std::vector<found_s> found = scan(config, device);
    const std::vector<found_s> expected = {
        {"chk", 512, 0x40},
        {"emb", 512 + 0x40, emb.size()},
        {"ftr", 4096, 106},
        {"emb", 4100, emb.size()},
    };
    EXPECT_EQ(found, expected);
}

TEST(sc_scanner, the_earlier_line_wins_at_one_offset)
{
    std::vector<uint8_t> image = noise(8192);
    plant(image, 512, "\xa1\xa2" "ABCD....\xa9\xa9");
    memory_device_c device(image);
    const std::vector<found_s> found =
        scan(parse("one y 100 \\xa1\\xa2AB?D \\xa9\\xa9\ntwo y 100 \\xa1\\xa2 \\xa9\\xa9 at=any\n"), device);
    EXPECT_EQ(found, (std::vector<found_s>{{"one", 512, 12}}));
}

TEST(sc_scanner, unreadable_blocks_are_skipped_and_listed_once)
{
    std::vector<uint8_t> image = noise(3 * sc_block_size);
    const std::string any = file_of("\xa3\xa4" "ANY", 100);
    plant(image, 1000, any);
    plant(image, 2 * sc_block_size + 333, any);
    memory_device_c device(image);
    device.bad_from = sc_block_size + 5000;
    device.bad_to = sc_block_size + 9000;
    sc_scan_report_s report;
    const std::vector<found_s> found = scan(parse(test_list), device, &report);
    EXPECT_EQ(found, (std::vector<found_s>{{"any", 1000, any.size()}, {"any", 2 * sc_block_size + 333, any.size()}}));
    // Whole sectors around the failing bytes, joined into one range.
    ASSERT_EQ(report.unreadable_count, 1u);
    ASSERT_EQ(report.unreadable.size(), 1u);
    EXPECT_EQ(report.unreadable[0].offset, sc_block_size + 4608);
    EXPECT_EQ(report.unreadable[0].length, 9216u - 4608u);
    EXPECT_EQ(report.unreadable_bytes, 9216u - 4608u);
    EXPECT_EQ(report.bytes_scanned, image.size());
    EXPECT_NE(sc_unreadable_text(report).find("1 unreadable range skipped"), std::string::npos);
}

// A device that fails as a dying disk does: it ends before the size it reports, goes away
// after a number of reads (ENODEV), or fails every read from some byte on (EIO).
class faulty_device_c final : public sc_device_c {
public:
    faulty_device_c(std::vector<uint8_t> bytes, uint64_t reported) : bytes_(std::move(bytes)), reported_(reported) {}
    uint64_t size() const override { return reported_; }
    int64_t read_at(uint64_t offset, void* buffer, size_t length) override
    {
        // The reader and the checks' look-ahead read from two threads.
        int64_t left = reads_left.load();
        while (left > 0 && !reads_left.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0) {
            errno = ENODEV;
            return -1;
        }
        if (offset + length > eio_from) {
            errno = EIO;
            return -1;
        }
        if (offset >= bytes_.size())
            return 0;
        length = std::min<size_t>(length, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, length);
        return int64_t(length);
    }
    std::atomic<int64_t> reads_left{-1};  // -1: never goes away
    uint64_t eio_from = UINT64_MAX;

private:
    std::vector<uint8_t> bytes_;
    uint64_t reported_;
};

// Reading that stops for good is reported as such: the range never read and why, not as
// a few skipped sectors of a complete scan.
TEST(sc_scanner, reads_that_stop_report_the_range_never_read)
{
    const uint64_t block = 2 << 20;
    const uint64_t look_ahead_bytes = 64 * 1024;
    std::vector<uint8_t> image = noise(12 * block);
    const std::string any = file_of("\xa3\xa4" "ANY", 100);
    plant(image, 1000, any);
    plant(image, 11 * block + 333, any);

    struct stop_case {
        const char* name;
        size_t held;        // bytes the device really holds
        int64_t reads;      // reads before it goes away (-1: never)
        uint64_t eio_from;  // every read from here on fails
        bool incomplete;
        uint64_t unread_from;
        const char* reason;
    };
    const stop_case cases[] = {
        {"intact", image.size(), -1, UINT64_MAX, false, 0, ""},
        {"ends before its reported size", block + block / 2, -1, UINT64_MAX, true, block + block / 2,
         "the device ended at byte"},
        {"goes away after its first read", image.size(), 1, UINT64_MAX, true, block, "No such device"},
        {"fails every read past 2 blocks", image.size(), -1, 2 * block, true, 2 * block + (16u << 20),
         "Input/output error (every read failed for 16 MiB in a row)"},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.name);
        faulty_device_c device(std::vector<uint8_t>(image.begin(), image.begin() + long(c.held)), image.size());
        device.reads_left = c.reads;
        device.eio_from = c.eio_from;
        sc_scan_report_s report;
        const std::vector<found_s> found = scan(parse(test_list), device, &report, nullptr, block);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front(), (found_s{"any", 1000, any.size()}));
        EXPECT_EQ(report.incomplete, c.incomplete);
        if (!c.incomplete) {
            EXPECT_EQ(found.size(), 2u);
            EXPECT_TRUE(sc_stop_reason(report).empty());
            continue;
        }
        EXPECT_EQ(found.size(), 1u);  // the file past the stop was never read
        // Failing reads are counted from where they begin; a block's look-ahead is read
        // again with the next block, so the count may reach its limit a little early.
        EXPECT_LE(report.unread_from, c.unread_from);
        EXPECT_GE(report.unread_from + look_ahead_bytes, c.unread_from);
        EXPECT_EQ(report.unread_to, image.size());
        EXPECT_LE(report.bytes_scanned, report.unread_from);
        EXPECT_NE(sc_stop_reason(report).find(c.reason), std::string::npos) << sc_stop_reason(report);
    }
}

TEST(sc_scanner, the_state_word_ends_a_paused_scan)
{
    std::vector<uint8_t> image = noise(4 * sc_block_size);
    plant(image, 100, file_of("\xa3\xa4" "ANY", 10));
    memory_device_c device(image);
    carve_control control;
    control.paused = 1;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        control.state = 3;
    });
    sc_scan_report_s report;
    const std::vector<found_s> found = scan(parse(test_list), device, &report, &control);
    stopper.join();
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(report.ended_by_state);
    EXPECT_LT(control.progress.load(), 1.0);
}

// A check for files that carry their length: "\xa1\xa2L" and a 32-bit little-endian length.
sc_verdict_e length_check(sc_source_c& source, uint64_t max_size, sc_match_s* out)
{
    const uint8_t* p = nullptr;
    if (source.fetch(0, 7, &p) < 7 || p[2] != 'L')
        return SC_REJECT;
    std::strcpy(out->type, "len");
    out->length = uint64_t(p[3]) | uint64_t(p[4]) << 8 | uint64_t(p[5]) << 16 | uint64_t(p[6]) << 24;
    return out->length <= max_size ? SC_EXACT : SC_REJECT;
}

std::string length_file(uint32_t length)
{
    std::string f = "\xa1\xa2L";
    for (int i = 0; i < 4; ++i)
        f += char(uint8_t(length >> (8 * i)));
    return f;
}

// How the device is cut into blocks, and the blocks into the pieces the reader and the
// matcher share out, changes nothing: headers, anchor pairs and bodies across boundaries
// of every size, a skipped file that spans many blocks, and the end of the device give the
// same files.
// The scan uses the widest filter the processor has; a machine without AVX-512 (or without
// AVX2) runs another form than the one the tests ran on, so every form is held to the
// portable one here: random bytes, the headers of the whole built-in list planted at odd
// offsets and across the filter's 32- and 64-byte steps, and ranges that start and end
// anywhere. A form the processor lacks is left out (the portable one always runs).
TEST(sc_scanner, every_form_of_the_pair_filter_finds_the_same_positions)
{
    sc_config_s config;
    std::vector<std::string> problems;
    ASSERT_GT(sc_parse_config(sc_default_config_text(), &config, &problems), 0);
    ASSERT_TRUE(problems.empty());
    const std::shared_ptr<const sc_matcher_c> matcher = sc_prepare(config);

    std::vector<std::vector<uint8_t>> buffers;
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    buffers.emplace_back(4096, uint8_t(0));
    buffers.emplace_back(4096, uint8_t(0xff));
    std::vector<uint8_t> noise(70000);
    for (uint8_t& b : noise)
        b = next();
    buffers.push_back(noise);
    std::vector<uint8_t> planted = noise;
    size_t at = 1;
    for (const sc_signature_s& sig : config.signatures) {
        for (size_t i = 0; i < sig.header.size() && at + i < planted.size(); ++i)
            planted[at + i] = sig.header[i] == sc_any_byte ? next() : uint8_t(sig.header[i]);
        at += 61 + sig.header.size();  // drifts across the 32- and 64-byte steps
    }
    ASSERT_LT(at, planted.size());
    buffers.push_back(planted);
    std::vector<uint32_t> anchors;
    sc_find_pairs_with(sc_pair_filter_e::portable, *matcher, planted.data(), 0, planted.size() - 1, &anchors);
    ASSERT_GE(anchors.size(), config.signatures.size());  // every planted header holds an anchor pair

    for (const std::vector<uint8_t>& d : buffers) {
        const size_t n = d.size() - 1;  // d[end] is read
        const std::pair<size_t, size_t> ranges[] = {{0, n}, {1, n}, {3, n - 40}, {n - 70, n}, {31, 97}, {5, 5}, {63, 64}};
        for (const auto& [from, end] : ranges) {
            std::vector<uint32_t> expected;
            ASSERT_TRUE(sc_find_pairs_with(sc_pair_filter_e::portable, *matcher, d.data(), from, end, &expected));
            for (const sc_pair_filter_e form : {sc_pair_filter_e::avx2, sc_pair_filter_e::avx512}) {
                std::vector<uint32_t> hits;
                if (!sc_find_pairs_with(form, *matcher, d.data(), from, end, &hits))
                    continue;
                EXPECT_EQ(hits, expected) << "form " << int(form) << ", bytes " << from << ".." << end;
            }
        }
    }
}

TEST(sc_scanner, every_block_size_finds_the_same_files)
{
    const size_t big = 2 << 20;
    const size_t size = 2 * big + 700;
    std::vector<uint8_t> image = noise(size);
    const std::string sec = file_of("\xa1\xa2SEC", 9000);
    const std::string any = file_of("\xa3\xa4" "ANY", 300);
    const std::string emb = file_of("\xa5\xa6" "EMB", 20, "\xab\xac" "FIN");
    struct plant_s {
        size_t at;
        std::string bytes;
    };
    const std::vector<plant_s> plants = {
        {512, sec},                          // body across many small blocks
        {13287, emb},                        // another family
        {16384 - 1, any},                    // anchor pair split by a 4 KiB boundary
        {20480 - 3, any},                    // header split after its anchor pair
        {65536 - 1, any},                    // across a 64 KiB chunk of a 2 MiB block
        {65536 * 3 - 2, emb},
        {200704, length_file(300000)},       // contents skipped: 300000 bytes over many blocks
        {200704 + 70000, emb},               // inside it: not looked for
        {200704 + 290000, any},              // inside it, near its end
        {500704, emb},                       // right after it: found
        {big - 1, any},                      // across a 2 MiB boundary
        {big + 4096 * 5 + 512, sec},
        {size - 40, any.substr(0, 30)},      // cut by the end of the device
    };
    for (const plant_s& p : plants)
        plant(image, p.at, p.bytes);
    const std::vector<found_s> expected = {
        {"sec", 512, sec.size()},
        {"emb", 13287, emb.size()},
        {"any", 16383, any.size()},
        {"any", 20477, any.size()},
        {"any", 65535, any.size()},
        {"emb", 196606, emb.size()},
        {"len", 200704, 300000},
        {"emb", 500704, emb.size()},
        {"any", big - 1, any.size()},
        {"sec", big + 4096 * 5 + 512, sec.size()},
        {"any", size - 40, 40},
    };
    sc_config_s config = parse("len y 1M \\xa1\\xa2 contents=skip\n"
                               "sec y 64K \\xa1\\xa2SEC \\xa9\\xa8END\n"
                               "any y 64K \\xa3\\xa4ANY \\xa9\\xa8END at=any\n"
                               "emb y 64K \\xa5\\xa6EMB \\xab\\xacFIN at=any\n");
    config.signatures[0].check = length_check;
    for (size_t block : {size_t(512), size_t(4096), size_t(12288), size_t(65536), sc_block_size, big}) {
        SCOPED_TRACE(block);
        memory_device_c device(image);
        sc_scan_report_s report;
        carve_control control;
        EXPECT_EQ(scan(config, device, &report, &control, block), expected);
        EXPECT_EQ(report.bytes_scanned, size);
        EXPECT_EQ(control.progress.load(), 1.0);
    }
}

// The real read path under the faulty-disk double, cut into small blocks so that the reader
// runs far ahead of the matcher: bad sectors are skipped and listed, a device that goes away
// or an image whose end cannot be read makes the scan incomplete, and the scan always ends.
TEST(sc_scanner, a_failing_source_stops_both_threads_with_the_same_report)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const size_t block = 16384;
    const size_t size = 24 << 20;
    std::vector<uint8_t> image = noise(size);
    const std::string any = file_of("\xa3\xa4" "ANY", 100);
    plant(image, 1000, any);
    plant(image, size - 5000, any);
    const std::string path = dir.filePath(QStringLiteral("failing.img")).toStdString();
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(image.data()), qint64(size)), qint64(size));
    }
    struct case_s {
        const char* name;
        platform::fault_plan_s plan;
        bool incomplete;
        size_t files;
        size_t unreadable;  // ranges
        int error;
    };
    platform::fault_plan_s bad;
    // One in the look-ahead of a block (read twice, listed once), one across a block start,
    // one a little after the first file: its end is still found.
    bad.failing = {{100 * block + 2048, 100 * block + 2560}, {size / 2 - 1024, size / 2 + 1024}, {40960, 41472}};
    platform::fault_plan_s vanish;
    vanish.vanish_after_reads = 40;  // a few dozen blocks in
    platform::fault_plan_s dead_end;
    dead_end.failing = {{4 << 20, size}};  // more than the 16 MiB of failures it tries
    const case_s cases[] = {
        {"bad sectors", bad, false, 2, 3, 0},
        {"goes away", vanish, true, 1, 0, ENODEV},
        {"end unreadable", dead_end, true, 1, 1, EIO},  // the 16 MiB tried: one range
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(platform::install_fault_plan(path, c.plan), 0);
        std::unique_ptr<sc_device_c> device = sc_open_device(path.c_str());
        ASSERT_TRUE(device);
        sc_scan_report_s report;
        carve_control control;
        const std::vector<found_s> found = scan(parse(test_list), *device, &report, &control, block);
        device.reset();
        platform::remove_fault_plans();
        EXPECT_EQ(found.size(), c.files);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front(), (found_s{"any", 1000, any.size()}));
        EXPECT_EQ(report.incomplete, c.incomplete);
        EXPECT_EQ(report.unreadable_count, c.unreadable);
        EXPECT_FALSE(report.ended_by_state);
        if (c.incomplete) {
            EXPECT_EQ(report.stop_error, c.error);
            EXPECT_EQ(report.unread_to, size);
            EXPECT_LE(report.bytes_scanned, report.unread_from);
            EXPECT_LT(report.unread_from, size - 5000);
            EXPECT_FALSE(sc_stop_reason(report).empty());
        } else {
            EXPECT_EQ(report.bytes_scanned, size);
            EXPECT_EQ(report.unreadable_bytes, 512u + 2048u + 512u);
        }
        EXPECT_EQ(platform::open_descriptor_count(path), 0);
    }
}

// Stop while the reader is deep in slow reads: both threads end at once, not after the
// device has been read to its end.
TEST(sc_scanner, the_state_word_stops_a_scan_of_a_slow_source)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const size_t size = 8 << 20;
    const std::string path = dir.filePath(QStringLiteral("slow.img")).toStdString();
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(size)));
    }
    // Every read takes 20 ms and fails, so each block is read again sector by sector: read
    // to its end the device would take hours.
    platform::fault_plan_s plan;
    plan.failing = {{0, size}};
    plan.slow = {{0, size}};
    plan.slow_delay = std::chrono::milliseconds(20);
    ASSERT_EQ(platform::install_fault_plan(path, plan), 0);
    std::unique_ptr<sc_device_c> device = sc_open_device(path.c_str());
    ASSERT_TRUE(device);
    carve_control control;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        control.state = 3;
    });
    const auto started = std::chrono::steady_clock::now();
    sc_scan_report_s report;
    scan(parse(test_list), *device, &report, &control);
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    device.reset();
    platform::remove_fault_plans();
    EXPECT_TRUE(report.ended_by_state);
    EXPECT_FALSE(report.incomplete);
    // Generous: what matters is that it does not wait for the rest of the device.
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(sc_scanner, an_empty_or_tiny_device_ends_at_once)
{
    for (size_t size : {size_t(0), size_t(1), size_t(5)}) {
        SCOPED_TRACE(size);
        memory_device_c device(std::vector<uint8_t>(size, 0xa3));
        carve_control control;
        EXPECT_TRUE(scan(parse(test_list), device, nullptr, &control).empty());
        EXPECT_EQ(control.progress.load(), 1.0);
    }
}

}  // namespace
