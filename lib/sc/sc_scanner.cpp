// SPDX-License-Identifier: GPL-3.0-or-later
// The scanning core of the carving library (see sc_scanner.h for what it guarantees).
#include "lib/sc/sc_scanner.h"

#include "lib/sc/sc_reassemble.h"

#include "platform/block_device.h"
#include "platform/source_io.h"
#include "platform/volumes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <map>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes read past the end of each block, so that a header or an anchor that starts in
// the block can be tested whole. Larger than twice the longest pattern.
constexpr size_t look_ahead = 4096;
static_assert(look_ahead > 2 * sc_max_pattern + 2);
static_assert(sc_block_size % sc_sector == 0);

// After a read error a block is read again in pieces of this size, and a piece that
// still fails sector by sector.
constexpr size_t retry_piece = 64 * 1024;
// Failing reads this long in a row end the scan: the device no longer answers.
constexpr uint64_t block_give_up_bytes = uint64_t(16) << 20;

// The checks' look-ahead reads: at least this much per read, at most max_fetch per request.
constexpr size_t fetch_unit = 256 << 10;
constexpr size_t max_fetch = 64u << 20;

// The footer search reads the candidate in chunks of this size.
constexpr size_t footer_chunk = 1 << 20;

uint8_t ascii_lower(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c;
}

bool is_letter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool pattern_matches(const std::vector<int16_t>& pattern, bool case_sensitive, const uint8_t* p, size_t avail)
{
    if (avail < pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const int16_t h = pattern[i];
        if (h == sc_any_byte || p[i] == uint8_t(h))
            continue;
        if (case_sensitive || ascii_lower(p[i]) != ascii_lower(uint8_t(h)))
            return false;
    }
    return true;
}

// How rarely a byte starts a false match in ordinary data: zero runs, 0xff fill and text
// are common, other binary values are not.
int rarity(int16_t b)
{
    if (b == 0x00)
        return 0;
    if (b == 0xff || b == ' ')
        return 1;
    if (is_letter(b) || (b >= '0' && b <= '9'))
        return 2;
    if (b >= 0x20 && b < 0x7f)
        return 3;
    return 4;
}

int64_t read_full(sc_device_c& device, uint64_t offset, uint8_t* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const int64_t n = device.read_at(offset + done, buffer + done, length - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return int64_t(done);
}

// A device node or image file opened whole, or a partition inside one (a "<disk>#p<n>"
// name of the platform layer) as a window [base, base + size) of its disk.
class file_device_c final : public sc_device_c {
public:
    ~file_device_c() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int open(const char* path)
    {
        const QString name = QString::fromUtf8(path);
        struct stat st {};
        if (::stat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
            platform::block_device_c device;
            platform::device_info_s info;
            if (device.open(name) != 0 || device.query(info) != 0)
                return -1;
            fd_ = ::fcntl(device.fd(), F_DUPFD_CLOEXEC, 0);
            size_ = info.size_bytes;
        } else {
            quint64 offset = 0;
            quint64 length = 0;
            if (platform::open_volume(name, fd_, offset, length) != 0)
                return -1;
            base_ = offset;
            size_ = length;
        }
        if (fd_ < 0)
            return -1;
        // The scan reads the device once from start to end.
        ::posix_fadvise(fd_, off_t(base_), off_t(size_), POSIX_FADV_SEQUENTIAL);
        return 0;
    }

    uint64_t size() const override { return size_; }

    int64_t read_at(uint64_t offset, void* buffer, size_t length) override
    {
        if (offset >= size_)
            return 0;
        length = size_t(std::min<uint64_t>(length, size_ - offset));
        // Inside the device: every byte asked for exists, so anything short is an error.
        return platform::read_exactly(fd_, base_ + offset, buffer, length) == 0 ? int64_t(length) : -1;
    }

private:
    int fd_ = -1;
    uint64_t base_ = 0;
    uint64_t size_ = 0;
};

}  // namespace

std::unique_ptr<sc_device_c> sc_open_device(const char* path)
{
    if (path == nullptr)
        return nullptr;
    auto device = std::make_unique<file_device_c>();
    if (device->open(path) != 0)
        return nullptr;
    return device;
}

class sc_matcher_c {
public:
    struct pair_entry_s {
        uint16_t key;     // first anchor byte | second anchor byte << 8
        uint16_t sig;     // index into config.signatures
        uint16_t anchor;  // position of the anchor in the header
        bool operator<(const pair_entry_s& o) const { return key != o.key ? key < o.key : sig < o.sig; }
    };

    sc_config_s config;
    std::vector<uint32_t> family_of;
    uint32_t family_count = 0;

    // Sector-start signatures by their first header byte; those starting with a wildcard.
    std::vector<uint16_t> by_first[256];
    std::vector<uint16_t> wild_first;

    // Any-offset signatures: a bit per anchor pair, and the pairs sorted by key.
    uint8_t pair_bits[65536 / 8] = {};
    std::vector<pair_entry_s> pairs;
    size_t max_anchor = 0;
    bool any_offset = false;

