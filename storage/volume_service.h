// SPDX-License-Identifier: GPL-3.0-or-later
// What both front ends (pellucan-cli and the pages) ask of the machine's volumes and
// drives, written once: finding a volume by a name or by the name a scan file stored, the
// places a volume is mounted, and listing the volumes and drives again together with the
// sector layer's drive table. QtCore only.
#pragma once

#include "storage/volume_item.h"

#include <QList>
#include <QString>
#include <QStringList>

// The volume of `volumes` that `name` names, or nullptr. Exact matches only, never a
// prefix ("/dev/sdb1" is never "/dev/sdb10"), tried in this order over the whole list:
// the device path, then the volume name, then both with links resolved (so that
// "/dev/disk/by-label/CARD" finds the volume of its target). The header record (empty
// device path) is never answered.
const volume_item_s* find_volume_named(const QList<volume_item_s>& volumes, const QString& name);

// Finds the volume a scan file was saved from, by the volume path stored in it, in the
// current volume list. False when none is listed under that name (*volume is untouched).
bool find_scan_file_volume(const QString& saved, volume_item_s* volume);

// Every place `volume` is mounted (for the question whether an output folder lies on the
// scanned volume); its root path when the system no longer lists it; empty when it is not
// mounted.
QStringList volume_mount_points(const volume_item_s& volume);

// Lists the volumes and the drives again and opens (the first time) or reopens the
// sector layer's drive table with them, so that the disk numbers of both lists name the
// same disks as the table: a stick plugged in after start-up becomes scannable. The
// caller makes sure no scan reads through the table meanwhile. Answers the volume
// enumeration's result: 0, or -1 when the system's device tree cannot be read.
// free_space: as enumerate_volumes.
int refresh_disk_lists(bool free_space = true);
