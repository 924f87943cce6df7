// SPDX-License-Identifier: GPL-3.0-or-later
// Draws one row of the partition page (number, file system, start and end sector, size,
// volume label, what it was found from); the page puts its column titles at the same edges.
#pragma once

#include <QStyledItemDelegate>

// The left edge of each column of a row `width` pixels wide: number, file system, start,
// end, size, label, found from.
inline constexpr int partition_column_count = 7;
int partition_column_x(int column, int width);

class partition_delegate_c : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