    // The vector filter over the pairs: eight buckets of pairs (grouped by first byte, see
    // sc_prepare);
    // for each bucket, which low and high nibbles the first and the second byte may have.
    // A position passes when some bucket accepts all four nibbles; the exact pair bitmap
    // then decides.
    alignas(16) uint8_t first_low[16] = {};
    alignas(16) uint8_t first_high[16] = {};
    alignas(16) uint8_t second_low[16] = {};
    alignas(16) uint8_t second_high[16] = {};
};

std::shared_ptr<const sc_matcher_c> sc_prepare(const sc_config_s& config)
{
    auto m = std::make_shared<sc_matcher_c>();
    m->config = config;
    // The matcher indexes signatures with 16 bits; no list comes near that.
    if (m->config.signatures.size() > 60000)
        m->config.signatures.resize(60000);

    std::map<std::string, uint32_t> families;
    for (uint16_t i = 0; i < m->config.signatures.size(); ++i) {
        const sc_signature_s& s = m->config.signatures[i];
        const std::string family = s.check_name.empty() ? "type:" + s.type : "check:" + s.check_name;
        const auto found = families.try_emplace(family, uint32_t(families.size())).first;
        m->family_of.push_back(found->second);

        if (!s.any_offset) {
            const int16_t first = s.header.empty() ? sc_any_byte : s.header[0];
            if (first == sc_any_byte) {
                m->wild_first.push_back(i);
            } else {
                m->by_first[uint8_t(first)].push_back(i);
                if (!s.case_sensitive && is_letter(first))
                    m->by_first[uint8_t(first) ^ 0x20].push_back(i);
            }
            continue;
        }
        // The rarest pair of neighbouring fixed bytes anchors the search.
        size_t best = SIZE_MAX;
        int best_score = -1;
        for (size_t a = 0; a + 1 < s.header.size(); ++a) {
            if (s.header[a] == sc_any_byte || s.header[a + 1] == sc_any_byte)
                continue;
            const int score = rarity(s.header[a]) + rarity(s.header[a + 1]);
            if (score > best_score) {
                best_score = score;
                best = a;
            }
        }
        if (best == SIZE_MAX)
            continue;  // the parser refuses such lines; nothing to anchor on
        const uint8_t b0 = uint8_t(s.header[best]);
        const uint8_t b1 = uint8_t(s.header[best + 1]);
        std::vector<uint8_t> firsts{b0};
        std::vector<uint8_t> seconds{b1};
        if (!s.case_sensitive && is_letter(b0))
            firsts.push_back(b0 ^ 0x20);
        if (!s.case_sensitive && is_letter(b1))
            seconds.push_back(b1 ^ 0x20);
        for (uint8_t f : firsts) {
            for (uint8_t g : seconds) {
                const uint16_t key = uint16_t(f | (g << 8));
                m->pair_bits[key >> 3] |= uint8_t(1u << (key & 7));
                m->pairs.push_back({key, i, uint16_t(best)});
            }
        }
        m->max_anchor = std::max(m->max_anchor, best);
        m->any_offset = true;
    }
    m->family_count = uint32_t(families.size());
    std::sort(m->pairs.begin(), m->pairs.end());
    // Pairs that share a first byte share a bucket. A bucket accepts every combination of
    // the nibbles its pairs have, so the first bytes are dealt out, the widest groups first,
    // each to the bucket whose accepted combinations it widens least: few positions then
    // pass the filter without holding a pair (about 0.3 % in mixed data, against 3 % for
    // buckets dealt in turn).
    struct nibbles_s {
        uint16_t sets[4] = {};  // first low, first high, second low, second high: a bit per value
        void add(uint16_t key)
        {
            sets[0] |= uint16_t(1u << (key & 15));
            sets[1] |= uint16_t(1u << ((key >> 4) & 15));
            sets[2] |= uint16_t(1u << ((key >> 8) & 15));
            sets[3] |= uint16_t(1u << (key >> 12));
        }
        uint64_t combinations() const
        {
            uint64_t n = 1;
            for (uint16_t s : sets)
                n *= uint64_t(__builtin_popcount(s));
            return n;
        }
    };
    std::map<uint8_t, nibbles_s> groups;  // by first byte
    for (const sc_matcher_c::pair_entry_s& p : m->pairs)
        groups[uint8_t(p.key & 0xff)].add(p.key);
    std::vector<std::pair<uint64_t, uint8_t>> order;
    for (const auto& [first, g] : groups)
        order.push_back({g.combinations(), first});
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    nibbles_s buckets[8];
    uint8_t bucket_of[256] = {};
    for (const auto& [width, first] : order) {
        size_t best = 0;
        uint64_t best_growth = UINT64_MAX;
        for (size_t b = 0; b < 8; ++b) {
            nibbles_s joined = buckets[b];
            for (size_t i = 0; i < 4; ++i)
                joined.sets[i] |= groups[first].sets[i];
            const uint64_t before = buckets[b].sets[0] != 0 ? buckets[b].combinations() : 0;
            const uint64_t growth = joined.combinations() - before;
            if (growth < best_growth) {
                best_growth = growth;
                best = b;
            }
        }
        for (size_t i = 0; i < 4; ++i)
            buckets[best].sets[i] |= groups[first].sets[i];
        bucket_of[first] = uint8_t(best);
    }
    for (const sc_matcher_c::pair_entry_s& p : m->pairs) {
        const uint8_t first = uint8_t(p.key & 0xff);
        const uint8_t second = uint8_t(p.key >> 8);
        const uint8_t bit = uint8_t(1u << bucket_of[first]);
        m->first_low[first & 15] |= bit;
        m->first_high[first >> 4] |= bit;
        m->second_low[second & 15] |= bit;
        m->second_high[second >> 4] |= bit;
    }
    return m;
}

