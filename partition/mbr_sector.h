// SPDX-License-Identifier: GPL-3.0-or-later
// The partitions found, as the master boot record that the partition repair writes. The
// sector's layout and its parser live in formats/partition/mbr.h; this is the glue from the
// found partitions' records.
#pragma once

#include "formats/partition/mbr.h"
#include "partition/partition_item.h"

#include <QList>
#include <QString>

#include <span>

// Sector 0 rebuilt from `old_sector` with the first four of `partitions` (see build_mbr()).
// Refuses (-1 and a reason in *error) as build_mbr() does.
int build_mbr_sector(std::span<const uint8_t, 512> old_sector, const QList<partition_item_s>& partitions,
                     uint32_t heads, uint32_t sectors_per_track, sector_bytes_t* out, QString* error);
