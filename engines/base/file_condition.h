// SPDX-License-Identifier: GPL-3.0-or-later
// How likely a found file is to come back intact, and why: the verdict every engine gives
// for its files after a scan, as a condition, a reason code and up to two numbers.
//
// Notes:
// - The reason is kept as a code with its numbers, not as text: the recovery page words it
//   in the user's language, pellucan-cli in English (condition_reason_english).
// - judge_cluster_run() is the rule the cluster-based engines share for a file read as one
//   run of clusters from its first: the clusters that are in use now belong to another
//   file (its data there is gone); a run that leaves the volume is cut there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum file_condition_e : uint8_t {
    CONDITION_UNKNOWN = 0,
    CONDITION_GOOD = 1,
    CONDITION_PARTIAL = 2,
    CONDITION_OVERWRITTEN = 3,
};

enum condition_reason_e : uint8_t {
    REASON_NONE = 0,            // nothing can be said about its data
    REASON_NOT_DELETED,         // a live file: its data is where the volume says
    REASON_CLUSTERS_FREE,       // a, b: clusters a to b are free
    REASON_CHAIN_ALLOCATED,     // a, b: clusters a to b are still allocated as its own chain
    REASON_CLUSTERS_USED,       // a, b: a of its b clusters are in use by other files
    REASON_FIRST_USED,          // a: its first cluster a is in use by another file
    REASON_PAST_END,            // a: its clusters would run past the volume's last cluster a
    REASON_FIRST_INVALID,       // a: its first cluster a is not on the volume
    REASON_TABLE_UNREADABLE,    // the allocation table or bitmap could not be read
    REASON_RUNS_FREE,           // a, b: its a runs (b clusters) are free in the volume bitmap
    REASON_RUNS_USED,           // a, b: a of its b clusters are in use by other files (bitmap)
    REASON_RECORD_REUSED,       // its file record now holds another file
    REASON_RESIDENT,            // its data lies inside its file record
    REASON_END_VERIFIED,        // carved: a structure check confirmed its end
    REASON_END_FOOTER,          // carved: its end marker was found
    REASON_SIZE_LIMIT,          // a: carved: cut at its type's size limit of a bytes
    REASON_END_UNCHECKED,       // carved: no check can confirm where it ends
    REASON_REASSEMBLED,         // a: carved: put back together from a pieces, structure checked
    REASON_EMPTY,               // the file is empty: there is nothing to read
    REASON_CHAIN_GUESSED,       // a, b: its chain is gone: read from the free clusters from a on, past b in use
    REASON_COUNT
};

struct file_verdict_s {
    uint8_t condition = CONDITION_UNKNOWN;
    uint8_t reason = REASON_NONE;
    uint64_t a = 0;
    uint64_t b = 0;
};

// "good", "partial", "overwritten" or "unknown".
const char* condition_name(uint8_t condition);
// The condition named `name` (as above); false for any other text.
bool condition_from_name(const std::string& name, uint8_t* condition);
// The language key of a reason ("reason_clusters_free"); "reason_none" for an unknown code.
const char* condition_reason_key(uint8_t reason);
// The reason in English with its numbers filled in (what pellucan-cli prints).
std::string condition_reason_english(const file_verdict_s& verdict);

// A deleted file of `bytes` bytes read as `count` clusters from `first` (a volume whose data clusters are
// numbered from `lowest` to `highest`): good when all are free now, overwritten when its
// first is in use, partial when some later one is in use or the run leaves the volume.
// `state` answers 0 free, 1 in use, -1 unreadable for one cluster; at most `count` calls.
file_verdict_s judge_cluster_run(uint64_t first, uint64_t count, uint64_t lowest, uint64_t highest,
                                 const std::function<int(uint64_t cluster)>& state);
