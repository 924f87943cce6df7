// SPDX-License-Identifier: GPL-3.0-or-later
// Draws one row of the partition page.
#include "partition/partition_delegate.h"

#include "app/language.h"
#include "app/settings.h"
#include "partition/partition_item.h"

#include <QPainter>

namespace {

const QColor even_row_color(241, 250, 255);
const QColor selected_row_color(81, 149, 206);

int cut(double value)
{
    return int(value);
}

}  // namespace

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
    painter->drawText(QPoint(x + 15, baseline), QString::number(index.row()));
    // A partition recognised by its backup boot sector says so after its file system.
    const QString file_system =
        item.from_backup ? item.file_system + QLatin1Char(' ') + text_of("partition_backup") : item.file_system;
    painter->drawText(QPoint(x + cut(w * 0.2 + 15), baseline), file_system);
    painter->drawText(QPoint(x + cut(w * 0.4 + 15), baseline), QString::number(item.start_sector));
    painter->drawText(QPoint(x + cut(w * 0.6 + 15), baseline), QString::number(item.end_sector));
    // The size of a partition whose stated length overflows 64-bit bytes is shown as the
    // largest size rather than a wrapped one.
    const quint64 count = item.end_sector - item.start_sector + 1;
    const quint64 bytes = count == 0 || count > UINT64_MAX / 512 ? UINT64_MAX : count * 512;
    painter->drawText(QPoint(x + cut(w * 0.8 + 15), baseline), format_size(bytes));
    painter->restore();
}

QSize partition_delegate_c::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), 30};
}
