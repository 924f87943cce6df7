// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of a whole NTFS scan: the input is a small volume in memory. Every record is
// pulled through the library's operations, every file found is written out (to /dev/null),
// the free space is counted, and the records are pulled again by $MFT's bitmap and their
// data judged; nothing may read outside the input, crash or hang.
#include "lib/ntfs/ntfs_scan.h"
#include "lib/ntfs/ntfs_scan_source.h"

#include <fcntl.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ntfs_source_s source;
    source.memory = data;
    source.length = size;
    alignas(8) static uint8_t context[ntfs_context_size];
    if (ntfs_scan_startup_source(source, context) != 0)
        return 0;
    ntfs_volume_c volume;
    volume.open(source);
    ntfs_record_s record;
    while (ntfs_scan_next(context, &record)) {
        uint64_t written = 0;
        volume.write_data(record.id, sink, &written);
    }
    uint64_t free_bytes = 0;
    volume.free_bytes(&free_bytes);
    ntfs_scan_close(context);
    // The walk by $MFT's bitmap: free records, then the directories they name.
    if (ntfs_scan_startup_source(source, context) != 0)
        return 0;
    ntfs_scan_use_bitmap(context);
    std::vector<uint64_t> ids;
    std::vector<uint16_t> sequences;
    while (ntfs_scan_next(context, &record)) {
        ids.push_back(record.id);
        sequences.push_back(record.sequence);
    }
    // What the volume says of each record's data, judged together.
    std::vector<ntfs_data_state_s> states(ids.size());
    std::vector<int> results(ids.size());
    ntfs_judge_many(context, ids.data(), sequences.data(), ids.size(), states.data(), results.data());
    ntfs_scan_close(context);
    return 0;
}
