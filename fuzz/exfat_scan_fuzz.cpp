// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target of a whole exFAT scan: the input is a small volume in memory. The engine walks
// it on the calling thread, every file kept is written out (to /dev/null), and the free
// space is counted; nothing may read outside the input, crash or hang.
#include "engines/exfat/exfat_recovery.h"
#include "formats/exfat/exfat_free_space.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The engine's trace lines go to standard output; keep them out of the fuzzer's way.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        ::dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    exfat_source_s source;
    source.memory = data;
    source.length = size;
    exfat_recovery_c engine;
    engine.scan_source(source);
    // The volume can claim far more than the input holds; writing is bounded by the
    // claimed sizes, so only the first files are written to keep each run short.
    int written = 0;
    for (auto it = engine.result_store().constBegin(); it != engine.result_store().constEnd() && written < 64; ++it) {
        if (it->size <= (uint64_t(1) << 22)) {
            engine.extract_to(it.key(), sink);
            ++written;
        }
    }
    const exfat_read_fn read = [&](uint64_t at, std::span<uint8_t> out) {
        if (at > size || out.size() > size - at)
            return -1;
        std::memcpy(out.data(), data + at, out.size());
        return 0;
    };
    exfat_boot_sector_s boot;
    uint64_t free_clusters = 0;
    if (read_exfat_boot_region(read, &boot) == 0)
        exfat_free_clusters(boot, read, &free_clusters);
    return 0;
}
