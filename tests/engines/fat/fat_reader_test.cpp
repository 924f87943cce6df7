// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT reader over in-memory disks: mounting checks, FAT lookups, file data, directory
// listing with deleted entries, names and path lookup.
#include "engines/fat/fat_dir.h"
#include "engines/fat/fat_tables.h"
#include "tests/engines/fat/memory_disk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Images are read from here with read_file; a missing one comes back as an empty vector, which is
// why each test that loads one asserts it is not empty before mounting.
const std::string fixture_dir = std::string(PELLUCAN_FIXTURE_DIR) + "/fat_images/";


// Each test gets a fresh fat_volume, and mount() hands back f_mount's result code unchanged so
// tests can compare it against the expected code directly.
struct reader_test : ::testing::Test {
    fat_volume volume;
    // The memory disk is detached after every test so no later test can read a disk left behind by
    // an earlier one.
    void TearDown() override { fat_set_disk(nullptr); }
    uint8_t mount() { return f_mount(&volume); }
};

// ---- Mounting -------------------------------------------------------------------------

struct limit_case {
    // Number of data clusters the generated geometry must describe.
    uint32_t clusters;
    // FS_ type the mount must report for that cluster count.
    uint8_t type;
};

class cluster_limits : public reader_test, public ::testing::WithParamInterface<limit_case> {};

// The FAT type is chosen purely by the count of data clusters; the four cases sit on both sides of
// the FAT12/FAT16 and FAT16/FAT32 boundaries.
TEST_P(cluster_limits, type_follows_cluster_count)
{
    const limit_case c = GetParam();
    use_memory_disk(system_area(fields_for_clusters(c.clusters)));
    ASSERT_EQ(mount(), FAT_OK);
    EXPECT_EQ(volume.fs_type, c.type);
    // Cluster numbers 0 and 1 are reserved and data starts at cluster 2, so a volume of 4085
    // clusters has 4087 FAT entries.
    EXPECT_EQ(volume.cluster_entries, c.clusters + 2);
}

INSTANTIATE_TEST_SUITE_P(fat, cluster_limits,
                         ::testing::Values(limit_case{4085, FS_FAT12}, limit_case{4086, FS_FAT16},
                                           limit_case{65525, FS_FAT16}, limit_case{65526, FS_FAT32}));

// One broken geometry: the name labels the test instance, patch breaks one field of a valid
// 5000-cluster layout, and expected is the code the mount must return.
struct refused_case {
    const char* name;
    void (*patch)(boot_fields_s&);
    uint8_t expected;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class refused_geometry : public reader_test, public ::testing::WithParamInterface<refused_case> {};

// A refused mount must also leave fs_type at FS_NONE, so a failed mount never leaves a half-filled
// volume behind.
TEST_P(refused_geometry, is_refused)
{
    const refused_case& c = GetParam();
    boot_fields_s f = fields_for_clusters(5000);
    c.patch(f);
    // Only a boot sector is given, so each refusal has to come from the patched fields themselves.
    use_memory_disk(make_boot_sector(f));
    EXPECT_EQ(mount(), c.expected);
    EXPECT_EQ(volume.fs_type, FS_NONE);
}

// fat_too_small leaves a FAT of two sectors, far too small to index 5000 clusters; no_clusters
// removes all data sectors; fat32_with_root and fat16_no_root test that only FAT16 and below may
// have a fixed root directory; the last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    fat, refused_geometry,
    ::testing::Values(
        refused_case{"sector_4096", [](boot_fields_s& f) { f.bytes_per_sector = 4096; }, FAT_NO_FILESYSTEM},
        refused_case{"sector_0", [](boot_fields_s& f) { f.bytes_per_sector = 0; }, FAT_NO_FILESYSTEM},
        refused_case{"no_fats", [](boot_fields_s& f) { f.fat_count = 0; }, FAT_NO_FILESYSTEM},
        refused_case{"three_fats", [](boot_fields_s& f) { f.fat_count = 3; }, FAT_NO_FILESYSTEM},
        refused_case{"cluster_size_0", [](boot_fields_s& f) { f.sectors_per_cluster = 0; }, FAT_NO_FILESYSTEM},
        refused_case{"cluster_size_3", [](boot_fields_s& f) { f.sectors_per_cluster = 3; }, FAT_NO_FILESYSTEM},
        refused_case{"root_entries_17", [](boot_fields_s& f) { f.root_entries = 17; }, FAT_NO_FILESYSTEM},
        refused_case{"no_reserved", [](boot_fields_s& f) { f.reserved = 0; }, FAT_NO_FILESYSTEM},
        refused_case{"total_below_system", [](boot_fields_s& f) { f.total_sectors = 10; }, FAT_NO_FILESYSTEM},
        refused_case{"no_clusters", [](boot_fields_s& f) { f.total_sectors -= 5000; }, FAT_NO_FILESYSTEM},
        refused_case{"zero_total", [](boot_fields_s& f) { f.total_sectors = 0; }, FAT_NO_FILESYSTEM},
        refused_case{"fat_too_small", [](boot_fields_s& f) { f.sectors_per_fat = 2; f.total_sectors = 1 + 2 + 32 + 5000; }, FAT_NO_FILESYSTEM},
        refused_case{"fat16_no_root", [](boot_fields_s& f) { f.root_entries = 0; }, FAT_NO_FILESYSTEM},
        refused_case{"fat32_with_root", [](boot_fields_s& f) { f = fields_for_clusters(70000); f.root_entries = 512; f.total_sectors += 32; }, FAT_NO_FILESYSTEM},
        refused_case{"fat32_too_many_clusters", [](boot_fields_s& f) { f = fields_for_clusters(70000); f.sectors_per_fat = 0x200000; f.total_sectors = 0xF0000000; }, FAT_NO_FILESYSTEM},
        refused_case{"no_signature", [](boot_fields_s& f) { f.signature = 0; }, FAT_NO_FILESYSTEM}),
    [](const ::testing::TestParamInfo<refused_case>& info) { return std::string(info.param.name); });

