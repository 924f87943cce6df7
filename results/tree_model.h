// SPDX-License-Identifier: GPL-3.0-or-later
// The directory tree of the recovery page: one item per directory that leads to found
// files (one per file type after a deep scan), built once when a scan has finished, and
// the page's selection and filter over the whole result.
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
// - Files are named by their position in the found-file list; per file the model keeps
//   one state byte (checked, shown by the filter) and its item, nothing else. Each item
//   counts the shown and the checked shown files below it, so a folder's check box is
//   tri-state without walking its files, and a filter hides the folders without matches.
// - A check on a folder checks every file below it that the filter shows; the checks stay
//   when the user moves between folders or changes the filter.
#pragma once

#include "engines/session/engine_session.h"
#include "engines/session/file_filter.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <QString>

#include <vector>

struct tree_item_s {
    tree_item_s(const QString& name, tree_item_s* parent);
    ~tree_item_s();
    tree_item_s(const tree_item_s&) = delete;
    tree_item_s& operator=(const tree_item_s&) = delete;

    void append_child(tree_item_s* item);
    // The shown child at `row`, or null when `row` is negative or not below child_count().
    tree_item_s* child(int row) const;
    // Number of shown children.
    int child_count() const;
    // Position among the parent's shown children; 0 without a parent, -1 when not shown.
    int row() const;

    QList<tree_item_s*> children;  // owned, every child
    QList<tree_item_s*> shown;     // the children the filter leaves (all without a filter)
    QString name;
    tree_item_s* parent = nullptr;
    QList<qsizetype> files;        // positions in the found-file list of the files listed here
    int shown_row = 0;             // position in parent->shown
    qint64 shown_below = 0;        // shown files here and below
    qint64 checked_below = 0;      // checked shown files here and below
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
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Fills the model with "/" and the directories of `files` (which must outlive the
    // model). Answers whether anything was found: "/" has a child or lists files itself.
    // Call once, on a new model.
    bool build(const QList<found_file_s>& files);

    tree_item_s* root_item() const { return root; }
    tree_item_s* item_of(const QModelIndex& index) const;
    // The index of a shown item (invalid for the hidden root or a hidden item).
    QModelIndex index_of(const tree_item_s* item) const;

    const QList<found_file_s>* files() const { return files_; }
    qsizetype file_count() const { return files_ != nullptr ? files_->size() : 0; }

    // Selection over the whole result.
    bool is_checked(qsizetype position) const;
    void set_checked(qsizetype position, bool value);
    // Every shown file below `item` (the item's own included).
    void set_item_checked(tree_item_s* item, bool value);
    // Every shown file of the result.
    void set_all_checked(bool value);
    qint64 checked_count() const { return checked_count_; }
    qint64 checked_bytes() const { return checked_bytes_; }
    // Whether every shown file is checked (and there is one).
    bool all_shown_checked() const;
    // Positions of the checked files, in list order; *folders (when given) is the number
    // of tree items they lie in.
    std::vector<qsizetype> checked_positions(int* folders = nullptr) const;

    // Filtering: shows only the files `matcher` accepts (all with nullptr) and the folders
    // that hold them. The model is reset: views lose their expansion.
    void apply_filter(const file_matcher_c* matcher);
    bool filtered() const { return filtered_; }
    bool is_shown(qsizetype position) const;
    qint64 shown_count() const { return root->shown_below; }
    // The shown files of `item`, with those of every folder below it when `recursive`.
    void shown_files(const tree_item_s* item, bool recursive, std::vector<qint32>* out) const;
    // The tree item a file is listed by.
    tree_item_s* owner_of(qsizetype position) const;

    static const QString orphan_name;  // "$OrphanFiles"

signals:
    // A check changed (one file or many): the page redraws its table and status line.
    void checks_changed();

private:
    void recount();
    void note_check_change(tree_item_s* item, qint64 delta);

    enum : quint8 { STATE_CHECKED = 1, STATE_SHOWN = 2 };
    tree_item_s* root;
    mutable QIcon folder_icon;  // every row's; made once, when first asked for (a row's size and paint ask for it)
    const QList<found_file_s>* files_ = nullptr;
    std::vector<tree_item_s*> owner;  // per file: the item that lists it
    std::vector<quint8> state;        // per file: STATE_* bits
    qint64 checked_count_ = 0;
    qint64 checked_bytes_ = 0;
    bool filtered_ = false;
};