const sc_config_s& sc_matcher_config(const sc_matcher_c& matcher)
{
    return matcher.config;
}

namespace {

// Appends to *hits every q in [from, end) whose pair d[q], d[q + 1] is an anchor pair
// (d[end] must be readable).
void find_pairs_scalar(const sc_matcher_c& m, const uint8_t* d, size_t from, size_t end, std::vector<uint32_t>* hits)
{
    const uint8_t* bits = m.pair_bits;
    for (size_t q = from; q < end; ++q) {
        const uint32_t key = uint32_t(d[q]) | (uint32_t(d[q + 1]) << 8);
        if ((bits[key >> 3] >> (key & 7)) & 1)
            hits->push_back(uint32_t(q));
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void find_pairs_avx2(const sc_matcher_c& m, const uint8_t* d, size_t from,
                                                      size_t end, std::vector<uint32_t>* hits)
{
    const __m256i first_low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.first_low)));
    const __m256i first_high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.first_high)));
    const __m256i second_low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.second_low)));
    const __m256i second_high =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.second_high)));
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i zero = _mm256_setzero_si256();
    const uint8_t* bits = m.pair_bits;
    size_t q = from;
    // Each round reads d[q .. q + 32]; d[end] is the last byte that may be read.
    for (; q + 32 <= end; q += 32) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + q));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + q + 1));
        const __m256i a = _mm256_and_si256(_mm256_shuffle_epi8(first_low, _mm256_and_si256(v0, nibble)),
                                           _mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(v0, 4), nibble)));
        const __m256i b = _mm256_and_si256(_mm256_shuffle_epi8(second_low, _mm256_and_si256(v1, nibble)),
                                           _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(v1, 4), nibble)));
        uint32_t pass = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(a, b), zero)));
        while (pass != 0) {
            const size_t at = q + size_t(__builtin_ctz(pass));
            pass &= pass - 1;
            const uint32_t key = uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8);
            if ((bits[key >> 3] >> (key & 7)) & 1)
                hits->push_back(uint32_t(at));
        }
    }
    find_pairs_scalar(m, d, q, end, hits);
}

// The same filter over 64 bytes at a time.
__attribute__((target("avx512f,avx512bw"))) void find_pairs_avx512(const sc_matcher_c& m, const uint8_t* d,
                                                                  size_t from, size_t end, std::vector<uint32_t>* hits)
{
    const __m512i first_low = _mm512_maskz_broadcast_i32x4(0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(m.first_low)));
    const __m512i first_high = _mm512_maskz_broadcast_i32x4(0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(m.first_high)));
    const __m512i second_low = _mm512_maskz_broadcast_i32x4(0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(m.second_low)));
    const __m512i second_high =
        _mm512_maskz_broadcast_i32x4(0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(m.second_high)));
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    const uint8_t* bits = m.pair_bits;
    size_t q = from;
    // Each round reads d[q .. q + 64]; d[end] is the last byte that may be read.
    for (; q + 64 <= end; q += 64) {
        const __m512i v0 = _mm512_loadu_si512(d + q);
        const __m512i v1 = _mm512_loadu_si512(d + q + 1);
        const __m512i a = _mm512_and_si512(_mm512_shuffle_epi8(first_low, _mm512_and_si512(v0, nibble)),
                                           _mm512_shuffle_epi8(first_high, _mm512_and_si512(_mm512_srli_epi16(v0, 4), nibble)));
        const __m512i b = _mm512_and_si512(_mm512_shuffle_epi8(second_low, _mm512_and_si512(v1, nibble)),
                                           _mm512_shuffle_epi8(second_high, _mm512_and_si512(_mm512_srli_epi16(v1, 4), nibble)));
        uint64_t pass = _mm512_test_epi8_mask(a, b);
        while (pass != 0) {
            const size_t at = q + size_t(__builtin_ctzll(pass));
            pass &= pass - 1;
            const uint32_t key = uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8);
            if ((bits[key >> 3] >> (key & 7)) & 1)
                hits->push_back(uint32_t(at));
        }
    }
    find_pairs_scalar(m, d, q, end, hits);
}
#endif