// A failed read of sector 0 is reported as FAT_DISK_ERROR, kept distinct from FAT_NO_FILESYSTEM,
// which means the sector was read but not accepted.
TEST_F(reader_test, unreadable_boot_sector_is_a_disk_error)
{
    use_memory_disk(make_boot_sector(fields_for_clusters(5000)));
    memory_disk().bad_sectors.insert(0);
    EXPECT_EQ(mount(), FAT_DISK_ERROR);
}

// A null volume is refused by both mount and opendir. A second mount of a mounted volume changes
// nothing, while unmount followed by mount issues a new mount_id; files and directories compare
// that id to notice that they are stale.
TEST_F(reader_test, volume_objects)
{
    use_memory_disk(system_area(fields_for_clusters(5000)));
    EXPECT_EQ(f_mount(nullptr), FAT_NOT_ATTACHED);
    fat_dir dir;
    EXPECT_EQ(f_opendir(&dir, nullptr, u"/"), FAT_NOT_ATTACHED);
    EXPECT_EQ(mount(), FAT_OK);
    const uint16_t first = volume.mount_id;
    EXPECT_EQ(mount(), FAT_OK);  // mounted already: nothing changes
    EXPECT_EQ(volume.mount_id, first);
    f_unmount(&volume);  // the next use mounts again
    EXPECT_EQ(volume.fs_type, FS_NONE);
    EXPECT_EQ(mount(), FAT_OK);
    EXPECT_NE(volume.mount_id, first);

    // Two volume objects are independent: each has its own mount and window.
    fat_volume other;
    // The second volume mounts over the same memory disk; unmounting it must leave the first
    // volume's FAT16 mount in place.
    EXPECT_EQ(f_mount(&other), FAT_OK);
    f_unmount(&other);
    EXPECT_EQ(volume.fs_type, FS_FAT16);
}

TEST_F(reader_test, partitioned_disk_mounts_at_partition_start)
{
    std::vector<uint8_t> disk = read_file(fixture_dir + "disk_fat32.img");
    ASSERT_FALSE(disk.empty());
    // The volume lies inside a partition starting at sector 2048, so every sector the reader
    // computes must be offset from that start.
    use_memory_disk(disk, volume_partition_s{0, 1, 2048});
    ASSERT_EQ(mount(), FAT_OK);
    EXPECT_EQ(volume.fs_type, FS_FAT32);
    // Offset 14 of a FAT boot sector holds the reserved sector count, so the FAT starts at 2048
    // plus that count, given as an absolute disk sector.
    EXPECT_EQ(volume.fat_start, 2048u + get16(disk, 2048 * 512 + 14));
    // volume_end is likewise absolute: the end of the whole disk, not the length of the partition.
    EXPECT_EQ(volume.volume_end, disk.size() / 512);

    // Without the MBR's signature sector 0 is no boot record at all: refused, even though
    // the partition itself is valid.
    disk[510] = 0;
    use_memory_disk(disk, volume_partition_s{0, 1, 2048});
    // The volume has to be unmounted first, since mounting an already mounted volume returns
    // FAT_OK without reading the disk again.
    f_unmount(&volume);
    EXPECT_EQ(mount(), FAT_NO_FILESYSTEM);
}

// The boot sector still claims the full size after the image is halved; the mount must clip
// volume_end to the sectors the drive actually holds. load_window returns 0 on success, so the
// last real sector loads and volume_end itself fails.
TEST_F(reader_test, claimed_size_is_cut_to_the_drive)
{
    std::vector<uint8_t> image = read_file(fixture_dir + "fat16.img");
    image.resize(image.size() / 2);
    use_memory_disk(image);
    ASSERT_EQ(mount(), FAT_OK);
    EXPECT_EQ(volume.volume_end, image.size() / 512);
    EXPECT_NE(load_window(&volume, volume.volume_end), 0);
    EXPECT_EQ(load_window(&volume, volume.volume_end - 1), 0);
}

