// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/partition/table_check.h"

#include <algorithm>

namespace {

// One copy: its header at `at` and its entry array. True when both are intact.
bool check_copy(uint64_t disk_sectors, uint64_t at, const table_reader_t& read, gpt_header_s* header,
                std::vector<uint8_t>* array, std::vector<gpt_entry_s>* entries, std::string* problem, bool* signature)
{
    std::vector<uint8_t> sector(gpt_sector_bytes);
    if (at >= disk_sectors || read(at, 1, sector.data()) != 0) {
        *problem = "sector " + std::to_string(at) + " cannot be read";
        return false;
    }
    // The signature flag is shared by both copies and set before the header is parsed, so a header
    // that fails its checks still marks the drive as GPT for TABLE_GPT_DAMAGED.
    if (std::equal(sector.begin(), sector.begin() + 8, "EFI PART"))
        *signature = true;
    if (parse_gpt_header(sector, at, disk_sectors, header, problem) != 0)
        return false;
    // The array buffer is sized from the header's own sector count, which parse_gpt_header has
    // already accepted, and is zero-filled before the read.
    array->assign(size_t(header->array_sectors() * gpt_sector_bytes), 0);
    if (read(header->entries_lba, size_t(header->array_sectors()), array->data()) != 0) {
        *problem = "its entry array cannot be read";
        return false;
    }
    return parse_gpt_entries(*header, *array, entries, problem) == 0;
}

}  // namespace

const char* table_state_text(table_state_e state)
{
    switch (state) {
    case TABLE_MBR:
        return "MBR";
    case TABLE_GPT:
        return "GPT";
    case TABLE_GPT_BACKUP_ONLY:
        return "GPT, primary damaged, backup valid";
    case TABLE_GPT_DAMAGED:
        return "GPT, both copies damaged";
    // TABLE_NONE and any value outside the enum both give "none".
    default:
        return "none";
    }
}

table_check_s check_partition_table(uint64_t disk_sectors, const table_reader_t& read)
{
    table_check_s c;
    std::vector<uint8_t> sector0(gpt_sector_bytes);
    if (disk_sectors >= 1 && read(0, 1, sector0.data()) == 0 && parse_mbr(sector0, &c.mbr) == 0)
        c.mbr_read = true;
    // The protective test counts only when sector 0 carries the boot signature.
    const bool protective = c.mbr_read && c.mbr.has_boot_signature && mbr_is_protective(c.mbr);

    bool signature = false;
    std::vector<uint8_t> primary_array;
    std::vector<gpt_entry_s> primary_entries;
    c.primary_ok = check_copy(disk_sectors, 1, read, &c.primary, &primary_array, &primary_entries,
                              &c.primary_problem, &signature);
    // The backup header lies where the primary one says; a damaged primary leaves the last
    // sector, where every formatter puts it.
    std::vector<gpt_entry_s> backup_entries;
    // On an empty drive `last` is 0, and check_copy then fails because 0 is not below
    // disk_sectors.
    const uint64_t last = disk_sectors >= 1 ? disk_sectors - 1 : 0;
    // (parse_gpt_header fills the header only when it is sound.)
    const uint64_t backup_at = c.primary.alternate_lba != 0 ? c.primary.alternate_lba : last;
    c.backup_ok = check_copy(disk_sectors, backup_at, read, &c.backup, &c.backup_array, &backup_entries,
                             &c.backup_problem, &signature);
    // The retry at the last sector happens only when the first try was elsewhere. Its reason goes
    // into `again` and is dropped, so backup_problem keeps the first failure unless the retry
    // succeeds.
    if (!c.backup_ok && backup_at != last) {
        std::string again;
        c.backup_ok =
            check_copy(disk_sectors, last, read, &c.backup, &c.backup_array, &backup_entries, &again, &signature);
        if (c.backup_ok)
            c.backup_problem.clear();
    }
    // Cleared so backup_array holds bytes only when backup_ok.
    if (!c.backup_ok)
        c.backup_array.clear();

    // Preference order: intact primary, then intact backup, then damaged GPT, then MBR. A
    // protective MBR with both copies broken therefore gives TABLE_GPT_DAMAGED, never TABLE_MBR.
    if (c.primary_ok) {
        c.state = TABLE_GPT;
        c.entries = std::move(primary_entries);
    } else if (c.backup_ok) {
        c.state = TABLE_GPT_BACKUP_ONLY;
        c.entries = std::move(backup_entries);
    } else if (protective || signature) {
        c.state = TABLE_GPT_DAMAGED;
    } else if (c.mbr_read && c.mbr.has_boot_signature &&
               std::any_of(c.mbr.entries.begin(), c.mbr.entries.end(), [](const mbr_entry_s& e) { return e.used(); })) {
        c.state = TABLE_MBR;
    }
    return c;
}
