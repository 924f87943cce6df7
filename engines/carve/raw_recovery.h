// SPDX-License-Identifier: GPL-3.0-or-later
// The deep-scan engine: lets the carving library read the whole volume, keeps one record
// per carved file, and reads a record's bytes back to write the file out. Its records
// are also what a scan result file (*.sav) holds.
//
// Notes:
// - found_count() and scanned_count() answer 0, as the page expects of this engine; the
//   number of records is records().size().
// - extract_to() reads from the record's exact byte offset (files are often found at offsets
//   that are not sector multiples), in 8192-byte steps; a read that returns 0 or less ends
//   the copy, and a copy that ends short of the record's size answers -1 with the bytes
//   read so far written.
// - Scan result files: a 256-byte header holding the volume path (UTF-8, NUL-terminated)
//   and 32-byte little-endian records (index, offset, size, 8 bytes of type text). A file
//   that is shorter than one record, not 256 plus a multiple of 32 bytes long, whose index
//   fields do not count 0, 1, 2, ..., whose offset + size overflows or whose type text
//   could not name a file is refused and changes no record. The header's last 16 bytes
//   hold "PLVS", 4 zero bytes and the volume's size in bytes (little-endian) when the path
//   leaves room for them (at most 239 bytes); files without them have no size to check.
// - A scan file comes from anywhere: the path it names is only a suggestion. Whoever
//   loads one decides which volume it is read against (read_scan_file_volume tells what
//   the file says) and checks the size it states.
// - A file the library put back together from pieces keeps its first piece's offset and
//   the pieces' total size in its record; the pieces are kept beside the records, written
//   out in order by extract_to(), and stored in the scan result file as piece records after
//   all the file records (index = the file's index with the top bit set, offset and size
//   of the piece, type text empty), in file order. A piece record that names no file,
//   whose pieces do not add up to the file's size or start at its offset, or that comes
//   before a file record, refuses the file.
#pragma once

#include "engines/base/file_condition.h"
#include "engines/base/recovery_base.h"
#include "lib/sc/sc.h"

#include <QHash>
#include <QList>
#include <QString>

#include <map>
#include <vector>

// One carved file; also the 32-byte record of a scan result file.
struct carve_record {
    quint64 index = 0;   // position in the engine's vector when it was added
    quint64 offset = 0;  // byte offset from the start of the volume
    quint64 size = 0;    // bytes
    char type[8] = {};   // type text, NUL-padded; 8 bytes have no terminator
};

inline constexpr qint64 carve_file_header = 256;
inline constexpr qint64 carve_file_record = 32;
inline constexpr qint64 carve_file_size_field = carve_file_header - 16;  // "PLVS", 4 zeros, size

// What a scan file says about the volume it was made on: its path and, when stored, its
// size in bytes (-1 when the file does not say). 0, or -1 when the file is no scan file.
int read_scan_file_volume(const QString& path, QString* volume_path, qint64* volume_size);
inline constexpr quint64 carve_piece_flag = quint64(1) << 63;
// Pieces per file, as the library reports them at most.
inline constexpr size_t carve_max_pieces = 64;

class raw_recovery_c : public recovery_base_c {
    Q_OBJECT
public:
    explicit raw_recovery_c(QObject* parent = nullptr);
    ~raw_recovery_c() override;

    void set_volume(const volume_item_s& volume) override;
    double progress() override;
    void set_progress(double value) override;
    void set_state(int value) override;
    int state() override;
    int is_paused() override;
    void set_paused(int value) override;
    qint64 scanned_count() override { return 0; }
    void reset() override;
    int extract_to(quint64 id, int fd) override;
    int path_of(quint64, QString*) override { return 0; }
    qint64 found_count() override { return 0; }
    // Whether the last scan read the whole volume, and if not, what it never read and why.
    scan_notice_s notice() const override { return notice_; }

    // The next scans report only files in clusters no live file owns (FAT volumes).
    void set_free_only(bool on) { free_only_ = on; }

    // Loads "./Pellucan.conf" into the carving library (once, when the page is built);
    // without one there, the list installed beside the program or in ../share/pellucan.
    static int load_config();

    // The scan result file. save_records: 0, or -1 when there is no record or the file
    // cannot be written. load_records: the stored volume path, or an empty string when
    // the file is refused (the records in memory then stay as they were).
    // A store marked partial (a scan stopped early) is saved with a mark after the volume
    // path, which load_records reads back into partial().
    int save_records(const QString& path) const;
    QString load_records(const QString& path);
    void set_partial(bool value) { partial_ = value; }
    bool partial() const { return partial_; }

    // The store, complete once the thread has finished; valid until the next reset.
    const std::vector<carve_record>& records() const { return records_; }
    const QHash<QString, QList<quint64>>& carve_types() const { return types_; }
    const QString& volume_path() const { return volume_path_; }
    // The pieces of a file put back together from several; empty for a file in one piece.
    std::vector<sc_run_s> pieces(quint64 index) const;
    // 1 for a file in one piece.
    int fragment_count(quint64 index) const;
    // How likely the carved file `index` is to be whole: its end confirmed by its type's
    // structure check or footer, or cut at the type's size limit.
    file_verdict_s condition_of(quint64 index) const;

    // A name from what the file holds (EXIF date and camera model, a film's creation time,
    // artist and title, a document's title): "<stem>.<type>", with *year and *month set when
    // it carries a date (0 otherwise); empty when the contents name nothing. Reads the
    // volume; call only while no scan runs. The name is not yet safe for a file system:
    // the output layer cleans it.
    QString content_name(quint64 index, int* year = nullptr, int* month = nullptr) const;

    // The record's type text (at most 8 bytes) and its display name "%08llu.%s".
    static QString type_of(const carve_record& record);
    static QString display_name(const carve_record& record);

protected:
    void run() override;

private:
    static void on_record(void* context, const char* type, uint32_t offset_low, uint32_t offset_high,
                          uint32_t size_low, uint32_t size_high);
    static void on_fragments(void* context, uint64_t record, const sc_run_s* runs, uint32_t count);

    volume_item_s volume_;
    carve_control control_;
    QHash<QString, QList<quint64>> types_;
    std::vector<carve_record> records_;
    QString volume_path_;
    scan_notice_s notice_;
    bool partial_ = false;
    std::map<quint64, std::vector<sc_run_s>> pieces_;
    bool free_only_ = false;
};
