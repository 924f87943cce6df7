// SPDX-License-Identifier: GPL-3.0-or-later
// NTFS on-disk structures as plain records (see ntfs_layout.h for the layouts).
#include "formats/ntfs/ntfs_layout.h"

#include "formats/byte_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr size_t fixup_stride = 512;  // fixups always work in 512-byte strides

// Boot sector fields.
constexpr size_t boot_oem_id = 0x03;
constexpr size_t boot_bytes_per_sector = 0x0b;
constexpr size_t boot_sectors_per_cluster = 0x0d;
constexpr size_t boot_total_sectors = 0x28;
constexpr size_t boot_mft_lcn = 0x30;
constexpr size_t boot_mftmirr_lcn = 0x38;
constexpr size_t boot_clusters_per_mft_record = 0x40;
constexpr size_t boot_volume_serial = 0x48;
constexpr size_t boot_hidden_sectors = 0x1c;
constexpr size_t boot_signature = 0x1fe;

// Record header fields.
constexpr size_t rec_usa_offset = 0x04;
constexpr size_t rec_usa_count = 0x06;
constexpr size_t rec_sequence = 0x10;
constexpr size_t rec_first_attribute = 0x14;
constexpr size_t rec_flags = 0x16;
constexpr size_t rec_bytes_in_use = 0x18;
constexpr size_t rec_base_reference = 0x20;
constexpr uint16_t rec_flag_in_use = 0x0001;
constexpr uint16_t rec_flag_directory = 0x0002;

// Attribute header fields.
constexpr size_t attr_type = 0x00;
constexpr size_t attr_length = 0x04;
constexpr size_t attr_non_resident = 0x08;
constexpr size_t attr_name_length = 0x09;
constexpr size_t attr_flags = 0x0c;
constexpr size_t attr_value_length = 0x10;
constexpr size_t attr_value_offset = 0x14;
// lowest_vcn shares offset 0x10 with attr_value_length. Resident and non-resident attribute
// headers differ from 0x10 on, and the attribute's non-resident byte decides which reading
// applies.
constexpr size_t attr_lowest_vcn = 0x10;
constexpr size_t attr_highest_vcn = 0x18;
constexpr size_t attr_pairs_offset = 0x20;
constexpr size_t attr_compression_unit = 0x22;
constexpr size_t attr_allocated_size = 0x28;
constexpr size_t attr_data_size = 0x30;
constexpr size_t attr_initialized_size = 0x38;
// The smallest header sizes. A resident value or mapping pairs may not start inside the header.
constexpr size_t attr_non_resident_header = 0x40;
constexpr size_t attr_resident_header = 0x18;

// $FILE_NAME fields.
constexpr size_t fn_parent = 0x00;
constexpr size_t fn_creation = 0x08;
constexpr size_t fn_modification = 0x10;
constexpr size_t fn_data_size = 0x30;
constexpr size_t fn_name_length = 0x40;
constexpr size_t fn_namespace = 0x41;
constexpr size_t fn_name = 0x42;

// A file reference keeps the record number in its low 48 bits; its top 16 bits hold the sequence
// number, which parse_ntfs_record takes from a parent reference with >> 48.
constexpr uint64_t reference_record_mask = 0x0000ffffffffffffULL;

bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Sizes given as a signed byte: positive = that many clusters, negative n = 2^-n bytes.
uint64_t cluster_count_or_shift(uint8_t raw, uint32_t cluster_size)
{
    // A positive byte counts clusters: 0x02 with 4096-byte clusters gives 8192 bytes. A negative
    // byte gives a power of two: 0xf6 is -10, which gives 1024 bytes. A byte of 0 gives shift 0
    // and so returns 0, which callers reject as not a power of two. Shifts outside 8..31 also
    // return 0.
    const int8_t value = int8_t(raw);
    if (value > 0)
        return uint64_t(value) * cluster_size;
    const int shift = -int(value);
    if (shift < 8 || shift > 31)
        return 0;
    return uint64_t(1) << shift;
}

