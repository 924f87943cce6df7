// SPDX-License-Identifier: GPL-3.0-or-later
// The front ends' shared look-ups over the volume and drive lists.
#include "storage/volume_service.h"

#include "engines/disk/sector_access.h"
#include "platform/volumes.h"
#include "storage/drive_list.h"
#include "storage/volume_list.h"

#include <QFileInfo>

namespace {

// A path with links resolved and trailing separators cut, for comparing two names of one
// device; the path itself when it does not resolve.
QString canonical(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const QString resolved = QFileInfo(trimmed).canonicalFilePath();
    return resolved.isEmpty() ? trimmed : resolved;
}

}  // namespace

const volume_item_s* find_volume_named(const QList<volume_item_s>& volumes, const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    for (const volume_item_s& v : volumes) {
        if (!v.device_path.isEmpty() && v.device_path == name)
            return &v;
    }
    for (const volume_item_s& v : volumes) {
        if (!v.device_path.isEmpty() && v.volume_name == name)
            return &v;
    }
    const QString wanted = canonical(name);
    for (const volume_item_s& v : volumes) {
        if (!v.device_path.isEmpty() && canonical(v.device_path) == wanted)
            return &v;
    }
    for (const volume_item_s& v : volumes) {
        if (!v.device_path.isEmpty() && !v.volume_name.isEmpty() && canonical(v.volume_name) == wanted)
            return &v;
    }
    return nullptr;
}

bool find_scan_file_volume(const QString& saved, volume_item_s* volume)
{
    const volume_item_s* found = find_volume_named(volume_list(), saved);
    if (found == nullptr)
        return false;
    *volume = *found;
    return true;
}

QStringList volume_mount_points(const volume_item_s& volume)
{
    platform::volume_s found;
    if (platform::find_volume(volume.device_path, found, true) == 0)
        return found.mount_points;
    if (!volume.root_path.isEmpty() && volume.root_path != volume.device_path)
        return {volume.root_path};
    return {};
}

int refresh_disk_lists(bool free_space)
{
    // The first call allocates the table's transfer buffer and starts its drive monitor;
    // later calls reopen the drives of the current order.
    drive_table_init();
    const int listed = enumerate_volumes(free_space);
    enumerate_drives();
    return listed;
}
