// SPDX-License-Identifier: GPL-3.0-or-later
// The directory tree model, its build from the found-file list, the selection and the filter.
#include "results/tree_model.h"

#include <QHash>
#include <QIcon>
#include <QPixmap>

#include <algorithm>

// The name build gives the item that gathers files whose directory chain broke, and the name it
// looks for among the children of "/" to merge that item into.
const QString TreeModel::orphan_name = QStringLiteral("$OrphanFiles");

namespace {

// Every item below `top` (itself first) in pre-order: parents before their children.
std::vector<tree_item_s*> items_below(tree_item_s* top)
{
    std::vector<tree_item_s*> order;
    // An explicit stack instead of recursion, so a deep directory chain cannot exhaust the call
    // stack.
    std::vector<tree_item_s*> stack{top};
    while (!stack.empty()) {
        tree_item_s* item = stack.back();
        stack.pop_back();
        order.push_back(item);
        // Children are pushed last to first so the first child is popped next, keeping child order
        // in the result; it walks `children`, not `shown`, so hidden items are included.
        for (auto it = item->children.crbegin(); it != item->children.crend(); ++it)
            stack.push_back(*it);
    }
    return order;
}

}  // namespace

tree_item_s::tree_item_s(const QString& name_in, tree_item_s* parent_in) : name(name_in), parent(parent_in) {}

tree_item_s::~tree_item_s()
{
    // Each item owns all its children, hidden or shown, so deleting root frees the whole tree.
    qDeleteAll(children);
}

void tree_item_s::append_child(tree_item_s* item)
{
    // The child's row is its index in `shown` before the append; a freshly built item therefore
    // shows every child.
    item->shown_row = int(shown.size());
    children.append(item);
    shown.append(item);
}

tree_item_s* tree_item_s::child(int row_in) const
{
    if (row_in < 0 || row_in >= shown.size())
        return nullptr;
    return shown.at(row_in);
}

int tree_item_s::child_count() const
{
    return static_cast<int>(shown.size());
}

int tree_item_s::row() const
{
    if (parent == nullptr)
        return 0;
    // apply_filter sets shown_row to -1 for hidden children; the identity check also rejects a
    // stale row left from an earlier filter.
    if (shown_row >= 0 && shown_row < parent->shown.size() && parent->shown.at(shown_row) == this)
        return shown_row;
    return -1;
}

TreeModel::TreeModel() : root(new tree_item_s(QStringLiteral("Title"), nullptr)) {}

TreeModel::~TreeModel()
{
    delete root;
}

tree_item_s* TreeModel::item_of(const QModelIndex& index) const
{
    // An invalid index stands for the hidden root, so the view's top level is root's shown
    // children, which after build is just "/".
    return index.isValid() ? static_cast<tree_item_s*>(index.internalPointer()) : root;
}

QModelIndex TreeModel::index_of(const tree_item_s* item) const
{
    if (item == nullptr || item == root)
        return {};
    const int r = item->row();
    return r < 0 ? QModelIndex() : createIndex(r, 0, const_cast<tree_item_s*>(item));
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
    // Items whose parent is root (that is "/") answer an invalid parent and appear at the top
    // level.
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
    const tree_item_s* item = item_of(index);
    if (role == Qt::DisplayRole)
        return item->name;
    if (role == Qt::DecorationRole) {
        // Built on first request only; folder_icon is mutable so this const method can fill it.
        if (folder_icon.isNull())
            folder_icon = QIcon(QPixmap(QStringLiteral(":/images/recovery/folder.png")));
        return folder_icon;
    }
    if (role == Qt::CheckStateRole && files_ != nullptr) {
        if (item->checked_below == 0)
            return Qt::Unchecked;
        // Tri-state from the counters alone: with shown_below 5, checked_below 2 gives
        // PartiallyChecked and 5 gives Checked; a folder with no shown files is Unchecked.
        return item->checked_below == item->shown_below ? Qt::Checked : Qt::PartiallyChecked;
    }
    return {};
}