// Namespace preference of a $FILE_NAME: Win32 (1, 3) over POSIX (0) over DOS (2).
int name_rank(uint8_t name_space)
{
    // A higher rank wins. Unknown namespaces rank 0, which still beats the starting best of -1 in
    // parse_ntfs_record.
    switch (name_space) {
    case 1:
    case 3: return 3;
    case 0: return 2;
    case 2: return 1;
    default: return 0;
    }
}

// Where the attribute at byte `at` of a record (its header read through `a`) keeps its
// value: resident bytes, or mapping pairs and sizes. out->present stays false when the
// header's offsets do not fit the attribute.
void locate_attribute(const byte_reader_c& a, size_t at, ntfs_data_s* out)
{
    const size_t length = a.size();
    ntfs_data_s d;
    if (a.u8(attr_non_resident) == 0) {
        const size_t value_length = a.le32(attr_value_length);
        const size_t value_offset = a.le16(attr_value_offset);
        // An empty resident value is accepted even when its offset is bad. It is then placed at
        // the attribute's start, with length 0.
        const bool fits = a.ok() && value_offset >= attr_resident_header && a.has(value_offset, value_length);
        if (!fits && value_length != 0)
            return;  // a resident value that does not fit its attribute
        d.present = true;
        d.resident = true;
        d.value_offset = uint32_t(at + (fits ? value_offset : 0));
        d.value_length = uint32_t(value_length);
        // A resident value has no separate allocated or initialised size, so all three sizes equal
        // its length.
        d.data_size = d.initialized_size = d.allocated_size = value_length;
    } else {
        const size_t pairs_offset = a.le16(attr_pairs_offset);
        d.flags = a.le16(attr_flags);
        d.lowest_vcn = a.le64(attr_lowest_vcn);
        d.highest_vcn = a.le64(attr_highest_vcn);
        d.compression_unit = a.u8(attr_compression_unit);
        d.allocated_size = a.le64(attr_allocated_size);
        d.data_size = a.le64(attr_data_size);
        d.initialized_size = a.le64(attr_initialized_size);
        // The pairs must start past the 0x40-byte non-resident header and inside the attribute.
        // pairs_length runs to the attribute's end, and decode_ntfs_runs stops at the first zero
        // header within it.
        if (!a.ok() || pairs_offset < attr_non_resident_header || pairs_offset >= length)
            return;
        d.present = true;
        d.pairs_offset = uint32_t(at + pairs_offset);
        d.pairs_length = uint32_t(length - pairs_offset);
    }
    *out = d;
}

}  // namespace

int64_t ntfs_time_to_unix(uint64_t ntfs_time)
{
    // A time of 0 stays 0 instead of becoming a date before 1970. Otherwise the 100-nanosecond
    // count is cut to whole seconds before ntfs_epoch_offset is subtracted.
    if (ntfs_time == 0)
        return 0;
    return int64_t(ntfs_time / 10000000ULL) - ntfs_epoch_offset;
}

