// SPDX-License-Identifier: GPL-3.0-or-later
// The deep-scan engine and its scan result files (see raw_recovery.h).
#include "engines/carve/raw_recovery.h"
#include "lib/sc/sc_scanner.h"

#include "formats/byte_reader.h"
#include "formats/media/content_meta.h"
#include "platform/data_files.h"
#include "platform/exact_io.h"

#include <QFile>
#include <QSaveFile>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Written after the NUL that ends the volume path when the scan was stopped early. Readers
// that do not know it stop at the NUL and see the path alone.
constexpr char partial_mark[] = "stopped";

// Bytes asked of each sc_read in extract_to, and the size of its stack buffer.
constexpr int extract_step = 8192;

// A scan file this long holds 16 million records (512 MiB), more than any volume gives;
// a longer one is not ours and is refused before anything is allocated for it.
constexpr qint64 max_records = qint64(1) << 24;

// Low byte first: 0x0102 is written as 02 01 followed by six zero bytes.
void put_le64(uint8_t* out, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

// The type text could not serve as part of a file name: a path separator or a control
// character (bytes after the first NUL are padding and not looked at).
bool unusable_type(const char (&type)[8])
{
    // A type that fills all 8 bytes has no NUL, so the loop checks every one of them.
    for (char c : type) {
        const uint8_t u = uint8_t(c);
        if (u == 0)
            break;
        if (u < 0x20 || u == 0x7f || c == '/' || c == '\\')
            return true;
    }
    return false;
}

}  // namespace

raw_recovery_c::raw_recovery_c(QObject* parent) : recovery_base_c(parent)
{
    types_.reserve(8);
}

// The state is set before wait(), which returns once run() has ended, so no library callback
// writes into members being destroyed.
raw_recovery_c::~raw_recovery_c()
{
    // The page never destroys a running engine; a test or the CLI may, after a stop.
    control_.state = STATE_ABANDONED;
    wait();
}

void raw_recovery_c::set_volume(const volume_item_s& volume)
{
    volume_ = volume;
    // The volume name is preferred over the device path. One trailing separator is dropped unless
    // the path is a single character, so "D:\" becomes "D:" while "/" stays as it is.
    QString path = volume.volume_name.isEmpty() ? volume.device_path : volume.volume_name;
    if (path.size() > 1 && (path.endsWith(QLatin1Char('\\')) || path.endsWith(QLatin1Char('/'))))
        path.chop(1);
    volume_path_ = path;
}

double raw_recovery_c::progress()
{
    return control_.progress.load();
}

void raw_recovery_c::set_progress(double value)
{
    control_.progress = value;
}

void raw_recovery_c::set_state(int value)
{
    control_.state = value;
}

int raw_recovery_c::state()
{
    return control_.state.load();
}

int raw_recovery_c::is_paused()
{
    return control_.paused.load();
}

void raw_recovery_c::set_paused(int value)
{
    control_.paused = value;
}

// Every store member goes back to empty, partial_ included, so run(), which starts here, clears a
// mark set for an earlier scan. The type hash is replaced and reserved again for 8 types rather
// than cleared.
void raw_recovery_c::reset()
{
    control_.clear();
    types_ = QHash<QString, QList<quint64>>();
    types_.reserve(8);
    records_.clear();
    notice_ = scan_notice_s();
    partial_ = false;
    pieces_.clear();
}

int raw_recovery_c::load_config()
{
    // "./Pellucan.conf" when the working directory has one, else the installed copy (the
    // library falls back on its built-in list when neither can be read).
    return sc_load_config(QFile::encodeName(data_file(QStringLiteral("Pellucan.conf"))).constData());
}

// this is passed as the context so the static callbacks reach the store. sc_scan calls on_record
// and on_fragments while it reads, filling records_ and pieces_ on this thread.
void raw_recovery_c::run()
{
    reset();
    control_.context = this;
    control_.callback = &raw_recovery_c::on_record;
    control_.fragments = &raw_recovery_c::on_fragments;
    control_.free_only = free_only_ ? 1 : 0;
    sc_scan_report_s report;
    sc_scan(&control_, volume_path_.toUtf8().constData(), &report);
    // A scan that ended because of the control state leaves no notice. Only one that stopped for
    // another reason reports the byte range it never read and why.
    if (report.incomplete && !report.ended_by_state) {
        notice_.incomplete = true;
        notice_.unread_from = qint64(report.unread_from);
        notice_.unread_to = qint64(report.unread_to);
        notice_.unread_reason = QString::fromLocal8Bit(sc_stop_reason(report));
    }
}

