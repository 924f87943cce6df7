// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery page (page 4 of the main window): runs a scan, shows what it found as a
// directory tree and a file table, previews a clicked file, writes the checked files out,
// and saves and loads scan files.
//
// Notes:
// - The page owns one engine session per engine of this build (engines/session); the
//   current one is `session`, its engine `engine` (the idle engine while none is chosen).
// - The tree and the table are built from the session's flat found-file list once the
//   engine thread has finished; nothing reads the result store while the thread runs.
// - The writer thread gets its own copy of the checked rows; the preview and the writer
//   reach the engine only through the session, which serialises extraction calls.
// - Previews are written into a private folder (mode 0700) made inside the temp folder and
//   removed with the page.
// - The dialogs and the opening of the output folder go through replaceable functions, so
//   that tests can drive the page without a desktop.
#pragma once

#include "app/progress_bar.h"
#include "engines/base/recovery_base.h"
#include "engines/session/engine_session.h"
#include "results/recovery_table.h"
#include "results/tree_model.h"
#include "storage/volume_item.h"
#include "ui_RecoveryForm.h"

#include <QHash>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QMovie;
class QPlainTextEdit;
class QSplitter;
class main_window_c;
class recovery_file_c;

class recovery_window_c : public QWidget, public Ui::RecoveryForm {
    Q_OBJECT
public:
    // `kinds`: the engines the page offers, in the order they are chosen (empty: every
    // engine of this build, engine_kinds()).
    explicit recovery_window_c(main_window_c* main_window, const QList<const engine_kind_s*>& kinds = {});
    ~recovery_window_c() override;

    // Starts a scan of `volume` (a signature scan when `deep`); 0 started, -1 refused (a
    // scan still runs, or no engine reads the volume's file system).
    int begin_scan(const volume_item_s& volume, bool deep);
    // The same scan again on the stored volume and mode; 0 started, -1 refused.
    int restart_scan();
    // Tells a running engine that the user left the page (its results are dropped); a scan
    // still waiting for the writer to stop is not started.
    void abandon_scan();
    // Empties the page and lets an idle engine drop its results. A recovery in progress is
    // stopped before its next file and ends without a box; nothing here waits for it.
    void reset_page();
    // Whether the writer thread is writing files out.
    bool writing() const;
    // Stops a recovery in progress before its next file, keeping what was written; it then
    // ends without a summary and without showing its folder.
    void stop_writing();
    // Asks for a scan file and loads it; 0 loaded, -1 nothing loaded.
    int resume_from_file();

    // Writes one row below the folder open as folder_fd; 0 written in full, -1 not.
    // *written (when given) receives the path below the folder.
    int write_item(int folder_fd, const recovery_item_s& item, QString* written = nullptr);

    // How Recover lays the files out: automatic keeps the folders when the selection spans
    // more than one folder and writes a selection from one folder flat.
    enum layout_e : int { LAYOUT_AUTOMATIC = 0, LAYOUT_FOLDERS = 1, LAYOUT_FLAT = 2 };
    void set_layout(layout_e layout);
    layout_e layout() const;

    // The filter bar (Ctrl+F): shows it (focus on the name) or hides it, which drops the filter.
    void show_filter_bar(bool shown);
    bool filter_bar_shown() const;
    // Filters now with the bar's fields (the bar filters by itself a moment after each change).
    void apply_filter_now();
    // Selects (or clears) every file the filter shows, across all folders.
    void select_all(bool value);

    // The preview shows the file as hex and text (binary files always; others on request).
    bool preview_shows_hex() const;
    // The hex dump of the preview (empty when none is shown).
    QString hex_text() const;
    // Shows the clicked file as hex (true) or as picture or text (false).
    void set_hex_requested(bool value);

    // Bytes of a file the hex view shows at most.
    static constexpr qint64 HEX_LIMIT = 65536;

    // Rows larger than this are not copied whole for a preview (the copy is made on the GUI
    // thread): their first HEX_LIMIT bytes are read, and shown as hex (or as text).
    static constexpr qint64 PREVIEW_LIMIT = 5242880;

    // Replaceable for tests: the folder, save and open dialogs, and showing a folder.
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir)> ask_directory;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)> ask_save_file;
    std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)> ask_open_file;
    std::function<void(const QString& folder)> open_folder;
    // Whether the desktop has a program that shows a folder (the end-of-recovery box then
    // offers "Open folder"; else it shows the path for copying).
    std::function<bool()> has_folder_launcher;

    // The lines the page shows about how the last scan read its volume: an incomplete
    // read first, then the engine's notes; empty while a scan runs.
    QStringList notice_lines() const;

    // State the tests look at.
    engine_session_c* current_session() const { return session; }
    recovery_base_c* current_engine() const { return engine; }
    TreeModel* tree() const { return tree_model; }
    MyQTableView* file_table() const { return table; }
    MyHeaderView* table_header() const { return header; }
    recovery_model_c* table_rows_model() const { return table_model; }
    // The table's rows as records, in their current order.
    std::vector<recovery_item_s> rows() const;
    // The status line's selection text ("3 files selected (1.20K)").
    QString selection_text() const;
    // The "Files found" figure: while a scan runs the engine's running count (its folders
    // too), once it has ended the files the result lists.
    qint64 found_shown() const;
    // Bytes of the volume the deep scan has read: where reading stopped, when it stopped.
    quint64 scanned_bytes() const;
    QLineEdit* filter_name_edit() const { return le_name; }
    QComboBox* filter_type_box() const { return cb_type; }
    QLineEdit* filter_min_size_edit() const { return le_min_size; }
    QLineEdit* filter_max_size_edit() const { return le_max_size; }
    QLineEdit* filter_since_edit() const { return le_since; }
    QLineEdit* filter_until_edit() const { return le_until; }
    QComboBox* filter_condition_box() const { return cb_condition; }
    QCheckBox* filter_subfolders_box() const { return chk_subfolders; }
    bool has_preview() const { return preview_ready; }
    // The last preview drawn was a picture that could not be decoded (the pane says so).
    bool preview_shows_failure() const { return preview_unreadable; }
    QString preview_file() const { return preview_path; }
    QString preview_folder_path() const { return preview_folder; }
    recovery_file_c* writer_thread() const { return writer; }
    bool is_deep_scan() const { return deep_scan; }
    // The last scan was stopped by the user (or the loaded scan file says so).
    bool is_stopped() const { return scan_stopped; }
    QSplitter* tree_splitter() const { return splitter; }