int parse_ntfs_boot(std::span<const uint8_t> sector, ntfs_boot_s* out)
{
    byte_reader_c r(sector);
    if (!r.matches(boot_oem_id, "NTFS    ", 8))
        return -1;
    const uint32_t bytes_per_sector = r.le16(boot_bytes_per_sector);
    const uint8_t spc_raw = r.u8(boot_sectors_per_cluster);
    const uint64_t total_sectors = r.le64(boot_total_sectors);
    const uint64_t mft_lcn = r.le64(boot_mft_lcn);
    const uint64_t mftmirr_lcn = r.le64(boot_mftmirr_lcn);
    const uint8_t per_record = r.u8(boot_clusters_per_mft_record);
    const uint64_t serial = r.le64(boot_volume_serial);
    const uint32_t hidden_sectors = r.le32(boot_hidden_sectors);
    const uint16_t signature = r.le16(boot_signature);
    // ok() is false if any read above fell outside the sector, so one check covers all the fields.
    if (!r.ok() || signature != 0xaa55)
        return -1;
    if (!power_of_two(bytes_per_sector) || bytes_per_sector < 256 || bytes_per_sector > 4096)
        return -1;
    // Above 128 sectors per cluster the byte holds -log2(sectors) (0xf4 = 4096 sectors).
    uint64_t sectors_per_cluster = spc_raw;
    // Example: 0xf4 gives shift 12, so 4096 sectors. Bytes from 0xf3 down would give shifts above
    // 12 and are refused. A raw 0 fails the power-of-two test below.
    if (spc_raw > 0x80) {
        const int shift = 256 - spc_raw;
        if (shift > 12)
            return -1;
        sectors_per_cluster = uint64_t(1) << shift;
    }
    if (!power_of_two(sectors_per_cluster))
        return -1;
    const uint64_t cluster_size = sectors_per_cluster * bytes_per_sector;
    // With clusters capped at 2 MiB, cluster_size fits the uint32_t fields it is stored in.
    if (cluster_size > (uint64_t(1) << 21))
        return -1;
    const uint64_t record_size = cluster_count_or_shift(per_record, uint32_t(cluster_size));
    if (!power_of_two(record_size) || record_size < 256 || record_size > 65536)
        return -1;
    // This bound keeps total_sectors * bytes_per_sector from overflowing, here and in
    // ntfs_free_space's check against the device length.
    if (total_sectors == 0 || total_sectors > (UINT64_MAX / bytes_per_sector))
        return -1;
    // Rounds down, so a trailing partial cluster is dropped: 1001 sectors of 512 bytes with
    // 4096-byte clusters give 62 clusters. Only mft_lcn is checked against this count; mftmirr_lcn
    // is stored as read.
    const uint64_t total_clusters = total_sectors * bytes_per_sector / cluster_size;
    if (mft_lcn >= total_clusters)
        return -1;
    out->bytes_per_sector = bytes_per_sector;
    out->cluster_size = uint32_t(cluster_size);
    out->total_sectors = total_sectors;
    out->total_clusters = total_clusters;
    out->mft_lcn = mft_lcn;
    out->mftmirr_lcn = mftmirr_lcn;
    out->mft_record_size = uint32_t(record_size);
    out->volume_serial = serial;
    out->hidden_sectors = hidden_sectors;
    return 0;
}

int apply_ntfs_fixups(std::span<uint8_t> record)
{
    byte_reader_c r(record);
    const size_t usa_offset = r.le16(rec_usa_offset);
    const size_t usa_count = r.le16(rec_usa_count);
    // The array holds the sequence number plus one saved word per 512-byte stride. A 1024-byte
    // record therefore needs usa_count 3.
    if (!r.ok() || record.size() % fixup_stride != 0 || usa_count != record.size() / fixup_stride + 1)
        return -1;
    if (usa_offset % 2 != 0 || usa_offset < 0x08 || !r.has(usa_offset, usa_count * 2))
        return -1;
    const uint16_t usn = r.le16(usa_offset);
    // Every stride end is checked before any byte is changed. A torn record is refused and left as
    // it was.
    for (size_t i = 1; i < usa_count; ++i) {
        const size_t end = i * fixup_stride - 2;
        if (r.le16(end) != usn)
            return -1;
    }
    for (size_t i = 1; i < usa_count; ++i) {
        const size_t end = i * fixup_stride - 2;
        // Array entry i holds the two bytes that belong at the end of stride i.
        record[end] = record[usa_offset + 2 * i];
        record[end + 1] = record[usa_offset + 2 * i + 1];
    }
    return 0;
}