// ---- FAT entries and clusters -----------------------------------------------------------

TEST_F(reader_test, fat12_entries_straddling_a_sector)
{
    small_fat12_s v(1000);
    // Entry 341 starts at FAT byte 511 (341 + 170): its two bytes lie in two sectors.
    v.set_fat(340, 0x456);
    v.set_fat(341, 0xABC);
    v.set_fat(342, 0xFF8);
    use_memory_disk(v.bytes);
    ASSERT_EQ(mount(), FAT_OK);
    ASSERT_EQ(volume.fs_type, FS_FAT12);
    EXPECT_EQ(next_cluster(&volume, 340), 0x456u);
    EXPECT_EQ(next_cluster(&volume, 341), 0xABCu);
    EXPECT_EQ(next_cluster(&volume, 342), 0xFF8u);
    // Clusters 0 and 1, cluster_entries itself and any larger number all give 1; a failed FAT read
    // gives 0xFFFFFFFF instead, as shown below.
    EXPECT_EQ(next_cluster(&volume, 0), 1u);
    EXPECT_EQ(next_cluster(&volume, 1), 1u);
    EXPECT_EQ(next_cluster(&volume, volume.cluster_entries), 1u);
    EXPECT_EQ(next_cluster(&volume, 0xFFFFFFFF), 1u);

    // With 1000 clusters the valid numbers are 2 through 1001, so 1001 is the data area's 1000th
    // cluster (data_start + 999). Anything outside that range maps to sector 0.
    EXPECT_EQ(cluster_to_sector(&volume, 2), v.data_start);
    EXPECT_EQ(cluster_to_sector(&volume, 1001), v.data_start + 999);
    EXPECT_EQ(cluster_to_sector(&volume, 1002), 0u);
    EXPECT_EQ(cluster_to_sector(&volume, 0), 0u);
    EXPECT_EQ(cluster_to_sector(&volume, 1), 0u);

    // A bad FAT sector fails the entries in it, also where the block read around it fails
    // (its good neighbour still reads), and also after the chain was walked on the
    // mounted volume: a new mount reads the disk afresh.
    memory_disk().bad_sectors.insert(v.fat_start + 1);
    // Clearing fs_type forces the next mount() to read the disk afresh instead of returning at
    // once as for a mounted volume.
    volume.fs_type = FS_NONE;
    ASSERT_EQ(mount(), FAT_OK);
    // Entry 340 lies wholly in the good first sector; 341 needs one byte from the bad sector and
    // 342 lies in it; entry 2 in the first sector reads as 0, a free cluster.
    EXPECT_EQ(next_cluster(&volume, 340), 0x456u);
    EXPECT_EQ(next_cluster(&volume, 341), 0xFFFFFFFFu);
    EXPECT_EQ(next_cluster(&volume, 342), 0xFFFFFFFFu);
    EXPECT_EQ(next_cluster(&volume, 2), 0u);
}

TEST_F(reader_test, fat32_entries_are_28_bits)
{
    boot_fields_s f = fields_for_clusters(70000);
    std::vector<uint8_t> image = system_area(f);
    // In this layout the FAT begins at byte 512 and FAT32 entries are 4 bytes wide, so this writes
    // entry 100 with its top four bits set.
    put32(image, 512 + 4 * 100, 0xF0000065);
    use_memory_disk(image);
    ASSERT_EQ(mount(), FAT_OK);
    // Only the low 28 bits count: 0xF0000065 reads as cluster 0x65.
    EXPECT_EQ(next_cluster(&volume, 100), 0x65u);
}

// ---- File data --------------------------------------------------------------------------

struct file_fixture : reader_test {
    small_fat12_s v{100, 2};
    fat_file file;
    // The fill byte 0xEE makes any byte the read did not write stand out from the cluster
    // contents.
    std::vector<uint8_t> data = std::vector<uint8_t>(8192, 0xEE);

    // Remounts and builds a read-only file by hand, with no open call; copying mount_id ties the
    // file to the current mount, and resetting the file clears any error latched by a previous
    // case.
    void open(uint32_t start, uint32_t size)
    {
        use_memory_disk(v.bytes);
        ASSERT_EQ(mount(), FAT_OK);
        file = fat_file{};
        file.volume = &volume;
        file.mount_id = volume.mount_id;
        file.flags = FAT_FILE_READ;
        file.start_cluster = start;
        file.size = size;
    }
    // Expected bytes: cluster numbers in order, 1024 bytes each.
    static std::vector<uint8_t> clusters_of(std::initializer_list<uint32_t> list, uint32_t size)
    {
        std::vector<uint8_t> out;
        for (uint32_t c : list)
            out.insert(out.end(), 1024, uint8_t(c));
        out.resize(size);
        return out;
    }
};

