// SPDX-License-Identifier: GPL-3.0-or-later
// The list model of the volume page: one row per element of a volume list, header included.
#pragma once

#include <QAbstractListModel>
#include <QList>

#include "storage/volume_item.h"

// Shows a volume list without copying or changing it. Each row hands the delegate a copy
// of its record in a QVariant (display role only).
class volume_model_c : public QAbstractListModel {
    Q_OBJECT
public:
    // quick_only: rows of volumes without a recognised file system are left out (the quick
    // scan cannot read them); the header row stays.
    explicit volume_model_c(QList<volume_item_s>* list, QObject* parent = nullptr, bool quick_only = false);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The list the model shows; the page hands out pointers into it.
    QList<volume_item_s>* list() const { return items; }
    // The index in list() of a row; -1 when there is no such row.
    int list_row(int row) const;
    bool quick_only() const { return quick; }

private:
    bool shown(const volume_item_s& volume) const;
    QList<volume_item_s>* items;
    bool quick = false;
};
