// SPDX-License-Identifier: GPL-3.0-or-later
// The file table: model, delegate, header and view.
#include "results/recovery_table.h"

#include "app/language.h"
#include "app/settings.h"

#include <QDateTime>
#include <QHash>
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
    sort_table_rows(rows, *tree->files(), column, sort_flags[size_t(column)] == 1);
    emit dataChanged(index(0, 0), index(rowCount() - 1, COLUMN_COUNT - 1));
}

namespace {

// One row while it is sorted: its key, its place before the sort (so that ties keep their
// order, as a stable sort would) and its position in the file list. Rows are sorted as
// these small records, never through the file list.
struct sort_entry_s {
    quint64 key = 0;
    quint32 order = 0;
    qint32 position = 0;
};

bool entry_before(const sort_entry_s& a, const sort_entry_s& b)
{
    return a.key != b.key ? a.key < b.key : a.order < b.order;
}

// A row sorted by name: two chunks of its name (see set_name_keys).
struct name_entry_s {
    quint64 key[4] = {};
    quint32 order = 0;
    qint32 position = 0;
};

bool name_entry_before(const name_entry_s& a, const name_entry_s& b)
{
    for (int k = 0; k < 4; ++k) {
        if (a.key[k] != b.key[k])
            return a.key[k] < b.key[k];
    }
    return a.order < b.order;
}

// Calls fill(entry, file) for every entry of [first, last). A large range is filled in the
// order of the file list: the files are large records spread over hundreds of megabytes,
// and reading them in order rather than in the rows' order is what keeps a sort of a
// million rows well under a second.
template <typename E, typename F>
void fill_in_list_order(E* first, E* last, const QList<found_file_s>& files, F fill)
{
    const size_t count = size_t(last - first);
    if (count >= 4096 && count * 16 >= size_t(files.size())) {
        std::vector<qint32> entry_of(size_t(files.size()), -1);
        bool unique = true;
        for (size_t i = 0; i < count; ++i) {
            qint32& slot = entry_of[size_t(first[i].position)];
            unique = unique && slot < 0;
            slot = qint32(i);
        }
        if (unique) {
            for (size_t p = 0; p < entry_of.size(); ++p) {
                if (entry_of[p] >= 0)
                    fill(first[entry_of[p]], files.at(qsizetype(p)));
            }
            return;
        }
    }
    for (E* e = first; e != last; ++e)
        fill(*e, files.at(e->position));
}

// Name keys: names compare by UTF-16 code unit, as QString::compare does, seven units at a
// time. Of a chunk, one word holds units 0-3 and the next units 4-6 and in its low 16 bits
// how many units the chunk has (0-7), so that a name that ends inside the chunk comes
// before a longer one whose missing units are zeros. An entry holds two chunks; rows whose
// chunks are all equal and full go on to the next two among themselves.
constexpr qsizetype NAME_CHUNK = 7;

void set_name_keys(name_entry_s* entry, const QString& name, qsizetype chunk, bool ascending)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(name.constData());
    for (int half = 0; half < 2; ++half) {
        const qsizetype from = (chunk + half) * NAME_CHUNK;
        const qsizetype count = std::clamp<qsizetype>(name.size() - from, 0, NAME_CHUNK);
        quint64 unit[NAME_CHUNK] = {};
        for (qsizetype i = 0; i < count; ++i)
            unit[i] = units[from + i];
        quint64 high = unit[0] << 48 | unit[1] << 32 | unit[2] << 16 | unit[3];
        quint64 low = unit[4] << 48 | unit[5] << 32 | unit[6] << 16 | quint64(count);
        entry->key[2 * half] = ascending ? high : ~high;
        entry->key[2 * half + 1] = ascending ? low : ~low;
    }
}