void find_pairs(const sc_matcher_c& m, const uint8_t* d, size_t from, size_t end, std::vector<uint32_t>* hits)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx512 = __builtin_cpu_supports("avx512bw");
    if (avx512) {
        find_pairs_avx512(m, d, from, end, hits);
        return;
    }
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        find_pairs_avx2(m, d, from, end, hits);
        return;
    }
#endif
    find_pairs_scalar(m, d, from, end, hits);
}

// Serves a candidate's bytes to its check: from the block being matched when they lie in
// it, else from a look-ahead window read from the device.
class window_source_c final : public sc_source_c {
public:
    window_source_c(sc_device_c& device, uint64_t device_size) : device_(device), device_size_(device_size) {}

    void set_block(const uint8_t* data, uint64_t start, size_t length)
    {
        block_ = data;
        block_start_ = start;
        block_length_ = length;
    }
    void set_base(uint64_t base) { base_ = base; }

    size_t fetch(uint64_t offset, size_t length, const uint8_t** data) override
    {
        *data = nullptr;
        if (base_ >= device_size_ || offset >= device_size_ - base_ || length == 0)
            return 0;
        const uint64_t at = base_ + offset;
        length = size_t(std::min<uint64_t>({length, device_size_ - at, max_fetch}));
        if (at >= block_start_ && at - block_start_ <= block_length_ && length <= block_length_ - (at - block_start_)) {
            *data = block_ + (at - block_start_);
            return length;
        }
        if (!(at >= cache_start_ && at - cache_start_ <= cache_length_ && length <= cache_length_ - (at - cache_start_))) {
            const size_t want = size_t(std::min<uint64_t>(std::max(length, fetch_unit), device_size_ - at));
            if (cache_.size() < want)
                cache_.resize(want);
            cache_start_ = at;
            cache_length_ = size_t(read_full(device_, at, cache_.data(), want));
            if (cache_length_ < want)
                cache_length_ = readable_prefix(at, want);
        }
        if (at < cache_start_ || at - cache_start_ >= cache_length_)
            return 0;
        *data = cache_.data() + (at - cache_start_);
        return std::min(length, cache_length_ - size_t(at - cache_start_));
    }

private:
    // A bad sector lies in [at, at + want): what can be read before it, in pieces and then
    // sector by sector, so that a check is not denied the bytes it needs by a bad sector
    // further on (the pass itself reads it as zeros and lists it).
    size_t readable_prefix(uint64_t at, size_t want)
    {
        size_t done = 0;
        while (done < want) {
            const size_t n = std::min(retry_piece, want - done);
            if (read_full(device_, at + done, cache_.data() + done, n) == int64_t(n)) {
                done += n;
                continue;
            }
            for (size_t sector = 0; sector < n; sector += sc_sector) {
                const size_t m = std::min<size_t>(sc_sector, n - sector);
                if (read_full(device_, at + done, cache_.data() + done, m) != int64_t(m))
                    return done;
                done += m;
            }
        }
        return done;
    }

    sc_device_c& device_;
    uint64_t device_size_;
    const uint8_t* block_ = nullptr;
    uint64_t block_start_ = 0;
    size_t block_length_ = 0;
    uint64_t base_ = 0;
    std::vector<uint8_t> cache_;
    uint64_t cache_start_ = 0;
    size_t cache_length_ = 0;
};

// Where in [from, limit) the pattern first (or, with last, last) starts; false when nowhere.
bool find_footer(window_source_c& source, const sc_signature_s& s, uint64_t from, uint64_t limit, uint64_t* found)
{
    const std::vector<int16_t>& f = s.footer;
    const size_t flen = f.size();
    if (flen == 0 || limit < from || limit - from < flen)
        return false;
    // The first fixed byte of the footer leads the search.
    size_t lead = 0;
    while (lead < flen && f[lead] == sc_any_byte)
        ++lead;
    if (lead == flen)
        return false;
    const uint8_t lead_byte = uint8_t(f[lead]);
    const bool lead_folds = !s.case_sensitive && is_letter(lead_byte);

    bool any = false;
    uint64_t at = from;
    // Bounded: each round moves `at` forward by at least one byte less than a chunk.
    while (at < limit && limit - at >= flen) {
        const uint8_t* data = nullptr;
        const size_t want = size_t(std::min<uint64_t>(footer_chunk + flen, limit - at));
        const size_t got = source.fetch(at, want, &data);
        if (got < flen || data == nullptr)
            break;
        const size_t last_start = got - flen;
        for (size_t i = 0; i <= last_start;) {
            const uint8_t* p;
            if (lead_folds) {
                p = nullptr;
                for (size_t j = i + lead; j <= last_start + lead; ++j) {
                    if (ascii_lower(data[j]) == ascii_lower(lead_byte)) {
                        p = data + j;
                        break;
                    }
                }
            } else {
                p = static_cast<const uint8_t*>(std::memchr(data + i + lead, lead_byte, last_start + 1 - i));
            }
            if (p == nullptr)
                break;
            const size_t start = size_t(p - data) - lead;
            if (pattern_matches(f, s.case_sensitive, data + start, got - start)) {
                *found = at + start;
                any = true;
                if (!s.footer_last)
                    return true;
            }
            i = start + 1;
        }
        if (got < want)
            break;  // the device (or its readable part) ends here
        at += got - flen + 1;
    }
    return any;
}

