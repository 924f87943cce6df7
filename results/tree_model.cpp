// SPDX-License-Identifier: GPL-3.0-or-later
// The directory tree model and its build from the found-file list.
#include "results/tree_model.h"

#include <QHash>
#include <QIcon>
#include <QPixmap>

const QString TreeModel::orphan_name = QStringLiteral("$OrphanFiles");

tree_item_s::tree_item_s(const QString& name_in, tree_item_s* parent_in) : name(name_in), parent(parent_in) {}

tree_item_s::~tree_item_s()
{
    qDeleteAll(children);
}

void tree_item_s::append_child(tree_item_s* item)
{
    children.append(item);
}

tree_item_s* tree_item_s::child(int row) const
{
    if (row < 0 || row >= children.size())
        return nullptr;
    return children.at(row);
}

int tree_item_s::child_count() const
{
    return static_cast<int>(children.size());
}

int tree_item_s::row() const
{
    if (parent == nullptr)
        return 0;
    return static_cast<int>(parent->children.indexOf(const_cast<tree_item_s*>(this)));
}

TreeModel::TreeModel() : root(new tree_item_s(QStringLiteral("Title"), nullptr)) {}

TreeModel::~TreeModel()
{
    delete root;
}

tree_item_s* TreeModel::item_of(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<tree_item_s*>(index.internalPointer()) : root;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    tree_item_s* child = item_of(parent)->child(row);
    return child != nullptr ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex TreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    tree_item_s* up = item_of(index)->parent;
    if (up == nullptr || up == root)
        return {};
    return createIndex(up->row(), 0, up);
}

int TreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return item_of(parent)->child_count();
}

int TreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return item_of(index)->name;
    if (role == Qt::DecorationRole)
        return QIcon(QPixmap(QStringLiteral(":/images/recovery/folder.png")));
    return {};
}

QVariant TreeModel::headerData(int, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return root->name;
    return {};
}

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool TreeModel::build(const QList<found_file_s>& files)
{
    beginResetModel();
    auto* top = new tree_item_s(QStringLiteral("/"), root);
    root->append_child(top);
    tree_item_s* orphans = nullptr;
    // A directory item is found again by its parent item and its key (or name).
    QHash<QPair<tree_item_s*, QString>, tree_item_s*> made;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const found_file_s& file = files.at(i);
        tree_item_s* at = top;
        if (file.orphan) {
            if (orphans == nullptr)
                orphans = new tree_item_s(orphan_name, top);
            at = orphans;
        } else {
            const bool keyed = file.dir_ids.size() == file.dirs.size();
            for (qsizetype d = 0; d < file.dirs.size(); ++d) {
                const QString key = keyed ? QString::number(file.dir_ids.at(d)) : QLatin1Char('n') + file.dirs.at(d);
                tree_item_s*& next = made[qMakePair(at, key)];
                if (next == nullptr) {
                    next = new tree_item_s(file.dirs.at(d), at);
                    at->append_child(next);
                }
                at = next;
            }
        }
        at->files.append(i);
    }
    if (orphans != nullptr)
        top->append_child(orphans);
    endResetModel();
    return top->child_count() > 0 || !top->files.isEmpty();
}
