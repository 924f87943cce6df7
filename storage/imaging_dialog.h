// SPDX-License-Identifier: GPL-3.0-or-later
// Saving an image of a drive or volume from the drive and volume pages: the file chooser,
// the progress dialog with the rescue map as a bar, and the offer to scan the image.
#pragma once

#include "formats/imaging/rescue_map.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QLabel;
class QPushButton;
class QTimer;
class imaging_run_c;

// The rescue map drawn as a bar: read areas green, areas not tried yet grey, failed areas
// red. A pixel column that holds a failed byte is red, else one not tried grey.
class rescue_map_bar_c : public QWidget {
    Q_OBJECT
public:
    explicit rescue_map_bar_c(QWidget* parent = nullptr);
    void set_map(const formats::rescue_map_c& map);
    // The colour class of each column for `width` columns: 0 read, 1 not tried, 2 failed.
    static std::vector<uint8_t> columns(const formats::rescue_map_c& map, int width);
    QSize sizeHint() const override { return {520, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    formats::rescue_map_c map_;
};

// Runs one imaging run on its own thread and shows it. Stop ends the run (the map is
// saved, the same image continues later); when it has ended the dialog offers to scan the
// image it made.
class imaging_dialog_c : public QDialog {
    Q_OBJECT
public:
    // `source`: a device node, image or volume name; `what`: how the page names it.
    imaging_dialog_c(const QString& source, const QString& what, const QString& out, const QString& map,
                     QWidget* parent = nullptr);
    ~imaging_dialog_c() override;

    // Prepares and starts the run; false (and the reason shown) when it cannot start.
    bool start();
    bool running() const;
    // Asks a running run to stop and waits for it.
    void stop();
    rescue_map_bar_c* bar() const { return bar_; }
    QPushButton* scan_button() const { return scan_; }

    // Called with the image's path when the user chooses to scan it.
    std::function<void(const QString& image)> on_scan;

protected:
    void reject() override;

private:
    void poll();

    QString source_;
    QString out_;
    QString map_path_;
    std::unique_ptr<imaging_run_c> run_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<int> result_{-1};
    rescue_map_bar_c* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* figures_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* scan_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer* timer_ = nullptr;
};

// Asks where to save the image of `source` (with its map next to it) and runs the dialog.
// `on_scan` is called when the user wants the finished image scanned.
void save_image_of(QWidget* parent, const QString& source, const QString& what, const QString& suggested_name,
                   const std::function<void(const QString& image)>& on_scan);
