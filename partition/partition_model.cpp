// SPDX-License-Identifier: GPL-3.0-or-later
// The list model of the partition page.
#include "partition/partition_model.h"

partition_model_c::partition_model_c(const QList<partition_item_s>& partitions, QObject* parent)
    : QAbstractListModel(parent), items(partitions)
{
}

int partition_model_c::rowCount(const QModelIndex& parent) const
{
    // A flat list: any valid parent has no children, and only the invisible root has one row per
    // partition.
    return parent.isValid() ? 0 : int(items.size());
}

QVariant partition_model_c::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() < 0 || index.row() >= items.size())
        return {};
    // The whole partition_item_s is wrapped in a QVariant, which relies on its Q_DECLARE_METATYPE.
    return QVariant::fromValue(items.at(index.row()));
}
