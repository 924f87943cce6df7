// SPDX-License-Identifier: GPL-3.0-or-later
// The volume page: the list of logical volumes from which the user picks the one to scan.
#include "storage/volume_window.h"

#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QShowEvent>

#include "app/language.h"
// The main window's header builds on its designer form; including the form here makes this
// library generate its own copy of that header, so it does not wait on the shell's build.
#include "ui_MainForm.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "storage/imaging_dialog.h"
#include "storage/page_paint.h"
#include "storage/volume_delegate.h"
#include "storage/volume_list.h"
#include "storage/volume_model.h"
#include "storage/volume_service.h"

volume_window_c::volume_window_c(main_window_c* main_window) : QWidget(nullptr), main_window(main_window)
{
    setupUi(this);

    // Rows are laid out again when the list changes width (they span it).
    lv_volumes->setResizeMode(QListView::Adjust);
    lv_volumes->setItemDelegate(new volume_delegate_c(this));
    lv_volumes->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    btn_back->resize(100, 30);
    btn_refresh->resize(100, 30);
    btn_scan->resize(100, 30);

    btn_back->setText(text_of("btn_back"));
    btn_scan->setText(text_of("btn_scan"));
    btn_refresh->setText(text_of("btn_refresh"));

    if (main_window != nullptr) {
        connect(btn_scan, &QPushButton::clicked, main_window, &main_window_c::on_click_volume_scan);
        connect(this, &volume_window_c::start_scan, main_window, &main_window_c::on_click_volume_scan);
        connect(btn_back, &QPushButton::clicked, main_window, &main_window_c::on_click_volume_back);
        connect(btn_refresh, &QPushButton::clicked, main_window, &main_window_c::on_click_volume_refresh);
    }
    connect(lv_volumes, &QListView::doubleClicked, this, &volume_window_c::on_double_clicked);
    // Saving an image is offered on the row itself, so the page keeps its three buttons.
    lv_volumes->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lv_volumes, &QWidget::customContextMenuRequested, this, &volume_window_c::on_context_menu);
}

void volume_window_c::on_context_menu(const QPoint& at)
{
    const QModelIndex index = lv_volumes->indexAt(at);
    QList<volume_item_s>* list = model != nullptr ? model->list() : nullptr;
    const int at_row = model != nullptr && index.isValid() ? model->list_row(index.row()) : -1;
    if (list == nullptr || at_row < 0 || at_row >= list->size() || list->at(at_row).device_path.isEmpty())
        return;
    lv_volumes->setCurrentIndex(index);
    QMenu menu(this);
    QAction* save = menu.addAction(text_of("image_save_volume"));
    if (menu.exec(lv_volumes->viewport()->mapToGlobal(at)) == save)
        save_image_of_row(index.row());
}

void volume_window_c::save_image_of_row(int row)
{
    QList<volume_item_s>* list = model != nullptr ? model->list() : nullptr;
    const int at = model != nullptr ? model->list_row(row) : -1;
    if (list == nullptr || at < 0 || at >= list->size() || list->at(at).device_path.isEmpty())
        return;
    const volume_item_s v = list->at(at);
    QString base = v.label.trimmed().isEmpty() ? QFileInfo(v.device_path).fileName() : v.label.trimmed();
    base.replace(QLatin1Char('#'), QLatin1Char('_'));
    const QString what = v.label.isEmpty() ? v.device_path : QStringLiteral("%1 (%2)").arg(v.label, v.device_path);
    main_window_c* window = main_window;
    save_image_of(this, v.device_path, what, base + QStringLiteral(".img"), [window](const QString& image) {
        if (window != nullptr)
            window->scan_image_file(image);
    });
}

bool volume_window_c::select_volume_in(const QString& path)
{
    QList<volume_item_s>* list = model != nullptr ? model->list() : nullptr;
    if (list == nullptr)
        return false;
    // Rows as shown: the quick scan's list may leave volumes of the list out.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (int row = 0; row < model->rowCount(); ++row) {
        const int at = model->list_row(row);
        if (at < 0 || at >= list->size())
            continue;
        const QString& device = list->at(at).device_path;
        if (device.isEmpty())
            continue;
        if (device == path || device == canonical || device.startsWith(canonical + QStringLiteral("#p"))) {
            lv_volumes->setCurrentIndex(model->index(row));
            return true;
        }
    }
    return false;
}

volume_window_c::~volume_window_c() = default;

bool volume_window_c::quick_mode() const
{
    // The quick scan lists what it can read; the deep scan every volume and device.
    return main_window != nullptr && !main_window->scan_mode_deep;
}

void volume_window_c::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page serves both scans: show the rows of the one now chosen.
    if (model != nullptr && model->quick_only() != quick_mode())
        set_volume_list(model->list());
}

void volume_window_c::set_volume_list(QList<volume_item_s>* list)
{
    // A model is never reset in place: the view gets a new one, then the old model and the
    // selection model that belonged to it are deleted.
    volume_model_c* old_model = model;
    QItemSelectionModel* old_selection = lv_volumes->selectionModel();
    model = new volume_model_c(list, this, quick_mode());
    lv_volumes->setModel(model);
    delete old_selection;
    delete old_model;
}

void volume_window_c::refresh()
{
    refresh_disk_lists();
    relist();
}

void volume_window_c::relist()
{
    set_volume_list(&volume_list());
}

volume_item_s* volume_window_c::selected_volume()
{
    QList<volume_item_s>* list = model != nullptr ? model->list() : nullptr;
    const int at = model != nullptr ? model->list_row(lv_volumes->currentIndex().row()) : -1;
    if (at < 0 || list == nullptr || at >= list->size()) {
        show_message(QStringLiteral("Pellucan"), "scan_nosel_warning", QMessageBox::Ok, this);
        return nullptr;
    }
    return &(*list)[at];
}

void volume_window_c::on_double_clicked(const QModelIndex&)
{
    // The double-clicked row is the current row, so selected_volume() finds it.
    emit start_scan();
}

void volume_window_c::paintEvent(QPaintEvent*)
{
    page_paint::paint_page_title(this);
}

void volume_window_c::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    page_paint::place_page_widgets(size(), btn_back, btn_refresh, btn_scan, lv_volumes);
}
