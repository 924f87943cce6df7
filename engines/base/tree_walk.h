// SPDX-License-Identifier: GPL-3.0-or-later
// The tree an engine's result store forms, written once for every engine and the session:
// each kept entry names its parent by key; link_children fills the children lists,
// mark_ancestors marks the directories that have a kept file below them (link_and_mark
// does both in one pass), and
// parent_walk_c names a key's directory chain (what path_of and the file list use).
//
// Notes:
// - A damaged volume can make a parent chain break (the parent was reused or never read)
//   or loop back on itself. mark_ancestors stops at the first missing or marked entry, so
//   a loop ends once it is marked; parent_walk_c stops at the first key met twice, at a key
//   the store does not hold and after max_chain steps.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The two fields every store entry carries for the tree.
template <typename Node>
struct tree_node_s {
    quint8 marked = 0;        // a kept file lies somewhere below this directory
    QList<Node*> children;    // filled by link_children; pointers into the store
};

// Appends every entry whose parent key the store holds to that parent's children, except
// the entries `skip` answers true for.
template <typename Key, typename Node, typename Skip>
void link_children(QHash<Key, Node>& store, Skip skip)
{
    for (auto it = store.begin(); it != store.end(); ++it) {
        if (skip(it.key(), it.value()))
            continue;
        auto parent = store.find(it->parent);
        if (parent != store.end())
            parent->children.append(&it.value());
    }
}

// For every entry `is_file` answers true for, marks each ancestor from its parent upwards,
// until a key is missing or its entry is marked already.
template <typename Key, typename Node, typename IsFile>
void mark_ancestors(QHash<Key, Node>& store, IsFile is_file)
{
    for (auto it = store.cbegin(); it != store.cend(); ++it) {
        if (!is_file(it.value()))
            continue;
        Key key = it->parent;
        for (;;) {
            auto up = store.find(key);
            if (up == store.end() || up->marked)
                break;
            up->marked = 1;
            key = up->parent;
        }
    }
}

// link_children and mark_ancestors in one pass over the store, each entry's parent looked
// up once for both: the same children lists, in the same order, and the same marks.
template <typename Key, typename Node, typename Skip, typename IsFile>
void link_and_mark(QHash<Key, Node>& store, Skip skip, IsFile is_file)
{
    for (auto it = store.begin(); it != store.end(); ++it) {
        const bool link = !skip(it.key(), it.value());
        const bool file = is_file(it.value());
        if (!link && !file)
            continue;
        auto up = store.find(it->parent);
        if (up == store.end())
            continue;
        if (link)
            up->children.append(&it.value());
        if (!file)
            continue;
        // Stops at a missing or marked entry, so a chain that loops ends once marked.
        while (up != store.end() && !up->marked) {
            up->marked = 1;
            up = store.find(up->parent);
        }
    }
}

// Names a key's directory chain from the root down.
class parent_walk_c {
public:
    // Answers the parent key and name of `key`; false when the store does not hold it.
    using lookup_f = std::function<bool(quint64 key, quint64* parent, QString* name)>;

    // No real volume nests this deep; a longer chain is damage.
    static constexpr int max_chain = 4096;

    parent_walk_c(quint64 root, lookup_f lookup);

    // Names from below the root down to `key` (itself included; empty for the root). *complete
    // (when given) tells whether the chain reached the root; a broken chain keeps the names
    // it could follow.
    QStringList path(quint64 key, bool* complete = nullptr, QList<quint64>* keys = nullptr);

private:
    struct entry_s {
        QStringList names;
        QList<quint64> keys;
        bool complete = false;
    };
    quint64 root;
    lookup_f lookup;
    QHash<quint64, entry_s> cache;
};

// path_of of every engine: the volume's root path (without a trailing separator), then the
// names of the chain down to `key`, each after a "/"; "/" when both are empty. 0, or -1
// (out untouched) when the chain does not reach the root.
int tree_path_of(const QString& root_path, quint64 root, quint64 key, const parent_walk_c::lookup_f& lookup,
                 QString* out);
