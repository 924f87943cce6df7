// SPDX-License-Identifier: GPL-3.0-or-later
// The lost-partition search thread and the partition table rebuild.
#include "partition/partition_repair.h"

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

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t sector_bytes = sector_size_bytes;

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
    const QString base = QFileInfo(name).completeBaseName();
    for (int n = 1; n <= 100; ++n) {
        const QString file_name = n == 1 ? name : QStringLiteral("%1-%2.bin").arg(base).arg(n);
        const QString candidate = QDir(folder).absoluteFilePath(file_name);
        const QByteArray native = QFile::encodeName(candidate);
        int fd;
        do {
            fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            *error = QStringLiteral("cannot create the backup file %1: %2")
                         .arg(candidate, QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
        bool ok = platform::write_all(fd, bytes.constData(), size_t(bytes.size())) == 0;
        if (ok && ::fsync(fd) != 0)
            ok = false;
        const int saved_errno = errno;
        if (::close(fd) != 0)
            ok = false;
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
    stop_search();
}

void partition_repair_c::start_search(const drive_item_s& drive)
{
    // A search still running would otherwise go on over the old drive while a later
    // repair writes to the new one.
    stop_search();
    {
        QMutexLocker locker(&lock);
        searched_drive = drive;
        found.clear();
        unreadable.clear();
    }
    progress_value.store(0.0);
    stop_requested.store(false);
    stopped.store(false);
    start(QThread::InheritPriority);
}

void partition_repair_c::stop_search()
{
    if (isRunning()) {
        stop_requested.store(true);
        wait();
    }
}

QList<partition_item_s> partition_repair_c::partitions() const
{
    QMutexLocker locker(&lock);
    return found;
}

QList<sector_range_s> partition_repair_c::skipped() const
{
    QMutexLocker locker(&lock);
    return unreadable;
}

drive_item_s partition_repair_c::drive() const
{
    QMutexLocker locker(&lock);
    return searched_drive;
}

void partition_repair_c::run()
{
    {
        QMutexLocker locker(&lock);
        found.clear();
        unreadable.clear();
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
    emit partition_found();
}

void partition_repair_c::append_skipped(uint64_t first, uint64_t last)
{
    QMutexLocker locker(&lock);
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
    }
    platform::block_device_c device;
    platform::device_info_s info;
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
    const uint64_t drive_sectors = size_bytes / sector_bytes;
    std::vector<uint8_t> buffer(unit_sectors * sector_bytes);
    const sector_reader_t read_sector = [&source](uint64_t sector, uint8_t* out) {
        return source.read_at(sector * sector_bytes, out, sector_bytes);
    };

    uint64_t position = 0;  // first sector of the buffer
    uint64_t floor = 0;     // first sector behind the partitions found
    // Bounded: every pass moves `position` forward by at least one sector.
    while (position < drive_sectors) {
        if (stop_requested.load()) {
            stopped.store(true);
            break;
        }
        progress_value.store(double(position) / double(drive_sectors));
        const uint64_t in_unit = std::min(unit_sectors, drive_sectors - position);
        if (source.read_at(position * sector_bytes, buffer.data(), in_unit * sector_bytes) != 0) {
            append_skipped(position, position + in_unit - 1);
            position += in_unit;
            continue;
        }
        // A full unit leaves its last sector to the next one; a final short unit is tested
        // whole (a FAT32 boot sector in the drive's last sector has no next sector and fails).
        const uint64_t tested = in_unit == unit_sectors ? step_sectors : in_unit;
        const std::span<const uint8_t> unit(buffer.data(), in_unit * sector_bytes);
        bool hit_found = false;
        for (uint64_t j = 0; j < tested; ++j) {
            // Both tests need 0x55 0xAA at the end of the sector: most sectors stop here.
            if (unit[j * sector_bytes + 510] != 0x55 || unit[j * sector_bytes + 511] != 0xAA)
                continue;
            const std::span<const uint8_t> bytes =
                unit.subspan(j * sector_bytes, std::min<uint64_t>(2, in_unit - j) * sector_bytes);
            const boot_hit_s hit = classify_boot_sector(bytes, position + j, floor, drive_sectors, read_sector);
            if (hit.kind == BOOT_NONE || hit.length == 0)
                continue;  // no boot sector, or one that states no length: test the next
            partition_item_s item;
            // NTFS and exFAT share the partition type 0x07.
            item.file_system = hit.kind == BOOT_NTFS    ? QStringLiteral("NTFS")
                               : hit.kind == BOOT_EXFAT ? QStringLiteral("exFAT")
                                                        : QStringLiteral("FAT32");
            item.partition_type = hit.kind == BOOT_FAT32 ? 0x0C : 7;
            item.start_sector = hit.start;
            item.end_sector = hit.length - 1 > UINT64_MAX - hit.start ? UINT64_MAX : hit.start + hit.length - 1;
            item.from_backup = hit.from_backup;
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
    if (!stopped.load())
        progress_value.store(1.0);
    return 0;
}

namespace {

// The refusals that need no reading, and the geometry the entries use. 0 or -1.
int check_target(const drive_item_s& target, const QList<partition_item_s>& parts, repair_report_s& report,
                 uint32_t* heads, uint32_t* sectors_per_track)
{
    if (target.path.isEmpty()) {
        report.message = QStringLiteral("no drive was searched");
        return -1;
    }
    if (parts.isEmpty()) {
        report.message = QStringLiteral("no partition was found, so there is nothing to write");
        return -1;
    }
    *heads = 255;
    *sectors_per_track = 63;
    if (target.geometry) {
        if (target.geometry->bytes_per_sector != 0 && target.geometry->bytes_per_sector != sector_bytes) {
            report.message = QStringLiteral("the drive's sectors are %1 bytes; only drives with 512-byte sectors "
                                            "can be repaired")
                                 .arg(target.geometry->bytes_per_sector);
            return -1;
        }
        if (target.geometry->tracks_per_cylinder != 0 && target.geometry->sectors_per_track != 0) {
            *heads = target.geometry->tracks_per_cylinder;
            *sectors_per_track = target.geometry->sectors_per_track;
        }
    }
    return 0;
}

// From the drive's first two sectors: the GPT refusal and the new sector 0. 0 or -1.
int build_from(const drive_item_s& target, const QList<partition_item_s>& parts, uint32_t heads,
               uint32_t sectors_per_track, const std::array<uint8_t, 1024>& first_two, repair_report_s& report,
               sector_bytes_t* sector)
{
    report.old_sector = QByteArray(reinterpret_cast<const char*>(first_two.data()), 512);
    if (has_valid_gpt_header(std::span<const uint8_t>(first_two).subspan(512, 512))) {
        report.message = QStringLiteral("%1 holds a GUID partition table (GPT); its partitions are listed there, and "
                                        "rewriting its protective sector 0 would damage it. Nothing was written.")
                             .arg(target.path);
        return -1;
    }
    if (build_mbr_sector(std::span<const uint8_t, 512>(first_two.data(), 512), parts, heads, sectors_per_track, sector,
                         &report.message) != 0)
        return -1;
    report.new_sector = QByteArray(reinterpret_cast<const char*>(sector->data()), int(sector->size()));
    return 0;
}

}  // namespace

int partition_repair_c::plan_partition_table(repair_report_s* report_out) const
{
    repair_report_s local;
    repair_report_s& report = report_out ? *report_out : local;
    report = repair_report_s{};
    const drive_item_s target = drive();
    const QList<partition_item_s> parts = partitions();
    uint32_t heads = 0;
    uint32_t sectors_per_track = 0;
    if (check_target(target, parts, report, &heads, &sectors_per_track) != 0)
        return -1;
    platform::block_device_c device;
    std::array<uint8_t, 1024> first_two{};
    if (device.open(target.path) != 0 || device.read_at(0, first_two.data(), first_two.size()) != 0) {
        report.message = QStringLiteral("cannot read the first sectors of %1").arg(target.path);
        return -1;
    }
    sector_bytes_t sector{};
    if (build_from(target, parts, heads, sectors_per_track, first_two, report, &sector) != 0)
        return -1;
    report.result = 0;
    return 0;
}

int partition_repair_c::write_partition_table(repair_report_s* report_out, const QString& backup_folder)
{
    repair_report_s local;
    repair_report_s& report = report_out ? *report_out : local;
    report = repair_report_s{};
    if (isRunning()) {
        report.message = QStringLiteral("the search is still running");
        return -1;
    }
    const drive_item_s target = drive();
    const QList<partition_item_s> parts = partitions();
    uint32_t heads = 0;
    uint32_t sectors_per_track = 0;
    if (check_target(target, parts, report, &heads, &sectors_per_track) != 0)
        return -1;

    platform::sector_zero_device_c device;
    if (device.open(target.path, &report.message) != 0) {
        report.message += QStringLiteral(". Nothing was written.");
        return -1;
    }
    std::array<uint8_t, 1024> first_two{};
    if (device.read_at(0, first_two.data(), first_two.size()) != 0) {
        report.message = QStringLiteral("cannot read the first sectors of %1").arg(target.path);
        return -1;
    }
    sector_bytes_t sector{};
    if (build_from(target, parts, heads, sectors_per_track, first_two, report, &sector) != 0)
        return -1;

    const QString folder = backup_folder.isEmpty() ? QDir::currentPath() : backup_folder;
    if (write_backup(folder, sector_zero_backup_name(target.path, QDateTime::currentDateTime()), report.old_sector,
                     &report.backup_path, &report.message) != 0) {
        report.message += QStringLiteral(". Nothing was written to the drive.");
        return -1;
    }
    if (device.write_sector_zero(sector.data(), &report.message) != 0)
        return -1;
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
    const quint64 per_cylinder = quint64(info.heads) * info.sectors_per_track * info.sector_size;
    geometry->cylinders = per_cylinder != 0 ? qint64(info.size_bytes / per_cylinder) : 0;
    out->path = path;
    out->size = info.size_bytes;
    out->geometry = std::move(geometry);
    return 0;
}

QString sector_zero_backup_name(const QString& drive_path, const QDateTime& when)
{
    QString name = QFileInfo(drive_path).fileName();
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')))
            c = QLatin1Char('_');
    }
    if (name.isEmpty())
        name = QStringLiteral("drive");
    return QStringLiteral("sector0-%1-%2.bin").arg(name, when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}