// The size of the file that starts at `start` with signature s, or 0 when it is no file.
// *type receives the check's refined type text when it gave one.
uint64_t measure(window_source_c& source, const sc_signature_s& s, uint64_t start, uint64_t device_size, char* type,
                 bool* exact)
{
    type[0] = '\0';
    *exact = false;
    const uint64_t exists = device_size - start;
    source.set_base(start);
    if (s.check != nullptr) {
        sc_match_s match;
        const sc_verdict_e verdict = s.check(source, s.max_size, &match);
        if (verdict == SC_REJECT)
            return 0;
        // The type text must make a plain file-name extension.
        size_t n = 0;
        while (n < sizeof(match.type) - 1 && match.type[n] != '\0') {
            const char c = match.type[n];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                break;
            ++n;
        }
        if (n > 0 && (n == sizeof(match.type) - 1 || match.type[n] == '\0')) {
            std::memcpy(type, match.type, n);
            type[n] = '\0';
        }
        if (verdict == SC_EXACT && match.length > 0 && match.length <= s.max_size) {
            *exact = match.length <= exists;
            return std::min(match.length, exists);
        }
    }
    const uint64_t limit = std::min(s.max_size, exists);
    uint64_t footer_at = 0;
    if (find_footer(source, s, s.header.size(), limit, &footer_at))
        return s.footer_excluded ? std::max<uint64_t>(footer_at, 1) : footer_at + s.footer.size();
    return limit;
}

struct candidate_s {
    uint32_t start;  // offset in the block
    uint16_t sig;
    bool operator<(const candidate_s& o) const { return start != o.start ? start < o.start : sig < o.sig; }
};

// One buffer of the ring between the reader thread and the matching thread.
//
// The hand-off: a buffer is the reader's alone while `filled` is false; it reads the block
// straight into `data` and sets the fields, then sets `filled` under the ring's mutex, which
// hands the buffer over. From then on `data` and the fields are only read, by both threads,
// until the matching thread clears `filled` (again under the mutex) when it is done with the
// block. Finding the candidates is split into chunks that either thread claims through
// `next_chunk`; a chunk's list is written only by the thread that claimed it and read by the
// matching thread once `chunks_done` (under the mutex) says every chunk is finished.
struct block_s {
    std::vector<uint8_t> data;  // the block and its look-ahead, as read from the device
    uint64_t start = 0;
    size_t length = 0;    // bytes of data valid (block plus look-ahead, less at the end)
    size_t own = 0;       // candidates start in [0, own)
    size_t pair_end = 0;  // anchor pairs are looked for at [0, pair_end)
    uint32_t chunk_count = 0;
    std::atomic<uint32_t> next_chunk{0};
    std::vector<std::vector<candidate_s>> found;  // one list per chunk
    // Under the ring's mutex:
    bool filled = false;
    uint32_t chunks_done = 0;
};

void anchor_hit(const sc_matcher_c& m, const block_s& b, size_t q, std::vector<candidate_s>* out)
{
    const uint8_t* d = b.data.data();
    const uint16_t key = uint16_t(d[q] | (d[q + 1] << 8));
    const auto first = std::lower_bound(m.pairs.begin(), m.pairs.end(), sc_matcher_c::pair_entry_s{key, 0, 0});
    for (auto it = first; it != m.pairs.end() && it->key == key; ++it) {
        if (q < it->anchor)
            continue;
        const size_t start = q - it->anchor;
        if (start >= b.own)
            continue;
        const sc_signature_s& sig = m.config.signatures[it->sig];
        if (pattern_matches(sig.header, sig.case_sensitive, d + start, b.length - start))
            out->push_back({uint32_t(start), it->sig});
    }
}

// The candidates of bytes [begin, end) of a block (begin a sector start): the sector-start
// signatures whose header starts at a sector there, and the any-offset signatures whose
// anchor pair starts there. What the scan has already claimed plays no part: the matching
// thread decides that, in the order of offsets.
void find_candidates(const sc_matcher_c& m, const block_s& b, size_t begin, size_t end, std::vector<uint32_t>* hits,
                     std::vector<candidate_s>* out)
{
    out->clear();
    const uint8_t* d = b.data.data();
    for (size_t s = begin; s < std::min(end, b.own); s += sc_sector) {
        const auto try_sig = [&](uint16_t i) {
            const sc_signature_s& sig = m.config.signatures[i];
            if (pattern_matches(sig.header, sig.case_sensitive, d + s, b.length - s))
                out->push_back({uint32_t(s), i});
        };
        for (uint16_t i : m.by_first[d[s]])
            try_sig(i);
        for (uint16_t i : m.wild_first)
            try_sig(i);
    }
    if (begin < b.pair_end) {
        hits->clear();
        find_pairs(m, d, begin, std::min(end, b.pair_end), hits);
        for (uint32_t q : *hits)
            anchor_hit(m, b, q, out);
    }
}

