// SPDX-License-Identifier: GPL-3.0-or-later
// The file table: model, delegate, header and view.
#include "results/recovery_table.h"

#include "app/language.h"
#include "app/settings.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

recovery_model_c::recovery_model_c(TreeModel* tree_in, std::vector<qint32>* rows_in) : tree(tree_in), rows(rows_in) {}

int recovery_model_c::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows->size());
}

int recovery_model_c::columnCount(const QModelIndex&) const
{
    return COLUMN_COUNT;
}

qsizetype recovery_model_c::position_at(int row) const
{
    if (row < 0 || size_t(row) >= rows->size() || tree->files() == nullptr)
        return -1;
    const qsizetype position = (*rows)[size_t(row)];
    return position < tree->file_count() ? position : -1;
}

recovery_item_s recovery_model_c::item_at(int row) const
{
    recovery_item_s item;
    const qsizetype position = position_at(row);
    if (position < 0)
        return item;
    const found_file_s& f = tree->files()->at(position);
    item.name = f.name;
    // A carved file put back together from pieces says so beside its name (the name
    // written out stays the file's own).
    if (f.fragments > 1)
        item.name += QStringLiteral("  (%1)").arg(text_of("recovery_fragments").arg(f.fragments));
    item.size = f.size;
    item.date1 = f.date1;
    item.date2 = f.date2;
    item.id = f.id;
    item.flags = f.flags;
    item.checked = tree->is_checked(position) ? 1 : 0;
    item.verdict = f.verdict;
    item.folder = f.orphan ? TreeModel::orphan_name : f.dirs.join(QLatin1Char('/'));
    return item;
}

QVariant recovery_model_c::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || position_at(index.row()) < 0)
        return {};
    if (role == Qt::DisplayRole)
        return QVariant::fromValue(item_at(index.row()));
    if (role == Qt::ToolTipRole) {
        const found_file_s& f = tree->files()->at(position_at(index.row()));
        switch (index.column()) {
        case COLUMN_NAME:
        case COLUMN_FOLDER: return QStringLiteral("/") + f.path();
        case COLUMN_DATE1: return table_date_tooltip(f.date1);
        case COLUMN_DATE2: return table_date_tooltip(f.date2);
        case COLUMN_CONDITION:
            return QStringLiteral("%1: %2").arg(condition_text(f.verdict.condition), condition_reason_text(f.verdict));
        default: return {};
        }
    }
    return {};
}

QVariant recovery_model_c::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case COLUMN_CHECK: return QStringLiteral("checkbox");
    case COLUMN_NAME: return text_of("recovery_name");
    case COLUMN_SIZE: return text_of("drive_size");
    case COLUMN_DATE1: return text_of("recovery_date1");
    case COLUMN_DATE2: return text_of("recovery_date2");
    case COLUMN_CONDITION: return text_of("recovery_condition");
    case COLUMN_FOLDER: return text_of("recovery_folder_column");
    default: return {};
    }
}

void recovery_model_c::set_checked(int row, bool value)
{
    const qsizetype position = position_at(row);
    if (position < 0)
        return;
    tree->set_checked(position, value);
    emit dataChanged(index(row, 0), index(row, 0));
}

void recovery_model_c::refresh()
{
    if (!rows->empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, COLUMN_COUNT - 1));
}

