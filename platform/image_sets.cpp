// SPDX-License-Identifier: GPL-3.0-or-later
// Disk images stored as an EWF set (libewf) or as a raw image split into pieces, read as
// one disk (see source_io.h).
#include "platform/source_io.h"

#include <libewf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Upper bound both on the pieces of a split series and on the segment files of an EWF set.
constexpr int max_pieces = 100000;
constexpr uint64_t mib = uint64_t(1) << 20;

// Only the characters of `s` are lowered, so `suffix` must be given in lower case, as every call
// here does.
bool ends_with_ci(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i])
            return false;
    }
    return true;
}

bool is_regular(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name after `name` in a split series: ".001" -> ".002", ".aa" -> ".ab"; empty after
// the last one the suffix width allows.
std::string next_piece(const std::string& name, size_t suffix_length, bool digits)
{
    std::string next = name;
    // Counts up from the last character, carrying leftwards: ".009" becomes ".010" and ".az"
    // becomes ".ba". When every position is at its top ("999", "zz"), all of them wrap and the
    // empty string ends the series.
    for (size_t i = 0; i < suffix_length; ++i) {
        char& c = next[next.size() - 1 - i];
        if (digits ? c != '9' : c != 'z') {
            ++c;
            return next;
        }
        c = digits ? '0' : 'a';
    }
    return {};
}

// The split series `path` starts, or nothing: ".000"/".001" (digits) or ".aa" (letters).
std::vector<std::string> split_series(const std::string& path)
{
    // The dot must lie in the last path component, so "dir.d/file" gives no series.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return {};
    const std::string suffix = path.substr(dot + 1);
    bool digits = false;
    // A digit suffix needs at least three digits and the value 0 or 1. A letter suffix must be all
    // 'a' ("aa", "aaa"). So a later piece such as ".002" or ".ab" is never taken as the start of a
    // series.
    if (suffix.size() >= 3 && std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        (std::stoul(suffix) == 0 || std::stoul(suffix) == 1))
        digits = true;
    else if (suffix.size() >= 2 && std::all_of(suffix.begin(), suffix.end(), [](char c) { return c == 'a'; }))
        digits = false;
    else
        return {};
    std::vector<std::string> pieces;
    // Collects consecutive names while each one is a regular file. It stops at the first gap, when
    // the suffix width runs out, or at max_pieces. `path` itself is the first piece, so a lone
    // "x.001" yields one piece.
    for (std::string name = path; !name.empty() && is_regular(name) && pieces.size() < size_t(max_pieces);
         name = next_piece(name, suffix.size(), digits))
        pieces.push_back(name);
    return pieces;
}

// Presents the pieces, joined end to end, as one byte range. Each piece keeps its own descriptor,
// and the destructor closes them all.
class split_reader_c final : public image_reader_c {
public:
    ~split_reader_c() override
    {
        for (const piece_s& p : pieces_)
            ::close(p.fd);
    }
    // Opens the pieces in order and gives each one the running total as its start, so pieces_
    // stays sorted by start. If an open fails, the pieces already opened stay in pieces_ and the
    // destructor closes them.
    int open(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return -1;
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                errno = ENOTBLK;
                return -1;
            }
            // For example, pieces of 100 and 50 bytes get starts 0 and 100, and size_ becomes 150.
            pieces_.push_back({fd, size_, uint64_t(st.st_size)});
            size_ += uint64_t(st.st_size);
        }
        return 0;
    }
    uint64_t size() const override { return size_; }
    ssize_t read_at(void* buffer, size_t length, uint64_t offset) override
    {
        auto* out = static_cast<unsigned char*>(buffer);
        size_t done = 0;
        // The piece that holds offset, then the ones after it.
        auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                   [](uint64_t v, const piece_s& p) { return v < p.start; });
        // This happens only when there are no pieces, because the first piece starts at 0.
        if (it == pieces_.begin())
            return 0;
        for (--it; it != pieces_.end() && done < length; ++it) {
            const uint64_t at = offset + done - it->start;
            // An empty piece gives nothing and the loop moves on. An offset at or past the end of
            // the last piece ends the loop with done still 0.
            if (at >= it->size)
                continue;
            const size_t want = size_t(std::min<uint64_t>(length - done, it->size - at));
            ssize_t got;
            do {
                got = ::pread(it->fd, out + done, want, off_t(at));
            } while (got < 0 && errno == EINTR);
            // If some bytes were already read, they are returned as a short read. The error is
            // reported only when nothing was read.
            if (got < 0)
                return done > 0 ? ssize_t(done) : -1;
            done += size_t(got);
            if (size_t(got) < want)
                break;  // the piece shrank since it was opened
        }
        return ssize_t(done);
    }