// The reader thread's side: reads blocks, retries failed ones in pieces, lists what fails.
class block_reader_c {
public:
    block_reader_c(sc_device_c& device, const std::atomic<bool>& cancel) : device_(device), cancel_(cancel) {}

    // Reads the block; false when reading has stopped for good (see stopped_at). Returns
    // early, with the block unfinished, once the scan is cancelled.
    bool read(block_s* block)
    {
        uint8_t* out = block->data.data();
        const size_t length = block->length;
        size_t done = 0;
        while (done < length) {
            if (cancelled())
                return true;
            errno = 0;
            const int64_t n = device_.read_at(block->start + done, out + done, length - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n == 0) {
                // The device ends before the size it reported: an image cut while it was
                // scanned, or a drive that went away. Nothing past here can be read.
                std::memset(out + done, 0, length - done);
                stop(block->start + done, 0);
                return false;
            }
            if (gone(errno)) {
                std::memset(out + done, 0, length - done);
                stop(block->start + done, errno);
                return false;
            }
            return retry(block->start + done, out + done, length - done);
        }
        return true;
    }

    uint64_t bad_bytes = 0;
    uint64_t bad_count = 0;
    std::vector<sc_range_s> bad;
    // Reading stopped for good at this byte (the device went away, or every read failed for
    // block_give_up_bytes in a row), with the errno of the last failure (0: the device ended).
    bool stopped = false;
    uint64_t stopped_at = 0;
    int stop_error = 0;

private:
    // Errors that say the device itself is gone, not one of its sectors.
    static bool gone(int error) { return error == ENODEV || error == ENXIO || error == ENOMEDIUM; }

    void stop(uint64_t at, int error)
    {
        stopped = true;
        stopped_at = at;
        stop_error = error;
    }

    bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

    bool retry(uint64_t offset, uint8_t* out, size_t length)
    {
        for (size_t piece = 0; piece < length; piece += retry_piece) {
            if (cancelled())
                return true;
            const size_t n = std::min(retry_piece, length - piece);
            if (read_full(device_, offset + piece, out + piece, n) == int64_t(n)) {
                failing_ = 0;
                continue;
            }
            for (size_t sector = 0; sector < n; sector += sc_sector) {
                if (cancelled())
                    return true;
                const size_t m = std::min<size_t>(sc_sector, n - sector);
                uint8_t* at = out + piece + sector;
                const uint64_t where = offset + piece + sector;
                errno = 0;
                if (read_full(device_, where, at, m) == int64_t(m)) {
                    failing_ = 0;
                    continue;
                }
                const int error = errno;
                std::memset(at, 0, m);
                if (gone(error) || failing_ + m > block_give_up_bytes) {
                    std::memset(at, 0, length - (piece + sector));
                    stop(where, error);
                    return false;
                }
                failing_ += m;
                mark_bad(where, m);
            }
        }
        return true;
    }

    void mark_bad(uint64_t offset, uint64_t length)
    {
        // A block's look-ahead is read again at the start of the next block: what failed
        // there is listed once.
        if (bad_count > 0 && offset < last_end_) {
            if (offset + length <= last_end_)
                return;
            length = offset + length - last_end_;
            offset = last_end_;
        }
        bad_bytes += length;
        if (bad_count > 0 && last_end_ == offset) {
            if (bad.size() == bad_count)
                bad.back().length += length;  // joins the range before it
        } else {
            ++bad_count;
            if (bad.size() < sc_scan_report_s::max_listed)
                bad.push_back({offset, length});
        }
        last_end_ = offset + length;
    }

    sc_device_c& device_;
    const std::atomic<bool>& cancel_;
    uint64_t last_end_ = 0;
    uint64_t failing_ = 0;  // bytes that failed in a row
};

class scan_c {
public:
    scan_c(const sc_matcher_c& m, sc_device_c& device, carve_control* control, sc_scan_report_s* report,
           const sc_layout_c* skip, std::vector<sc_found_s>* film_heads, size_t block_size)
        : m_(m), device_(device), size_(device.size()), control_(control), report_(report), skip_(skip),
          film_heads_(film_heads), block_size_(block_size),
          chunk_size_(std::max<size_t>(sc_sector, block_size / chunks_per_block / sc_sector * sc_sector)),
          source_(device, size_), claimed_(m.family_count, 0)
    {
    }

