// SPDX-License-Identifier: GPL-3.0-or-later
// What partition table a drive holds: none, an MBR, or a GPT with both, one or neither of
// its copies intact (each header's CRC and its entry array's CRC checked).
#pragma once

#include "formats/partition/gpt.h"
#include "formats/partition/mbr.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

enum table_state_e : int {
    TABLE_NONE = 0,          // no table: sector 0 has no marks or no entries
    TABLE_MBR,               // an MBR with entries
    TABLE_GPT,               // a GPT whose primary copy is intact
    TABLE_GPT_BACKUP_ONLY,   // the primary GPT is damaged, its backup is intact
    TABLE_GPT_DAMAGED,       // a GPT (protective MBR or a header signature) with neither copy intact
};

// Reads `count` 512-byte sectors from `first` into `out`; 0 or -1.
using table_reader_t = std::function<int(uint64_t first, size_t count, uint8_t* out)>;

struct table_check_s {
    table_state_e state = TABLE_NONE;
    mbr_s mbr;
    bool mbr_read = false;
    bool primary_ok = false;  // header and entry array
    bool backup_ok = false;
    gpt_header_s primary;
    gpt_header_s backup;
    std::string primary_problem;  // why the primary copy is not intact (empty when it is)
    std::string backup_problem;
    std::vector<uint8_t> backup_array;  // the backup's entry array, when backup_ok
    std::vector<gpt_entry_s> entries;   // from the primary copy, or the backup when only it is intact
};

// Checks the table of a drive of `disk_sectors` sectors: sector 0, the primary header at 1
// and its array, the backup header (where the primary one says, else the last sector) and
// its array. Never fails; what cannot be read counts as damaged.
table_check_s check_partition_table(uint64_t disk_sectors, const table_reader_t& read);

// "none", "MBR", "GPT", "GPT, primary damaged, backup valid", "GPT, both copies damaged".
const char* table_state_text(table_state_e state);