// The index is the vector's size before the push, so indexes run 0, 1, 2, ... as load_records
// requires. Offset high 1 and low 0x10 give 0x100000010. Up to 8 type bytes are copied into the
// zeroed type field; a null type leaves it empty and files the record under the empty type key.
void raw_recovery_c::on_record(void* context, const char* type, uint32_t offset_low, uint32_t offset_high,
                               uint32_t size_low, uint32_t size_high)
{
    auto* self = static_cast<raw_recovery_c*>(context);
    carve_record record;
    record.index = self->records_.size();
    record.offset = (quint64(offset_high) << 32) | offset_low;
    record.size = (quint64(size_high) << 32) | size_low;
    const size_t length = type ? ::strnlen(type, sizeof record.type) : 0;
    std::memcpy(record.type, type, length);
    self->records_.push_back(record);
    self->types_[QString::fromUtf8(type ? type : "")].append(record.index);
}

// Pieces are kept only when there are 2 to carve_max_pieces runs, the record exists, the first run
// starts at the record's offset, and no run is empty or overflows. Anything else is ignored and
// the record stays one piece. Runs (1000, 4096) and (9000, 2048) set the record's size to 6144.
void raw_recovery_c::on_fragments(void* context, uint64_t record, const sc_run_s* runs, uint32_t count)
{
    auto* self = static_cast<raw_recovery_c*>(context);
    if (runs == nullptr || count < 2 || count > carve_max_pieces || record >= self->records_.size())
        return;
    carve_record& r = self->records_[size_t(record)];
    if (runs[0].offset != r.offset)
        return;
    quint64 total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (runs[i].length == 0 || total + runs[i].length < total || runs[i].offset + runs[i].length < runs[i].offset)
            return;
        total += runs[i].length;
    }
    r.size = total;
    self->pieces_[record] = std::vector<sc_run_s>(runs, runs + count);
}

std::vector<sc_run_s> raw_recovery_c::pieces(quint64 index) const
{
    const auto it = pieces_.find(index);
    return it == pieces_.end() ? std::vector<sc_run_s>() : it->second;
}

int raw_recovery_c::fragment_count(quint64 index) const
{
    const auto it = pieces_.find(index);
    return it == pieces_.end() ? 1 : int(it->second.size());
}

// The checks run in order. A file joined from pieces counts as good whatever its type. Next, a
// size at or above the type's limit counts as partial. Last comes the type's end rule: 2 means
// verified by structure, 1 by footer. With none of these, the condition keeps its default and only
// the reason says the end was not checked. An index past the store answers the default verdict.
file_verdict_s raw_recovery_c::condition_of(quint64 index) const
{
    file_verdict_s verdict;
    if (index >= records_.size())
        return verdict;
    const carve_record& record = records_[size_t(index)];
    const std::string type(record.type, ::strnlen(record.type, sizeof record.type));
    uint64_t max_size = 0;
    const int rule = sc_type_end_rule(type.c_str(), &max_size);
    const int pieces = fragment_count(index);
    if (pieces > 1) {
        // Pieces are only joined when the structure check accepts the whole.
        verdict.condition = CONDITION_GOOD;
        verdict.reason = REASON_REASSEMBLED;
        verdict.a = uint64_t(pieces);
    } else if (max_size > 0 && record.size >= max_size) {
        verdict.condition = CONDITION_PARTIAL;
        verdict.reason = REASON_SIZE_LIMIT;
        verdict.a = max_size;
    } else if (rule == 2) {
        verdict.condition = CONDITION_GOOD;
        verdict.reason = REASON_END_VERIFIED;
    } else if (rule == 1) {
        verdict.condition = CONDITION_GOOD;
        verdict.reason = REASON_END_FOOTER;
    } else {
        verdict.reason = REASON_END_UNCHECKED;
    }
    return verdict;
}

QString raw_recovery_c::type_of(const carve_record& record)
{
    return QString::fromUtf8(record.type, qsizetype(::strnlen(record.type, sizeof record.type)));
}