    // The reader thread reads the blocks after block k (as many as the ring holds) while
    // this thread finds the candidates of block k and decides on them; whenever the ring is
    // full the reader takes chunks of the blocks waiting to be matched, so both threads are
    // busy while the device is read at its pace.
    void run()
    {
        const uint64_t count = (size_ + block_size_ - 1) / block_size_;
        const uint32_t max_chunks = uint32_t((block_size_ + m_.max_anchor + chunk_size_ - 1) / chunk_size_);
        std::array<block_s, ring_size> ring;
        for (block_s& b : ring) {
            b.data.resize(block_size_ + look_ahead);
            b.found.resize(max_chunks);
        }
        std::atomic<bool> cancel{false};
        block_reader_c reader(device_, cancel);

        std::mutex mutex;
        std::condition_variable changed;
        bool stop = false;           // under the mutex
        uint64_t available = count;  // blocks the reader will deliver; fewer once reading stopped

        // Claims chunks of b until none is left; the last one finished wakes the matcher.
        // Answers how many this thread did.
        const auto help = [&](block_s& b, std::vector<uint32_t>* hits) -> uint32_t {
            uint32_t done = 0;
            for (;;) {
                const uint32_t c = b.next_chunk.fetch_add(1, std::memory_order_relaxed);
                if (c >= b.chunk_count)
                    break;
                const size_t begin = size_t(c) * chunk_size_;
                const size_t end = begin + chunk_size_;
                // Nothing can start inside a file whose contents are skipped: the matcher
                // would drop such candidates, so they need not be looked for.
                if (b.start + end <= skip_hint_.load(std::memory_order_relaxed))
                    b.found[c].clear();
                else
                    find_candidates(m_, b, begin, end, hits, &b.found[c]);
                ++done;
            }
            if (done == 0)
                return 0;
            bool all = false;
            {
                std::lock_guard lock(mutex);
                b.chunks_done += done;
                all = b.chunks_done == b.chunk_count;
            }
            if (all)
                changed.notify_all();
            return done;
        };

        std::thread read_thread([&] {
            std::vector<uint32_t> hits;
            for (uint64_t k = 0; k < count; ++k) {
                block_s& b = ring[k % ring_size];
                // Reading comes first. With the ring full, the reader helps with the blocks
                // read but not yet matched, oldest first (a buffer the matcher has already
                // released has no chunk left to claim), and sleeps only when none is left.
                for (;;) {
                    {
                        std::unique_lock lock(mutex);
                        if (stop)
                            return;
                        if (!b.filled)
                            break;
                    }
                    uint32_t helped = 0;
                    for (uint64_t j = k >= ring_size ? k - ring_size : 0; j < k && helped == 0; ++j)
                        helped = help(ring[j % ring_size], &hits);
                    if (helped == 0) {
                        std::unique_lock lock(mutex);
                        changed.wait(lock, [&] { return stop || !b.filled; });
                    }
                }
                b.start = k * block_size_;
                b.length = size_t(std::min<uint64_t>(block_size_ + look_ahead, size_ - b.start));
                b.own = std::min(block_size_, b.length);
                b.pair_end = m_.any_offset && b.length >= 2 ? std::min(b.own + m_.max_anchor, b.length - 1) : 0;
                b.chunk_count = uint32_t((std::max(b.own, b.pair_end) + chunk_size_ - 1) / chunk_size_);
                b.next_chunk.store(0, std::memory_order_relaxed);
                const bool more = reader.read(&b);
                if (cancel.load())
                    return;
                {
                    std::lock_guard lock(mutex);
                    b.filled = true;
                    b.chunks_done = 0;
                    if (!more)
                        available = k + 1;
                }
                changed.notify_all();
                if (!more)
                    return;
            }
        });

        for (uint64_t k = 0; k < count; ++k) {
            if (!wait_while_paused()) {
                report_->ended_by_state = true;
                break;
            }
            block_s& b = ring[k % ring_size];
            {
                // A dying disk may take minutes over one block: Stop is looked at meanwhile.
                std::unique_lock lock(mutex);
                while (!changed.wait_for(lock, std::chrono::milliseconds(100),
                                         [&] { return b.filled || k >= available; })) {
                    if (control_->state.load() != 0)
                        break;
                }
                if (!b.filled) {
                    report_->ended_by_state = k < available;  // else reading stopped before this block
                    break;
                }
            }
            help(b, &hits_);
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return b.chunks_done == b.chunk_count; });
            }
            match_block(b);
            const uint64_t scanned = std::min<uint64_t>(b.start + block_size_, size_);
            report_->bytes_scanned = scanned;
            control_->progress = size_ ? double(scanned) / double(size_) : 1.0;
            skip_hint_.store(skip_until_, std::memory_order_relaxed);
            {
                std::lock_guard lock(mutex);
                b.filled = false;
            }
            changed.notify_all();
        }
        cancel = true;
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        read_thread.join();
        if (!report_->ended_by_state)
            control_->progress = 1.0;
        report_->unreadable = reader.bad;
        report_->unreadable_bytes = reader.bad_bytes;
        report_->unreadable_count = reader.bad_count;
        if (reader.stopped && reader.stopped_at < size_) {
            report_->incomplete = true;
            report_->unread_from = reader.stopped_at;
            report_->unread_to = size_;
            report_->stop_error = reader.stop_error;
            report_->bytes_scanned = std::min(report_->bytes_scanned, reader.stopped_at);
        }
    }

