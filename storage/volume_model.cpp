// SPDX-License-Identifier: GPL-3.0-or-later
// The list model of the volume page.
#include "storage/volume_model.h"

#include <algorithm>

volume_model_c::volume_model_c(QList<volume_item_s>* list, QObject* parent, bool quick_only)
    : QAbstractListModel(parent), items(list), quick(quick_only)
{
}

bool volume_model_c::shown(const volume_item_s& v) const
{
    return !quick || v.device_path.isEmpty() || !v.file_system.isEmpty();
}

int volume_model_c::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || items == nullptr)
        return 0;
    // Counted on each call: the list is read, never copied, so a rebuilt list shows at once.
    return static_cast<int>(std::count_if(items->cbegin(), items->cend(), [this](const volume_item_s& v) { return shown(v); }));
}

int volume_model_c::list_row(int row) const
{
    if (items == nullptr || row < 0)
        return -1;
    int seen = -1;
    for (qsizetype i = 0; i < items->size(); ++i) {
        if (shown(items->at(i)) && ++seen == row)
            return int(i);
    }
    return -1;
}

QVariant volume_model_c::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || items == nullptr)
        return {};
    // The list is rebuilt in place by the enumeration before the page installs a new model;
    // a view still holding this model may ask for a row the new list no longer has.
    const int at = list_row(index.row());
    if (at < 0)
        return {};
    return QVariant::fromValue(items->at(at));
}