TEST_F(file_fixture, chain_and_contiguous_reads)
{
    // Chain 10 → 40 → 7, then 0xFFF ends it; this is deliberately out of order so that a read
    // following the chain can be told apart from a contiguous read.
    v.set_fat(10, 40);
    v.set_fat(40, 7);
    v.set_fat(7, 0xFFF);
    open(10, 3000);
    uint32_t done = 0;
    // The last argument false means the read follows the FAT chain; the 8192-byte request is cut
    // at the file size of 3000.
    ASSERT_EQ(f_readfile(&file, data.data(), 8192, &done, false), FAT_OK);
    ASSERT_EQ(done, 3000u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + done), clusters_of({10, 40, 7}, 3000));
    EXPECT_EQ(f_readfile(&file, data.data(), 8192, &done, false), FAT_OK);
    EXPECT_EQ(done, 0u);  // at the end: nothing, and no error

    // Contiguous: clusters 10, 11, 12 whatever the FAT says; odd sizes go through the buffer.
    open(10, 3000);
    uint32_t total = 0;
    // The pieces add up to 3000, and a 100-byte first piece leaves every later piece off a sector
    // boundary.
    for (uint32_t piece : {100u, 1000u, 1900u}) {
        ASSERT_EQ(f_readfile(&file, data.data() + total, piece, &done, true), FAT_OK);
        total += done;
    }
    ASSERT_EQ(total, 3000u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + total), clusters_of({10, 11, 12}, 3000));
}

TEST_F(file_fixture, broken_reads_keep_what_was_read)
{
    struct broken_case {
        const char* name;
        uint32_t start;
        uint32_t size;
        bool contiguous;
        uint8_t code;
        uint32_t done;
    };
    // Each case's expected count is what was read before the fault: 20 ends after one cluster
    // (1024 bytes); 30 → 31 → 5000 leaves the chain after two clusters (2048). Starting at 100 on
    // a 100-cluster volume reads clusters 100 and 101, then runs past the last one.
    v.set_fat(20, 0xFFF);  // chain ends after one cluster of a three-cluster file
    v.set_fat(30, 31);
    v.set_fat(31, 5000);   // cluster number beyond the volume
    const broken_case cases[] = {
        {"chain_ends_early", 20, 3000, false, FAT_INTERNAL_ERROR, 1024},
        {"chain_out_of_range", 30, 3000, false, FAT_INTERNAL_ERROR, 2048},
        {"contiguous_past_last_cluster", 100, 4000, true, FAT_INTERNAL_ERROR, 2048},
        {"start_cluster_1", 1, 100, false, FAT_INTERNAL_ERROR, 0},
        {"start_beyond_volume", 500, 100, true, FAT_INTERNAL_ERROR, 0},
        {"read_error_in_second_cluster", 50, 3000, true, FAT_DISK_ERROR, 1024},
        {"read_error_mid_cluster_keeps_its_first_sector", 51, 3000, true, FAT_DISK_ERROR, 512},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.start, c.size);
        // The bad sector is the first sector of cluster 51, so a contiguous read from 50 keeps
        // cluster 50. The case starting at 51 marks 51's second sector instead, so its first 512
        // bytes survive.
        memory_disk().bad_sectors.insert(c.start == 51 ? v.cluster_sector(51) + 1 : v.cluster_sector(51));
        uint32_t done = 0;
        EXPECT_EQ(f_readfile(&file, data.data(), 8192, &done, c.contiguous), c.code);
        EXPECT_EQ(done, c.done);
        // The error is latched.
        EXPECT_EQ(f_readfile(&file, data.data(), 8192, &done, c.contiguous), FAT_INTERNAL_ERROR);
        EXPECT_EQ(done, 0u);
    }
    open(10, 100);
    // Without FAT_FILE_READ the read is denied; a mount_id that does not match the volume marks
    // the file as stale.
    file.flags = 0;
    uint32_t done = 0;
    EXPECT_EQ(f_readfile(&file, data.data(), 100, &done, true), FAT_DENIED);
    file.flags = FAT_FILE_READ;
    file.mount_id = uint16_t(volume.mount_id + 1);
    EXPECT_EQ(f_readfile(&file, data.data(), 100, &done, true), FAT_BAD_OBJECT);
}

// ---- Names ------------------------------------------------------------------------------

