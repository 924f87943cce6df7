// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT boot-sector parser on the boot sectors of volumes made by mkfs.fat, on broken
// twins of a sound sector, and on the FAT32 information sector.
#include "formats/fat/fat_boot_sector.h"
#include "formats/fat/fat_dir_entry.h"
#include "formats/fat/fat_free_space.h"
#include "tests/engines/fat/memory_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string fixture_dir = std::string(PELLUCAN_FIXTURE_DIR) + "/fat_images/";

TEST(fat_boot_sector, volumes_made_by_mkfs_fat)
{
    struct image_case {
        const char* file;
        uint8_t type;
        uint16_t root_entry_count;
    };
    const image_case cases[] = {{"fat12.img", FS_FAT12, 512}, {"fat16.img", FS_FAT16, 512}, {"fat32.img", FS_FAT32, 0}};
    for (const image_case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> image = read_file(fixture_dir + c.file);
        ASSERT_GE(image.size(), 512u);
        fat_boot_sector_s b;
        ASSERT_EQ(parse_fat_boot_sector(image, &b), 0);
        EXPECT_EQ(b.fat_type, c.type);
        EXPECT_EQ(b.bytes_per_sector, 512);
        EXPECT_EQ(b.root_entry_count, c.root_entry_count);
        EXPECT_EQ(b.signature_word, fat_boot_signature);
        EXPECT_TRUE(b.has_fat_type_text);
        // The fields of either layout's extended part, and the FAT32 backup sector.
        EXPECT_EQ(b.fat32_layout, c.type == FS_FAT32);
        EXPECT_EQ(b.boot_signature, 0x29);
        EXPECT_EQ(b.backup_boot_sector, c.type == FS_FAT32 ? 6 : 0);
        EXPECT_EQ(std::string(b.file_system_type.data(), 3), "FAT");
        EXPECT_EQ(b.jump_boot[0], 0xEB);
        // The layout adds up: system area plus whole clusters fit the volume.
        EXPECT_EQ(b.first_data_sector, uint64_t(b.reserved_sector_count) + uint64_t(b.number_of_fats) * b.fat_size +
                                           b.root_dir_sectors);
        EXPECT_LE(b.first_data_sector + uint64_t(b.cluster_count) * b.sectors_per_cluster, b.total_sectors);
        EXPECT_GT(b.first_data_sector + uint64_t(b.cluster_count + 1) * b.sectors_per_cluster, b.total_sectors);
        EXPECT_EQ(image.size(), size_t(b.total_sectors) * 512);
        if (c.type == FS_FAT32) {
            EXPECT_EQ(b.root_cluster, 2u);
            ASSERT_NE(b.fs_info, 0);
            uint32_t free_count = 0;
            ASSERT_EQ(parse_fat_fs_info(std::span<const uint8_t>(image).subspan(size_t(b.fs_info) * 512, 512),
                                        b.cluster_count, &free_count),
                      0);
            EXPECT_LT(free_count, b.cluster_count);
        }
    }
}

TEST(fat_boot_sector, broken_twins_are_refused)
{
    struct twin_case {
        const char* name;
        void (*patch)(boot_fields_s&);
    };
    const twin_case cases[] = {
        {"sector size 0", [](boot_fields_s& f) { f.bytes_per_sector = 0; }},
        {"sector size 768", [](boot_fields_s& f) { f.bytes_per_sector = 768; }},
        {"sector size 8192", [](boot_fields_s& f) { f.bytes_per_sector = 8192; }},
        {"cluster size 0", [](boot_fields_s& f) { f.sectors_per_cluster = 0; }},
        {"cluster size 6", [](boot_fields_s& f) { f.sectors_per_cluster = 6; }},
        {"no reserved sector", [](boot_fields_s& f) { f.reserved = 0; }},
        {"no FAT", [](boot_fields_s& f) { f.fat_count = 0; }},
        {"FAT size 0", [](boot_fields_s& f) { f.sectors_per_fat = 0; }},
        {"total 0", [](boot_fields_s& f) { f.total_sectors = 0; }},
        {"system area fills the volume", [](boot_fields_s& f) { f.total_sectors = f.reserved + f.sectors_per_fat + 32; }},
        {"FAT too small", [](boot_fields_s& f) { f.sectors_per_fat = 2; }},
        // Ten times what the whole volume could need: a damaged size field.
        {"FAT far larger than the volume needs", [](boot_fields_s& f) { f.sectors_per_fat = 400; }},
        {"FAT16 without root directory", [](boot_fields_s& f) { f.root_entries = 0; }},
        {"FAT32 with root directory", [](boot_fields_s& f) { f = fields_for_clusters(70000); f.root_entries = 16; f.total_sectors += 1; }},
        {"FAT32 beyond 28-bit clusters", [](boot_fields_s& f) { f = fields_for_clusters(70000); f.sectors_per_fat = 0x00400000; f.total_sectors = 0xF0000000; }},
        {"FATs past 2^32 sectors", [](boot_fields_s& f) { f = fields_for_clusters(70000); f.fat_count = 255; f.sectors_per_fat = 0x02000000; f.total_sectors = 0xFFFFFFFF; }},
    };
    fat_boot_sector_s b;
    ASSERT_EQ(parse_fat_boot_sector(make_boot_sector(fields_for_clusters(5000)), &b), 0);
    EXPECT_EQ(b.cluster_count, 5000u);
    EXPECT_EQ(b.fat_type, FS_FAT16);
    for (const twin_case& c : cases) {
        SCOPED_TRACE(c.name);
        boot_fields_s f = fields_for_clusters(5000);
        c.patch(f);
        const std::vector<uint8_t> sector = make_boot_sector(f);
        ASSERT_EQ(parse_fat_boot_sector(sector, &b), -1);
        // The stored fields stay readable; nothing is derived from them.
        EXPECT_EQ(b.signature_word, fat_boot_signature);
        EXPECT_EQ(b.fat_type, FS_NONE);
        EXPECT_EQ(b.cluster_count, 0u);
    }
}