void sort_by_name(std::vector<name_entry_s>* entries, const QList<found_file_s>& files, bool ascending)
{
    struct range_s {
        size_t begin;
        size_t end;
        qsizetype chunk;
    };
    std::vector<range_s> pending{{0, entries->size(), 0}};
    while (!pending.empty()) {
        const range_s range = pending.back();
        pending.pop_back();
        name_entry_s* first = entries->data() + range.begin;
        name_entry_s* last = entries->data() + range.end;
        fill_in_list_order(first, last, files, [&](name_entry_s& e, const found_file_s& f) {
            set_name_keys(&e, f.name, range.chunk, ascending);
        });
        std::sort(first, last, name_entry_before);
        // Runs of equal full chunks are told apart by the chunks after them.
        for (size_t i = range.begin; i < range.end;) {
            const name_entry_s& e = (*entries)[i];
            size_t j = i + 1;
            while (j < range.end && std::equal(e.key, e.key + 4, (*entries)[j].key))
                ++j;
            const quint64 count = (ascending ? e.key[3] : ~e.key[3]) & 0xFFFF;
            if (j - i > 1 && count == quint64(NAME_CHUNK))
                pending.push_back({i, j, range.chunk + 2});
            i = j;
        }
    }
}

// Folder keys: the rank of the row's folder list among the distinct lists of the rows
// (lists compare as QStringList's operator< does). The files of one folder share their
// list, so there are few lists to order.
void set_folder_keys(std::vector<sort_entry_s>* entries, const QList<found_file_s>& files)
{
    QHash<std::pair<const QString*, qsizetype>, quint32> list_of;
    std::vector<const QStringList*> lists;
    std::pair<const QString*, qsizetype> last_shared{nullptr, -1};
    quint32 last_list = 0;
    fill_in_list_order(entries->data(), entries->data() + entries->size(), files,
                       [&](sort_entry_s& e, const found_file_s& f) {
                           const std::pair<const QString*, qsizetype> shared{f.dirs.constData(), f.dirs.size()};
                           if (shared != last_shared) {
                               auto found = list_of.find(shared);
                               if (found == list_of.end()) {
                                   found = list_of.insert(shared, quint32(lists.size()));
                                   lists.push_back(&f.dirs);
                               }
                               last_shared = shared;
                               last_list = *found;
                           }
                           e.key = last_list;
                       });
    // Equal lists that are not shared get the same rank.
    const std::vector<quint32> rank = folder_list_ranks(lists);
    for (sort_entry_s& e : *entries)
        e.key = rank[size_t(e.key)];
}

}  // namespace

void sort_table_rows(std::vector<qint32>* rows, const QList<found_file_s>& files, int column, bool ascending)
{
    if (column == COLUMN_NAME) {
        std::vector<name_entry_s> entries(rows->size());
        for (size_t i = 0; i < rows->size(); ++i) {
            entries[i].order = quint32(i);
            entries[i].position = (*rows)[i];
        }
        sort_by_name(&entries, files, ascending);
        for (size_t i = 0; i < entries.size(); ++i)
            (*rows)[i] = entries[i].position;
        return;
    }
    std::vector<sort_entry_s> entries(rows->size());
    for (size_t i = 0; i < rows->size(); ++i) {
        entries[i].order = quint32(i);
        entries[i].position = (*rows)[i];
    }
    // Signed values keep their order as unsigned ones with the sign bit flipped.
    auto signed_key = [](qint64 v) { return quint64(v) ^ (quint64(1) << 63); };
    auto set_keys = [&](auto key) {
        fill_in_list_order(entries.data(), entries.data() + entries.size(), files,
                           [&key](sort_entry_s& e, const found_file_s& f) { e.key = key(f); });
    };
    switch (column) {
    // Sizes compare unsigned, so that a size read as negative sorts as huge.
    case COLUMN_SIZE: set_keys([](const found_file_s& f) { return quint64(f.size); }); break;
    case COLUMN_DATE1: set_keys([&](const found_file_s& f) { return signed_key(f.date1); }); break;
    case COLUMN_DATE2: set_keys([&](const found_file_s& f) { return signed_key(f.date2); }); break;
    case COLUMN_CONDITION:
        // Best first when ascending: good, partial, unknown, overwritten.
        set_keys([](const found_file_s& f) {
            static const quint64 rank[] = {2, 0, 1, 3};
            return f.verdict.condition < 4 ? rank[f.verdict.condition] : 2;
        });
        break;
    case COLUMN_FOLDER: set_folder_keys(&entries, files); break;
    default: return;
    }
    if (!ascending) {
        for (sort_entry_s& e : entries)
            e.key = ~e.key;
    }
    std::sort(entries.begin(), entries.end(), entry_before);
    for (size_t i = 0; i < entries.size(); ++i)
        (*rows)[i] = entries[i].position;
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
