// SPDX-License-Identifier: GPL-3.0-or-later
// The parent walk shared by the engines and the session.
#include "engines/base/tree_walk.h"

#include <QSet>

// Nothing is looked up here; the cache starts empty and fills as path is called.
parent_walk_c::parent_walk_c(quint64 root_key, lookup_f lookup_fn) : root(root_key), lookup(std::move(lookup_fn)) {}

// Answers from the cache when it can. Otherwise it climbs parents to a stop, then builds entries
// from the top down and caches one for every key it climbed. A later call for any of those keys,
// or for a key below them, then stops at the cache.
QStringList parent_walk_c::path(quint64 key, bool* complete, QList<quint64>* keys)
{
    if (key == root) {
        if (complete != nullptr)
            *complete = true;
        if (keys != nullptr)
            keys->clear();
        return {};
    }
    const auto cached = cache.constFind(key);
    if (cached != cache.constEnd()) {
        if (complete != nullptr)
            *complete = cached->complete;
        if (keys != nullptr)
            *keys = cached->keys;
        return cached->names;
    }

    // Climb until the root, a cached key, a missing key, a repeat or the step limit.
    QList<quint64> chain;
    QStringList chain_names;
    QSet<quint64> seen;
    entry_s base;
    quint64 at = key;
    for (;;) {
        if (at == root) {
            base.complete = true;
            break;
        }
        const auto hit = cache.constFind(at);
        if (hit != cache.constEnd()) {
            base = *hit;
            break;
        }
        quint64 parent = 0;
        QString name;
        if (chain.size() >= max_chain || seen.contains(at) || !lookup(at, &parent, &name))
            break;  // base stays incomplete: the chain is broken here
        seen.insert(at);
        chain.append(at);
        chain_names.append(name);
        at = parent;
    }
    entry_s entry = base;
    // For key C whose parents are B, then A, then the root, the chain is C, B, A. A is cached with
    // names [A], B with [A, B] and C with [A, B, C], all complete. A broken chain caches its
    // entries as incomplete.
    for (qsizetype i = chain.size() - 1; i >= 0; --i) {
        entry.names.append(chain_names.at(i));
        entry.keys.append(chain.at(i));
        cache.insert(chain.at(i), entry);
    }
    if (complete != nullptr)
        *complete = entry.complete;
    if (keys != nullptr)
        *keys = entry.keys;
    return entry.names;
}

int tree_path_of(const QString& root_path, quint64 root, quint64 key, const parent_walk_c::lookup_f& lookup,
                 QString* out)
{
    parent_walk_c walk(root, lookup);
    bool complete = false;
    const QStringList names = walk.path(key, &complete);
    if (!complete)
        return -1;
    QString path = root_path;
    // One trailing separator goes, so "D:\" with names ["x"] gives "D:/x". A root path "/" with no
    // names becomes empty and is set back to "/".
    if (path.endsWith(u'/') || path.endsWith(u'\\'))
        path.chop(1);
    for (const QString& name : names) {
        path += u'/';
        path += name;
    }
    if (path.isEmpty())
        path = QStringLiteral("/");
    *out = path;
    return 0;
}