TEST(fat_boot_sector, short_input_and_signature)
{
    std::vector<uint8_t> sector = make_boot_sector(fields_for_clusters(5000));
    fat_boot_sector_s b;
    EXPECT_EQ(parse_fat_boot_sector(std::span<const uint8_t>(sector).first(511), &b), -1);
    EXPECT_EQ(b.signature_word, 0);
    EXPECT_EQ(parse_fat_boot_sector({}, &b), -1);
    // The signature is reported, not required: the reader and the listing decide.
    put16(sector, 510, 0);
    EXPECT_EQ(parse_fat_boot_sector(sector, &b), 0);
    EXPECT_EQ(b.signature_word, 0);
    // A master boot record: a boot record without the FAT type text.
    std::vector<uint8_t> mbr(512, 0);
    put16(mbr, 510, 0xAA55);
    EXPECT_EQ(parse_fat_boot_sector(mbr, &b), -1);
    EXPECT_EQ(b.signature_word, fat_boot_signature);
    EXPECT_FALSE(b.has_fat_type_text);
}

TEST(fat_boot_sector, variant_limits_and_names)
{
    struct limit_case {
        uint64_t clusters;
        uint8_t type;
        const char* name;
    };
    const limit_case cases[] = {{1, FS_FAT12, "FAT12"},       {4085, FS_FAT12, "FAT12"},
                                {4086, FS_FAT16, "FAT16"},    {65525, FS_FAT16, "FAT16"},
                                {65526, FS_FAT32, "FAT32"},   {0x0FFFFFF5, FS_FAT32, "FAT32"}};
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.clusters);
        EXPECT_EQ(fat_type_for_clusters(c.clusters), c.type);
        EXPECT_STREQ(fat_type_name(c.type), c.name);
    }
    EXPECT_STREQ(fat_type_name(FS_NONE), "");
    EXPECT_STREQ(fat_type_name(77), "");
    // FAT12 packs two entries in three bytes; an odd count needs the half byte rounded up.
    EXPECT_EQ(fat_bytes_needed(FS_FAT12, 1), 5u);
    EXPECT_EQ(fat_bytes_needed(FS_FAT12, 2), 6u);
    EXPECT_EQ(fat_bytes_needed(FS_FAT16, 2), 8u);
    EXPECT_EQ(fat_bytes_needed(FS_FAT32, 2), 16u);
}

TEST(fat_boot_sector, fs_info_free_count_only_when_plausible)
{
    auto info = [](uint32_t lead, uint32_t structure, uint32_t trail, uint32_t count) {
        std::vector<uint8_t> s(512, 0);
        put32(s, 0, lead);
        put32(s, 484, structure);
        put32(s, 488, count);
        put32(s, 508, trail);
        return s;
    };
    struct info_case {
        const char* name;
        std::vector<uint8_t> sector;
        int result;
        uint32_t free_count;
    };
    const info_case cases[] = {
        {"sound", info(0x41615252, 0x61417272, 0xAA550000, 1234), 0, 1234},
        {"all free", info(0x41615252, 0x61417272, 0xAA550000, 5000), 0, 5000},
        {"none free", info(0x41615252, 0x61417272, 0xAA550000, 0), 0, 0},
        {"unknown mark", info(0x41615252, 0x61417272, 0xAA550000, 0xFFFFFFFF), -1, 0},
        {"more than the clusters", info(0x41615252, 0x61417272, 0xAA550000, 5001), -1, 0},
        {"bad lead signature", info(0x41615253, 0x61417272, 0xAA550000, 10), -1, 0},
        {"bad struct signature", info(0x41615252, 0, 0xAA550000, 10), -1, 0},
        {"bad trail signature", info(0x41615252, 0x61417272, 0x55AA0000, 10), -1, 0},
    };
    for (const info_case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t free_count = 0;
        EXPECT_EQ(parse_fat_fs_info(c.sector, 5000, &free_count), c.result);
        EXPECT_EQ(free_count, c.free_count);
    }
    uint32_t free_count = 7;
    EXPECT_EQ(parse_fat_fs_info(std::span<const uint8_t>(cases[0].sector).first(500), 5000, &free_count), -1);
    EXPECT_EQ(free_count, 7u);
}