TEST(fat_names, short_name_decoding)
{
    // case_flags bit 0x08 lowers the body and 0x10 lowers the extension. A deleted name starts
    // with 0xE5, and the decoder turns it into '?' unless it acts as a lead byte.
    struct name_case {
        const char* name;
        const char* bytes;  // 11 bytes
        uint8_t case_flags;
        bool deleted;
        std::u16string expected;
    };
    // Without a code page argument the decoder uses 936. A stored 0x05 stands for a real lead byte
    // of 0xE5, so 05 41 decodes as the pair E5 41. A lead byte in the last body or extension slot
    // has no trail byte and becomes '?'.
    const name_case cases[] = {
        {"plain", "README  TXT", 0, false, u"README.TXT"},
        {"no_extension", "MAKEFILE   ", 0, false, u"MAKEFILE"},
        {"lower_body", "README  TXT", 0x08, false, u"readme.TXT"},
        {"lower_extension", "README  TXT", 0x10, false, u"README.txt"},
        // The deletion mark stands for a one-byte character: the second letter stays.
        {"deleted_ascii", "\xE5" "EADME  TXT", 0, true, u"?EADME.TXT"},
        {"deleted_lower", "\xE5" "OWER   TXT", 0x18, true, u"?ower.txt"},
        // The mark overwrote a lead byte: mark and trail form one (replaced) character.
        {"deleted_double_byte", "\xE5\xC4\xCE\xC4    TXT", 0, true, u"\u8FE5\u6587.TXT"},
        {"deleted_one_letter", "\xE5       TXT", 0, true, u"?.TXT"},
        {"code_page_936", "\xCE\xC4\xB5\xB5       ", 0, false, u"文档"},
        {"stored_05_is_e5_lead", "\x05" "A         ", 0, false, u"\u930B"},
        {"lead_at_body_end", "ABCDEFG\xCE" "TXT", 0, false, u"ABCDEFG?.TXT"},
        {"extension_pair", "A       \xCE\xC4Z", 0, false, u"A.文Z"},
        {"extension_lead_last", "A       XY\xCE", 0, false, u"A.XY?"},
        {"euro", "\x80       TXT", 0, false, u"\u20AC.TXT"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        // 8 body units, a dot, 3 extension units and the terminator.
        char16_t out[13];
        decode_short_name(reinterpret_cast<const uint8_t*>(c.bytes), c.case_flags, c.deleted, out);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
}

TEST(fat_names, code_page_and_case_tables)
{
    // A double-byte code is passed as lead << 8 | trail; 0 means no mapping, as for a lone lead
    // byte such as 0x81.
    EXPECT_EQ(oem_to_unicode('A'), u'A');
    EXPECT_EQ(oem_to_unicode(0xCEC4), u'文');
    EXPECT_EQ(oem_to_unicode(0xA1A1), 0x3000);
    EXPECT_EQ(oem_to_unicode(0xFF41), 0);  // trail byte 0x41 under lead 0xFF: no code
    EXPECT_EQ(oem_to_unicode(0x81), 0);
    EXPECT_EQ(unicode_to_oem(u'文'), 0xCEC4);
    EXPECT_EQ(unicode_to_oem(0x20AC), 0x80);
    EXPECT_EQ(unicode_to_oem(0x0400), 0);  // Cyrillic Ѐ is not in code page 936
    // These codes lie at the edges of the double-byte range and must survive a round trip in both
    // directions.
    for (uint16_t code : {0x8140, 0xB0A1, 0xD7F9, 0xFE4F})
        EXPECT_EQ(unicode_to_oem(oem_to_unicode(code)), code) << std::hex << code;
    EXPECT_EQ(unicode_upper(u'a'), u'A');
    EXPECT_EQ(unicode_upper(u'z'), u'Z');
    EXPECT_EQ(unicode_upper(u'é'), u'É');
    // ÿ's capital U+0178 lies outside Latin-1, so the case table is not limited to that block.
    EXPECT_EQ(unicode_upper(u'ÿ'), 0x178);
    EXPECT_EQ(unicode_upper(0x101), 0x100);
    EXPECT_EQ(unicode_upper(0x100), 0x100);
    EXPECT_EQ(unicode_upper(u'ж'), u'Ж');
    EXPECT_EQ(unicode_upper(0xFF41), 0xFF21);
    EXPECT_EQ(unicode_upper(u'ß'), u'ß');  // upper case is two letters: stays
    EXPECT_EQ(unicode_upper(u'文'), u'文');
}

TEST(fat_names, path_component_to_8_3)
{
    // short_name_work holds the 11-byte 8.3 form followed by a flags byte: FAT_NAME_LAST when no
    // further path component follows, FAT_NAME_LOSSY when the name had to be changed to fit.
    struct parse_case {
        const char16_t* path;
        uint8_t code;
        const char* sfn;  // 11 bytes, when the code is FAT_OK
        uint8_t flags;
    };
    // Spaces are dropped and '+' becomes '_', both lossy. A double-byte character that would need
    // slots 8 and 9 of the body is dropped whole. A trailing dot is dropped without loss, and a
    // leading 0xE5 byte is stored as 0x05.
    const parse_case cases[] = {
        {u"readme.txt", FAT_OK, "README  TXT", FAT_NAME_LAST},
        {u"/dir/x", FAT_OK, "DIR        ", 0},
        {u"dir//", FAT_OK, "DIR        ", FAT_NAME_LAST},
        {u"My Documents", FAT_OK, "MYDOCUME   ", FAT_NAME_LAST | FAT_NAME_LOSSY},
        {u"a+b.c", FAT_OK, "A_B     C  ", FAT_NAME_LAST | FAT_NAME_LOSSY},
        {u"文档", FAT_OK, "\xCE\xC4\xB5\xB5       ", FAT_NAME_LAST},
        {u"\u930BA", FAT_OK, "\x05" "AA        ", FAT_NAME_LAST},
        {u"ABCDEFG文", FAT_OK, "ABCDEFG    ", FAT_NAME_LAST | FAT_NAME_LOSSY},
        {u"name.", FAT_OK, "NAME       ", FAT_NAME_LAST},
        {u"a*b", FAT_BAD_NAME, nullptr, 0},
        {u"a?", FAT_BAD_NAME, nullptr, 0},
        {u"\"q\"", FAT_BAD_NAME, nullptr, 0},
        {u"...", FAT_BAD_NAME, nullptr, 0},
        {u"  ", FAT_BAD_NAME, nullptr, 0},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(std::string(QString::fromUtf16(c.path).toUtf8().constData()));
        fat_dir dir;
        const char16_t* p = c.path;
        // parse_name consumes one component and advances p past it and its separators.
        ASSERT_EQ(parse_name(&dir, &p), c.code);
        if (c.code != FAT_OK)
            continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir.short_name_work), 11), std::string(c.sfn, 11));
        EXPECT_EQ(dir.short_name_work[11], c.flags);
    }
    fat_dir dir;
    // 255 units is the longest name accepted; one more is refused.
    std::u16string long_name(256, u'x');
    const char16_t* p = long_name.c_str();
    EXPECT_EQ(parse_name(&dir, &p), FAT_BAD_NAME);
    long_name.resize(255);
    p = long_name.c_str();
    EXPECT_EQ(parse_name(&dir, &p), FAT_OK);
}

