// SPDX-License-Identifier: GPL-3.0-or-later
// Conditions of found files: names, reason texts and the shared cluster-run rule.
#include "engines/base/file_condition.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Pairs a reason's language key with its English wording.
struct reason_text_s {
    const char* key;
    const char* english;  // %1 and %2 stand for the numbers
};

// Indexed by the reason code, so the entries must stay in exactly the order of condition_reason_e.
const reason_text_s reason_texts[REASON_COUNT] = {
    {"reason_none", "nothing can be said about its data"},
    {"reason_not_deleted", "the file is not deleted"},
    {"reason_clusters_free", "clusters %1 to %2 are free"},
    {"reason_chain_allocated", "clusters %1 to %2 are still allocated as its own chain"},
    {"reason_clusters_used", "%1 of its %2 clusters are in use by other files"},
    {"reason_first_used", "its first cluster %1 is in use by another file"},
    {"reason_past_end", "its clusters would run past the volume's last cluster %1"},
    {"reason_first_invalid", "its first cluster %1 is not on the volume"},
    {"reason_table_unreadable", "the allocation table could not be read"},
    {"reason_runs_free", "its %1 runs (%2 clusters) are free in the volume bitmap"},
    {"reason_runs_used", "%1 of its %2 clusters are in use by other files"},
    {"reason_record_reused", "its file record now holds another file"},
    {"reason_resident", "its data lies inside its file record"},
    {"reason_end_verified", "a structure check confirmed where it ends"},
    {"reason_end_footer", "its end marker was found"},
    {"reason_size_limit", "cut at its type's size limit of %1 bytes"},
    {"reason_end_unchecked", "no check can confirm where it ends"},
    {"reason_reassembled", "put back together from %1 pieces, structure checked"},
    {"reason_empty", "the file is empty: there is nothing to read"},
    {"reason_chain_guessed", "its cluster chain is gone: read from the free clusters from %1 on, past %2 clusters in use by other files"},
};

// Replaces each "%1" with `a` and each "%2" with `b`. For example, "clusters %1 to %2 are free"
// with a=5 and b=9 gives "clusters 5 to 9 are free".
std::string fill(const char* text, uint64_t a, uint64_t b)
{
    // Runs of plain text are copied whole; a line is written for every found file.
    std::string out;
    out.reserve(std::strlen(text) + 32);
    const char* from = text;
    for (const char* p = std::strchr(text, '%'); p != nullptr; p = std::strchr(p + 1, '%')) {
        // A '%' not followed by 1 or 2 is kept, and is copied along with the next run of plain
        // text. A '%' at the very end sees the terminating zero here.
        if (p[1] != '1' && p[1] != '2')
            continue;
        out.append(from, size_t(p - from));
        char digits[24];
        // 24 characters hold any uint64_t, which has at most 20 digits.
        const auto end = std::to_chars(digits, digits + sizeof digits, p[1] == '1' ? a : b).ptr;
        out.append(digits, size_t(end - digits));
        // Moves `p` onto the digit so the next search starts after it, and moves `from` past both
        // characters of the placeholder.
        from = ++p + 1;
    }
    out += from;
    return out;
}

}  // namespace

const char* condition_name(uint8_t condition)
{
    switch (condition) {
    case CONDITION_GOOD: return "good";
    case CONDITION_PARTIAL: return "partial";
    case CONDITION_OVERWRITTEN: return "overwritten";
    default: return "unknown";
    }
}

bool condition_from_name(const std::string& name, uint8_t* condition)
{
    // Walks codes 0 to 3, so "unknown" maps back to CONDITION_UNKNOWN.
    for (uint8_t c = CONDITION_UNKNOWN; c <= CONDITION_OVERWRITTEN; ++c) {
        if (name == condition_name(c)) {
            *condition = c;
            return true;
        }
    }
    return false;
}

const char* condition_reason_key(uint8_t reason)
{
    // Codes out of range fall back to the key of REASON_NONE.
    return reason < REASON_COUNT ? reason_texts[reason].key : reason_texts[REASON_NONE].key;
}

std::string condition_reason_english(const file_verdict_s& verdict)
{
    const uint8_t reason = verdict.reason < REASON_COUNT ? verdict.reason : uint8_t(REASON_NONE);
    return fill(reason_texts[reason].english, verdict.a, verdict.b);
}

// Checks run in a fixed order: first cluster off the volume, then an unreadable table, then first
// cluster in use (overwritten), then later clusters in use, then the run leaving the volume. The
// invalid and unreadable cases keep CONDITION_UNKNOWN.
file_verdict_s judge_cluster_run(uint64_t first, uint64_t count, uint64_t lowest, uint64_t highest,
                                 const std::function<int(uint64_t cluster)>& state)
{
    file_verdict_s verdict;
    if (first < lowest || first > highest) {
        verdict.reason = REASON_FIRST_INVALID;
        verdict.a = first;
        return verdict;
    }
    // Makes a zero count judge the first cluster alone.
    if (count == 0)
        count = 1;  // an empty file still names its first cluster
    const int first_state = state(first);
    if (first_state < 0) {
        verdict.reason = REASON_TABLE_UNREADABLE;
        return verdict;
    }
    if (first_state == 1) {
        verdict.condition = CONDITION_OVERWRITTEN;
        verdict.reason = REASON_FIRST_USED;
        verdict.a = first;
        return verdict;
    }
    // The run stops at the volume's last cluster: what lies past it was never on the volume.
    const uint64_t room = highest - first + 1;
    const uint64_t looked = count < room ? count : room;
    uint64_t used = 0;
    // The first cluster was already asked, so the loop makes at most looked-1 further calls.
    for (uint64_t c = first + 1; c < first + looked; ++c) {
        const int s = state(c);
        if (s < 0) {
            verdict.reason = REASON_TABLE_UNREADABLE;
            return verdict;
        }
        used += s == 1 ? 1 : 0;
    }
    // `b` is the full count even when the run was cut at the volume's end.
    if (used > 0) {
        verdict.condition = CONDITION_PARTIAL;
        verdict.reason = REASON_CLUSTERS_USED;
        verdict.a = used;
        verdict.b = count;
        return verdict;
    }
    // Reached only when no looked-at cluster is in use, so "in use" is reported in preference to
    // running past the end.
    if (looked < count) {
        verdict.condition = CONDITION_PARTIAL;
        verdict.reason = REASON_PAST_END;
        verdict.a = highest;
        return verdict;
    }
    verdict.condition = CONDITION_GOOD;
    verdict.reason = REASON_CLUSTERS_FREE;
    verdict.a = first;
    // With first=10 and count=3, this gives clusters 10 to 12.
    verdict.b = first + count - 1;
    return verdict;
}