int decode_ntfs_runs(std::span<const uint8_t> pairs, uint64_t first_vcn, std::vector<ntfs_run_s>* runs,
                     size_t max_runs)
{
    byte_reader_c r(pairs);
    size_t at = 0;
    uint64_t vcn = first_vcn;
    int64_t lcn = 0;
    // Runs are appended to *runs, which is not cleared here. Reaching max_runs before the zero
    // header returns -1 with the runs so far kept.
    while (runs->size() < max_runs) {
        const uint8_t header = r.u8(at);
        if (!r.ok())
            return -1;
        if (header == 0)
            return 0;
        // Each run starts with a header byte. Its low nibble is the byte width of the length and
        // its high nibble the byte width of a signed LCN delta. For example, 21 04 00 10 gives
        // length 4 and delta 0x1000, a run of 4 clusters at LCN 4096 when it is the first run.
        const size_t length_width = header & 0x0f;
        const size_t offset_width = header >> 4;
        if (length_width == 0 || length_width > 8 || offset_width > 8)
            return -1;
        const uint64_t length = r.le_n(at + 1, length_width);
        const int64_t delta = offset_width ? r.le_signed_n(at + 1 + length_width, offset_width) : 0;
        if (!r.ok())
            return -1;
        at += 1 + length_width + offset_width;
        // More than 2^62 clusters is no volume; it also keeps vcn + length from wrapping.
        if (length == 0 || length > (uint64_t(1) << 62) || vcn > (uint64_t(1) << 62))
            return -1;
        ntfs_run_s run;
        run.vcn = vcn;
        run.length = length;
        // A run with no offset bytes is sparse and leaves `lcn` unchanged. The next real run's
        // delta therefore counts from the last real LCN.
        if (offset_width == 0) {
            run.lcn = ntfs_lcn_sparse;
        } else {
            // The signed add is checked before it is done, so a hostile delta cannot overflow.
            if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn < INT64_MIN - delta))
                return -1;
            lcn += delta;
            if (lcn < 0)
                return -1;
            run.lcn = lcn;
        }
        runs->push_back(run);
        vcn += length;
    }
    return -1;
}

int parse_ntfs_record(std::span<const uint8_t> record, ntfs_record_info_s* out)
{
    // The name's buffer is kept: a scan parses every record into the same object.
    std::u16string name = std::move(out->name);
    name.clear();
    *out = ntfs_record_info_s();
    out->name = std::move(name);
    byte_reader_c r(record);
    if (!r.matches(0, "FILE", 4))
        return -1;
    const uint16_t sequence = r.le16(rec_sequence);
    const size_t first = r.le16(rec_first_attribute);
    const uint16_t flags = r.le16(rec_flags);
    const size_t in_use_bytes = r.le32(rec_bytes_in_use);
    const uint64_t base = r.le64(rec_base_reference);
    // The first attribute must lie past the 0x18 bytes of header that are read here and inside the
    // buffer.
    if (!r.ok() || first < 0x18 || first >= record.size())
        return -1;
    out->in_use = flags & rec_flag_in_use;
    out->directory = flags & rec_flag_directory;
    out->sequence = sequence;
    out->base_record = base & reference_record_mask;
    // Attributes end where the header says the used part ends, never past the buffer.
    const size_t end = in_use_bytes <= record.size() && in_use_bytes > first ? in_use_bytes : record.size();

    // Any readable $FILE_NAME beats -1, so the first one is always taken. A later one replaces it
    // only with a strictly higher rank, and on a tie the earlier name stays.
    int best_rank = -1;
    size_t at = first;
    // Each attribute is at least 16 bytes long, so the walk ends after end / 16 steps.
    while (at + 8 <= end) {
        const uint32_t type = r.le32(at + attr_type);
        if (type == ntfs_attr_end)
            break;
        const size_t length = r.le32(at + attr_length);
        if (length < 16 || length > end - at)
            break;  // runs past the record: the rest is not trusted
        const byte_reader_c a(record.subspan(at, length));
        const bool non_resident = a.u8(attr_non_resident) != 0;
        const bool named = a.u8(attr_name_length) != 0;
        std::span<const uint8_t> value;
        if (!non_resident) {
            const size_t value_length = a.le32(attr_value_length);
            const size_t value_offset = a.le16(attr_value_offset);
            // `value` stays empty for non-resident attributes and for resident values that do not
            // fit, so the checks below skip them.
            if (a.ok() && value_offset >= attr_resident_header && a.has(value_offset, value_length))
                value = a.sub(value_offset, value_length);
        }

        if (type == ntfs_attr_standard_information && !non_resident && value.size() >= 16) {
            const byte_reader_c v(value);
            // The creation time is at 0x00 and the modification time at 0x08, both converted to
            // Unix seconds.
            out->creation_time = ntfs_time_to_unix(v.le64(0x00));
            out->modification_time = ntfs_time_to_unix(v.le64(0x08));
            out->has_standard_information = true;
        } else if (type == ntfs_attr_file_name && !non_resident && value.size() >= fn_name) {
            const byte_reader_c v(value);
            const size_t units = v.u8(fn_name_length);
            const uint8_t name_space = v.u8(fn_namespace);
            const int rank = name_rank(name_space);
            if (v.has(fn_name, units * 2) && rank > best_rank) {
                best_rank = rank;
                const uint64_t parent = v.le64(fn_parent);
                out->parent = parent & reference_record_mask;
                out->parent_sequence = uint16_t(parent >> 48);
                out->name_data_size = v.le64(fn_data_size);
                out->name.resize(units);
                for (size_t i = 0; i < units; ++i)
                    out->name[i] = char16_t(v.le16(fn_name + 2 * i));
                out->has_name = true;
                // $FILE_NAME times are used only when no $STANDARD_INFORMATION came before. One
                // that comes later overwrites them.
                if (!out->has_standard_information) {
                    out->creation_time = ntfs_time_to_unix(v.le64(fn_creation));
                    out->modification_time = ntfs_time_to_unix(v.le64(fn_modification));
                }
            }
        } else if (type == ntfs_attr_attribute_list) {
            out->has_attribute_list = true;
        } else if (type == ntfs_attr_data && !named && !out->data.present) {
            locate_attribute(a, at, &out->data);
        }
        at += length;
    }
    return 0;
}

