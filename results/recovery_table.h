// SPDX-License-Identifier: GPL-3.0-or-later
// The file table of the recovery page: the model over the page's rows, the delegate that
// paints every cell, the header with its check-all box and sort toggles, and the view that
// treats keyboard moves as clicks.
#pragma once

#include "engines/base/recovery_base.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTableView>

#include <array>
#include <vector>

class recovery_model_c : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit recovery_model_c(std::vector<recovery_item_s>* rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void set_checked(int row, bool value);
    // Flips the column's toggle and sorts ascending (toggle now 1) or descending (now 0).
    void sort_by_column(int column);

private:
    std::vector<recovery_item_s>* rows;
    std::array<quint8, 8> sort_flags{};
};

class recovery_delegate_c : public QStyledItemDelegate {
    Q_OBJECT
public:
    recovery_delegate_c();
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QPixmap unchecked_image;
    QPixmap checked_image;
};

// The local date of seconds since 1970 as "%Y-%m-%d"; empty when it cannot be shown or
// when the time is unknown (0).
QString table_date_text(qint64 seconds);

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
