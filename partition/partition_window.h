// SPDX-License-Identifier: GPL-3.0-or-later
// The partition page (page 3 of the main window): the lost-partition search on one drive,
// its progress, the partitions found, Stop/Start and the repair of the partition table.
#pragma once

#include "app/progress_bar.h"
#include "partition/partition_repair.h"
#include "storage/volume_item.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QListView;
class QPushButton;
class main_window_c;
class partition_model_c;

class partition_window_c : public QWidget {
    Q_OBJECT
public:
    explicit partition_window_c(main_window_c* main_window);
    ~partition_window_c() override;

    // Searches `drive` (an element of the drive list; ignored when null) from sector 0. A
    // search still running is stopped first, so a later repair never writes one drive's
    // partitions onto another.
    void start_search(drive_item_s* drive);
    // Ends a running search (before its next read unit) and waits for it; the partitions
    // found so far stay listed.
    void stop_search();

    // The drive of the last start_search; empty path before the first.
    drive_item_s searched_drive() const { return search_thread.drive(); }
    partition_repair_c& search() { return search_thread; }

    QPushButton* btn_repair = nullptr;
    QPushButton* btn_back = nullptr;
    QPushButton* btn_stop = nullptr;
    QListView* lv_volumes = nullptr;
    // The column titles above the list: number, file system, start and end sector, size,
    // volume label, what the partition was found from.
    QList<QLabel*> column_titles;

public slots:
    void on_partition_found();
    void on_thread_finished();
    void on_timer();
    void on_stop_clicked();
    void on_repair_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_partitions();
    void show_not_written(const QString& reason);
    // The table state in the page's language.
    QString table_text() const;

    main_window_c* main_window = nullptr;
    partition_repair_c search_thread;
    progress_bar_c progress_bar;
    QTimer timer;
    partition_model_c* model = nullptr;
};