// The free clusters of the fixture volumes, counted in their first FAT. The deleted
// GONEDIR's clusters are still allocated there (only its entry was marked), so these are
// fewer than fsck.fat's count of clusters reachable from the root.
struct free_case {
    const char* file;
    uint32_t clusters;
    uint32_t free_clusters;
};
const free_case free_cases[] = {{"fat12.img", 2003, 1984}, {"fat16.img", 16223, 16204}, {"fat32.img", 66922, 66901}};

fat_volume_read_fn image_reader(const std::vector<uint8_t>& image)
{
    return [&image](uint64_t offset, std::span<uint8_t> out) {
        if (offset > image.size() || out.size() > image.size() - offset)
            return -1;
        std::memcpy(out.data(), image.data() + offset, out.size());
        return 0;
    };
}

// A directory entry and a long-name part as parsed records.
TEST(fat_dir_entry, fields_of_a_short_entry_and_a_long_name_part)
{
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), "\xE5" "EADME  TXT", 11);
    e[11] = 0x20;
    e[12] = 0x18;
    e[14] = 0x01;
    e[16] = 0x02;
    e[20] = 0x03;  // high cluster
    e[22] = 0x04;
    e[24] = 0x05;
    e[26] = 0x06;  // low cluster
    e[28] = 0x10;
    e[29] = 0x27;
    fat_dir_entry_s d;
    ASSERT_EQ(parse_fat_dir_entry(e, &d), 0);
    EXPECT_TRUE(d.deleted());
    EXPECT_FALSE(d.long_name_part());
    EXPECT_FALSE(d.volume_label());
    EXPECT_FALSE(d.directory());
    EXPECT_EQ(d.case_flags, 0x18);
    EXPECT_EQ(d.create_time, 1);
    EXPECT_EQ(d.create_date, 2);
    EXPECT_EQ(d.write_time, 4);
    EXPECT_EQ(d.write_date, 5);
    EXPECT_EQ(d.size, 10000u);
    EXPECT_EQ(d.first_cluster(true), 0x00030006u);
    EXPECT_EQ(d.first_cluster(false), 6u);  // FAT12/16 keep other data in the high half
    e[11] = 0x08;
    ASSERT_EQ(parse_fat_dir_entry(e, &d), 0);
    EXPECT_TRUE(d.volume_label());
    e[11] = 0x0F | 0x80;  // the reserved top bit does not hide a long-name part
    ASSERT_EQ(parse_fat_dir_entry(e, &d), 0);
    EXPECT_TRUE(d.long_name_part());
    EXPECT_FALSE(d.volume_label());
    EXPECT_EQ(parse_fat_dir_entry(std::span<const uint8_t>(e.data(), 31), &d), -1);

    std::vector<uint8_t> part(32, 0xFF);
    part[0] = 0x42;  // last part, number 2
    part[11] = 0x0F;
    part[13] = 0x5A;
    part[1] = 'a';
    part[2] = 0;
    part[3] = 0;
    part[4] = 0;
    fat_lfn_part_s l;
    ASSERT_EQ(parse_fat_lfn_part(part, &l), 0);
    EXPECT_TRUE(l.last());
    EXPECT_EQ(l.number(), 2);
    EXPECT_EQ(l.checksum, 0x5A);
    EXPECT_EQ(l.units[0], u'a');
    EXPECT_EQ(l.units[1], 0);
    EXPECT_EQ(l.units[12], 0xFFFF);
    // The checksum of "README  TXT" as the format's documentation computes it.
    std::array<uint8_t, 11> name{};
    std::memcpy(name.data(), "README  TXT", 11);
    uint8_t sum = 0;
    for (uint8_t b : name)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + b);
    EXPECT_EQ(fat_short_name_checksum(name), sum);
}

