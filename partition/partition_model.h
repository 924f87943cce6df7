// SPDX-License-Identifier: GPL-3.0-or-later
// The list model of the partition page: one row per partition found.
#pragma once

#include "partition/partition_item.h"

#include <QAbstractListModel>
#include <QList>

// Holds a copy of the search's list taken when the page built it, so that the view never
// sees the list change under it; the page builds a new model for every partition found.
// Each row hands the delegate its partition_item_s in a QVariant (display role).
class partition_model_c : public QAbstractListModel {
    Q_OBJECT
public:
    explicit partition_model_c(const QList<partition_item_s>& partitions, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<partition_item_s> items;
};
