// SPDX-License-Identifier: GPL-3.0-or-later
// NTFS on-disk structures as plain records: boot sector, MFT record (with its update
// sequence fixups), attributes, run lists, and LZNT1 compression units.
//
// Notes:
// - Bytes in, records out, no I/O. Every field is read through byte_reader_c; a length,
//   offset or count that does not fit its record makes the parser answer -1 (or cut the
//   walk), never read outside the buffer.
// - Layouts follow the format's public documentation (the NTFS chapters of the Linux-NTFS
//   project's documentation and Microsoft's [MS-XCA] for LZNT1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// NTFS times count 100 ns steps since 1601-01-01 UTC.
inline constexpr int64_t ntfs_epoch_offset = 11644473600;  // seconds from 1601 to 1970
// Seconds since 1970 of an NTFS time; 0 stays 0 (no time).
int64_t ntfs_time_to_unix(uint64_t ntfs_time);

// The boot sector (volume sector 0).
//
//   0x00  3  jump            0x03  8  OEM id "NTFS    "
//   0x0b  2  bytes_per_sector        0x0d  1  sectors_per_cluster (0xf4.. = 2^-n encoded)
//   0x1c  4  hidden_sectors (sectors before the volume: its partition's start on an MBR drive)
//   0x28  8  total_sectors   0x30  8  mft_lcn     0x38  8  mftmirr_lcn
//   0x40  1  clusters_per_mft_record (signed: negative n means 2^-n bytes)
//   0x44  1  clusters_per_index_record (same encoding)   0x48  8  volume_serial
//   0x1fe 2  0x55 0xaa
struct ntfs_boot_s {
    uint32_t bytes_per_sector = 0;
    uint32_t cluster_size = 0;      // bytes
    uint64_t total_sectors = 0;
    uint64_t total_clusters = 0;    // total_sectors * bytes_per_sector / cluster_size
    uint64_t mft_lcn = 0;
    uint64_t mftmirr_lcn = 0;
    uint32_t mft_record_size = 0;   // bytes
    uint64_t volume_serial = 0;
    uint32_t hidden_sectors = 0;    // as stored; a hint, checked by nothing here
};

// 0 when the sector is an NTFS boot sector whose fields describe a usable volume
// (sector and cluster sizes powers of two, record size 256 B..64 KiB, $MFT inside the volume).
int parse_ntfs_boot(std::span<const uint8_t> sector, ntfs_boot_s* out);

// Update sequence fixups, in place. Each 512-byte stride of a multi-sector record ends in
// a copy of the update sequence number; the real last two bytes sit in the update sequence
// array (usa_offset at 0x04, usa_count at 0x06 = strides + 1). 0, or -1 when the array does
// not fit, does not match the record size, or a stride's last bytes differ (a torn write).
int apply_ntfs_fixups(std::span<uint8_t> record);

// One run of a run list: `length` clusters from virtual cluster `vcn` stored at `lcn`.
// lcn == ntfs_lcn_sparse: not stored (reads as zeros).
inline constexpr int64_t ntfs_lcn_sparse = -1;
struct ntfs_run_s {
    uint64_t vcn = 0;
    int64_t lcn = 0;
    uint64_t length = 0;
};

// Decodes mapping pairs starting at virtual cluster `first_vcn`. Each pair: a header byte
// (low nibble: width of the length, high nibble: width of the signed LCN delta; 0 = end),
// the length, the delta (absent for a sparse run). A zero length, a length that would make
// the virtual clusters wrap, or an LCN that falls below 0 ends the list as damaged; runs
// that point past the volume are kept (the reader answers zeros for them). Stops after
// max_runs runs or at the end of the bytes. 0 when the list ended with its 0 byte, -1 when
// it was cut (what was decoded up to there is in *runs).
int decode_ntfs_runs(std::span<const uint8_t> pairs, uint64_t first_vcn, std::vector<ntfs_run_s>* runs,
                     size_t max_runs = 65536);

// Attribute types used here.
inline constexpr uint32_t ntfs_attr_standard_information = 0x10;
inline constexpr uint32_t ntfs_attr_attribute_list = 0x20;
inline constexpr uint32_t ntfs_attr_file_name = 0x30;
inline constexpr uint32_t ntfs_attr_data = 0x80;
inline constexpr uint32_t ntfs_attr_bitmap = 0xb0;
inline constexpr uint32_t ntfs_attr_end = 0xffffffff;

