// SPDX-License-Identifier: GPL-3.0-or-later
// The file table of the recovery page: the model over the page's rows, the delegate that
// paints every cell, the header with its check-all box and sort toggles, and the view that
// treats keyboard moves as clicks.
//
// Notes:
// - A row is a position in the scan's found-file list (4 bytes); the row's texts are made
//   when the view asks for them, and its check lives in the tree model, where the whole
//   result's selection is kept.
// - Sorting reorders the positions only; each column keeps its own direction toggle.
#pragma once

#include "engines/base/recovery_base.h"
#include "results/tree_model.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTableView>

#include <array>
#include <vector>

enum table_column_e : int {
    COLUMN_CHECK = 0,
    COLUMN_NAME,
    COLUMN_SIZE,
    COLUMN_DATE1,
    COLUMN_DATE2,
    COLUMN_CONDITION,
    COLUMN_FOLDER,
    COLUMN_COUNT
};

class recovery_model_c : public QAbstractTableModel {
    Q_OBJECT
public:
    // `rows`: positions in tree->files(); neither is owned, both outlive the model.
    recovery_model_c(TreeModel* tree, std::vector<qint32>* rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the row's recovery_item_s (every column); ToolTipRole: the full path,
    // the time with seconds, or the condition's reason.
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The row as a record (checked from the tree model's selection).
    recovery_item_s item_at(int row) const;
    // The row's position in the found-file list, -1 when there is no such row.
    qsizetype position_at(int row) const;
    void set_checked(int row, bool value);
    // Flips the column's toggle and sorts ascending (toggle now 1) or descending (now 0).
    void sort_by_column(int column);
    // Tells the views that every row may have changed (checks set in bulk).
    void refresh();

private:
    TreeModel* tree;
    std::vector<qint32>* rows;
    std::array<quint8, 8> sort_flags{};
};

// Puts `rows` (positions in `files`) in the order of `column`, ascending or descending;
// rows that compare equal keep their order. Names compare by UTF-16 code unit (as
// QString::compare), sizes unsigned, dates signed, conditions best first, folders as lists.
void sort_table_rows(std::vector<qint32>* rows, const QList<found_file_s>& files, int column, bool ascending);

class recovery_delegate_c : public QStyledItemDelegate {
    Q_OBJECT
public:
    recovery_delegate_c();
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QPixmap unchecked_image;
    QPixmap checked_image;
};

// The local date and time of day of seconds since 1970 in the user's locale (short form);
// empty when it cannot be shown or when the time is unknown (0).
QString table_date_text(qint64 seconds);
// The same with seconds and the time zone (the cell's tooltip).
QString table_date_tooltip(qint64 seconds);
// The word for a condition in the user's language, and its colour.
QString condition_text(quint8 condition);
QColor condition_colour(quint8 condition);
// The reason of a verdict in the user's language, numbers filled in.
QString condition_reason_text(const file_verdict_s& verdict);

class MyHeaderView : public QHeaderView {
    Q_OBJECT
public:
    MyHeaderView(Qt::Orientation orientation, QWidget* parent);

    QSize sizeHint() const override;

    bool check_all_state = false;
    QPixmap unchecked_image;
    QPixmap checked_image;

signals:
    void check_all(const bool& value);
    void sort_column(int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

class MyQTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
