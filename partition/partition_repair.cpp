// SPDX-License-Identifier: GPL-3.0-or-later
// The lost-partition search thread and the partition table rebuild.
#include "partition/partition_repair.h"

#include "formats/partition/boot/boot_loader_code.h"
#include "formats/partition/boot_sectors.h"
#include "formats/partition/gpt.h"
#include "partition/mbr_sector.h"
#include "platform/block_device.h"
#include "platform/sector_zero.h"
#include "platform/exact_io.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Every offset below is a sector number times this value; check_target refuses drives whose
// logical sectors differ from it.
constexpr uint64_t sector_bytes = sector_size_bytes;

// The type byte a rebuilt MBR gives a file system.
qint32 mbr_type_of(boot_kind_e kind)
{
    switch (kind) {
    case BOOT_NTFS:
    case BOOT_EXFAT:
        return 0x07;
    case BOOT_FAT32:
        return 0x0C;
    case BOOT_FAT16:
        return 0x0E;
    case BOOT_FAT12:
        return 0x01;
    case BOOT_EXT:
        return 0x83;
    default:
        return 0;
    }
}

// Adapts the opened block device to search_source_i, so search_source runs the same on a drive or
// a test source. It keeps only a reference, so the device must outlive it, as it does inside
// search_partitions.
class device_source_c : public search_source_i {
public:
    explicit device_source_c(const platform::block_device_c& device) : device(device) {}
    int read_at(uint64_t offset, void* buffer, size_t length) override
    {
        return device.read_at(offset, buffer, length);
    }

private:
    const platform::block_device_c& device;
};