bool TreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || files_ == nullptr)
        return false;
    // Any state other than Unchecked, PartiallyChecked included, checks every shown file below the
    // item.
    set_item_checked(item_of(index), value.toInt() != Qt::Unchecked);
    return true;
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
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (files_ != nullptr)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool TreeModel::build(const QList<found_file_s>& files)
{
    beginResetModel();
    // Only a pointer is kept, so the list must outlive the model; owner and state get one slot per
    // file, every file starting shown and unchecked.
    files_ = &files;
    owner.assign(size_t(files.size()), nullptr);
    state.assign(size_t(files.size()), STATE_SHOWN);
    checked_count_ = 0;
    checked_bytes_ = 0;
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
            // Keys are used only when every directory of the chain has one; a name key gets an "n"
            // prefix so a directory named "17" ("n17") never meets key 17 ("17").
            const bool keyed = file.dir_ids.size() == file.dirs.size();
            for (qsizetype d = 0; d < file.dirs.size(); ++d) {
                const QString key = keyed ? QString::number(file.dir_ids.at(d)) : QLatin1Char('n') + file.dirs.at(d);
                // operator[] inserts a null entry on first sight, and assigning through the
                // reference below stores the new item in the hash.
                tree_item_s*& next = made[qMakePair(at, key)];
                if (next == nullptr) {
                    next = new tree_item_s(file.dirs.at(d), at);
                    at->append_child(next);
                }
                at = next;
            }
        }
        at->files.append(i);
        owner[size_t(i)] = at;
    }
    if (orphans != nullptr) {
        // An engine that keeps its own "$OrphanFiles" folder (the FAT engine, for folders
        // found without their parent) shares it with the files whose chain broke.
        tree_item_s* same = nullptr;
        // Only direct children of "/" are searched; with several matches the last one wins.
        for (tree_item_s* child : std::as_const(top->children)) {
            if (child->name == orphan_name)
                same = child;
        }
        if (same != nullptr) {
            for (qsizetype position : std::as_const(orphans->files)) {
                same->files.append(position);
                owner[size_t(position)] = same;
            }
            // The item was never appended and has no children, so deleting it frees only itself
            // after its files moved over.
            delete orphans;
        } else {
            top->append_child(orphans);
        }
    }
    recount();
    endResetModel();
    // Files lying directly in "/" count as a result even when no directory was made.
    return top->child_count() > 0 || !top->files.isEmpty();
}

void TreeModel::recount()
{
    // Pre-order puts parents first, so walking it backwards visits every child before its parent.
    const std::vector<tree_item_s*> order = items_below(root);
    for (tree_item_s* item : order) {
        item->shown_below = 0;
        item->checked_below = 0;
        // First pass: each item counts only its own shown files and the checked ones among them.
        for (qsizetype position : std::as_const(item->files)) {
            const quint8 s = state[size_t(position)];
            if (s & STATE_SHOWN) {
                ++item->shown_below;
                item->checked_below += (s & STATE_CHECKED) ? 1 : 0;
            }
        }
    }
    // Children before their parents.
    for (auto it = order.crbegin(); it != order.crend(); ++it) {
        tree_item_s* item = *it;
        if (item->parent != nullptr) {
            // Second pass: each item's totals, already including its children, are added to its
            // parent, so "/" ends with all shown files.
            item->parent->shown_below += item->shown_below;
            item->parent->checked_below += item->checked_below;
        }
    }
}

bool TreeModel::is_checked(qsizetype position) const
{
    return position >= 0 && size_t(position) < state.size() && (state[size_t(position)] & STATE_CHECKED) != 0;
}

bool TreeModel::is_shown(qsizetype position) const
{
    return position >= 0 && size_t(position) < state.size() && (state[size_t(position)] & STATE_SHOWN) != 0;
}

tree_item_s* TreeModel::owner_of(qsizetype position) const
{
    return position >= 0 && size_t(position) < owner.size() ? owner[size_t(position)] : nullptr;
}

void TreeModel::note_check_change(tree_item_s* item, qint64 delta)
{
    // The walk goes up to and including root; root's counters change but, having no index, it
    // sends no signal, nor does a hidden item.
    for (tree_item_s* at = item; at != nullptr; at = at->parent) {
        at->checked_below += delta;
        if (at != root) {
            const QModelIndex index = index_of(at);
            if (index.isValid())
                emit dataChanged(index, index, {Qt::CheckStateRole});
        }
    }
}