QString raw_recovery_c::display_name(const carve_record& record)
{
    // The index is padded with zeros to 8 digits: index 42 of type jpg gives "00000042.jpg".
    return QStringLiteral("%1.%2").arg(record.index, 8, 10, QLatin1Char('0')).arg(type_of(record));
}

int raw_recovery_c::extract_to(quint64 id, int fd)
{
    if (id >= records_.size())
        return -1;
    const carve_record record = records_[id];
    std::vector<sc_run_s> runs = pieces(id);
    // A record without pieces is read as one run from its offset over its size.
    if (runs.empty())
        runs.push_back({record.offset, record.size});

    // The volume is opened for each call and closed on every return after this point.
    sc_file_s* volume = sc_open(volume_path_.toUtf8().constData());
    if (volume == nullptr)
        return -1;
    // The record's own offset, byte for byte: files are found at any offset, and starting
    // at the sector below would put foreign bytes in front and cut the file's end off.
    if (sc_seek(volume, uint32_t(runs[0].offset), uint32_t(runs[0].offset >> 32), 0) < 0) {
        sc_close(volume);
        return -1;
    }
    char buffer[extract_step];
    int result = 0;
    for (size_t piece = 0; piece < runs.size() && result == 0; ++piece) {
        const sc_run_s& run = runs[piece];
        // The first piece was sought before the loop; each later piece seeks to its own offset.
        if (piece > 0 && sc_seek(volume, uint32_t(run.offset), uint32_t(run.offset >> 32), 0) < 0) {
            result = -1;
            break;
        }
        quint64 remaining = run.length;
        while (remaining > 0) {
            const int n = sc_read(volume, buffer, extract_step);
            if (n <= 0) {
                result = -1;  // a read error or the end of the volume before the record's end
                break;
            }
            // The last read of a piece can run past it, so only what remains is written. A
            // 10000-byte piece takes 8192 bytes, then 1808 of the next 8192.
            const size_t take = remaining < quint64(n) ? size_t(remaining) : size_t(n);
            if (platform::write_all(fd, buffer, take) != 0) {
                result = -1;
                break;
            }
            remaining -= take;
        }
    }
    sc_close(volume);
    return result;
}

namespace {

// Reads a carved file's bytes through its pieces.
class piece_reader_c {
public:
    piece_reader_c(sc_file_s* volume, std::vector<sc_run_s> runs) : volume_(volume), runs_(std::move(runs)) {}