// ---- Directories over the fixture images --------------------------------------------------

struct listed_s {
    std::u16string short_name;
    std::u16string long_name;
    uint8_t attributes;
    uint32_t cluster;
    uint32_t size;
};

// Reads until an error or an entry whose short name is empty, which marks the end. A capacity of 0
// still allocates one unit so the pointer is valid, but long names are not collected. The guard of
// 70000 sits above the 65536 entries that the looping-chain test expects the reader itself to stop
// at.
std::vector<listed_s> list(fat_dir* dir, uint32_t capacity = 256, uint8_t* last_code = nullptr)
{
    std::vector<listed_s> out;
    std::vector<char16_t> long_name(capacity ? capacity : 1);
    fat_entry_info info;
    info.long_name = long_name.data();
    info.long_name_capacity = capacity;
    for (int guard = 0; guard < 70000; ++guard) {
        const uint8_t code = f_readdir(dir, &info);
        if (last_code)
            *last_code = code;
        if (code != FAT_OK || info.short_name[0] == 0)
            break;
        out.push_back({info.short_name, capacity ? std::u16string(info.long_name) : u"", info.attributes,
                       info.start_cluster, info.size});
    }
    return out;
}

// Matches either name, so callers can look an entry up by its long name or by its 8.3 form.
const listed_s* named(const std::vector<listed_s>& entries, const std::u16string& name)
{
    for (const listed_s& e : entries)
        if (e.short_name == name || e.long_name == name)
            return &e;
    return nullptr;
}

class fixture_images : public reader_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(fixture_images, root_listing)
{
    // All three images hold the same tree, so one set of expectations covers FAT12, FAT16 and
    // FAT32.
    std::vector<uint8_t> image = read_file(fixture_dir + GetParam());
    ASSERT_FALSE(image.empty()) << "fixture missing: " << GetParam();
    use_memory_disk(image);
    fat_dir dir;
    ASSERT_EQ(f_opendir(&dir, &volume, u"/"), FAT_OK);
    const std::vector<listed_s> root = list(&dir);