public slots:
    void on_timer();
    void on_thread_finished();
    void on_tree_clicked(const QModelIndex& index);
    void on_tree_current_changed(const QModelIndex& current);
    void on_list_clicked(const QModelIndex& index);
    void on_recovery_clicked();
    void on_stop_clicked();
    void on_pause_clicked();
    void on_save_result_clicked();
    void on_check_all(const bool& value);
    void on_sort_column(int column);
    void on_writer_finished();
    void on_checks_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole text of the notice lines as a tooltip: the band shows them cut to its width.
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The splitter lays its sides out when it likes (after a show, a drag): the table
    // follows the right side whenever it moves or changes size.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Empties the bar's fields (the filter applies when the caller says so).
    void clear_filter_fields();
    engine_session_c* choose_session(bool deep) const;
    int start_chosen(engine_session_c* chosen);
    // Runs `start` now, or (while the writer finishes its file: the engine is busy until
    // then) once the writer has stopped; scan_running is set meanwhile.
    void start_when_idle(std::function<void()> start);
    void show_running_buttons();
    void install_tree(TreeModel* model);
    void list_item(tree_item_s* item);
    void build_filter_bar();
    void place_filter_bar();
    // Lays the filter bar's fields out in one row or two.
    void lay_out_filter_bar(int rows);
    int filter_bar_height() const;
    void show_hex(const QString& path);
    void clear_table();
    void new_table_model();
    bool build_tree();
    void drop_preview();
    void draw_preview(QPainter* painter);
    void draw_preview_image(QPainter* painter, const QString& path);
    void draw_preview_text(QPainter* painter, const QString& path);
    void place_panes();
    void show_recovery_summary();
    QString start_folder(const QString& last) const;
    const found_file_s* file_of(const recovery_item_s& item) const;
    const found_file_s* file_at(qsizetype position) const;

    main_window_c* main_window = nullptr;
    bool deep_scan = false;
    volume_item_s volume;
    std::vector<std::unique_ptr<engine_session_c>> sessions;  // one per engine kind
    recovery_stop_c idle_engine;
    recovery_base_c* engine = &idle_engine;
    engine_session_c* session = nullptr;
    MyQTableView* table = nullptr;
    TreeModel* tree_model = nullptr;
    recovery_model_c* table_model = nullptr;
    std::vector<qint32> table_rows;     // positions in the session's files of the table's rows
    tree_item_s* listed_item = nullptr; // the folder the table lists (an item of tree_model)
    recovery_item_s preview_item;
    progress_bar_c progress_indicator;
    QTimer timer;
    MyHeaderView* header = nullptr;
    QMovie* animation = nullptr;
    bool preview_ready = false;
    bool preview_unreadable = false;
    recovery_file_c* writer = nullptr;
    QString preview_folder;                    // private folder of the previews
    int preview_fd = -1;
    QString preview_path;                      // the preview file shown
    // The user left the recovery (Back, a new scan, Exit): when the writer ends, no box.
    bool writer_dropped = false;
    // Work that had to wait for the writer to leave the engine, done when it has ended.
    bool clear_after_writer = false;
    std::function<void()> start_after_writer;
    bool waiting_for_writer = false;
    bool scan_stopped = false;
    QSplitter* splitter = nullptr;
    QWidget* right_pane = nullptr;  // the splitter's right side: preview above, table below
    QString last_scan_file_folder;

    // Filter bar and selection controls.
    QWidget* filter_bar = nullptr;
    QLineEdit* le_name = nullptr;
    QComboBox* cb_type = nullptr;
    QLineEdit* le_min_size = nullptr;
    QLineEdit* le_max_size = nullptr;
    QLineEdit* le_since = nullptr;
    QLineEdit* le_until = nullptr;
    QComboBox* cb_condition = nullptr;
    QCheckBox* chk_subfolders = nullptr;
    QPushButton* btn_clear_filter = nullptr;
    QPushButton* btn_find = nullptr;
    QPushButton* btn_select_all = nullptr;
    QComboBox* cb_layout = nullptr;
    QTimer filter_timer;
    int filter_rows = 1;
    // Hex view of the preview.
    QPlainTextEdit* hex_view = nullptr;
    QPushButton* btn_hex = nullptr;
    bool hex_requested = false;
    bool preview_head_only = false;  // the preview file holds the start of a large file
};

// Whether the first bytes of a file read as binary data rather than text.
bool preview_is_binary(const QByteArray& bytes);
// The classic hex dump of `bytes`: offset, 16 bytes in hex, the same as text.
QString hex_dump(const QByteArray& bytes);
// Whether a row's name is previewed as a picture: its last four characters, in lower case,
// are an image extension Qt reads (".jpg", "jpeg", ".png", ...).
bool preview_is_image(const QString& name);
// The text shown for a preview file's first bytes: UTF-16 LE after FF FE, UTF-8 after
// EF BB BF, else Latin-1; up to the first zero character.
QString preview_text(const QByteArray& bytes);