void recovery_model_c::sort_by_column(int column)
{
    if (column < 0 || column >= int(sort_flags.size()) || tree->files() == nullptr)
        return;
    sort_flags[size_t(column)] ^= 1;
    const bool ascending = sort_flags[size_t(column)] == 1;
    const QList<found_file_s>& files = *tree->files();
    // Ties keep their order, so that a second column's sort stays within the first's.
    auto sort_by = [this, ascending, &files](auto key) {
        std::stable_sort(rows->begin(), rows->end(), [&](qint32 a, qint32 b) {
            return ascending ? key(files.at(a)) < key(files.at(b)) : key(files.at(b)) < key(files.at(a));
        });
    };
    switch (column) {
    case COLUMN_NAME:
        std::stable_sort(rows->begin(), rows->end(), [ascending, &files](qint32 a, qint32 b) {
            const int c = QString::compare(files.at(a).name, files.at(b).name, Qt::CaseSensitive);
            return ascending ? c < 0 : c > 0;
        });
        break;
    case COLUMN_SIZE: sort_by([](const found_file_s& f) { return quint64(f.size); }); break;
    case COLUMN_DATE1: sort_by([](const found_file_s& f) { return f.date1; }); break;
    case COLUMN_DATE2: sort_by([](const found_file_s& f) { return f.date2; }); break;
    case COLUMN_CONDITION:
        // Best first when ascending: good, partial, unknown, overwritten.
        sort_by([](const found_file_s& f) {
            static const int rank[] = {2, 0, 1, 3};
            return f.verdict.condition < 4 ? rank[f.verdict.condition] : 2;
        });
        break;
    case COLUMN_FOLDER:
        std::stable_sort(rows->begin(), rows->end(), [ascending, &files](qint32 a, qint32 b) {
            const QStringList& x = files.at(a).dirs;
            const QStringList& y = files.at(b).dirs;
            return ascending ? x < y : y < x;
        });
        break;
    default: break;
    }
    emit dataChanged(index(0, 0), index(rowCount() - 1, COLUMN_COUNT - 1));
}

QString table_date_text(qint64 seconds)
{
    // 0 is "the source has no time" (carved files, a FAT entry without a creation date):
    // shown as nothing rather than as 1970-01-01, a date no file really has.
    if (seconds == 0)
        return {};
    const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds);
    if (!when.isValid() || when.date().year() < 1 || when.date().year() > 9999)
        return {};
    return QLocale().toString(when, QLocale::ShortFormat);
}

QString table_date_tooltip(qint64 seconds)
{
    if (seconds == 0)
        return {};
    const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds);
    if (!when.isValid() || when.date().year() < 1 || when.date().year() > 9999)
        return {};
    return QLocale().toString(when, QLocale::LongFormat);
}

QString condition_text(quint8 condition)
{
    return text_of(QByteArray("condition_") + condition_name(condition));
}

QColor condition_colour(quint8 condition)
{
    switch (condition) {
    case CONDITION_GOOD: return QColor(46, 160, 67);
    case CONDITION_PARTIAL: return QColor(230, 150, 20);
    case CONDITION_OVERWRITTEN: return QColor(210, 50, 45);
    default: return QColor(150, 150, 150);
    }
}

QString condition_reason_text(const file_verdict_s& verdict)
{
    QString text = text_of(condition_reason_key(verdict.reason));
    if (text.isEmpty())
        return QString::fromStdString(condition_reason_english(verdict));
    if (text.contains(QLatin1String("%2")))
        return text.arg(verdict.a).arg(verdict.b);
    if (text.contains(QLatin1String("%1")))
        return text.arg(verdict.a);
    return text;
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
    case COLUMN_CONDITION: {
        const int d = 10;
        const QRect mark(option.rect.x() + 8, option.rect.center().y() - d / 2, d, d);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(condition_colour(item.verdict.condition));
        painter->drawEllipse(mark);
        painter->setPen(Qt::black);
        painter->drawText(option.rect.adjusted(8 + d + 6, 0, 0, 0), align, condition_text(item.verdict.condition));
        break;
    }
    case COLUMN_FOLDER: painter->drawText(text_rect, align, item.folder); break;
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
    const int x = static_cast<int>(event->position().x()) + offset();
    int edge = sectionSize(logicalIndex(0));
    if (x <= edge) {
        check_all_state = !check_all_state;
        emit check_all(check_all_state);
    } else {
        // In the order the columns are shown (the page moves the condition next to the name).
        for (int visual = 1; visual < count(); ++visual) {
            const int column = logicalIndex(visual);
            if (column < 0 || isSectionHidden(column))
                continue;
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
    case COLUMN_CONDITION:
        painter->drawText(QPoint(rect.x() + 10, rect.y() + 14), text_of("recovery_condition"));
        break;
    case COLUMN_FOLDER:
        painter->drawText(QPoint(rect.x() + 10, rect.y() + 14), text_of("recovery_folder_column"));
        break;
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
