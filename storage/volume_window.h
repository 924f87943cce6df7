// SPDX-License-Identifier: GPL-3.0-or-later
// The volume page: the list of logical volumes from which the user picks the one to scan.
#pragma once

#include <QList>
#include <QModelIndex>
#include <QWidget>

#include "storage/volume_item.h"
#include "ui_VolumeForm.h"

class main_window_c;
class volume_model_c;
class volume_delegate_c;

// Shows a volume list and reports the chosen volume; what Back, Refresh and Scan do is
// decided by the main window, whose slots the buttons are connected to.
class volume_window_c : public QWidget, public Ui::VolumeForm {
    Q_OBJECT
public:
    // The page is built without a Qt parent; the main window places it in its layout.
    // With a null main window the buttons are left unconnected (the page still works).
    explicit volume_window_c(main_window_c* main_window);
    ~volume_window_c() override;

    // Shows `list` through a new model (the previous one is deleted).
    void set_volume_list(QList<volume_item_s>* list);
    // Lists the volumes and drives again with the drive table (refresh_disk_lists) and shows
    // volume_list() through a new model. The current row is lost.
    void refresh();
    // Shows the process-wide list again as it is now (a new model, no current row).
    void relist();
    // The record of the current row (an element of the shown list, header row included), or
    // null when no row is current; in that case the "scan_nosel_warning" box is shown first.
    volume_item_s* selected_volume();
    // Makes the first row whose volume lies in the image or device `path` current; false
    // when there is none.
    bool select_volume_in(const QString& path);
    // Asks where to save an image of the volume of `row` and saves it (the image dialog).
    void save_image_of_row(int row);

signals:
    void start_scan();

public slots:
    void on_double_clicked(const QModelIndex& index);
    void on_context_menu(const QPoint& at);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Whether the page lists for the quick scan (only volumes with a file system).
    bool quick_mode() const;
    main_window_c* main_window;
    volume_model_c* model = nullptr;
};
