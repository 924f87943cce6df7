// SPDX-License-Identifier: GPL-3.0-or-later
// The file table: model, delegate, header and view.
#include "results/recovery_table.h"

#include "app/language.h"
#include "app/settings.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <ctime>

recovery_model_c::recovery_model_c(std::vector<recovery_item_s>* rows_in) : rows(rows_in) {}

int recovery_model_c::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows->size());
}

int recovery_model_c::columnCount(const QModelIndex&) const
{
    return 5;
}

QVariant recovery_model_c::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() < 0 || size_t(index.row()) >= rows->size())
        return {};
    return QVariant::fromValue((*rows)[size_t(index.row())]);
}

QVariant recovery_model_c::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0: return QStringLiteral("checkbox");
    case 1: return text_of("recovery_name");
    case 2: return text_of("drive_size");
    case 3: return text_of("recovery_date1");
    case 4: return text_of("recovery_date2");
    default: return {};
    }
}

void recovery_model_c::set_checked(int row, bool value)
{
    if (row < 0 || size_t(row) >= rows->size())
        return;
    (*rows)[size_t(row)].checked = value ? 1 : 0;
    emit dataChanged(index(row, 0), index(row, 0));
}

void recovery_model_c::sort_by_column(int column)
{
    if (column < 0 || column >= int(sort_flags.size()))
        return;
    sort_flags[size_t(column)] ^= 1;
    const bool ascending = sort_flags[size_t(column)] == 1;
    auto sort_by = [this, ascending](auto key) {
        std::sort(rows->begin(), rows->end(), [&](const recovery_item_s& a, const recovery_item_s& b) {
            return ascending ? key(a) < key(b) : key(b) < key(a);
        });
    };
    switch (column) {
    case 1:
        std::sort(rows->begin(), rows->end(), [ascending](const recovery_item_s& a, const recovery_item_s& b) {
            const int c = QString::compare(a.name, b.name, Qt::CaseSensitive);
            return ascending ? c < 0 : c > 0;
        });
        break;
    case 2: sort_by([](const recovery_item_s& r) { return quint64(r.size); }); break;
    case 3: sort_by([](const recovery_item_s& r) { return r.date1; }); break;
    case 4: sort_by([](const recovery_item_s& r) { return r.date2; }); break;
    default: break;
    }
    emit dataChanged(index(0, 0), index(rowCount() - 1, 4));
}

QString table_date_text(qint64 seconds)
{
    // 0 is "the source has no time" (carved files, a FAT entry without a creation date):
    // shown as nothing rather than as 1970-01-01, a date no file really has.
    if (seconds == 0)
        return {};
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return {};
    char buffer[32];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return QString::fromLatin1(buffer, qsizetype(n));
}

recovery_delegate_c::recovery_delegate_c()
    : unchecked_image(QStringLiteral(":/images/partition_search/check1.png")),
      checked_image(QStringLiteral(":/images/partition_search/check2.png"))
{
}

void recovery_delegate_c::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.canConvert<recovery_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const recovery_item_s item = value.value<recovery_item_s>();
    painter->save();
    if (index.row() % 2 == 0)
        painter->fillRect(option.rect, QColor(241, 250, 255));
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, QColor(81, 149, 206));
    painter->setFont(QFont(QStringLiteral("Segoe UI Symbol"), 8));
    const QRect text_rect = option.rect.adjusted(10, 0, 0, 0);
    const int align = Qt::AlignJustify | Qt::AlignVCenter;
    const int side = unchecked_image.width();
    switch (index.column()) {
    case 0:
        painter->drawPixmap(QRect(option.rect.x() + 10, option.rect.y() + 10, side, side),
                            item.checked ? checked_image : unchecked_image);
        break;
    case 1: painter->drawText(text_rect, align, item.name); break;
    case 2: painter->drawText(text_rect, align, format_size(quint64(item.size))); break;
    case 3: painter->drawText(text_rect, align, table_date_text(item.date1)); break;
    case 4: painter->drawText(text_rect, align, table_date_text(item.date2)); break;
    default: break;
    }
    painter->restore();
}

MyHeaderView::MyHeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent),
      unchecked_image(QStringLiteral(":/images/partition_search/check1.png")),
      checked_image(QStringLiteral(":/images/partition_search/check2.png"))
{
}

QSize MyHeaderView::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    size.setHeight(24);
    return size;
}

void MyHeaderView::mousePressEvent(QMouseEvent* event)
{
    const int x = static_cast<int>(event->position().x());
    int edge = sectionSize(0);
    if (x <= edge) {
        check_all_state = !check_all_state;
        emit check_all(check_all_state);
    } else {
        for (int column = 1; column <= 4; ++column) {
            const int start = edge;
            edge += sectionSize(column);
            if (x > start && x < edge) {
                emit sort_column(column);
                break;
            }
        }
    }
    update();
    QHeaderView::mousePressEvent(event);
}

void MyHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    painter->save();
    painter->fillRect(rect, QColor(232, 246, 255));
    painter->setPen(QPen(QColor(211, 231, 255), 1, Qt::SolidLine));
    painter->drawLine(rect.x() - 1, rect.y(), rect.x() - 1, rect.y() + rect.height());
    painter->drawLine(rect.x(), rect.y() + rect.height() - 1, rect.x() + rect.width(), rect.y() + rect.height() - 1);
    painter->setFont(QFont(QStringLiteral("Arial"), 8));
    painter->setPen(Qt::black);
    const int side = unchecked_image.width();
    switch (logicalIndex) {
    case 0:
        painter->drawPixmap(QRect(rect.x() + 10, rect.y() + 5, side, side),
                            check_all_state ? checked_image : unchecked_image);
        break;
    case 1: painter->drawText(QPoint(rect.x() + 15, rect.y() + 14), text_of("recovery_name")); break;
    case 2: painter->drawText(QPoint(rect.x() + 15, rect.y() + 14), text_of("drive_size")); break;
    case 3: painter->drawText(QPoint(rect.x() + 10, rect.y() + 14), text_of("recovery_date1")); break;
    case 4: painter->drawText(QPoint(rect.x() + 10, rect.y() + 14), text_of("recovery_date2")); break;
    default: break;
    }
    painter->restore();
}

void MyQTableView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    const QModelIndex after = currentIndex();
    if (after.isValid() && after.row() != before.row())
        emit clicked(after);
}
