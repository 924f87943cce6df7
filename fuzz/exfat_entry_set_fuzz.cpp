// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of the exFAT directory parsers: the input is a directory's bytes. Every set is
// walked as the scan walks it (each step moves on by the set's entry count), its name hash
// and times are computed, and the bytes are also tried as an up-case table, a boot sector
// and a bitmap; nothing may read outside the input, crash or stop moving forward.
#include "formats/exfat/exfat_boot_sector.h"
#include "formats/exfat/exfat_entries.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> dir(data, size);
    exfat_upcase_c upcase;
    upcase.load(dir);
    const size_t entries = size / exfat_entry_bytes;
    exfat_entry_set_s set;
    for (size_t i = 0; i < entries;) {
        const int parsed = parse_exfat_entry_set(dir, i, &set);
        if (set.entries == 0 || set.entries > entries - i + 1)
            std::abort();  // the walk must move on, and not past the end
        if (parsed == 0) {
            if (set.name_units > set.name_length || set.name_units == 0)
                std::abort();
            exfat_name_hash(set.name.data(), set.name_units, upcase);
            for (const exfat_time_s& t : {set.created, set.modified, set.accessed}) {
                exfat_calendar_s fields;
                if (exfat_time_fields(t, &fields) == 0)
                    exfat_calendar_seconds(fields, nullptr);
            }
        }
        exfat_system_entry_s system;
        parse_exfat_system_entry(dir.subspan(i * exfat_entry_bytes, exfat_entry_bytes), &system);
        i += set.entries;
    }
    exfat_boot_sector_s boot;
    parse_exfat_boot_region(dir, &boot);
    exfat_bitmap_free(dir, size * 8 + 3);
    exfat_bitmap_in_use(dir, size);
    return 0;
}
