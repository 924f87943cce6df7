// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the NTFS record parsers: the input is one MFT record (fixups applied when
// its size allows), its run list, an attribute list value and an LZNT1 stream.
#include "formats/ntfs/ntfs_layout.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> record(data, data + size);
    if (!record.empty() && record.size() % 512 == 0)
        apply_ntfs_fixups(record);
    ntfs_record_info_s info;
    if (parse_ntfs_record(record, &info) == 0 && info.data.present && !info.data.resident) {
        std::vector<ntfs_run_s> runs;
        decode_ntfs_runs(std::span<const uint8_t>(record).subspan(info.data.pairs_offset, info.data.pairs_length),
                         info.data.lowest_vcn, &runs);
    }
    ntfs_boot_s boot;
    parse_ntfs_boot(std::span<const uint8_t>(data, size), &boot);
    std::vector<ntfs_list_entry_s> entries;
    parse_ntfs_attribute_list(std::span<const uint8_t>(data, size), &entries);
    static std::vector<uint8_t> unit(65536);
    decompress_lznt1(std::span<const uint8_t>(data, size), unit);
    count_clear_bits(std::span<const uint8_t>(data, size), size * 8 + 5);
    return 0;
}
