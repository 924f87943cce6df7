// SPDX-License-Identifier: GPL-3.0-or-later
// The six operations of the carving library over the scanning core.
#include "lib/sc/sc.h"

#include "lib/sc/sc_film.h"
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

// Keeps what the scan reports for the reassembly after it.
struct collector_s {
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
}

// One file as it is finally reported: as the scan found it, or put back together.
struct report_s {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string type;
    std::vector<sc_run_s> runs;  // two or more for a file in pieces
};

// Merges the pictures and films put back together into the scan's list and reports it
// in the order of offsets: records first, then the pieces of each file in pieces.
void report_all(carve_control* control, const std::vector<sc_found_s>& found, const std::vector<sc_joined_s>& joined,
                const std::vector<sc_film_s>& films)
{
    std::vector<report_s> out;
    out.reserve(found.size() + films.size());
    std::vector<bool> dropped(found.size(), false);
    std::vector<std::vector<sc_run_s>> runs_of(found.size());
    for (const sc_joined_s& j : joined)
        if (j.index < found.size())
            runs_of[j.index] = j.runs;
    // The frames of a rebuilt MJPEG film, and what a rebuilt film replaces, are not
    // reported on their own.
    std::vector<sc_run_s> film_runs;
    for (const sc_film_s& f : films) {
        if (f.found < found.size())
            dropped[f.found] = true;
        if (f.mjpeg)
            film_runs.insert(film_runs.end(), f.runs.begin(), f.runs.end());
    }
    std::sort(film_runs.begin(), film_runs.end(), [](const sc_run_s& a, const sc_run_s& b) { return a.offset < b.offset; });
    for (size_t i = 0; i < found.size(); ++i) {
        if (dropped[i])
            continue;
        const sc_found_s& f = found[i];
        if (f.type == "jpg" && !film_runs.empty()) {
            auto it = std::upper_bound(film_runs.begin(), film_runs.end(), f.offset,
                                       [](uint64_t x, const sc_run_s& r) { return x < r.offset; });
            if (it != film_runs.begin() && f.offset - std::prev(it)->offset < std::prev(it)->length)
                continue;
        }
        out.push_back({f.offset, f.size, f.type, runs_of[i]});
    }
    for (const sc_film_s& f : films) {
        uint64_t size = 0;
        for (const sc_run_s& r : f.runs)
            size += r.length;
        out.push_back({f.offset, size, f.type, f.runs.size() > 1 ? f.runs : std::vector<sc_run_s>()});
    }
    std::stable_sort(out.begin(), out.end(), [](const report_s& a, const report_s& b) { return a.offset < b.offset; });
    for (const report_s& r : out) {
        // A file in pieces is reported with its first piece; the pieces give its size.
        const uint64_t size = r.runs.empty() ? r.size : r.runs[0].length;
        control->callback(control->context, r.type.c_str(), uint32_t(r.offset), uint32_t(r.offset >> 32),
                          uint32_t(size), uint32_t(size >> 32));
    }
    for (size_t k = 0; k < out.size(); ++k)
        if (out[k].runs.size() > 1)
            control->fragments(control->context, k, out[k].runs.data(), uint32_t(out[k].runs.size()));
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
    return sc_scan(control, volume_path, nullptr);
}

int sc_scan(carve_control* control, const char* volume_path, sc_scan_report_s* report_out)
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
        // Files are reported once the pass and the reassembly are over, in the order of
        // offsets, with the files put back together from pieces among them.
        collector_s collector;
        collector.config = &sc_matcher_config(*matcher);
        void* const context = control->context;
        const sc_record_fn callback = control->callback;
        control->context = &collector;
        control->callback = &collect;
        std::vector<sc_found_s> film_heads;
        sc_scan_device(*matcher, *device, control, &report, skip, &film_heads);
        control->context = context;
        control->callback = callback;
        std::vector<sc_joined_s> joined;
        std::vector<sc_film_s> films;
        if (!report.ended_by_state) {
            joined = sc_reassemble(*device, collector.found, layout, &control->state);
            if (skip != nullptr) {
                // A free-only scan: a film whose head lies in a live file's clusters is no lost film.
                film_heads.erase(std::remove_if(film_heads.begin(), film_heads.end(),
                                                [&](const sc_found_s& h) { return layout.owned(h.offset); }),
                                 film_heads.end());
            }
            films = sc_rebuild_films(*device, collector.found, film_heads, layout, &control->state);
        }
        if (control->callback != nullptr)
            report_all(control, collector.found, joined, films);
    }
    const std::string skipped = sc_unreadable_text(report);
    if (!skipped.empty())
        std::fprintf(stderr, "pellucan: %s: %s\n", volume_path, skipped.c_str());
    if (report_out)
        *report_out = report;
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