private:
    struct piece_s {
        int fd;
        uint64_t start;
        uint64_t size;
    };
    std::vector<piece_s> pieces_;
    uint64_t size_ = 0;
};

// Reads an EWF set through libewf as the media it stores. size_ is the media size that libewf
// reports.
class ewf_reader_c final : public image_reader_c {
public:
    ~ewf_reader_c() override
    {
        if (handle_ != nullptr) {
            libewf_handle_close(handle_, nullptr);
            libewf_handle_free(&handle_, nullptr);
        }
    }
    int open(const std::string& path)
    {
        char** names = nullptr;
        int count = 0;
        libewf_error_t* error = nullptr;
        // libewf_glob expands the first segment's name into the names of every segment in the set.
        // libewf's own errors reach callers only as errno: ENOENT here, EIO below.
        if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1) {
            libewf_error_free(&error);
            errno = ENOENT;
            return -1;
        }
        int result = -1;
        // The chain stops at the first step that fails. The glob list is freed either way, because
        // it is needed only to open the handle.
        if (count > 0 && count <= max_pieces && libewf_handle_initialize(&handle_, &error) == 1 &&
            libewf_handle_open(handle_, names, count, LIBEWF_OPEN_READ, &error) == 1 &&
            libewf_handle_get_media_size(handle_, &size_, &error) == 1)
            result = 0;
        libewf_error_free(&error);
        libewf_glob_free(names, count, nullptr);
        if (result != 0)
            errno = EIO;
        return result;
    }
    uint64_t size() const override { return size_; }
    ssize_t read_at(void* buffer, size_t length, uint64_t offset) override
    {
        // libewf takes a signed 64-bit offset, so anything above INT64_MAX is refused.
        if (offset > uint64_t(INT64_MAX)) {
            errno = EINVAL;
            return -1;
        }
        libewf_error_t* error = nullptr;
        const ssize_t got = libewf_handle_read_random(handle_, buffer, length, off64_t(offset), &error);
        if (got < 0) {
            libewf_error_free(&error);
            errno = EIO;  // a damaged chunk: the reader sees a read error, as from a disk
        }
        return got;
    }

private:
    libewf_handle_t* handle_ = nullptr;
    size64_t size_ = 0;
};

