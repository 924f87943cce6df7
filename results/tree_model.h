// SPDX-License-Identifier: GPL-3.0-or-later
// The directory tree of the recovery page: one item per directory that leads to found
// files (one per file type after a deep scan), built once when a scan has finished.
//
// Notes:
// - The tree is built from the flat found-file list of the engine path (engines/session),
//   the same for every engine: each file's directory chain becomes a chain of items, keyed
//   by the store's directory keys where the engine gives them (two deleted directories of
//   the same name stay apart), else by name.
// - Files whose directory chain does not reach the root (the parent entry was reused or
//   could not be read) are gathered under one item "$OrphanFiles" below "/".
// - Files directly in the root are listed by "/" itself, so a volume whose deleted files
//   all lie at its top level still shows a tree.
#pragma once

#include "engines/session/engine_session.h"

#include <QAbstractItemModel>
#include <QList>
#include <QString>

struct tree_item_s {
    tree_item_s(const QString& name, tree_item_s* parent);
    ~tree_item_s();
    tree_item_s(const tree_item_s&) = delete;
    tree_item_s& operator=(const tree_item_s&) = delete;

    void append_child(tree_item_s* item);
    tree_item_s* child(int row) const;
    int child_count() const;
    // Position in the parent's children; 0 without a parent, -1 when the parent does not list it.
    int row() const;

    QList<tree_item_s*> children;  // owned
    QString name;
    tree_item_s* parent = nullptr;
    QList<qsizetype> files;        // positions in the found-file list of the files listed here
};

class TreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    TreeModel();
    ~TreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Fills the model with "/" and the directories of `files`. Answers whether anything was
    // found: "/" has a child or lists files itself. Call once, on a new model.
    bool build(const QList<found_file_s>& files);

    tree_item_s* root_item() const { return root; }
    tree_item_s* item_of(const QModelIndex& index) const;

    static const QString orphan_name;  // "$OrphanFiles"

private:
    tree_item_s* root;
};