// Attribute flags.
inline constexpr uint16_t ntfs_attr_flag_compressed = 0x0001;
inline constexpr uint16_t ntfs_attr_flag_encrypted = 0x4000;
inline constexpr uint16_t ntfs_attr_flag_sparse = 0x8000;

// Where the value of an attribute (the unnamed $DATA of a record) lies (offsets into the
// record buffer).
struct ntfs_data_s {
    bool present = false;
    bool resident = false;
    uint32_t value_offset = 0;   // resident: the bytes
    uint32_t value_length = 0;
    uint16_t flags = 0;          // non-resident: compressed / sparse / encrypted
    uint8_t compression_unit = 0;  // log2 of clusters per compression unit
    uint64_t lowest_vcn = 0;
    uint64_t highest_vcn = 0;
    uint64_t allocated_size = 0;
    uint64_t data_size = 0;
    uint64_t initialized_size = 0;
    uint32_t pairs_offset = 0;   // non-resident: the mapping pairs
    uint32_t pairs_length = 0;
};

// What one MFT record says, after its fixups.
//
// Record header: 0x00 "FILE", 0x04 usa_offset, 0x06 usa_count, 0x10 sequence_number,
// 0x14 first_attribute_offset, 0x16 flags (0x01 in use, 0x02 directory), 0x18 bytes_in_use,
// 0x1c bytes_allocated, 0x20 base_record_reference (0 for a base record).
// Attribute header: 0x00 type, 0x04 length, 0x08 non_resident, 0x09 name_length,
// 0x0a name_offset, 0x0c flags; resident: 0x10 value_length, 0x14 value_offset;
// non-resident: 0x10 lowest_vcn, 0x18 highest_vcn, 0x20 mapping_pairs_offset,
// 0x22 compression_unit, 0x28 allocated_size, 0x30 data_size, 0x38 initialized_size.
// $STANDARD_INFORMATION: 0x00 creation, 0x08 modification (NTFS times).
// $FILE_NAME: 0x00 parent reference, 0x08 creation, 0x10 modification, 0x30 data size,
// 0x40 name length (UTF-16 units), 0x41 namespace (0 POSIX, 1 Win32, 2 DOS, 3 Win32+DOS),
// 0x42 the name.
struct ntfs_record_info_s {
    bool in_use = false;
    bool directory = false;
    uint16_t sequence = 0;
    uint64_t base_record = 0;      // record number of the base record; 0 for a base record
    bool has_name = false;
    std::u16string name;           // Win32 name over POSIX over DOS
    uint64_t parent = 0;           // record number of the directory holding it
    uint16_t parent_sequence = 0;  // the sequence number the parent had
    uint64_t name_data_size = 0;   // the size $FILE_NAME remembers
    bool has_standard_information = false;
    int64_t creation_time = 0;     // seconds since 1970
    int64_t modification_time = 0;
    bool has_attribute_list = false;
    ntfs_data_s data;              // unnamed $DATA
};

// Parses a record whose fixups are applied. 0, or -1 when it is no valid "FILE" record
// (signature, header offsets); an attribute that runs past the record ends the walk and
// what came before it is kept.
int parse_ntfs_record(std::span<const uint8_t> record, ntfs_record_info_s* out);

// The first unnamed attribute of `type` in a record whose fixups are applied (for example
// $MFT's own $BITMAP), located as ntfs_data_s locates $DATA. 0, or -1 when the record
// holds none or it does not fit its record.
int find_ntfs_attribute(std::span<const uint8_t> record, uint32_t type, ntfs_data_s* out);

// One entry of an $ATTRIBUTE_LIST value: 0x00 type, 0x04 entry length, 0x06 name length,
// 0x08 lowest_vcn, 0x10 the record that holds the attribute.
struct ntfs_list_entry_s {
    uint32_t type = 0;
    bool named = false;
    uint64_t lowest_vcn = 0;
    uint64_t record = 0;
};
void parse_ntfs_attribute_list(std::span<const uint8_t> value, std::vector<ntfs_list_entry_s>* entries,
                               size_t max_entries = 4096);

// Decompresses one LZNT1 compression unit into out (its full size: clusters per unit x
// cluster size). Chunks of 4 KiB each; a chunk that ends early leaves zeros up to its
// 4 KiB; output beyond what the data describes stays zero. Answers the bytes produced
// (<= out.size()), or -1 when the stream is damaged (what was produced stays in out).
long decompress_lznt1(std::span<const uint8_t> in, std::span<uint8_t> out);

// Counts the clear bits among the first `bits` bits of a cluster bitmap chunk.
uint64_t count_clear_bits(std::span<const uint8_t> bitmap, uint64_t bits);