// Decodes the little-endian fields of the MBR and GPT structures.
uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const unsigned char* p)
{
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

// Where libblkid will look: the media's ends and each partition's start and end, from
// the MBR (with its chain of extended boot records) or the GPT.
std::vector<byte_range_s> probe_ranges(image_reader_c& reader)
{
    const uint64_t size = reader.size();
    // Always includes the first and the last MiB of the media, clipped to its size. A 512 KiB
    // image gives [0, 512 KiB) twice.
    std::vector<byte_range_s> out = {{0, std::min(size, mib)}, {size > mib ? size - mib : 0, size}};
    auto partition = [&](uint64_t first_lba, uint64_t sectors) {
        // Skips entries that start at sector 0, are empty or start past the media. It also adds
        // nothing once more than 512 ranges exist, so a crafted table cannot grow the list without
        // bound.
        if (first_lba == 0 || sectors == 0 || first_lba > size / 512 || out.size() > 512)
            return;
        const uint64_t begin = first_lba * 512;
        // The partition's end is clipped to the media. Each partition adds its first 4 MiB and its
        // last MiB, or from its start when it is shorter. Example: start LBA 2048 with 4096
        // sectors gives begin 1 MiB and end 3 MiB, so the ranges are [1 MiB, 3 MiB) and [2 MiB, 3
        // MiB).
        const uint64_t end = begin + std::min(sectors, (size - begin) / 512) * 512;
        out.push_back({begin, std::min(end, begin + 4 * mib)});
        out.push_back({end > mib && end - mib > begin ? end - mib : begin, end});
    };
    unsigned char sector[512];
    // Without the 0x55 0xAA signature in sector 0, only the two ends of the media are probed.
    if (reader.read_at(sector, 512, 0) != 512 || sector[510] != 0x55 || sector[511] != 0xAA)
        return out;
    bool gpt = false;
    uint64_t extended = 0;
    for (int i = 0; i < 4; ++i) {
        // Reads the four 16-byte entries from offset 446: the type byte at 4, the first LBA at 8
        // and the sector count at 12.
        const unsigned char* e = sector + 446 + 16 * i;
        const uint8_t type = e[4];
        // Type 0xEE marks a GPT. Types 0x05, 0x0F and 0x85 are extended partitions, whose chain is
        // followed below; if several appear, the last one wins.
        if (type == 0xEE)
            gpt = true;
        else if (type == 0x05 || type == 0x0F || type == 0x85)
            extended = le32(e + 8);
        else if (type != 0)
            partition(le32(e + 8), le32(e + 12));
    }
    if (gpt) {
        unsigned char header[512];
        // The GPT header at LBA 1 gives the entry array's LBA (offset 72), the entry count (offset
        // 80, of which at most 256 are used) and the entry size (offset 84).
        if (reader.read_at(header, 512, 512) == 512 && std::memcmp(header, "EFI PART", 8) == 0) {
            const uint64_t entries_lba = le64(header + 72);
            const uint32_t count = std::min<uint32_t>(le32(header + 80), 256);
            const uint32_t entry_size = le32(header + 84);
            if (entry_size >= 128 && entry_size <= 4096 && entries_lba < size / 512) {
                std::vector<unsigned char> entry(entry_size);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint64_t at = entries_lba * 512 + uint64_t(i) * entry_size;
                    if (reader.read_at(entry.data(), entry_size, at) != ssize_t(entry_size))
                        break;
                    // An entry's first and last LBA are both inclusive, so first 34 and last 2081
                    // make 2048 sectors.
                    const uint64_t first = le64(entry.data() + 32);
                    const uint64_t last = le64(entry.data() + 40);
                    if (first != 0 && last >= first)
                        partition(first, last - first + 1);
                }
            }
        }
    }
    // The extended boot records: each names one logical partition and the next record.
    uint64_t next = extended;
    // Each EBR's own sector is added as a range. Its first entry's start is relative to that EBR,
    // while its link is relative to the first extended partition. At most 128 hops are taken, so a
    // looping chain ends.
    for (int hops = 0; next != 0 && hops < 128 && next < size / 512; ++hops) {
        out.push_back({next * 512, next * 512 + 512});
        unsigned char ebr[512];
        if (reader.read_at(ebr, 512, next * 512) != 512 || ebr[510] != 0x55 || ebr[511] != 0xAA)
            break;
        partition(next + le32(ebr + 446 + 8), le32(ebr + 446 + 12));
        const uint32_t link = le32(ebr + 462 + 8);
        next = link != 0 ? extended + link : 0;
    }
    return out;
}

}  // namespace

// An EWF set is recognised by its extension plus libewf's signature check. Any other file must be
// the start of a split series.
bool is_image_set(const std::string& path)
{
    if (!is_regular(path))
        return false;
    if (ends_with_ci(path, ".e01") || ends_with_ci(path, ".ex01")) {
        libewf_error_t* error = nullptr;
        const int ewf = libewf_check_file_signature(path.c_str(), &error);
        libewf_error_free(&error);
        return ewf == 1;
    }
    return !split_series(path).empty();
}

int open_image_set(const std::string& path)
{
    // Resolving the path lets two spellings of the same set map to one registered descriptor.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return -1;
    const std::string real = resolved;
    std::free(resolved);
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0)
        return -1;
    // A set rewritten since it was opened is opened anew.
    const std::string key = real + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
    std::unique_ptr<image_reader_c> reader;
    if (ends_with_ci(real, ".e01") || ends_with_ci(real, ".ex01")) {
        auto ewf = std::make_unique<ewf_reader_c>();
        if (ewf->open(real) != 0)
            return -1;
        reader = std::move(ewf);
    } else {
        const std::vector<std::string> pieces = split_series(real);
        if (pieces.empty()) {
            errno = ENOENT;
            return -1;
        }
        auto split = std::make_unique<split_reader_c>();
        if (split->open(pieces) != 0)
            return -1;
        reader = std::move(split);
    }
    // The probe ranges are read before registration, so the memory-backed descriptor holds real
    // bytes there.
    const std::vector<byte_range_s> prefill = probe_ranges(*reader);
    // If the key is already open, register_image_set answers with a duplicate of the existing
    // descriptor, and this reader is dropped.
    return register_image_set(key, std::move(reader), prefill);
}

}  // namespace platform