int find_ntfs_attribute(std::span<const uint8_t> record, uint32_t type, ntfs_data_s* out)
{
    *out = ntfs_data_s();
    byte_reader_c r(record);
    if (!r.matches(0, "FILE", 4))
        return -1;
    const size_t first = r.le16(rec_first_attribute);
    const size_t in_use_bytes = r.le32(rec_bytes_in_use);
    if (!r.ok() || first < 0x18 || first >= record.size())
        return -1;
    const size_t end = in_use_bytes <= record.size() && in_use_bytes > first ? in_use_bytes : record.size();
    for (size_t at = first; at + 8 <= end;) {
        const uint32_t t = r.le32(at + attr_type);
        const size_t length = r.le32(at + attr_length);
        // Unlike parse_ntfs_record, which keeps what it parsed before a bad attribute, this fails
        // on the end marker or on any bad length.
        if (t == ntfs_attr_end || length < 16 || length > end - at)
            return -1;
        const byte_reader_c a(record.subspan(at, length));
        if (t == type && a.u8(attr_name_length) == 0) {
            locate_attribute(a, at, out);
            // The first unnamed attribute of the type decides the result. A match whose offsets do
            // not fit gives -1 without looking further.
            return out->present ? 0 : -1;
        }
        at += length;
    }
    return -1;
}

void parse_ntfs_attribute_list(std::span<const uint8_t> value, std::vector<ntfs_list_entry_s>* entries,
                               size_t max_entries)
{
    byte_reader_c r(value);
    size_t at = 0;
    // Each entry is at least 0x1a bytes, and `length` is checked to be at least that, so `at`
    // always advances. A bad length silently ends the list, keeping the entries already appended.
    while (entries->size() < max_entries && r.has(at, 0x1a)) {
        const size_t length = r.le16(at + 0x04);
        if (length < 0x1a || !r.has(at, length))
            return;
        ntfs_list_entry_s e;
        e.type = r.le32(at + 0x00);
        e.named = r.u8(at + 0x06) != 0;
        e.lowest_vcn = r.le64(at + 0x08);
        e.record = r.le64(at + 0x10) & reference_record_mask;
        entries->push_back(e);
        at += length;
    }
}

