// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the SOURCE of a scan (device node, listed volume, image file) into a volume record.
#include "cli/cli_source.h"

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "platform/block_device.h"
#include "platform/devices.h"
#include "platform/volumes.h"
#include "storage/volume_list.h"
#include "storage/volume_service.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A path with links resolved, for comparing two names of one device.
QString canonical(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && (trimmed.endsWith(QLatin1Char('/')) || trimmed.endsWith(QLatin1Char('\\'))))
        trimmed.chop(1);
    const QString resolved = QFileInfo(trimmed).canonicalFilePath();
    return resolved.isEmpty() ? trimmed : resolved;
}

QString partition_line(const volume_item_s& volume)
{
    return QStringLiteral("  --partition %1  %2  %3  %4")
        .arg(volume.partition_no)
        .arg(volume.file_system.isEmpty() ? QStringLiteral("(no file system)") : volume.file_system)
        .arg(human_size(volume.total_size))
        .arg(volume.label)
        .trimmed()
        .prepend(QStringLiteral("  "));
}

// Picks the volume of disk `disk_no`: its whole-disk file system, or partition `partition`.
int pick_on_disk(const QString& source, int disk_no, int partition, volume_item_s* volume)
{
    QList<volume_item_s> partitions;
    const volume_item_s* whole = nullptr;
    for (const volume_item_s& v : volume_list()) {
        if (v.device_path.isEmpty() || v.disk_no != disk_no)
            continue;
        if (v.partition_no == 0)
            whole = &v;
        else
            partitions.append(v);
    }
    std::sort(partitions.begin(), partitions.end(),
              [](const volume_item_s& a, const volume_item_s& b) { return a.partition_no < b.partition_no; });

    if (partition < 0 && whole != nullptr) {
        *volume = *whole;
        return EXIT_DONE;
    }
    if (partition > 0) {
        for (const volume_item_s& v : partitions) {
            if (v.partition_no == partition) {
                *volume = v;
                return EXIT_DONE;
            }
        }
    } else if (partition == 0 && whole != nullptr) {
        *volume = *whole;
        return EXIT_DONE;
    }

    if (partitions.isEmpty()) {
        if (partition >= 0)
            print_error(QStringLiteral("pellucan-cli: %1 has no partition %2 (it holds no partition table)")
                            .arg(source)
                            .arg(partition));
        else
            print_error(QStringLiteral("pellucan-cli: no file system or partition table found on %1").arg(source));
        return partition >= 0 ? EXIT_USAGE : EXIT_SOURCE;
    }
    if (partition >= 0)
        print_error(QStringLiteral("pellucan-cli: %1 has no partition %2; its partitions are:").arg(source).arg(partition));
    else
        print_error(QStringLiteral("pellucan-cli: %1 holds a partition table; choose a partition with --partition N:")
                        .arg(source));
    for (const volume_item_s& v : partitions)
        print_error(partition_line(v));
    return EXIT_USAGE;
}

// An image is scanned on its own: the machine's disks are left out of the drive order.
// Reading an image then needs no raw-device rights, and a real disk that cannot be opened
// (which ends the drive table) cannot hide the image behind it.
void isolate_images()
{
    platform::roots_s roots = platform::roots();
    roots.machine_disks = false;
    platform::set_roots(roots);
}

}  // namespace

int check_partition_option(const QString& source, const volume_item_s& named, int partition)
{
    if (partition < 0)
        return EXIT_DONE;
    if (named.partition_no != 0) {
        print_error(QStringLiteral("pellucan-cli: --partition applies to a drive or disk image; %1 is a volume")
                        .arg(source));
        return EXIT_USAGE;
    }
    // A whole-disk file system is partition 0 in the volume list; any other number would
    // be silently ignored.
    if (partition != 0) {
        print_error(QStringLiteral("pellucan-cli: %1 has no partition table, so it has no partition %2; "
                                   "scan it without --partition")
                        .arg(source)
                        .arg(partition));
        return EXIT_USAGE;
    }
    return EXIT_DONE;
}