    // Maps a logical offset across the runs, with base as the logical start of the current run.
    // With runs (5000, 100) and (9000, 200), offset 150 skips the first run and reads up to 150
    // bytes from volume byte 9050. Answers the bytes filled, fewer when a seek fails or a read
    // returns 0 or less.
    size_t read(uint64_t offset, std::span<uint8_t> out) const
    {
        size_t done = 0;
        uint64_t base = 0;
        for (const sc_run_s& r : runs_) {
            if (done == out.size())
                break;
            const uint64_t at = offset + done;
            if (at >= base + r.length) {
                base += r.length;
                continue;
            }
            const uint64_t from = r.offset + (at - base);
            const size_t want = size_t(std::min<uint64_t>(out.size() - done, base + r.length - at));
            if (sc_seek(volume_, uint32_t(from), uint32_t(from >> 32), 0) < 0)
                break;
            size_t got = 0;
            while (got < want) {
                // Each sc_read asks for at most 1 MiB, which keeps the count within an int.
                const int n = sc_read(volume_, out.data() + done + got, int(std::min<size_t>(want - got, 1 << 20)));
                if (n <= 0)
                    return done + got;
                got += size_t(n);
            }
            done += got;
            base += r.length;
        }
        return done;
    }

private:
    sc_file_s* volume_;
    std::vector<sc_run_s> runs_;
};

// The comparison ignores case, so "JPG" matches "jpg".
bool type_in(const QString& type, std::initializer_list<const char*> list)
{
    for (const char* t : list)
        if (type.compare(QLatin1String(t), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The docProps/core.xml of a ZIP-based Office document, looked for among the local file
// headers in the head of the file; empty when it is not there or does not inflate.
std::string office_core_xml(std::span<const uint8_t> head)
{
    static constexpr char name[] = "docProps/core.xml";
    const byte_reader_c r(head);
    size_t at = 0;
    // Local headers are taken to follow one another from offset 0. The search ends at the first
    // other signature, such as the central directory, or after 4096 entries.
    for (int n = 0; n < 4096 && r.has(at, 30); ++n) {
        if (r.le32(at) != 0x04034b50)
            return {};
        const uint16_t flags = r.le16(at + 6);
        const uint16_t method = r.le16(at + 8);
        const uint32_t packed = r.le32(at + 18);
        const uint32_t size = r.le32(at + 22);
        const uint16_t name_length = r.le16(at + 26);
        const uint16_t extra = r.le16(at + 28);
        const size_t data = at + 30 + name_length + extra;
        // Flag bit 3 means the sizes follow the data, so neither the entry nor the next header can
        // be found from these fields.
        if ((flags & 0x08) != 0 || !r.has(at + 30, name_length) || !r.has(data, packed))
            return {};  // sizes after the data, or the entry runs past what was read
        if (name_length == sizeof name - 1 && std::memcmp(head.data() + at + 30, name, name_length) == 0) {
            // An entry above 1 MiB unpacked is refused before its buffer is made.
            if (size > (1u << 20))
                return {};
            std::string xml(size, '\0');
            // A stored entry is copied as it is. Otherwise only deflate is read, as a raw stream:
            // negative window bits mean no zlib header.
            if (method == 0 && packed == size) {
                std::memcpy(xml.data(), head.data() + data, size);
                return xml;
            }
            if (method != 8)
                return {};
            z_stream z{};
            if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
                return {};
            z.next_in = const_cast<Bytef*>(head.data() + data);
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef*>(xml.data());
            z.avail_out = size;
            const int result = inflate(&z, Z_FINISH);
            const uLong produced = z.total_out;
            inflateEnd(&z);
            if (result != Z_STREAM_END)
                return {};
            // The buffer shrinks to what inflate produced.
            xml.resize(produced);
            return xml;
        }
        at = data + packed;
    }
    return {};
}

}  // namespace

QString raw_recovery_c::content_name(quint64 index, int* year, int* month) const
{
    // Year and month are zeroed first and set only when a name comes out and the contents carry a
    // date.
    if (year)
        *year = 0;
    if (month)
        *month = 0;
    if (index >= records_.size())
        return {};
    const carve_record& record = records_[index];
    const QString type = type_of(record);
    std::vector<sc_run_s> runs = pieces(index);
    if (runs.empty())
        runs.push_back({record.offset, record.size});
    sc_file_s* volume = sc_open(volume_path_.toUtf8().constData());
    if (volume == nullptr)
        return {};
    // Reads go through the pieces, so a joined file is seen in its own byte order.
    const piece_reader_c reader(volume, runs);
    constexpr size_t head_bytes = 256 * 1024;
    const auto read_head = [&](size_t limit) {
        std::vector<uint8_t> head(size_t(std::min<quint64>(limit, record.size)));
        head.resize(reader.read(0, head));
        return head;
    };
    const auto read_tail = [&](size_t n) {
        std::vector<uint8_t> tail(size_t(std::min<quint64>(n, record.size)));
        // The tail ends at the record's end: for a 5000000-byte mp3, 128 bytes are read from
        // offset 4999872.
        tail.resize(reader.read(record.size - tail.size(), tail));
        return tail;
    };

    content_meta_s meta;
    bool model = false;
    // Only the photo types ask content_stem to use the camera model.
    if (type_in(type, {"jpg", "jpeg", "tif", "tiff", "cr2", "nef", "arw", "dng", "orf", "rw2", "pef"})) {
        exif_meta(read_head(head_bytes), &meta);
        model = true;
    } else if (type_in(type, {"mp4", "mov", "m4v", "m4a", "3gp", "3g2"})) {
        mp4_meta([&](uint64_t offset, std::span<uint8_t> out) { return reader.read(offset, out); }, record.size, &meta);
    } else if (type_in(type, {"mp3", "flac", "ogg", "oga", "opus"})) {
        audio_meta(read_head(head_bytes), read_tail(128), &meta);
    } else if (type_in(type, {"pdf"})) {
        // The first 64 KiB and up to 64 KiB of the end are read with no overlap, so a 100 KiB file
        // gives its head and its last 36 KiB.
        std::vector<uint8_t> bytes = read_head(64 * 1024);
        if (record.size > bytes.size()) {
            const std::vector<uint8_t> tail = read_tail(size_t(std::min<quint64>(64 * 1024, record.size - bytes.size())));
            bytes.insert(bytes.end(), tail.begin(), tail.end());
        }
        pdf_meta(bytes, &meta);
    } else if (type_in(type, {"docx", "xlsx", "pptx"})) {
        // The head, up to 1 MiB, must hold the core.xml entry and every entry before it.
        office_core_meta(office_core_xml(read_head(1u << 20)), &meta);
    }
    // The volume is closed before the name is built; nothing reads it past here.
    sc_close(volume);

    const std::string stem = content_stem(meta, model);
    if (stem.empty())
        return {};
    if (meta.has_date()) {
        if (year)
            *year = meta.year;
        if (month)
            *month = meta.month;
    }
    return QString::fromUtf8(stem.data(), qsizetype(stem.size())) + QLatin1Char('.') + type;
}

int raw_recovery_c::save_records(const QString& path) const
{
    if (records_.empty())
        return -1;
    uint8_t header[carve_file_header] = {};
    // At most 255 bytes, so that a NUL ends the text; a cut never splits a UTF-8 sequence.
    const QByteArray name = volume_path_.toUtf8();
    // At most 255 path bytes are kept, backed off while the byte at the cut is a UTF-8
    // continuation byte (top bits 10), so the cut falls at the start of a sequence.
    qsizetype length = std::min<qsizetype>(name.size(), carve_file_header - 1);
    while (length > 0 && length < name.size() && (uint8_t(name[length]) & 0xc0) == 0x80)
        --length;
    std::memcpy(header, name.constData(), size_t(length));
    // The volume's size, so that a load can tell another volume (or a file put in its
    // place) from the one scanned.
    const bool with_size = length < carve_file_size_field && volume_.total_size > 0;
    // The size needs the path to end before byte 240 and a known volume size.
    if (with_size) {
        std::memcpy(header + carve_file_size_field, "PLVS", 4);
        put_le64(header + carve_file_size_field + 8, quint64(volume_.total_size));
    }
    // A scan stopped early is marked right after the path, where it does not reach the size.
    const size_t mark_room = with_size ? size_t(carve_file_size_field) : sizeof header;
    // The mark and its NUL take 8 bytes after the path's NUL. A 200-byte path puts them at bytes
    // 201 to 208, clear of the size field at 240. A path too long for them saves no mark.
    if (partial_ && size_t(length) + 1 + sizeof partial_mark <= mark_room)
        std::memcpy(header + length + 1, partial_mark, sizeof partial_mark);

    // QSaveFile replaces the target only on a successful commit, so a failed write leaves any
    // earlier file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    size_t piece_count = 0;
    for (const auto& [index, runs] : pieces_)
        piece_count += runs.size();
    // One buffer holds every file record followed by every piece record; piece records keep their
    // type bytes zero.
    QByteArray bytes(qsizetype(records_.size() + piece_count) * carve_file_record, '\0');
    uint8_t* out = reinterpret_cast<uint8_t*>(bytes.data());
    for (const carve_record& r : records_) {
        put_le64(out, r.index);
        put_le64(out + 8, r.offset);
        put_le64(out + 16, r.size);
        std::memcpy(out + 24, r.type, sizeof r.type);
        out += carve_file_record;
    }
    // The map yields owners in ascending index order, each with its runs in their own order, which
    // is the order load_records checks.
    for (const auto& [index, runs] : pieces_) {
        for (const sc_run_s& run : runs) {
            put_le64(out, index | carve_piece_flag);
            put_le64(out + 8, run.offset);
            put_le64(out + 16, run.length);
            out += carve_file_record;
        }
    }
    file.write(bytes);
    return file.commit() ? 0 : -1;
}

int read_scan_file_volume(const QString& path, QString* volume_path, qint64* volume_size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 total = file.size();
    // Only the length is checked here, as in load_records; the records themselves are not read.
    if (total < carve_file_header + carve_file_record || (total - carve_file_header) % carve_file_record != 0)
        return -1;
    const QByteArray header = file.read(carve_file_header);
    if (header.size() != carve_file_header)
        return -1;
    // The path runs to the first NUL; a header that starts with NUL or has none is refused.
    const qsizetype end = header.indexOf('\0');
    if (end <= 0)
        return -1;
    *volume_path = QString::fromUtf8(header.constData(), end);
    *volume_size = -1;
    const byte_reader_c reader(header.constData(), size_t(header.size()));
    // The size counts only when the path ends before the size field and the tag is present, and
    // then only when it is above zero and fits a qint64.
    if (end < carve_file_size_field && reader.matches(size_t(carve_file_size_field), "PLVS", 4)) {
        const quint64 size = reader.le64(size_t(carve_file_size_field) + 8);
        if (size > 0 && size <= quint64(INT64_MAX))
            *volume_size = qint64(size);
    }
    return 0;
}

// Everything is parsed into locals, and the members change only at the end, so a refusal at any
// step leaves the store as it was.
QString raw_recovery_c::load_records(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 total = file.size();
    if (total < carve_file_header + carve_file_record || (total - carve_file_header) % carve_file_record != 0)
        return {};
    const qint64 count = (total - carve_file_header) / carve_file_record;
    // The record count is bounded before the reservation below.
    if (count > max_records)
        return {};

    const QByteArray header = file.read(carve_file_header);
    if (header.size() != carve_file_header)
        return {};
    const qsizetype end = header.indexOf('\0');
    if (end <= 0)
        return {};  // no path, or no terminator within the header
    const QString saved_path = QString::fromUtf8(header.constData(), end);
    const qsizetype mark_size = qsizetype(sizeof partial_mark);
    // The mark is matched together with its NUL, in the 8 bytes right after the path's terminator.
    const bool saved_partial = end + 1 + mark_size <= header.size() &&
                               std::memcmp(header.constData() + end + 1, partial_mark, sizeof partial_mark) == 0;

    std::vector<carve_record> loaded;
    std::map<quint64, std::vector<sc_run_s>> loaded_pieces;
    loaded.reserve(size_t(count));
    constexpr qint64 chunk_records = 4096;
    qint64 read = 0;
    while (read < count) {
        // Records are read 4096 at a time, 128 KiB per read.
        const qint64 want = std::min(chunk_records, count - read);
        read += want;
        const QByteArray chunk = file.read(want * carve_file_record);
        if (chunk.size() != want * carve_file_record)
            return {};  // the file shrank while being read
        const byte_reader_c reader(chunk.constData(), size_t(chunk.size()));
        for (qint64 i = 0; i < want; ++i) {
            const size_t at = size_t(i * carve_file_record);
            carve_record r;
            r.index = reader.le64(at);
            r.offset = reader.le64(at + 8);
            r.size = reader.le64(at + 16);
            reader.copy(at + 24, r.type, sizeof r.type);
            if (!reader.ok() || r.offset + r.size < r.offset)
                return {};
            // The owner must be a file already loaded, the piece must not be empty, and a file may
            // have at most carve_max_pieces pieces.
            if ((r.index & carve_piece_flag) != 0) {
                // A piece of a file put together from several: after all file records.
                const quint64 owner = r.index & ~carve_piece_flag;
                std::vector<sc_run_s>& runs = loaded_pieces[owner];
                if (owner >= loaded.size() || r.size == 0 || runs.size() >= carve_max_pieces)
                    return {};
                runs.push_back({r.offset, r.size});
                continue;
            }
            // Once any piece record has been seen, a file record refuses the file. A file's index
            // must equal its position, and its type text must be usable in a name.
            if (!loaded_pieces.empty() || r.index != loaded.size() || unusable_type(r.type))
                return {};
            loaded.push_back(r);
        }
    }

    if (loaded.empty())
        return {};
    // Each file's pieces must number two or more, start at the file's offset and add up to its
    // size, as on_fragments kept them.
    for (const auto& [owner, runs] : loaded_pieces) {
        quint64 total = 0;
        for (const sc_run_s& run : runs) {
            if (total + run.length < total)
                return {};
            total += run.length;
        }
        if (runs.size() < 2 || runs[0].offset != loaded[owner].offset || total != loaded[owner].size)
            return {};
    }

    records_ = std::move(loaded);
    pieces_ = std::move(loaded_pieces);
    types_ = QHash<QString, QList<quint64>>();
    types_.reserve(8);
    // The type lists are rebuilt from the loaded records, so carve_types matches what a scan would
    // have grouped.
    for (const carve_record& r : records_)
        types_[type_of(r)].append(r.index);
    volume_path_ = saved_path;
    partial_ = saved_partial;
    return saved_path;
}