long decompress_lznt1(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    // [MS-XCA] 2.5: a sequence of chunks, each with a 16-bit header: bits 0-11 hold the
    // number of bytes that follow the header minus 1, bit 15 is set when the chunk is
    // compressed. A chunk decompresses to at most 4096 bytes; a header of 0 ends the stream.
    // Compressed chunks are groups of a tag byte and eight items: a clear tag bit is one
    // literal byte, a set bit a 16-bit (displacement, length) back-reference.
    constexpr size_t chunk_out = 4096;
    byte_reader_c r(in);
    size_t at = 0;
    size_t produced = 0;
    // Chunk k always starts at byte k * 4096 of `out`, however many bytes the chunk before it
    // produced.
    size_t chunk_base = 0;
    while (chunk_base < out.size() && r.has(at, 2)) {
        const uint16_t header = r.le16(at);
        if (header == 0)
            break;
        // Example: header 0xb00f has bit 15 set, so the chunk is compressed, and 16 bytes follow.
        const size_t stored = (header & 0x0fff) + 1;
        const bool compressed = header & 0x8000;
        at += 2;
        if (!r.has(at, stored))
            return -1;
        const size_t chunk_end = std::min(out.size(), chunk_base + chunk_out);
        size_t pos = chunk_base;
        if (!compressed) {
            const size_t n = std::min(stored, chunk_end - pos);
            std::memcpy(out.data() + pos, in.data() + at, n);
            pos += n;
        } else {
            size_t i = at;
            const size_t stop = at + stored;
            while (i < stop && pos < chunk_end) {
                const uint8_t tags = in[i++];
                for (int bit = 0; bit < 8 && i < stop && pos < chunk_end; ++bit) {
                    if (!(tags & (1u << bit))) {
                        out[pos++] = in[i++];
                        continue;
                    }
                    if (i + 2 > stop)
                        return -1;
                    const uint16_t token = uint16_t(in[i] | (in[i + 1] << 8));
                    i += 2;
                    // The split between displacement and length moves with the position
                    // inside the chunk: the displacement gets just enough bits to reach
                    // back to the chunk's start (at least 4).
                    const size_t offset_in_chunk = pos - chunk_base;
                    // Example: 100 bytes into the chunk, the displacement gets 7 bits (128 >= 100)
                    // and the length 9 bits. Token 0x0185 then means displacement (0x0185 >> 9) +
                    // 1 = 1 and length (0x185 & 0x1ff) + 3 = 392, which repeats the previous byte
                    // 392 times, cut at the chunk's end.
                    int displacement_bits = 4;
                    while ((size_t(1) << displacement_bits) < offset_in_chunk)
                        ++displacement_bits;
                    const int length_bits = 16 - displacement_bits;
                    const size_t displacement = (token >> length_bits) + 1;
                    size_t length = (token & ((1u << length_bits) - 1)) + 3;
                    // A back-reference may not reach before the chunk's first output byte.
                    if (displacement > offset_in_chunk)
                        return -1;
                    length = std::min(length, chunk_end - pos);
                    // Byte by byte: a copy may overlap its own output.
                    for (size_t k = 0; k < length; ++k, ++pos)
                        out[pos] = out[pos - displacement];
                }
            }
        }
        at += stored;
        produced = pos;
        chunk_base += chunk_out;
    }
    // Returns the end position in `out` of the last chunk decoded. This is 0 when `in` starts with
    // a zero header or is shorter than two bytes.
    return long(produced);
}

uint64_t count_clear_bits(std::span<const uint8_t> bitmap, uint64_t bits)
{
    uint64_t clear = 0;
    // Whole bytes are counted with popcount, but only as far as the bitmap reaches. Bits past its
    // end count as neither free nor used.
    const uint64_t whole = std::min<uint64_t>(bits / 8, bitmap.size());
    for (uint64_t i = 0; i < whole; ++i)
        clear += 8 - std::popcount(unsigned(bitmap[i]));
    const uint64_t rest = bits - whole * 8;
    // The low bits of the next byte finish the count. With bits 10 and a second byte 0x02, bit 0
    // is clear and bit 1 is set, so that byte adds 1. When the bitmap is shorter than bits / 8
    // bytes, `rest` is 8 or more and this step is skipped.
    if (rest > 0 && rest < 8 && whole < bitmap.size()) {
        for (uint64_t b = 0; b < rest; ++b)
            clear += (bitmap[whole] >> b) & 1 ? 0 : 1;
    }
    return clear;
}