private:
    // Blocks read ahead of the one being matched: with blocks small enough to stay in the
    // cache between the read and the match, enough of them that a slow check on one side
    // or a slow read on the other does not stall the other side at once.
    static constexpr size_t ring_size = 8;
    // Chunks of a block that the two threads share out between them.
    static constexpr size_t chunks_per_block = 32;

    // False when the state word asks the scan to end.
    bool wait_while_paused()
    {
        while (control_->state.load() == 0 && control_->paused.load() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return control_->state.load() == 0;
    }

    // Decides on the block's candidates in the order of their offsets.
    void match_block(const block_s& b)
    {
        candidates_.clear();
        for (uint32_t c = 0; c < b.chunk_count; ++c)
            candidates_.insert(candidates_.end(), b.found[c].begin(), b.found[c].end());
        if (candidates_.empty())
            return;
        std::sort(candidates_.begin(), candidates_.end());
        source_.set_block(b.data.data(), b.start, b.length);
        for (const candidate_s& c : candidates_)
            consider(b.start + c.start, c.sig);
    }

    void consider(uint64_t start, uint16_t index)
    {
        if (have_last_ && start == last_start_)
            return;  // an earlier line already gave a file here
        const uint32_t family = m_.family_of[index];
        if (start < claimed_[family] || start < skip_until_)
            return;  // inside a file of the same family, or one whose contents are skipped
        if (skip_ != nullptr && skip_->owned(start))
            return;  // a live file's cluster
        const sc_signature_s& sig = m_.config.signatures[index];
        char refined[sizeof(sc_match_s::type)];
        bool exact = false;
        const uint64_t size = measure(source_, sig, start, size_, refined, &exact);
        if (size == 0) {
            if (film_heads_ != nullptr && film_heads_->size() < sc_max_film_heads &&
                (sig.check_name == "mp4" || (sig.check_name == "riff" && sig.type == "avi"))) {
                sc_found_s head;
                head.offset = start;
                head.type = refined[0] != '\0' ? refined : sig.type;
                head.max_size = sig.max_size;
                film_heads_->push_back(std::move(head));
            }
            return;
        }
        claimed_[family] = start + size;
        if (exact && sig.contents_skipped)
            skip_until_ = start + size;
        have_last_ = true;
        last_start_ = start;
        ++report_->files_found;
        if (control_->callback != nullptr) {
            const char* type = refined[0] != '\0' ? refined : sig.type.c_str();
            control_->callback(control_->context, type, uint32_t(start), uint32_t(start >> 32), uint32_t(size),
                               uint32_t(size >> 32));
        }
    }

    const sc_matcher_c& m_;
    sc_device_c& device_;
    const uint64_t size_;
    carve_control* control_;
    sc_scan_report_s* report_;
    const sc_layout_c* skip_;
    std::vector<sc_found_s>* film_heads_;
    const size_t block_size_;
    const size_t chunk_size_;
    window_source_c source_;
    std::vector<uint64_t> claimed_;
    std::vector<candidate_s> candidates_;
    std::vector<uint32_t> hits_;
    uint64_t skip_until_ = 0;
    std::atomic<uint64_t> skip_hint_{0};  // skip_until_ as of the last block matched, for the finders
    bool have_last_ = false;
    uint64_t last_start_ = 0;
};

}  // namespace

void sc_scan_device(const sc_matcher_c& matcher, sc_device_c& device, carve_control* control, sc_scan_report_s* report,
                    const sc_layout_c* skip, std::vector<sc_found_s>* film_heads, size_t block_size)
{
    *report = sc_scan_report_s();
    if (block_size == 0 || block_size % sc_sector != 0)
        block_size = sc_block_size;
    scan_c scan(matcher, device, control, report, skip, film_heads, block_size);
    scan.run();
}

std::string sc_stop_reason(const sc_scan_report_s& report)
{
    if (!report.incomplete)
        return {};
    if (report.stop_error == 0)
        return "the device ended at byte " + std::to_string(report.unread_from) + ", before the " +
               std::to_string(report.unread_to) + " bytes it reported";
    std::string reason = std::strerror(report.stop_error);
    if (report.stop_error != ENODEV && report.stop_error != ENXIO && report.stop_error != ENOMEDIUM)
        reason += " (every read failed for " + std::to_string(block_give_up_bytes >> 20) + " MiB in a row)";
    return reason;
}

std::string sc_unreadable_text(const sc_scan_report_s& report)
{
    if (report.unreadable_count == 0)
        return {};
    std::string text = std::to_string(report.unreadable_count) + " unreadable range" +
                       (report.unreadable_count == 1 ? "" : "s") + " skipped (" +
                       std::to_string(report.unreadable_bytes) + " bytes):";
    for (const sc_range_s& r : report.unreadable)
        text += " " + std::to_string(r.offset) + "+" + std::to_string(r.length);
    if (report.unreadable_count > report.unreadable.size())
        text += " ...";
    return text;
}
