// SPDX-License-Identifier: GPL-3.0-or-later
// The six operations of the carving library over the scanning core.
#include "lib/sc/sc.h"

#include "lib/sc/sc_layout.h"
#include "lib/sc/sc_reassemble.h"
#include "lib/sc/sc_scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// A signature list is text; a file larger than this is not one.
constexpr long max_config_bytes = 4L << 20;

std::mutex config_mutex;
std::shared_ptr<const sc_matcher_c> current_matcher;

std::shared_ptr<const sc_matcher_c> built_in_matcher()
{
    static const std::shared_ptr<const sc_matcher_c> matcher = [] {
        sc_config_s config;
        sc_parse_config(sc_default_config_text(), &config, nullptr);
        return sc_prepare(config);
    }();
    return matcher;
}

std::shared_ptr<const sc_matcher_c> matcher_in_use()
{
    std::lock_guard lock(config_mutex);
    if (!current_matcher)
        current_matcher = built_in_matcher();
    return current_matcher;
}

// Reads the whole file; -1 with errno set when it cannot be read or is too large.
int read_text(const char* path, std::string* text)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return -1;
    text->clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text->append(buffer, n);
        if (text->size() > size_t(max_config_bytes)) {
            std::fclose(file);
            errno = EFBIG;
            return -1;
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// Keeps what the scan reports for the reassembly after it, and passes it on.
struct collector_s {
    void* context = nullptr;
    sc_record_fn callback = nullptr;
    const sc_config_s* config = nullptr;
    std::vector<sc_found_s> found;
};

void collect(void* context, const char* type, uint32_t offset_low, uint32_t offset_high, uint32_t size_low,
             uint32_t size_high)
{
    auto* c = static_cast<collector_s*>(context);
    sc_found_s f;
    f.offset = (uint64_t(offset_high) << 32) | offset_low;
    f.size = (uint64_t(size_high) << 32) | size_low;
    f.type = type ? type : "";
    for (const sc_signature_s& s : c->config->signatures)
        if (s.type == f.type)
            f.max_size = std::max(f.max_size, s.max_size);
    c->found.push_back(std::move(f));
    if (c->callback != nullptr)
        c->callback(c->context, type, offset_low, offset_high, size_low, size_high);
}

}  // namespace

struct sc_file_s {
    std::unique_ptr<sc_device_c> device;
    uint64_t position = 0;
};

int sc_load_config(const char* path)
{
    const char* shown = path ? path : "(none)";
    std::string text;
    if (path == nullptr || read_text(path, &text) != 0) {
        std::fprintf(stderr, "pellucan: cannot read the signature list %s (%s); the built-in signatures are used\n",
                     shown, path ? std::strerror(errno) : "no path");
        std::lock_guard lock(config_mutex);
        current_matcher = built_in_matcher();
        return -1;
    }
    sc_config_s config;
    std::vector<std::string> problems;
    const int taken = sc_parse_config(text, &config, &problems);
    for (const std::string& problem : problems)
        std::fprintf(stderr, "pellucan: %s: %s\n", shown, problem.c_str());
    std::string unknown;
    for (const sc_signature_s& s : config.signatures) {
        if (s.check == nullptr && !s.check_name.empty() && unknown.find(" " + s.check_name + ",") == std::string::npos)
            unknown += " " + s.check_name + ",";
    }
    if (!unknown.empty()) {
        unknown.pop_back();
        std::fprintf(stderr, "pellucan: %s: checks this build does not have:%s; their lines end files by footer or "
                             "maximum size\n",
                     shown, unknown.c_str());
    }
    std::lock_guard lock(config_mutex);
    if (taken <= 0) {
        std::fprintf(stderr, "pellucan: the signature list %s holds no usable signature; the built-in signatures "
                             "are used\n",
                     shown);
        current_matcher = built_in_matcher();
        return -1;
    }
    current_matcher = sc_prepare(config);
    return 0;
}

int sc_scan(carve_control* control, const char* volume_path)
{
    if (control == nullptr)
        return -1;
    std::unique_ptr<sc_device_c> device = sc_open_device(volume_path);
    if (!device) {
        std::fprintf(stderr, "pellucan: cannot open %s for the deep scan: %s\n", volume_path ? volume_path : "(none)",
                     std::strerror(errno));
        return -1;
    }
    const std::shared_ptr<const sc_matcher_c> matcher = matcher_in_use();
    sc_scan_report_s report;
    // What the file systems say: cluster sizes guide the reassembly; what is in use is
    // skipped by a free-only scan, and the reassembly never continues a picture into it.
    sc_layout_c layout;
    if (control->free_only != 0 || control->fragments != nullptr)
        layout = sc_device_layout(*device, true);
    const sc_layout_c* skip = nullptr;
    if (control->free_only != 0) {
        if (layout.allocation_known())
            skip = &layout;
        else
            std::fprintf(stderr,
                         "pellucan: %s: no FAT, exFAT or NTFS allocation could be read; the whole volume is scanned\n",
                         volume_path);
    }
    if (control->fragments == nullptr) {
        sc_scan_device(*matcher, *device, control, &report, skip);
    } else {
        collector_s collector;
        collector.context = control->context;
        collector.callback = control->callback;
        collector.config = &sc_matcher_config(*matcher);
        control->context = &collector;
        control->callback = &collect;
        sc_scan_device(*matcher, *device, control, &report, skip);
        control->context = collector.context;
        control->callback = collector.callback;
        if (!report.ended_by_state) {
            for (const sc_joined_s& j : sc_reassemble(*device, collector.found, layout, &control->state))
                control->fragments(control->context, j.index, j.runs.data(), uint32_t(j.runs.size()));
        }
    }
    const std::string skipped = sc_unreadable_text(report);
    if (!skipped.empty())
        std::fprintf(stderr, "pellucan: %s: %s\n", volume_path, skipped.c_str());
    return 0;
}

sc_file_s* sc_open(const char* volume_path)
{
    std::unique_ptr<sc_device_c> device = sc_open_device(volume_path);
    if (!device)
        return nullptr;
    auto* file = new sc_file_s;
    file->device = std::move(device);
    return file;
}

int sc_seek(sc_file_s* file, uint32_t offset_low, uint32_t offset_high, int whence)
{
    if (file == nullptr || whence != 0)
        return -1;
    const uint64_t offset = (uint64_t(offset_high) << 32) | offset_low;
    if (offset > file->device->size())
        return -1;
    file->position = offset;
    return 0;
}

int sc_read(sc_file_s* file, void* buffer, int length)
{
    if (file == nullptr || buffer == nullptr || length < 0)
        return -1;
    const uint64_t size = file->device->size();
    if (length == 0 || file->position >= size)
        return 0;
    const size_t want = size_t(std::min<uint64_t>(uint64_t(length), size - file->position));
    const int64_t n = file->device->read_at(file->position, buffer, want);
    if (n < 0)
        return -1;
    file->position += uint64_t(n);
    return int(n);
}

void sc_close(sc_file_s* file)
{
    delete file;
}

int sc_type_end_rule(const char* type, uint64_t* max_size)
{
    if (max_size != nullptr)
        *max_size = 0;
    if (type == nullptr)
        return -1;
    const std::shared_ptr<const sc_matcher_c> matcher = matcher_in_use();
    int rule = -1;
    for (const sc_signature_s& s : sc_matcher_config(*matcher).signatures) {
        if (s.type != type)
            continue;
        rule = std::max(rule, s.check != nullptr ? 2 : (!s.footer.empty() ? 1 : 0));
        if (max_size != nullptr)
            *max_size = std::max(*max_size, s.max_size);
    }
    return rule;
}
