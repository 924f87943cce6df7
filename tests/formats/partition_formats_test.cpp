// SPDX-License-Identifier: GPL-3.0-or-later
// The partition-table formats: GPT headers and entry arrays checked and built, the table
// state of the fixture disks (made by sgdisk, damaged by tools/make_partition_fixtures_more.sh),
// the ext superblock and the boot-sector tests of the partition search.
#include "formats/ext/ext_superblock.h"
#include "formats/partition/boot_sectors.h"
#include "formats/partition/gpt.h"
#include "formats/partition/table_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, so each caller asserts a minimum size before
// it indexes into the image.
std::vector<uint8_t> read_image(const char* name)
{
    const std::string path = std::string(PELLUCAN_FIXTURE_DIR "/partition_more/") + name;
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The lambda holds `disk` by reference, so the vector must outlive every call made through the
// returned reader.
table_reader_t memory_reader(const std::vector<uint8_t>& disk)
{
    return [&disk](uint64_t first, size_t count, uint8_t* out) {
        const uint64_t sectors = disk.size() / 512;
        // The check is written as `count > sectors - first` rather than `first + count > sectors`
        // so it cannot wrap. For example, on a 4096-sector disk, first 4095 with count 2 gives 2 >
        // 1 and is refused.
        if (first >= sectors || count > sectors - first)
            return -1;
        std::memcpy(out, disk.data() + first * 512, count * 512);
        return 0;
    };
}

// Stores the low `n` bytes of `v` least significant first; any higher bytes of `v` are dropped.
void put_le(uint8_t* p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Recomputes a header's CRC after a field was changed.
void reseal(std::vector<uint8_t>& sector)
{
    // The header CRC covers its own field, so the field is zeroed before the 92 header bytes are
    // summed and the result is written in its place.
    put_le(&sector[16], 0, 4);
    put_le(&sector[16], gpt_crc32(std::span<const uint8_t>(sector.data(), 92)), 4);
}

// A fresh table on a disk of `sectors` sectors with two partitions.
gpt_image_s built_table(uint64_t sectors)
{
    // Both partitions lie inside the usable range of the 20480-sector disk the callers use, and
    // they do not share a sector, because ranges include their last LBA.
    const gpt_partition_s parts[] = {{2048, 4095, gpt_type_basic_data, u"one"},
                                     {4096, 8191, gpt_type_linux_filesystem, u"two"}};
    gpt_guid_t disk{}, seed{};
    disk[0] = 1;
    seed[0] = 2;
    gpt_image_s image;
    std::string why;
    // EXPECT is used rather than ASSERT because this helper returns a value. A failed build still
    // returns the image, and the caller's size assertions then stop the test.
    EXPECT_EQ(build_gpt(sectors, parts, disk, seed, {}, &image, &why), 0) << why;
    return image;
}

TEST(gpt, built_table_parses_back_and_sgdisk_would_agree)
{
    const uint64_t sectors = 20480;
    const gpt_image_s image = built_table(sectors);
    // The head is the protective MBR, the primary header and 32 array sectors. The tail is the
    // 32-sector array plus the backup header, so on 20480 sectors it starts at 20480 - 33 = 20447.
    ASSERT_EQ(image.head.size(), 34u * 512);
    ASSERT_EQ(image.tail.size(), 33u * 512);
    EXPECT_EQ(image.tail_lba, sectors - 33);
    std::vector<uint8_t> disk(sectors * 512, 0);
    std::copy(image.head.begin(), image.head.end(), disk.begin());
    std::copy(image.tail.begin(), image.tail.end(), disk.begin() + image.tail_lba * 512);
    const table_check_s check = check_partition_table(sectors, memory_reader(disk));
    EXPECT_EQ(check.state, TABLE_GPT);
    EXPECT_TRUE(check.backup_ok) << check.backup_problem;
    ASSERT_EQ(check.entries.size(), 2u);
    EXPECT_EQ(check.entries[0].first_lba, 2048u);
    EXPECT_EQ(check.entries[1].last_lba, 8191u);
    EXPECT_EQ(check.entries[1].type, gpt_type_linux_filesystem);
    EXPECT_EQ(check.entries[0].name, u"one");
    EXPECT_NE(check.entries[0].unique, check.entries[1].unique);
    EXPECT_EQ(check.primary.first_usable, 34u);
    // The last usable sector, 20446, is the one just before the backup array at 20447.
    EXPECT_EQ(check.primary.last_usable, sectors - 34);
    EXPECT_EQ(check.backup.my_lba, sectors - 1);
    // The protective MBR covers the disk from sector 1.
    EXPECT_EQ(disk[446 + 4], 0xEE);
    // Byte 510 is the first byte of the MBR boot signature.
    EXPECT_EQ(disk[510], 0x55);
    EXPECT_EQ(gpt_guid_text(gpt_type_basic_data), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(gpt_guid_text(gpt_type_linux_filesystem), "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
}

TEST(gpt, disk_beyond_32_bits_gets_a_saturated_protective_entry)
{
    // 6 << 30 sectors does not fit the 32-bit sector count at bytes 12..15 of the entry, so that
    // count must read all ones.
    const std::vector<uint8_t> mbr = gpt_protective_mbr(uint64_t(6) << 30, {});  // 3 TiB
    EXPECT_EQ(mbr[446 + 4], 0xEE);
    EXPECT_EQ(mbr[446 + 12], 0xFF);
    EXPECT_EQ(mbr[446 + 15], 0xFF);
    const std::vector<uint8_t> small = gpt_protective_mbr(20480, {});
    // The protective entry starts at sector 1, so a 20480-sector disk gives a count of 20479.
    EXPECT_EQ(small[446 + 12] | small[446 + 13] << 8, 20479);
}

TEST(gpt, build_refuses_what_does_not_fit)
{
    gpt_guid_t g{};
    gpt_image_s image;
    struct case_s {
        const char* name;
        uint64_t sectors;
        std::vector<gpt_partition_s> parts;
        const char* reason;
    };
    // The usable range on 20480 sectors is 34..20446. End 20470 runs into the backup array and
    // start 20 lies over the primary array. The overlap case shares only sector 4096.
    const case_s cases[] = {
        {"nothing found", 20480, {}, "no partition"},
        {"disk too small", 60, {{34, 40, gpt_type_basic_data, u""}}, "too small"},
        {"into the backup array", 20480, {{2048, 20470, gpt_type_basic_data, u""}}, "outside"},
        {"over the primary array", 20480, {{20, 100, gpt_type_basic_data, u""}}, "outside"},
        {"overlap", 20480, {{2048, 4096, gpt_type_basic_data, u""}, {4096, 5000, gpt_type_basic_data, u""}}, "overlap"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(build_gpt(c.sectors, c.parts, g, g, {}, &image, &why), -1);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(gpt, absurd_headers_are_refused_with_a_reason)
{
    const uint64_t sectors = 20480;
    const gpt_image_s image = built_table(sectors);
    // This copies sector 1 of the head, the primary header, which all the damage cases start from.
    const std::vector<uint8_t> good(image.head.begin() + 512, image.head.begin() + 1024);
    struct case_s {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool reseal;
        const char* reason;
    };
    // Cases with reseal set get a fresh CRC so the named check is reached instead of a CRC
    // failure. The first three stay unsealed, and the signature and header-size cases still expect
    // their own reason, so those checks come before the CRC.
    const case_s cases[] = {
        {"signature", [](std::vector<uint8_t>& s) { s[0] = 'X'; }, false, "signature"},
        {"crc", [](std::vector<uint8_t>& s) { s[60] ^= 1; }, false, "CRC"},
        {"header size", [](std::vector<uint8_t>& s) { put_le(&s[12], 4096, 4); }, false, "header size"},
        {"not where it says", [](std::vector<uint8_t>& s) { put_le(&s[24], 7, 8); }, true, "lies at"},
        {"entry count", [](std::vector<uint8_t>& s) { put_le(&s[80], 0xFFFFFFFF, 4); }, true, "plausible"},
        {"entry count 0", [](std::vector<uint8_t>& s) { put_le(&s[80], 0, 4); }, true, "plausible"},
        {"entry size 100", [](std::vector<uint8_t>& s) { put_le(&s[84], 100, 4); }, true, "entry size"},
        {"entry size huge", [](std::vector<uint8_t>& s) { put_le(&s[84], 1u << 20, 4); }, true, "entry size"},
        {"array past the end", [](std::vector<uint8_t>& s) { put_le(&s[72], 20470, 8); }, true, "past the disk"},
        {"array over usable", [](std::vector<uint8_t>& s) { put_le(&s[72], 100, 8); }, true, "overlaps"},
        {"usable past the end", [](std::vector<uint8_t>& s) { put_le(&s[48], 99999, 8); }, true, "usable"},
        {"usable reversed", [](std::vector<uint8_t>& s) { put_le(&s[40], 9000, 8); put_le(&s[48], 8000, 8); }, true,
         "usable"},
        {"alternate off the disk", [](std::vector<uint8_t>& s) { put_le(&s[32], 1u << 30, 8); }, true, "other header"},
    };
    gpt_header_s h;
    std::string why;
    // Parsing the undamaged copy must pass first, so that each refusal below is due to its single
    // change.
    ASSERT_EQ(parse_gpt_header(good, 1, sectors, &h, &why), 0) << why;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> s = good;
        c.damage(s);
        if (c.reseal)
            reseal(s);
        why.clear();
        EXPECT_EQ(parse_gpt_header(s, 1, sectors, &h, &why), -1);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    // A buffer shorter than a sector is refused, even though it holds all 92 header bytes.
    EXPECT_EQ(parse_gpt_header(std::span<const uint8_t>(good.data(), 100), 1, sectors, &h, &why), -1);
}

TEST(gpt, entry_arrays_are_checked)
{
    const uint64_t sectors = 20480;
    const gpt_image_s image = built_table(sectors);
    gpt_header_s h;
    std::string why;
    ASSERT_EQ(parse_gpt_header(std::span<const uint8_t>(image.head).subspan(512, 512), 1, sectors, &h, &why), 0);
    // The entry array is everything after sector 1 of the head, that is sectors 2 through 33.
    const std::vector<uint8_t> array(image.head.begin() + 1024, image.head.end());
    std::vector<gpt_entry_s> entries;
    ASSERT_EQ(parse_gpt_entries(h, array, &entries, &why), 0) << why;
    EXPECT_EQ(entries.size(), 2u);

    struct case_s {
        const char* name;
        uint64_t first, last;  // of entry 2
        const char* reason;
    };
    const case_s cases[] = {
        {"overlapping", 4000, 8191, "overlap"},
        {"reversed", 8191, 4096, "outside"},
        {"past the usable end", 4096, sectors, "outside"},
        {"before the usable start", 10, 100, "outside"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = array;
        // The second entry starts 128 bytes into the array; its first LBA is at +32 and its last
        // LBA at +40.
        put_le(&bad[128 + 32], c.first, 8);
        put_le(&bad[128 + 40], c.last, 8);
        gpt_header_s resealed = h;
        // The CRC is fixed in a copy of the header, so only the range check can refuse the array;
        // the original `h` keeps the old CRC for the check that follows.
        resealed.entries_crc = gpt_crc32(bad);
        EXPECT_EQ(parse_gpt_entries(resealed, bad, &entries, &why), -1);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // Without the new CRC the array is refused for its CRC first.
        EXPECT_EQ(parse_gpt_entries(h, bad, &entries, &why), -1);
        EXPECT_NE(why.find("CRC"), std::string::npos) << why;
    }
    // 1000 bytes is less than the array the header describes.
    EXPECT_EQ(parse_gpt_entries(h, std::span<const uint8_t>(array).first(1000), &entries, &why), -1);
}

TEST(partition_table, states_of_the_fixture_disks)
{
    struct case_s {
        const char* image;
        table_state_e state;
        bool backup_ok;
        size_t entries;
    };
    const case_s cases[] = {
        {"gpt_ok.img", TABLE_GPT, true, 2},
        {"gpt_primary.img", TABLE_GPT_BACKUP_ONLY, true, 2},
        {"gpt_array.img", TABLE_GPT_BACKUP_ONLY, true, 2},
        {"gpt_both.img", TABLE_GPT_DAMAGED, false, 0},
        {"mixed.img", TABLE_NONE, false, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.image);
        const std::vector<uint8_t> disk = read_image(c.image);
        // A 1 MiB floor catches an image that is missing or was read empty.
        ASSERT_GT(disk.size(), 1u << 20);
        const table_check_s check = check_partition_table(disk.size() / 512, memory_reader(disk));
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(check.backup_ok, c.backup_ok) << check.backup_problem;
        EXPECT_EQ(check.entries.size(), c.entries);
        // When the primary copy is not the one in use, the primary's reason must be reported.
        if (c.state == TABLE_GPT_BACKUP_ONLY || c.state == TABLE_GPT_DAMAGED) {
            EXPECT_FALSE(check.primary_problem.empty());
        }
    }
    // An MBR with one entry; a GPT signature alone with neither copy intact is a damaged GPT.
    std::vector<uint8_t> disk(4096 * 512, 0);
    // Entry one has type 0x83 at +4, start LBA 2048 at +8 and a length of 2048 sectors at +12. It
    // needs the 0x55 0xAA signature at 510 to count as an MBR.
    disk[446 + 4] = 0x83;
    put_le(&disk[446 + 8], 2048, 4);
    put_le(&disk[446 + 12], 2048, 4);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    EXPECT_EQ(check_partition_table(4096, memory_reader(disk)).state, TABLE_MBR);
    std::memcpy(&disk[512], "EFI PART", 8);
    EXPECT_EQ(check_partition_table(4096, memory_reader(disk)).state, TABLE_GPT_DAMAGED);
    EXPECT_STREQ(table_state_text(TABLE_GPT_BACKUP_ONLY), "GPT, primary damaged, backup valid");
}

TEST(ext_superblock, geometry_is_checked)
{
    const std::vector<uint8_t> disk = read_image("mixed.img");
    ASSERT_GT(disk.size(), 200000u * 512);
    // ext4 with 4 KiB blocks at 178176, ext2 with 1 KiB blocks at 194560.
    ext_superblock_s sb;
    // The superblock lies 1024 bytes into the volume, whatever the block size.
    const std::span<const uint8_t> ext4(disk.data() + 178176 * 512 + 1024, 1024);
    ASSERT_EQ(parse_ext_superblock(ext4, &sb), 0);
    EXPECT_STREQ(sb.variant(), "ext4");
    EXPECT_EQ(sb.block_size, 4096u);
    // 16384 sectors of 512 bytes.
    EXPECT_EQ(sb.volume_bytes(), 16384u * 512);
    EXPECT_EQ(sb.volume_name, "linuxroot");
    EXPECT_EQ(sb.copy_offset(), 1024u);
    ASSERT_EQ(parse_ext_superblock(std::span<const uint8_t>(disk.data() + 194560 * 512 + 1024, 1024), &sb), 0);
    EXPECT_STREQ(sb.variant(), "ext2");
    EXPECT_EQ(sb.block_size, 1024u);

    struct case_s {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    // Offset 0x18 holds the block-size shift: 7 gives 1024 << 7. 8 * 4096 + 8 is just over the
    // 32768 bits of one 4 KiB bitmap block. 0x5A is a 16-bit field.
    const case_s cases[] = {
        {"block size 2^17", 0x18, 7},      {"first data block", 0x14, 5},
        {"blocks per group 0", 0x20, 0},   {"blocks per group too many", 0x20, 8 * 4096 + 8},
        {"inodes per group 0", 0x28, 0},   {"no blocks", 0x04, 0},
        {"group beyond the volume", 0x5A, 999},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad(ext4.begin(), ext4.end());
        // Only two bytes are written at 0x5A so that the neighbouring field keeps its value.
        put_le(&bad[c.offset], c.value, c.offset == 0x5A ? 2 : 4);
        EXPECT_EQ(parse_ext_superblock(bad, &sb), -1);
    }
}

TEST(boot_sectors, structural_tests_not_names)
{
    const std::vector<uint8_t> disk = read_image("mixed.img");
    ASSERT_GT(disk.size(), 220000u * 512);
    // Each span covers two sectors from the given one.
    auto at = [&](uint64_t sector) { return std::span<const uint8_t>(disk.data() + sector * 512, 1024); };
    EXPECT_EQ(fat_boot_sector_kind(at(2048)), BOOT_FAT32);    // OEM "mkfs.fat"
    EXPECT_EQ(fat_boot_sector_kind(at(71680)), BOOT_FAT32);   // blank OEM name
    EXPECT_EQ(fat_boot_sector_kind(at(141312)), BOOT_FAT16);
    EXPECT_EQ(fat_boot_sector_kind(at(157696)), BOOT_FAT12);
    EXPECT_TRUE(is_exfat_boot_sector(at(161792)));
    EXPECT_TRUE(is_ntfs_boot_sector(at(202752)));
    // The exFAT and NTFS sectors must not pass as FAT, and the FAT32 sector must not pass as
    // exFAT.
    EXPECT_EQ(fat_boot_sector_kind(at(161792)), BOOT_NONE);
    EXPECT_EQ(fat_boot_sector_kind(at(202752)), BOOT_NONE);
    EXPECT_FALSE(is_exfat_boot_sector(at(2048)));

    // What each structural test refuses in an otherwise good FAT32 boot sector.
    struct case_s {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    // 0x01 in the low byte of 512 at offset 11 makes 513. Offset 13 is sectors per cluster, 16 is
    // the FAT count, 21 is the media byte and 510 is the start of the boot signature.
    const case_s cases[] = {
        {"no jump", 0, 0x00},          {"sector size 513", 11, 0x01}, {"cluster size 3", 13, 3},
        {"no reserved sectors", 14, 0}, {"three FATs", 16, 3},         {"no FATs", 16, 0},
        {"no marks", 510, 0},           {"media byte", 21, 0x12},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh copy of the FAT32 sector, so each change is tested alone.
        std::vector<uint8_t> s(disk.begin() + 2048 * 512, disk.begin() + 2049 * 512);
        s[c.offset] = c.value;
        EXPECT_EQ(fat_boot_sector_kind(s), BOOT_NONE);
    }
    // Neither the type text nor the extended signature: not taken.
    std::vector<uint8_t> s(disk.begin() + 2048 * 512, disk.begin() + 2049 * 512);
    // Offset 82 holds the 8-byte FAT32 type text and offset 66 the extended boot signature.
    // Clearing both leaves neither mark.
    std::memset(&s[82], 0, 8);
    s[66] = 0;
    EXPECT_EQ(fat_boot_sector_kind(s), BOOT_NONE);
    // exFAT: the must-be-zero area and the shifts.
    std::vector<uint8_t> e(disk.begin() + 161792 * 512, disk.begin() + 161793 * 512);
    // Byte 20 lies in the exFAT area that must be zero.
    e[20] = 1;
    EXPECT_FALSE(is_exfat_boot_sector(e));
    e[20] = 0;
    // 0x6C is the exFAT bytes-per-sector shift; 13 is above the largest shift the test accepts.
    e[0x6C] = 13;
    EXPECT_FALSE(is_exfat_boot_sector(e));
}

}  // namespace