void TreeModel::set_checked(qsizetype position, bool value)
{
    if (position < 0 || size_t(position) >= state.size())
        return;
    quint8& s = state[size_t(position)];
    // Setting the same value again returns early so the counters are not changed twice.
    if (((s & STATE_CHECKED) != 0) == value)
        return;
    s = quint8(value ? (s | STATE_CHECKED) : (s & ~STATE_CHECKED));
    const qint64 delta = value ? 1 : -1;
    checked_count_ += delta;
    // Negative sizes count as zero bytes.
    checked_bytes_ += delta * std::max<qint64>(0, files_->at(position).size);
    // checked_count_ and checked_bytes_ include hidden files, while item counters count only shown
    // ones, so a hidden file changes no item.
    if (s & STATE_SHOWN)
        note_check_change(owner[size_t(position)], delta);
    emit checks_changed();
}

void TreeModel::set_item_checked(tree_item_s* item, bool value)
{
    if (item == nullptr || files_ == nullptr)
        return;
    for (tree_item_s* at : items_below(item)) {
        for (qsizetype position : std::as_const(at->files)) {
            quint8& s = state[size_t(position)];
            // Hidden files are skipped, so the checks they had before the filter stay as they
            // were.
            if (!(s & STATE_SHOWN) || ((s & STATE_CHECKED) != 0) == value)
                continue;
            s = quint8(value ? (s | STATE_CHECKED) : (s & ~STATE_CHECKED));
            const qint64 delta = value ? 1 : -1;
            checked_count_ += delta;
            checked_bytes_ += delta * std::max<qint64>(0, files_->at(position).size);
        }
    }
    // One full recount instead of walking up from each changed file.
    recount();
    // Every folder above and below may have changed its box.
    if (!root->shown.isEmpty())
        emit dataChanged(index(0, 0), index(0, 0), {Qt::CheckStateRole});
    emit checks_changed();
}

void TreeModel::set_all_checked(bool value)
{
    set_item_checked(root, value);
}

bool TreeModel::all_shown_checked() const
{
    // False when nothing is shown, even though 0 equals 0.
    return root->shown_below > 0 && root->checked_below == root->shown_below;
}

std::vector<qsizetype> TreeModel::checked_positions(int* folders) const
{
    std::vector<qsizetype> out;
    out.reserve(size_t(checked_count_));
    const tree_item_s* first_owner = nullptr;
    int seen = 0;
    // All files are scanned, hidden ones too, so checks kept under a filter are returned; *folders
    // ends as 0, 1, or 2 meaning two or more items.
    for (size_t i = 0; i < state.size(); ++i) {
        if (!(state[i] & STATE_CHECKED))
            continue;
        out.push_back(qsizetype(i));
        // Two folders are enough to tell a selection that spans folders.
        if (seen == 0) {
            first_owner = owner[i];
            seen = 1;
        } else if (seen == 1 && owner[i] != first_owner) {
            seen = 2;
        }
    }
    if (folders != nullptr)
        *folders = seen;
    return out;
}

void TreeModel::apply_filter(const file_matcher_c* matcher)
{
    if (files_ == nullptr)
        return;
    beginResetModel();
    // A null matcher clears the filter and shows every file again.
    filtered_ = matcher != nullptr;
    for (size_t i = 0; i < state.size(); ++i) {
        const bool shown = matcher == nullptr || matcher->matches(files_->at(qsizetype(i)));
        state[i] = quint8(shown ? (state[i] | STATE_SHOWN) : (state[i] & ~STATE_SHOWN));
    }
    // The counts come first: the visibility of each folder below depends on the new shown_below.
    recount();
    for (tree_item_s* item : items_below(root)) {
        item->shown.clear();
        for (tree_item_s* child : std::as_const(item->children)) {
            // "/" stays, so that the root's own matches and the empty answer have a place.
            if (child->shown_below > 0 || item == root || !filtered_) {
                child->shown_row = int(item->shown.size());
                item->shown.append(child);
            } else {
                // -1 makes row() answer -1 and index_of an invalid index for this item.
                child->shown_row = -1;
            }
        }
    }
    endResetModel();
}

void TreeModel::shown_files(const tree_item_s* item, bool recursive, std::vector<qint32>* out) const
{
    // `out` is emptied first, so a null item yields an empty list.
    out->clear();
    if (item == nullptr)
        return;
    auto take = [this, out](const tree_item_s* at) {
        for (qsizetype position : at->files) {
            if (state[size_t(position)] & STATE_SHOWN)
                out->push_back(qint32(position));
        }
    };
    if (!recursive) {
        take(item);
        return;
    }
    // shown_below of the item is exactly the number the recursive walk collects.
    out->reserve(size_t(item->shown_below));
    for (tree_item_s* at : items_below(const_cast<tree_item_s*>(item)))
        take(at);
}