    const listed_s* live = named(root, u"LIVE.TXT");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->attributes & FAT_ATTR_DELETED, 0);
    EXPECT_EQ(live->size, 700u);
    // The deleted file's lost first letter shows as '?', while its size is still read from the
    // entry.
    const listed_s* readme = named(root, u"?EADME.TXT");
    ASSERT_TRUE(readme);
    EXPECT_EQ(readme->attributes & FAT_ATTR_DELETED, FAT_ATTR_DELETED);
    EXPECT_EQ(readme->size, 1500u);
    // A deleted long-named file comes back with its long name, and the checksum restores
    // its short name's first letter.
    const listed_s* long_named = named(root, u"LONGFI~1.TXT");
    ASSERT_TRUE(long_named);
    EXPECT_EQ(long_named->long_name, u"Long File Name.txt");
    EXPECT_EQ(long_named->attributes & FAT_ATTR_DELETED, FAT_ATTR_DELETED);
    EXPECT_TRUE(named(root, u"?ower.txt"));
    EXPECT_TRUE(named(root, u"?MPTY.TXT"));
    EXPECT_TRUE(named(root, u"文档"));
    const listed_s* documents = named(root, u"My Documents");
    ASSERT_TRUE(documents);
    EXPECT_EQ(documents->short_name, u"MYDOCU~1");
    EXPECT_EQ(documents->attributes & FAT_ATTR_DIRECTORY, FAT_ATTR_DIRECTORY);
    for (const listed_s& e : root) {
        EXPECT_NE(e.short_name[0], u'.');
        EXPECT_EQ(e.attributes & FAT_ATTR_VOLUME_ID, 0);  // the label is skipped
    }

    // Long names fit in capacity - 1 units, else they are left out.
    ASSERT_EQ(f_readdir(&dir, nullptr), FAT_OK);
    EXPECT_EQ(named(list(&dir, 13), u"My Documents")->long_name, u"My Documents");
    ASSERT_EQ(f_readdir(&dir, nullptr), FAT_OK);
    const std::vector<listed_s> tight = list(&dir, 12);
    EXPECT_EQ(named(tight, u"MYDOCU~1")->long_name, u"");

    struct path_case {
        const char16_t* path;
        uint8_t code;
    };
    // Lookup ignores case, accepts '\' and trailing separators, treats a path without a leading
    // slash as starting at the root, and finds entries by short name too. A file used as a
    // directory gives FAT_NO_PATH, and so does the deleted README.TXT, even though listings show
    // it.
    const path_case paths[] = {
        {u"/DIR1", FAT_OK},         {u"\\dir1\\", FAT_OK},     {u"/my documents", FAT_OK},
        {u"MYDOCU~1", FAT_OK},      {u"/文档", FAT_OK},          {u"DIR1/", FAT_OK},
        {u"/LIVE.TXT", FAT_NO_PATH}, {u"/NOPE", FAT_NO_PATH},  {u"/NOPE/X", FAT_NO_PATH},
        {u"/LIVE.TXT/X", FAT_NO_PATH}, {u"/README.TXT", FAT_NO_PATH}, {u"/a*b", FAT_BAD_NAME},
        {u"/OLDDIR", FAT_NO_PATH},
    };
    for (const path_case& c : paths) {
        SCOPED_TRACE(std::string(QString::fromUtf16(c.path).toUtf8().constData()));
        fat_dir d;
        EXPECT_EQ(f_opendir(&d, &volume, c.path), c.code);
        if (c.code != FAT_OK) {
            // A failed open must leave the directory object detached.
            EXPECT_EQ(d.volume, nullptr);
        }
    }
    fat_dir sub;
    ASSERT_EQ(f_opendir(&sub, &volume, u"/DIR1"), FAT_OK);
    const std::vector<listed_s> dir1 = list(&sub);
    // No dot entries are listed, but the deleted ?OTES.TXT is, so there are two entries.
    ASSERT_EQ(dir1.size(), 2u);
    EXPECT_TRUE(named(dir1, u"KEEP.TXT"));
    EXPECT_TRUE(named(dir1, u"?OTES.TXT"));

    // A remount makes open directories stale.
    f_unmount(&volume);
    fat_dir other;
    // The unmounted volume is mounted again by this open under a new mount_id, which makes sub's
    // stored id stale.
    ASSERT_EQ(f_opendir(&other, &volume, u"/"), FAT_OK);
    fat_entry_info info;
    EXPECT_EQ(f_readdir(&sub, &info), FAT_BAD_OBJECT);
}

INSTANTIATE_TEST_SUITE_P(fat, fixture_images, ::testing::Values("fat12.img", "fat16.img", "fat32.img"));

// ---- Hand-built directories -------------------------------------------------------------

TEST_F(reader_test, deleted_directory_keeps_its_whole_first_cluster)
{
    small_fat12_s v(50);
    // The root entry points the deleted directory at cluster 5.
    v.put_entry(v.root_entry(0), "\xE5" "LDDIR     ", FAT_ATTR_DIRECTORY, 5, 0);
    // Cluster 5 is free in the FAT (deleted directory) and full: 16 deleted entries.
    for (int i = 0; i < 16; ++i) {
        char name[12];
        // 11 name bytes plus the terminator that snprintf writes.
        std::snprintf(name, sizeof name, "\xE5" "ILE%02d  TXT", i);
        // Entry i points at cluster 10 + i, so the 16th entry points at 25.
        v.put_entry(v.cluster_entry(5, i), name, FAT_ATTR_ARCHIVE, uint32_t(10 + i), 100);
    }
    use_memory_disk(v.bytes);
    fat_dir dir;
    ASSERT_EQ(f_opendir(&dir, &volume, u"/"), FAT_OK);
    // A deleted directory cannot be opened by path, so the root's directory object is pointed at
    // cluster 5 and rewound to start reading from there.
    dir.start_cluster = 5;
    ASSERT_EQ(f_readdir(&dir, nullptr), FAT_OK);
    uint8_t last = FAT_OK;
    const std::vector<listed_s> entries = list(&dir, 256, &last);
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(entries[15].short_name, u"?ILE15.TXT");
    EXPECT_EQ(entries[15].cluster, 25u);
    // Cluster 5 is free in the FAT, so the listing reads all of it and fails only when it asks for
    // the next cluster.
    EXPECT_EQ(last, FAT_INTERNAL_ERROR);  // the chain ends the listing after that entry
}

