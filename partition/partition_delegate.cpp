// SPDX-License-Identifier: GPL-3.0-or-later
// Draws one row of the partition page.
#include "partition/partition_delegate.h"

#include "app/language.h"
#include "app/settings.h"
#include "partition/partition_item.h"

#include <QPainter>

#include <algorithm>

namespace {

const QColor even_row_color(241, 250, 255);
const QColor selected_row_color(81, 149, 206);

// Shares of the width where the columns begin.
constexpr double column_share[partition_column_count] = {0.0, 0.06, 0.20, 0.34, 0.48, 0.60, 0.78};

// What the partition was recognised by.
QString found_from(const partition_item_s& item)
{
    if (item.by_superblock())
        return text_of(item.from_backup ? "partition_backup_superblock" : "partition_superblock");
    return text_of(item.from_backup ? "partition_backup_boot_sector" : "partition_boot_sector");
}

// `text` cut with an ellipsis to fit between x and the next column.
void draw_cell(QPainter* painter, int x, int next, int baseline, const QString& text)
{
    const int room = std::max(0, next - x - 6);
    painter->drawText(QPoint(x, baseline), painter->fontMetrics().elidedText(text, Qt::ElideRight, room));
}

}  // namespace

int partition_column_x(int column, int width)
{
    if (column < 0)
        return 0;
    if (column >= partition_column_count)
        return width;
    return int(width * column_share[column]) + 8;
}

void partition_delegate_c::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.metaType() != QMetaType::fromType<partition_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const partition_item_s item = value.value<partition_item_s>();
    const int x = option.rect.x();
    const int y = option.rect.y();
    const int w = option.rect.width();

    painter->save();
    if (index.row() % 2 == 0)
        painter->fillRect(option.rect, even_row_color);
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, selected_row_color);
    painter->setFont(QFont(QStringLiteral("Verdana"), 8));
    painter->setPen(Qt::black);
    const int baseline = y + 20;
    // The size of a partition whose stated length overflows 64-bit bytes is shown as the
    // largest size rather than a wrapped one.
    const quint64 count = item.end_sector - item.start_sector + 1;
    const quint64 bytes = count == 0 || count > UINT64_MAX / 512 ? UINT64_MAX : count * 512;
    const QString cells[partition_column_count] = {
        QString::number(index.row()),         item.file_system, QString::number(item.start_sector),
        QString::number(item.end_sector),     format_size(bytes), item.label,
        found_from(item)};
    for (int c = 0; c < partition_column_count; ++c)
        draw_cell(painter, x + partition_column_x(c, w), x + partition_column_x(c + 1, w), baseline, cells[c]);
    painter->restore();
}

QSize partition_delegate_c::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), 30};
}