// Saves `bytes` to a new file in `folder` (never over an existing one, no link followed),
// synced before it answers. 0 and the path in *path, or -1 with the reason.
int write_backup(const QString& folder, const QString& name, const QByteArray& bytes, QString* path, QString* error)
{
    // Tries `name` first, then "<base>-2.bin" up to "<base>-100.bin". For example, "gpt-sda-X.bin"
    // already taken gives "gpt-sda-X-2.bin".
    const QString base = QFileInfo(name).completeBaseName();
    for (int n = 1; n <= 100; ++n) {
        const QString file_name = n == 1 ? name : QStringLiteral("%1-%2.bin").arg(base).arg(n);
        const QString candidate = QDir(folder).absoluteFilePath(file_name);
        const QByteArray native = QFile::encodeName(candidate);
        int fd;
        do {
            // O_EXCL makes the existence test and the creation one step. O_NOFOLLOW refuses a
            // symbolic link as the last path part. An interrupted open is retried.
            fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        // The name is in use: try the next number instead of overwriting.
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            *error = QStringLiteral("cannot create the backup file %1: %2")
                         .arg(candidate, QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
        bool ok = platform::write_all(fd, bytes.constData(), size_t(bytes.size())) == 0;
        // fsync puts the copy on disk before the caller writes anything to the drive.
        if (ok && ::fsync(fd) != 0)
            ok = false;
        // The errno of a failed write or fsync is kept before close can change it.
        const int saved_errno = errno;
        if (::close(fd) != 0)
            ok = false;
        // A partial copy is removed, so no file under a backup name holds less than the sectors it
        // names.
        if (!ok) {
            ::unlink(native.constData());
            *error = QStringLiteral("writing the backup file %1 failed: %2")
                         .arg(candidate, QString::fromLocal8Bit(std::strerror(saved_errno)));
            return -1;
        }
        *path = candidate;
        return 0;
    }
    *error = QStringLiteral("no free name for the backup file %1 in %2").arg(name, folder);
    return -1;
}

}  // namespace

partition_repair_c::partition_repair_c() : QThread(nullptr) {}

partition_repair_c::~partition_repair_c()
{
    // A QThread must not be destroyed while it runs; stop_search waits for run() to return.
    stop_search();
}

void partition_repair_c::start_search(const drive_item_s& drive)
{
    // A search still running would otherwise go on over the old drive while a later
    // repair writes to the new one.
    stop_search();
    {
        // Results are reset before the new thread starts, so readers never see the old drive's
        // lists next to the new search's progress.
        QMutexLocker locker(&lock);
        searched_drive = drive;
        found.clear();
        unreadable.clear();
        refused.clear();
        table_state = TABLE_NONE;
        table_why.clear();
    }
    progress_value.store(0.0);
    stop_requested.store(false);
    stopped.store(false);
    // run() now executes on the new thread and reads the target back through drive().
    start(QThread::InheritPriority);
}

void partition_repair_c::stop_search()
{
    // The flag is tested once per read unit in search_source, so wait() returns after at most the
    // current unit and its classifications. It stays set until the next start_search clears it.
    if (isRunning()) {
        stop_requested.store(true);
        wait();
    }
}

QList<partition_item_s> partition_repair_c::partitions() const
{
    // A copy taken under the lock, so the page thread can read while the search thread appends.
    QMutexLocker locker(&lock);
    return found;
}

QList<sector_range_s> partition_repair_c::skipped() const
{
    QMutexLocker locker(&lock);
    return unreadable;
}

QStringList partition_repair_c::notes() const
{
    QMutexLocker locker(&lock);
    return refused;
}

table_state_e partition_repair_c::table() const
{
    QMutexLocker locker(&lock);
    return table_state;
}

QString partition_repair_c::table_problem() const
{
    QMutexLocker locker(&lock);
    return table_why;
}

void partition_repair_c::append_note(const QString& note)
{
    QMutexLocker locker(&lock);
    // A drive full of refused copies says so a hundred times at most.
    if (refused.size() < 100)
        refused.append(note);
}

drive_item_s partition_repair_c::drive() const
{
    QMutexLocker locker(&lock);
    return searched_drive;
}

// If the drive cannot be opened, search_partitions returns early; the lists stay empty and
// progress stays at 0.
void partition_repair_c::run()
{
    {
        QMutexLocker locker(&lock);
        found.clear();
        unreadable.clear();
        refused.clear();
    }
    progress_value.store(0.0);
    search_partitions(drive());
}

void partition_repair_c::append_found(const partition_item_s& item)
{
    {
        QMutexLocker locker(&lock);
        found.append(item);
    }
    // Emitted after the lock is released, so a receiver that calls partitions() does not block on
    // it.
    emit partition_found();
}

void partition_repair_c::append_skipped(uint64_t first, uint64_t last)
{
    QMutexLocker locker(&lock);
    // Adjacent unreadable units merge into one range. For example, 0-255 and then 256-511 are kept
    // as 0-511; this works because an unreadable unit advances the position by its whole length.
    if (!unreadable.isEmpty() && unreadable.last().last + 1 == first)
        unreadable.last().last = last;
    else
        unreadable.append(sector_range_s{first, last});
}

int partition_repair_c::search_partitions(const drive_item_s& drive)
{
    {
        QMutexLocker locker(&lock);
        found.clear();
        unreadable.clear();
        refused.clear();
        table_state = TABLE_NONE;
        table_why.clear();
    }
    platform::block_device_c device;
    platform::device_info_s info;
    // Returns -1 without touching progress for an empty path or a drive that cannot be opened or
    // sized.
    if (drive.path.isEmpty() || device.open(drive.path) != 0 || device.query(info) != 0)
        return -1;
    // The size the device reports now, not the whole cylinders of the drive list: the
    // sectors behind the last cylinder can hold a partition too.
    device_source_c source(device);
    search_source(source, info.size_bytes);
    return 0;
}

int partition_repair_c::search_source(search_source_i& source, uint64_t size_bytes)
{
    // A trailing partial sector is dropped: 1000.5 sectors' worth of bytes gives 1000.
    const uint64_t drive_sectors = size_bytes / sector_bytes;
    std::vector<uint8_t> buffer(unit_sectors * sector_bytes);
    // Lets the classifiers read sectors outside the buffer, such as a backup copy elsewhere on the
    // drive.
    const sector_reader_t read_sector = [&source](uint64_t sector, uint8_t* out) {
        return source.read_at(sector * sector_bytes, out, sector_bytes);
    };

    // The table first: a few sectors at both ends.
    const table_check_s table_check =
        check_partition_table(drive_sectors, [&](uint64_t first, size_t count, uint8_t* out) {
            // Written as count > drive_sectors - first, so first + count cannot overflow.
            if (first >= drive_sectors || count > drive_sectors - first)
                return -1;
            return source.read_at(first * sector_bytes, out, count * sector_bytes);
        });
    {
        QMutexLocker locker(&lock);
        table_state = table_check.state;
        QStringList why;
        // table_why is filled only for the three GPT states; an MBR or no table leaves it empty.
        const bool gpt = table_check.state == TABLE_GPT || table_check.state == TABLE_GPT_BACKUP_ONLY ||
                         table_check.state == TABLE_GPT_DAMAGED;
        if (gpt && !table_check.primary_ok)
            why << QStringLiteral("primary GPT: %1").arg(QString::fromStdString(table_check.primary_problem));
        if (gpt && !table_check.backup_ok)
            why << QStringLiteral("backup GPT: %1").arg(QString::fromStdString(table_check.backup_problem));
        table_why = why.join(QStringLiteral("; "));
    }

    // floor goes to the classifiers as the first sector behind the last partition found.
    uint64_t position = 0;  // first sector of the buffer
    uint64_t floor = 0;     // first sector behind the partitions found
    // Bounded: every pass moves `position` forward by at least one sector.
    while (position < drive_sectors) {
        if (stop_requested.load()) {
            stopped.store(true);
            break;
        }
        // Worked case for 1000 sectors: units start at 0, 255, 510 and 765. Each of the first
        // three reads 256 sectors and tests 255. The last reads only 235 sectors (765-999) and
        // tests all of them, ending at 1000.
        progress_value.store(double(position) / double(drive_sectors));
        const uint64_t in_unit = std::min(unit_sectors, drive_sectors - position);
        if (source.read_at(position * sector_bytes, buffer.data(), in_unit * sector_bytes) != 0) {
            append_skipped(position, position + in_unit - 1);
            // An unreadable unit is skipped whole, by in_unit rather than step_sectors. Its last
            // sector is therefore not retried as the first of the next unit.
            position += in_unit;
            continue;
        }
        // A full unit leaves its last sector to the next one; a final short unit is tested
        // whole (a FAT32 boot sector in the drive's last sector has no next sector and fails).
        const uint64_t tested = in_unit == unit_sectors ? step_sectors : in_unit;
        const std::span<const uint8_t> unit(buffer.data(), in_unit * sector_bytes);
        bool hit_found = false;
        for (uint64_t j = 0; j < tested; ++j) {
            // A boot sector ends in 0x55 0xAA, an ext superblock's first half holds 0xEF53 at
            // byte 56: most sectors stop at these two tests.
            const uint8_t* sector = unit.data() + j * sector_bytes;
            // 0xEF53 is stored little-endian, so 0x53 comes first.
            const bool boot_marks = sector[510] == 0x55 && sector[511] == 0xAA;
            const bool ext_magic = sector[56] == 0x53 && sector[57] == 0xEF;
            if (!boot_marks && !ext_magic)
                continue;
            const std::span<const uint8_t> bytes =
                unit.subspan(j * sector_bytes, std::min<uint64_t>(2, in_unit - j) * sector_bytes);
            boot_hit_s hit;
            if (boot_marks)
                hit = classify_boot_sector(bytes, position + j, floor, drive_sectors, read_sector);
            // The boot-sector test runs first; the ext test runs only when it found nothing. A
            // sector with both marks is therefore taken as a boot sector when that classification
            // succeeds.
            if (hit.kind == BOOT_NONE && ext_magic)
                hit = classify_ext_superblock(bytes, position + j, floor, drive_sectors, read_sector);
            // hit is replaced by the ext result when that test runs, so the note kept is the
            // refusal of the last classifier that ran.
            if (hit.kind == BOOT_NONE && !hit.rejected.empty())
                append_note(QString::fromStdString(hit.rejected));
            if (hit.kind == BOOT_NONE || hit.length == 0)
                continue;  // nothing, or a structure that states no length: test the next
            partition_item_s item;
            item.file_system = QString::fromStdString(hit.file_system);
            item.partition_type = mbr_type_of(hit.kind);
            item.start_sector = hit.start;
            // Saturates instead of wrapping. For example, start 2048 with length 4096 gives end
            // 6143, and a length that would pass 2^64 - 1 gives UINT64_MAX.
            item.end_sector = hit.length - 1 > UINT64_MAX - hit.start ? UINT64_MAX : hit.start + hit.length - 1;
            item.from_backup = hit.from_backup;
            item.label = QString::fromStdString(hit.label);
            append_found(item);
            // Behind the partition; never behind sector position + j, where the hit lay.
            position = item.end_sector == UINT64_MAX ? UINT64_MAX : std::max<uint64_t>(item.end_sector + 1, position + j + 1);
            floor = position;
            hit_found = true;
            break;
        }
        if (!hit_found)
            position += tested;
    }
    // A stopped search keeps the fraction it reached.
    if (!stopped.load())
        progress_value.store(1.0);
    return 0;
}

QString repair_kind_text(repair_kind_e kind)
{
    switch (kind) {
    case REPAIR_MBR:
        return QStringLiteral("MBR");
    case REPAIR_GPT_RESTORE:
        return QStringLiteral("GPT restored from its backup");
    case REPAIR_GPT_NEW:
        return QStringLiteral("new GPT");
    default:
        // REPAIR_AUTO, and any value not listed above, reads "automatic".
        return QStringLiteral("automatic");
    }
}

namespace {

// Sectors beyond what a 32-bit MBR entry can address (2 TiB of 512-byte sectors).
constexpr uint64_t mbr_limit_sectors = uint64_t(1) << 32;

// One stretch of sectors a repair writes.
struct write_run_s {
    uint64_t first = 0;
    std::vector<uint8_t> bytes;  // whole sectors
    // Whole sectors only; a byte count that is not a multiple of the sector size would be floored.
    uint64_t count() const { return bytes.size() / sector_bytes; }
};

// The refusals that need no reading, and the geometry the entries use. 0 or -1.
int check_target(const drive_item_s& target, repair_report_s& report, uint32_t* heads, uint32_t* sectors_per_track)
{
    // An empty path is what drive() holds before any start_search.
    if (target.path.isEmpty()) {
        report.message = QStringLiteral("no drive was searched");
        return -1;
    }
    *heads = 255;
    *sectors_per_track = 63;
    if (target.geometry) {
        // A reported size of 0 counts as unknown and is let through.
        if (target.geometry->bytes_per_sector != 0 && target.geometry->bytes_per_sector != sector_bytes) {
            report.message = QStringLiteral("the drive's sectors are %1 bytes; only drives with 512-byte sectors "
                                            "can be repaired")
                                 .arg(target.geometry->bytes_per_sector);
            return -1;
        }
        // The defaults of 255 heads and 63 sectors per track stay unless both reported values are
        // nonzero.
        if (target.geometry->tracks_per_cylinder != 0 && target.geometry->sectors_per_track != 0) {
            *heads = target.geometry->tracks_per_cylinder;
            *sectors_per_track = target.geometry->sectors_per_track;
        }
    }
    return 0;
}

// The type GUID a new GPT entry gets for a file system.
const gpt_guid_t& gpt_type_of(const partition_item_s& p)
{
    // Any ext version gets the Linux file system type; every other file system gets basic data.
    return p.by_superblock() ? gpt_type_linux_filesystem : gpt_type_basic_data;
}

gpt_guid_t random_guid()
{
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    gpt_guid_t g{};
    // The copy is bounded by the smaller of the two sizes; any remaining bytes stay zero.
    std::memcpy(g.data(), bytes.constData(), std::min<size_t>(g.size(), size_t(bytes.size())));
    return g;
}

// Reads `count` sectors from `first` through any device with read_at.
template <typename device_t>
table_reader_t table_reader(const device_t& device, uint64_t disk_sectors)
{
    // Captures the device by reference, so the reader must not outlive it; both callers keep the
    // device alive for the whole call. Ranges are checked as in search_source.
    return [&device, disk_sectors](uint64_t first, size_t count, uint8_t* out) {
        if (first >= disk_sectors || count > disk_sectors - first)
            return -1;
        return device.read_at(first * sector_bytes, out, count * sector_bytes);
    };
}

// What the drive needs and the sectors to write for it. 0 or -1 with the reason.
int plan_writes(const drive_item_s& target, const QList<partition_item_s>& parts, uint32_t heads,
                uint32_t sectors_per_track, uint64_t disk_sectors, const table_reader_t& read, repair_kind_e kind,
                repair_report_s& report, std::vector<write_run_s>* runs)
{
    runs->clear();
    std::vector<uint8_t> sector0(sector_bytes);
    // Sector 0 is kept in the report before any decision, so a refusal still shows it.
    if (disk_sectors < 2 || read(0, 1, sector0.data()) != 0) {
        report.message = QStringLiteral("cannot read the first sectors of %1").arg(target.path);
        return -1;
    }
    report.old_sector = QByteArray(reinterpret_cast<const char*>(sector0.data()), int(sector_bytes));
    // The table is checked again on the drive as it is now; the state the search stored in
    // table_state is not used.
    const table_check_s table = check_partition_table(disk_sectors, read);

    // AUTO resolves as follows. An intact GPT is refused. A GPT with only its backup intact is
    // restored. A damaged GPT, or more than 2^32 sectors, gets a new GPT. Anything else gets an
    // MBR. A drive of 5860533168 sectors therefore gets a new GPT even when it has no table.
    if (kind == REPAIR_AUTO) {
        if (table.state == TABLE_GPT) {
            report.message = QStringLiteral("%1 holds an intact GUID partition table (GPT); its partitions are listed "
                                            "there. Nothing was written.")
                                 .arg(target.path);
            return -1;
        }
        if (table.state == TABLE_GPT_BACKUP_ONLY)
            kind = REPAIR_GPT_RESTORE;
        else if (table.state == TABLE_GPT_DAMAGED || disk_sectors > mbr_limit_sectors)
            kind = REPAIR_GPT_NEW;
        else
            kind = REPAIR_MBR;
    }
    // The resolved kind, which write_partition_table uses to choose the backup file name.
    report.kind = kind;

    if (kind == REPAIR_MBR) {
        // Only a fully intact GPT is refused for an explicit MBR; the backup-only and damaged
        // states pass.
        if (table.state == TABLE_GPT) {
            report.message = QStringLiteral("%1 holds a GUID partition table (GPT); its partitions are listed there, "
                                            "and rewriting its protective sector 0 would damage it. Nothing was "
                                            "written.")
                                 .arg(target.path);
            return -1;
        }
        // Exactly 2^32 sectors (4294967296) is still accepted; one more is refused.
        if (disk_sectors > mbr_limit_sectors) {
            report.message = QStringLiteral("%1 is larger than 2 TiB, more than an MBR can address; only a GUID "
                                            "partition table (GPT) can list its partitions. Nothing was written.")
                                 .arg(target.path);
            return -1;
        }
        sector_bytes_t sector{};
        if (build_mbr_sector(std::span<const uint8_t, 512>(sector0.data(), 512), parts, heads, sectors_per_track,
                             &sector, &report.message) != 0)
            return -1;
        // The MBR is one run: sector 0 alone.
        runs->push_back({0, std::vector<uint8_t>(sector.begin(), sector.end())});
    } else if (kind == REPAIR_GPT_RESTORE) {
        if (!table.backup_ok) {
            report.message = QStringLiteral("the backup GUID partition table of %1 is not intact (%2); it cannot be "
                                            "restored from. Nothing was written.")
                                 .arg(target.path, QString::fromStdString(table.backup_problem));
            return -1;
        }
        if (table.primary_ok) {
            report.message = QStringLiteral("the primary GUID partition table of %1 is intact. Nothing was written.")
                                 .arg(target.path);
            return -1;
        }
        const gpt_header_s& backup = table.backup;
        const uint64_t array_sectors = backup.array_sectors();
        // The restored entries start at sector 2 and must end before first_usable; with the usual
        // 32 array sectors, first_usable must be at least 34. A backup header whose own sector is
        // 1 would sit where the primary goes.
        if (2 + array_sectors > backup.first_usable || backup.my_lba == 1) {
            report.message = QStringLiteral("the backup GUID partition table's entries do not fit before its first "
                                            "usable sector. Nothing was written.");
            return -1;
        }
        std::vector<uint8_t> head;
        // A sector 0 that still has its signature and a protective entry is not rewritten, and the
        // run then starts at sector 1. Otherwise a new protective MBR keeps the first 440 bytes,
        // and the run starts at 0.
        if (!(table.mbr_read && table.mbr.has_boot_signature && mbr_is_protective(table.mbr))) {
            // Sector 0 lost its protective entry too: a new one, keeping the boot code.
            head = gpt_protective_mbr(disk_sectors, std::span<const uint8_t>(sector0.data(), 440));
        }
        // The header written at sector 1, given 2, the sector where the entry array follows it in
        // the same run.
        const std::vector<uint8_t> header = gpt_mirror_header(backup, 2);
        const uint64_t first = head.empty() ? 1 : 0;
        head.insert(head.end(), header.begin(), header.end());
        head.insert(head.end(), table.backup_array.begin(), table.backup_array.end());
        runs->push_back({first, std::move(head)});
    } else {
        std::vector<gpt_partition_s> entries;
        // One entry per partition found, with its label as the UTF-16 entry name.
        for (const partition_item_s& p : parts)
            entries.push_back({p.start_sector, p.end_sector, gpt_type_of(p), p.label.toStdU16String()});
        gpt_image_s image;
        std::string why;
        // Boot code is carried over only from a sector 0 that ends in 0x55 0xAA; otherwise an
        // empty span is passed.
        const bool keep_code = sector0[510] == 0x55 && sector0[511] == 0xAA;
        if (build_gpt(disk_sectors, entries, random_guid(), random_guid(),
                      keep_code ? std::span<const uint8_t>(sector0.data(), 440) : std::span<const uint8_t>(), &image,
                      &why) != 0) {
            report.message = QString::fromStdString(why);
            return -1;
        }
        runs->push_back({0, std::move(image.head)});
        // A new GPT is two runs: the head at sector 0 and the backup array and header from
        // image.tail_lba.
        runs->push_back({image.tail_lba, std::move(image.tail)});
    }
    for (const write_run_s& run : *runs) {
        // Ranges are inclusive: a 34-sector run at 0 gives (0, 33). A restore that keeps sector 0
        // has no run at 0, so new_sector stays empty.
        report.written.append({run.first, run.first + run.count() - 1});
        if (run.first == 0)
            report.new_sector = QByteArray(reinterpret_cast<const char*>(run.bytes.data()), int(sector_bytes));
    }
    return 0;
}

QString layout_text(const std::vector<write_run_s>& runs)
{
    QStringList parts;
    for (const write_run_s& run : runs)
        parts << (run.count() == 1 ? QString::number(run.first)
                                   : QStringLiteral("%1-%2").arg(run.first).arg(run.first + run.count() - 1));
    return parts.join(QStringLiteral(", "));
}

}  // namespace

int partition_repair_c::plan_partition_table(repair_report_s* report_out, repair_kind_e kind) const
{
    repair_report_s local;
    // A null report_out still gets a full plan, into a local report.
    repair_report_s& report = report_out ? *report_out : local;
    // Cleared so no field from an earlier call survives a refusal.
    report = repair_report_s{};
    const drive_item_s target = drive();
    uint32_t heads = 0;
    uint32_t sectors_per_track = 0;
    if (check_target(target, report, &heads, &sectors_per_track) != 0)
        return -1;
    // A read-only open; unlike write_partition_table, this does not refuse while the search runs.
    platform::block_device_c device;
    platform::device_info_s info;
    if (device.open(target.path) != 0 || device.query(info) != 0) {
        report.message = QStringLiteral("cannot read the first sectors of %1").arg(target.path);
        return -1;
    }
    const uint64_t disk_sectors = info.size_bytes / sector_bytes;
    std::vector<write_run_s> runs;
    if (plan_writes(target, partitions(), heads, sectors_per_track, disk_sectors, table_reader(device, disk_sectors),
                    kind, report, &runs) != 0)
        return -1;
    report.backup_layout = layout_text(runs);
    // result becomes 0 only after every refusal has been passed.
    report.result = 0;
    return 0;
}

int partition_repair_c::write_partition_table(repair_report_s* report_out, const QString& backup_folder,
                                              repair_kind_e kind)
{
    repair_report_s local;
    repair_report_s& report = report_out ? *report_out : local;
    report = repair_report_s{};
    // Repairing while the search runs could use a partition list that is still growing.
    if (isRunning()) {
        report.message = QStringLiteral("the search is still running");
        return -1;
    }
    const drive_item_s target = drive();
    uint32_t heads = 0;
    uint32_t sectors_per_track = 0;
    if (check_target(target, report, &heads, &sectors_per_track) != 0)
        return -1;

    // The writable open comes first, so a drive that cannot be opened for writing is refused
    // before anything is read or saved.
    platform::sector_zero_device_c device;
    if (device.open(target.path, &report.message) != 0) {
        report.message += QStringLiteral(". Nothing was written.");
        return -1;
    }
    // The size as the writable open sees it now.
    platform::block_device_c reader;
    platform::device_info_s info;
    if (reader.open(target.path) != 0 || reader.query(info) != 0) {
        report.message = QStringLiteral("cannot read the size of %1. Nothing was written.").arg(target.path);
        return -1;
    }
    const uint64_t disk_sectors = info.size_bytes / sector_bytes;
    const table_reader_t read = table_reader(device, disk_sectors);
    std::vector<write_run_s> runs;
    if (plan_writes(target, partitions(), heads, sectors_per_track, disk_sectors, read, kind, report, &runs) != 0)
        return -1;

    // Every sector that will change, as it is now, in the order of the runs.
    QByteArray old_bytes;
    // Bytes are concatenated in run order, matching backup_layout; for a new GPT that is the
    // head's sectors followed by the tail's.
    for (const write_run_s& run : runs) {
        QByteArray piece(qsizetype(run.bytes.size()), 0);
        if (read(run.first, size_t(run.count()), reinterpret_cast<uint8_t*>(piece.data())) != 0) {
            report.message = QStringLiteral("cannot read sectors %1 to %2 of %3 to save them. Nothing was written.")
                                 .arg(run.first)
                                 .arg(run.first + run.count() - 1)
                                 .arg(target.path);
            return -1;
        }
        old_bytes += piece;
    }
    report.backup_layout = layout_text(runs);
    const QString folder = backup_folder.isEmpty() ? QDir::currentPath() : backup_folder;
    const QDateTime now = QDateTime::currentDateTime();
    // The timestamp is to the second; two backups of one drive in the same second reach
    // write_backup's numbered names.
    const QString name = report.kind == REPAIR_MBR ? sector_zero_backup_name(target.path, now)
                                                   : gpt_backup_name(target.path, now);
    // The backup is saved and synced before the first write, so a failure here leaves the drive
    // untouched.
    if (write_backup(folder, name, old_bytes, &report.backup_path, &report.message) != 0) {
        report.message += QStringLiteral(". Nothing was written to the drive.");
        return -1;
    }
    for (const write_run_s& run : runs) {
        // Runs are written in order; a failure after an earlier run leaves that run written, and
        // the message points to the saved copy.
        if (device.write_sectors(run.first, run.bytes.data(), size_t(run.count()), &report.message) != 0) {
            report.message += QStringLiteral(". The sectors as they were are saved in %1.").arg(report.backup_path);
            return -1;
        }
    }
    // A GPT must now read as intact in both copies.
    if (report.kind != REPAIR_MBR) {
        // The GPT is read again through the same device: the primary must check as TABLE_GPT and
        // the backup as intact. An MBR gets no such check here.
        const table_check_s after = check_partition_table(disk_sectors, read);
        if (after.state != TABLE_GPT || !after.backup_ok) {
            report.message =
                QStringLiteral("the GUID partition table written does not check as intact (%1). The sectors as they "
                               "were are saved in %2.")
                    .arg(QString::fromStdString(after.primary_ok ? after.backup_problem : after.primary_problem),
                         report.backup_path);
            return -1;
        }
    }
    {
        QMutexLocker locker(&lock);
        // table() reflects the new table without a new search.
        table_state = report.kind == REPAIR_MBR ? TABLE_MBR : TABLE_GPT;
        table_why.clear();
    }
    report.result = 0;
    return 0;
}

int drive_item_for_path(const QString& path, drive_item_s* out)
{
    platform::block_device_c device;
    platform::device_info_s info;
    if (device.open(path) != 0 || device.query(info) != 0)
        return -1;
    auto geometry = std::make_shared<disk_geometry_s>();
    geometry->bytes_per_sector = info.sector_size;
    geometry->tracks_per_cylinder = info.heads;
    geometry->sectors_per_track = info.sectors_per_track;
    geometry->media_type = media_type_fixed;
    // Bytes per cylinder: 255 × 63 × 512 = 8225280, so a 16450560-byte image has 2 cylinders. A
    // zero head, track or sector size gives 0 cylinders instead of dividing by zero.
    const quint64 per_cylinder = quint64(info.heads) * info.sectors_per_track * info.sector_size;
    geometry->cylinders = per_cylinder != 0 ? qint64(info.size_bytes / per_cylinder) : 0;
    out->path = path;
    out->size = info.size_bytes;
    out->geometry = std::move(geometry);
    return 0;
}

namespace {

QString file_name_part(const QString& drive_path)
{
    // Keeps only the last path part, and replaces any character other than a letter, digit, '-',
    // '_' or '.' with '_'. For example, "/dev/sda" gives "sda" and "disk image.img" gives
    // "disk_image.img".
    QString name = QFileInfo(drive_path).fileName();
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')))
            c = QLatin1Char('_');
    }
    return name.isEmpty() ? QStringLiteral("drive") : name;
}

}  // namespace

QString gpt_backup_name(const QString& drive_path, const QDateTime& when)
{
    return QStringLiteral("gpt-%1-%2.bin")
        .arg(file_name_part(drive_path), when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

QString sector_zero_backup_name(const QString& drive_path, const QDateTime& when)
{
    // The same character rule and "drive" fallback as file_name_part, applied inline.
    QString name = QFileInfo(drive_path).fileName();
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')))
            c = QLatin1Char('_');
    }
    if (name.isEmpty())
        name = QStringLiteral("drive");
    return QStringLiteral("sector0-%1-%2.bin").arg(name, when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}