TEST_F(reader_test, looping_directory_chain_is_bounded)
{
    small_fat12_s v(50);
    v.put_entry(v.root_entry(0), "LOOP       ", FAT_ATTR_DIRECTORY, 5, 0);
    // Each pass over the looping cluster yields 16 entries: the live FILE.TXT and 15 deleted ones.
    v.set_fat(5, 5);  // the directory's chain points at itself
    v.put_entry(v.cluster_entry(5, 0), "FILE    TXT", FAT_ATTR_ARCHIVE, 9, 10);
    for (int i = 1; i < 16; ++i)
        v.put_entry(v.cluster_entry(5, i), "\xE5" "ONE    TXT", FAT_ATTR_ARCHIVE, 9, 10);
    use_memory_disk(v.bytes);
    fat_dir dir;
    ASSERT_EQ(f_opendir(&dir, &volume, u"/LOOP"), FAT_OK);
    const std::vector<listed_s> entries = list(&dir);
    // 65536 entries is 4096 passes over the loop; the limit comes from the reader, since list's
    // own guard is 70000.
    EXPECT_EQ(entries.size(), 65536u);  // the 16-bit entry index ends the listing
}

TEST_F(reader_test, orphan_long_name_parts_and_labels_are_skipped)
{
    small_fat12_s v(50);
    size_t at = v.root_entry(0);
    v.put_entry(at, "VOLUME     ", FAT_ATTR_VOLUME_ID | FAT_ATTR_ARCHIVE, 0, 0);
    // A long-name part whose checksum belongs to no short entry, then a plain file.
    at = v.root_entry(1);
    // 0x41 is a last long-name part with sequence number 1; offset 11 marks it as a long-name
    // part, and offset 13 holds its checksum, 0x12.
    v.bytes[at] = 0x41;
    v.bytes[at + 11] = FAT_ATTR_LONG_NAME;
    v.bytes[at + 13] = 0x12;
    // The name is 'Z' and a terminator, and every remaining slot is 0xFFFF padding.
    put16(v.bytes, at + 1, u'Z');
    put16(v.bytes, at + 3, 0);
    for (int off : {5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
        put16(v.bytes, at + off, 0xFFFF);
    v.put_entry(v.root_entry(2), "PLAIN   TXT", FAT_ATTR_ARCHIVE, 7, 5);
    v.put_entry(v.root_entry(3), ".          ", FAT_ATTR_DIRECTORY, 2, 0);
    use_memory_disk(v.bytes);
    fat_dir dir;
    ASSERT_EQ(f_opendir(&dir, &volume, u"/"), FAT_OK);
    const std::vector<listed_s> entries = list(&dir);
    // The label, the orphan part and the '.' entry are all skipped, and PLAIN.TXT gets no long
    // name, since the checksum does not match its short name.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].short_name, u"PLAIN.TXT");
    EXPECT_EQ(entries[0].long_name, u"");
}

}  // namespace

// Short names in the chosen OEM code page: code page 936 stays the default, and a Western
// page reads accented names that 936 would garble.
TEST(short_names, decode_in_the_chosen_code_page)
{
    struct page_case {
        int code_page;
        const char* name11;  // 8 + 3 bytes as on disk
        const char16_t* want;
    };
    // The same byte 0x90 decodes as É in both 850 and 437; the double-byte pages each decode one
    // two-byte character.
    const page_case cases[] = {
        {850, "CAF\x90ME~1TXT", u"CAFÉME~1.TXT"},
        {437, "CAF\x90ME~1TXT", u"CAFÉME~1.TXT"},
        {852, "\x8A" "ABC    TXT", u"ŐABC.TXT"},
        {866, "\x80\x81\x82     TXT", u"АБВ.TXT"},
        {936, "\xCE\xC4\xB5\xB5    TXT", u"文档.TXT"},
        {932, "\x82\xA0      TXT", u"あ.TXT"},
        {950, "\xA4\xA4      TXT", u"中.TXT"},
        {949, "\xB0\xA1      TXT", u"가.TXT"},
    };
    for (const page_case& c : cases) {
        SCOPED_TRACE(c.code_page);
        ASSERT_TRUE(fat_code_page_supported(c.code_page));
        char16_t out[13];
        decode_short_name(reinterpret_cast<const uint8_t*>(c.name11), 0, false, out, uint16_t(c.code_page));
        EXPECT_EQ(std::u16string(out), std::u16string(c.want));
    }
    // 936 reads the Western name's 0x90 as the lead byte of a double-byte character.
    char16_t garbled[13];
    // With no code page argument the default, 936, is used.
    decode_short_name(reinterpret_cast<const uint8_t*>("CAF\x90ME~1TXT"), 0, false, garbled);
    EXPECT_NE(std::u16string(garbled), u"CAFÉME~1.TXT");
    // 1252 is not among the supported pages.
    EXPECT_FALSE(fat_code_page_supported(1252));
}
