// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the SOURCE of a scan (device node, listed volume, image file) into a volume record.
#pragma once

#include "storage/volume_item.h"

#include <QString>

// Finds the volume SOURCE names, the way the volume page would list it:
// - a regular file is attached as an image (a volume image is its whole-disk volume, a
//   disk image needs `partition`, numbered as partition_no);
// - a volume of the volume list, by device path, volume name or a link to either;
// - a whole disk of the drive order, which needs `partition` as a disk image does;
// - "<disk>#p<N>", the list's name of partition N of a disk whose partitions have no
//   device node (an image, a loop device without partition scanning).
// `partition` is -1 when not given. Answers EXIT_DONE with *volume set, or the exit code
// (EXIT_USAGE, EXIT_SOURCE) after the reason was written to standard error.
int resolve_source(const QString& source, int partition, volume_item_s* volume);

// The whole of SOURCE (a device node or an image file) as one volume, for the deep scan,
// which needs no file system: every byte of the source is searched and found files are
// addressed from its first byte. Answers EXIT_DONE, or EXIT_SOURCE after the reason was
// written to standard error.
int resolve_whole_source(const QString& source, volume_item_s* volume);

// Whether `--partition N` (-1: not given) fits the volume that SOURCE names directly: a
// partition takes none, a whole-disk file system only 0 (its number in the volume list).
// Answers EXIT_DONE, or EXIT_USAGE after the reason was written to standard error.
int check_partition_option(const QString& source, const volume_item_s& named, int partition);