// The lost first byte of a deleted short name comes from undoing the checksum; on every
// tail and every checksum, exactly the byte that trying all 256 finds.
TEST(fat_dir_entry, the_first_byte_undoes_the_checksum)
{
    uint32_t seed = 99;
    std::array<uint8_t, 11> name{};
    for (int round = 0; round < 200; ++round) {
        for (uint8_t& b : name) {
            seed = seed * 1103515245u + 12345u;
            b = uint8_t(seed >> 16);
        }
        if (round == 0)
            std::memcpy(name.data(), "XREADME TXT", 11);
        for (int sum = 0; sum < 256; ++sum) {
            std::array<uint8_t, 11> tried = name;
            int found = -1;
            int count = 0;
            for (int c = 0; c < 256; ++c) {
                tried[0] = uint8_t(c);
                if (fat_short_name_checksum(tried) == sum) {
                    found = c;
                    ++count;
                }
            }
            ASSERT_EQ(count, 1);
            ASSERT_EQ(fat_short_name_first_byte(name, uint8_t(sum)), found) << "round " << round << ", sum " << sum;
        }
    }
}

TEST(fat_free_space, counts_the_free_entries_of_the_fat)
{
    for (const free_case& c : free_cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> image = read_file(fixture_dir + c.file);
        fat_boot_sector_s b;
        ASSERT_EQ(parse_fat_boot_sector(image, &b), 0);
        ASSERT_EQ(b.cluster_count, c.clusters);
        uint32_t free_clusters = 0;
        bool from_fs_info = false;
        ASSERT_EQ(fat_free_clusters(b, image_reader(image), &free_clusters, &from_fs_info), 0);
        EXPECT_EQ(free_clusters, c.free_clusters);
        EXPECT_EQ(from_fs_info, b.fat_type == FS_FAT32);
        if (b.fat_type == FS_FAT32) {
            // Without the information sector the count of the FAT gives the same figure.
            b.fs_info = 0;
            ASSERT_EQ(fat_free_clusters(b, image_reader(image), &free_clusters, &from_fs_info), 0);
            EXPECT_EQ(free_clusters, c.free_clusters);
            EXPECT_FALSE(from_fs_info);
        }
        // Cut inside the FAT, the count cannot be made: no figure rather than a wrong one.
        image.resize(size_t(b.reserved_sector_count) * 512 + 100);
        EXPECT_EQ(fat_free_clusters(b, image_reader(image), &free_clusters), -1);
    }
}

TEST(fat_free_space, fs_info_count_only_when_plausible)
{
    const std::vector<uint8_t> good = read_file(fixture_dir + "fat32.img");
    fat_boot_sector_s b;
    ASSERT_EQ(parse_fat_boot_sector(good, &b), 0);
    ASSERT_EQ(b.fat_type, FS_FAT32);
    const size_t info = size_t(b.fs_info) * 512;
    struct info_case {
        const char* name;
        size_t offset;
        uint32_t value;
        uint32_t free_clusters;
        bool from_fs_info;
    };
    const info_case cases[] = {
        {"a stale but possible count is believed", info + 488, 5, 5, true},
        {"not known", info + 488, 0xFFFFFFFF, 66901, false},
        {"more than the clusters", info + 488, 66923, 66901, false},
        {"broken lead signature", info, 0x41615253, 66901, false},
        {"broken trail signature", info + 508, 0, 66901, false},
    };
    for (const info_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = good;
        put32(image, c.offset, c.value);
        uint32_t free_clusters = 0;
        bool from_fs_info = true;
        ASSERT_EQ(fat_free_clusters(b, image_reader(image), &free_clusters, &from_fs_info), 0);
        EXPECT_EQ(free_clusters, c.free_clusters);
        EXPECT_EQ(from_fs_info, c.from_fs_info);
    }
}

TEST(fat_free_space, fat12_entries_in_shared_bytes)
{
    // Odd and even entries share a byte: a used odd cluster next to a free even one (and
    // the reverse) must each count for themselves, also at the last, half-filled byte.
    for (const uint32_t clusters : {9u, 10u}) {
        SCOPED_TRACE(clusters);
        small_fat12_s volume(clusters);
        fat_boot_sector_s b;
        ASSERT_EQ(parse_fat_boot_sector(volume.bytes, &b), 0);
        ASSERT_EQ(b.cluster_count, clusters);
        volume.set_fat(3, 0xFFF);
        volume.set_fat(4, 0x005);
        volume.set_fat(clusters + 1, 0xFF7);  // the last cluster: marked bad
        uint32_t free_clusters = 0;
        ASSERT_EQ(fat_free_clusters(b, image_reader(volume.bytes), &free_clusters), 0);
        EXPECT_EQ(free_clusters, clusters - 3);
    }
}

}  // namespace