int resolve_source(const QString& source, int partition, volume_item_s* volume)
{
    // "<disk>#p<N>" is how the volume list names partition N of a disk whose partitions
    // have no device node of their own (an image, a loop device without partition
    // scanning): it means the disk with --partition N.
    static const QRegularExpression table_name(QStringLiteral("^(.+)#p([1-9][0-9]{0,2})$"));
    const QRegularExpressionMatch named_partition = table_name.match(source);
    if (named_partition.hasMatch() && !QFileInfo::exists(source) &&
        QFileInfo::exists(named_partition.captured(1))) {
        if (partition >= 0) {
            print_error(QStringLiteral("pellucan-cli: --partition applies to a drive or disk image; %1 is a volume")
                            .arg(source));
            return EXIT_USAGE;
        }
        return resolve_source(named_partition.captured(1), named_partition.captured(2).toInt(), volume);
    }

    const QByteArray encoded = QFile::encodeName(source);
    struct stat st;
    if (::stat(encoded.constData(), &st) != 0) {
        print_error(QStringLiteral("pellucan-cli: cannot open %1: %2")
                        .arg(source, QString::fromLocal8Bit(std::strerror(errno))));
        return EXIT_SOURCE;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        print_error(QStringLiteral("pellucan-cli: %1 is neither a block device nor an image file").arg(source));
        return EXIT_SOURCE;
    }
    // The source is only ever read; say early and plainly when even that is not allowed.
    const int fd = platform::open_disk_node(source, O_RDONLY);
    if (fd < 0) {
        const int error_number = errno;
        QString reason = QString::fromLocal8Bit(std::strerror(error_number));
        if (error_number == EACCES && S_ISBLK(st.st_mode))
            reason += QStringLiteral(" (run as root or as a member of the \"disk\" group)");
        print_error(QStringLiteral("pellucan-cli: cannot open %1: %2").arg(source, reason));
        return EXIT_SOURCE;
    }
    ::close(fd);

    int disk_no = -1;
    if (S_ISREG(st.st_mode)) {
        isolate_images();
        disk_no = platform::attach_image(source);
        if (disk_no < 0) {
            print_error(QStringLiteral("pellucan-cli: cannot use %1 as an image (too many drives attached?)").arg(source));
            return EXIT_SOURCE;
        }
    }
    refresh_disk_lists(false);

    const QString source_canonical = canonical(source);
    if (disk_no < 0) {
        if (const volume_item_s* v = find_volume_named(volume_list(), source)) {
            const int checked = check_partition_option(source, *v, partition);
            if (checked != EXIT_DONE)
                return checked;
            *volume = *v;
            return EXIT_DONE;
        }
        const QList<platform::disk_s> disks = platform::disk_order();
        for (qsizetype i = 0; i < disks.size(); ++i) {
            if (canonical(disks.at(i).node) == source_canonical)
                disk_no = static_cast<int>(i);
        }
        if (disk_no < 0) {
            print_error(QStringLiteral("pellucan-cli: %1 is not a volume or disk that can be scanned "
                                       "(see 'pellucan-cli volumes')")
                            .arg(source));
            return EXIT_SOURCE;
        }
    }
    return pick_on_disk(source, disk_no, partition, volume);
}

int resolve_whole_source(const QString& source, volume_item_s* volume)
{
    const QByteArray encoded = QFile::encodeName(source);
    struct stat st;
    if (::stat(encoded.constData(), &st) != 0) {
        print_error(QStringLiteral("pellucan-cli: cannot open %1: %2")
                        .arg(source, QString::fromLocal8Bit(std::strerror(errno))));
        return EXIT_SOURCE;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        print_error(QStringLiteral("pellucan-cli: %1 is neither a block device nor an image file").arg(source));
        return EXIT_SOURCE;
    }
    platform::block_device_c device;
    platform::device_info_s info;
    if (device.open(canonical(source)) != 0 || device.query(info) != 0) {
        QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (errno == EACCES && S_ISBLK(st.st_mode))
            reason += QStringLiteral(" (run as root or as a member of the \"disk\" group)");
        print_error(QStringLiteral("pellucan-cli: cannot open %1: %2").arg(source, reason));
        return EXIT_SOURCE;
    }
    *volume = volume_item_s();
    volume->device_path = canonical(source);
    volume->volume_name = volume->device_path;
    volume->root_path = volume->device_path;
    volume->total_size = info.size_bytes;
    // A device that is itself a listed volume keeps the list's stable name (by UUID), so
    // that a saved scan finds it again after a reboot.
    platform::volume_s listed;
    if (S_ISBLK(st.st_mode) && platform::find_volume(volume->device_path, listed, true) == 0 &&
        canonical(listed.device_path) == volume->device_path) {
        volume->volume_name = listed.volume_name;
        volume->label = listed.label;
        volume->file_system = listed.file_system;
        volume->partition_no = listed.partition_no;
        volume->disk_no = listed.disk_no;
    }
    return EXIT_DONE;
}
