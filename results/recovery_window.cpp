// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery page: scan control, tree and table, preview, writing out, scan files.
#include "results/recovery_window.h"

#include "engines/carve/raw_recovery.h"

#include "app/app_state.h"
#include "app/language.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/settings.h"
#include "engines/extract/output_path.h"
#include "engines/extract/recovery_file.h"
#include "engines/fat/fat_recovery.h"
#include "platform/exact_io.h"
#include "storage/volume_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QShortcut>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QMovie>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>
#include <QToolTip>
#include <QHelpEvent>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The file-dialog filter for scan files. Saving and loading both pass it, and the save path is
// forced to end in ".sav", so a saved file is always listed again by the load dialog.
const QString scan_file_filter = QStringLiteral("Pellucan Scan files (*.sav);;All files (*.*)");
// This is preselected in the save and open dialogs so that only ".sav" files show at first. It
// must match the first entry of scan_file_filter word for word, or Qt does not select it.
const QString scan_file_selected = QStringLiteral("Pellucan Scan files (*.sav)");

}  // namespace

// Decides by name alone whether the preview pane draws a picture or text. The contents are not
// looked at here.
bool preview_is_image(const QString& name)
{
    // Each entry is exactly four characters, because they are matched against the last four of the
    // name. That is why "jpeg" and "tiff" carry no dot: "photo.JPEG" gives "jpeg" after lowering
    // and matches.
    static const QStringList image_ends = {
        QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".jpg"), QStringLiteral("jpeg"),
        QStringLiteral(".png"), QStringLiteral(".pbm"), QStringLiteral(".pgm"), QStringLiteral(".ppm"),
        QStringLiteral("tiff"), QStringLiteral(".xbm"), QStringLiteral(".xpm"),
    };
    // The comparison ignores case. A name shorter than four characters is compared whole and so
    // never matches.
    return image_ends.contains(name.right(4).toLower());
}

// Guesses from the first 8 KiB of a file whether it should be shown as hex rather than as text.
// Only the first 8192 bytes are looked at, so binary data further on does not count.
bool preview_is_binary(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = std::min<qsizetype>(bytes.size(), 8192);
    // The FF FE mark is the one preview_text decodes as little-endian UTF-16. It must be tested
    // before the zero-byte rule, because ASCII text in that encoding has a zero in every second
    // byte.
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        return false;  // UTF-16 text: its zero bytes are half of its characters
    qsizetype control = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const uchar c = data[i];
        // A single zero byte decides at once. Latin-1 and UTF-8 text never contain one, and
        // preview_text would cut the text there anyway.
        if (c == 0)
            return true;
        // Tab, line feed, carriage return, form feed and escape are common in text files and are
        // not counted.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B)
            ++control;
    }
    // Worked example: 100 sampled bytes with 6 control bytes give 120 > 100, so the bytes are
    // binary. With 5 control bytes, 100 > 100 is false, so they are text. An empty array gives 0 >
    // 0, which is text.
    return control * 20 > size;  // more than one byte in twenty
}

// Formats bytes as classic hex-dump lines: an 8-digit hex offset, 16 byte values split into two
// groups of eight, then the printable characters between bars. An empty array gives an empty
// string.
QString hex_dump(const QByteArray& bytes)
{
    static const char digits[] = "0123456789abcdef";
    QString out;
    const qsizetype size = bytes.size();
    // Each full line is 79 characters long: offset 8, two spaces, 48 for "xx " times 16, 1 for the
    // gap after the eighth byte, " |" 2, text 16, "|\n" 2. The extra line covers a short last
    // line.
    out.reserve((size / 16 + 1) * 79);
    for (qsizetype line = 0; line < size; line += 16) {
        // The offset is the index of the line's first byte in hex, padded with zeros. The second
        // line, for example, starts "00000010".
        out += QStringLiteral("%1  ").arg(line, 8, 16, QLatin1Char('0'));
        QString text;
        // The inner loop always runs 16 times, so a short last line is padded with three spaces
        // per missing byte. This keeps its text column under the others.
        for (qsizetype i = line; i < line + 16; ++i) {
            if (i < size) {
                const uchar c = uchar(bytes.at(i));
                out += QLatin1Char(digits[c >> 4]);
                out += QLatin1Char(digits[c & 15]);
                out += QLatin1Char(' ');
                // Only printable ASCII is shown as itself. Every other byte, including any byte of
                // 0x80 or above, shows as a dot.
                text += (c >= 0x20 && c < 0x7F) ? QLatin1Char(char(c)) : QLatin1Char('.');
            } else {
                out += QStringLiteral("   ");
            }
            // After the eighth byte of each line an extra space splits the values into two groups
            // of eight.
            if (i == line + 7)
                out += QLatin1Char(' ');
        }
        out += QStringLiteral(" |") + text + QStringLiteral("|\n");
    }
    return out;
}

// Turns a file's first bytes into text for the preview, choosing the decoding from a byte-order
// mark. The text always ends at the first zero character.
QString preview_text(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    QString text;
    // Little-endian UTF-16 after an FF FE mark. Two-byte units are assembled low byte first, and
    // an odd byte at the end is dropped by the halving. For example, 7 bytes give (7 - 2) / 2 = 2
    // units.
    if (size > 2 && data[0] == 0xFF && data[1] == 0xFE) {
        const qsizetype units = (size - 2) / 2;
        text.reserve(units);
        for (qsizetype i = 0; i < units; ++i) {
            const char16_t unit = char16_t(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
            // A zero unit ends the text, the same rule the other two branches apply to a zero
            // byte.
            if (unit == 0)
                break;
            text.append(QChar(unit));
        }
        return text;
    }
    // UTF-8 after the EF BB BF mark: the mark is removed and the rest is decoded up to the first
    // zero byte.
    if (size > 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        const QByteArray body = bytes.mid(3);
        const qsizetype end = body.indexOf('\0');
        return QString::fromUtf8(end < 0 ? body : body.left(end));
    }
    // Without a mark the bytes are read as Latin-1. Every byte maps to one character, so no input
    // fails to decode.
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

// Builds the page. It makes one engine session per engine kind, adds the tree, a splitter and the
// table, sets the buttons, filter bar and hex view, and starts the 200 ms timer that copies the
// engine's progress into the bar. An empty kinds_in means every kind from engine_kinds(), in that
// order, and choose_session depends on that order.
recovery_window_c::recovery_window_c(main_window_c* main_window_in, const QList<const engine_kind_s*>& kinds_in)
    : QWidget(nullptr), main_window(main_window_in)
{
    // The dialogs and the folder launcher are held in member functions. The rest of the page calls
    // them only through these members, so replacing a member changes how the page asks without
    // touching any other method.
    ask_directory = [](QWidget* parent, const QString& caption, const QString& dir) {
        return QFileDialog::getExistingDirectory(parent, caption, dir,
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    ask_save_file = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        QString selected = scan_file_selected;
        return QFileDialog::getSaveFileName(parent, caption, dir, filter, &selected);
    };
    ask_open_file = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        QString selected = scan_file_selected;
        return QFileDialog::getOpenFileName(parent, caption, dir, filter, &selected);
    };
    open_folder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    // The "open folder" button of the summary is only offered when this returns true.
    has_folder_launcher = []() {
        // What QDesktopServices hands a folder to on this desktop.
        return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
    };

    QList<const engine_kind_s*> kinds = kinds_in;
    if (kinds.isEmpty()) {
        for (const engine_kind_s& kind : engine_kinds())
            kinds.append(&kind);
    }
    // Every session is prepared once here, and again by start_chosen before each scan. Every
    // engine's end arrives at on_thread_finished, which ignores engines other than the current
    // session's.
    for (const engine_kind_s* kind : std::as_const(kinds)) {
        auto made = std::make_unique<engine_session_c>();
        made->use(kind);
        made->prepare();
        // The connection is made once per engine for the life of the page. The engine object is
        // assumed to stay the same after each prepare().
        connect(made->engine(), &QThread::finished, this, &recovery_window_c::on_thread_finished);
        sessions.push_back(std::move(made));
    }

    setupUi(this);

    // The animation has no parent: the destructor deletes it. It runs only while a scan runs (see
    // start_chosen and on_thread_finished).
    animation = new QMovie(QStringLiteral(":/images/recovery/ani.gif"), QByteArray());
    lbl_anime->move(0, 0);
    lbl_anime->resize(130, 86);
    lbl_anime->setMovie(animation);

    // The table is a direct child of the page, not a part of the splitter. place_panes sets its
    // geometry over the splitter's right pane, and raise() keeps it above the splitter.
    table = new MyQTableView(this);
    table->setObjectName(QStringLiteral("tv_files"));
    table->setStyleSheet(QStringLiteral("QTableView{border-style: none;border: 1px solid #8bb8fe;}"));

    // The tree model has no parent. install_tree replaces it and deletes the old one, and the
    // destructor deletes the last one.
    tree_model = new TreeModel;
    tv_dirtree->setModel(tree_model);
    tv_dirtree->header()->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tv_dirtree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tv_dirtree->header()->setStretchLastSection(false);
    tv_dirtree->header()->hide();
    // Every folder row has the same height (icon, check box, one line): the view asks one
    // row for it instead of laying out each row's text again after every expand.
    tv_dirtree->setUniformRowHeights(true);
    // The tree and the right side (preview above, table below) share the width; the user
    // moves the line between them.
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("sp_tree"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(tv_dirtree);
    // The right pane is an empty, mouse-transparent placeholder that only reserves space. Its Move
    // and Resize events, seen by eventFilter, make place_panes move the table and hex view onto
    // it. Clicks pass through to whatever lies under it.
    right_pane = new QWidget(splitter);
    right_pane->setAttribute(Qt::WA_TransparentForMouseEvents);
    right_pane->installEventFilter(this);
    splitter->addWidget(right_pane);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({193, 600});
    // Dragging the splitter line moves the pane. The panes are placed again, and the page is
    // repainted because the preview frame is drawn by paintEvent.
    connect(splitter, &QSplitter::splitterMoved, this, [this]() {
        place_panes();
        update();
    });

    // The table model reads the tree model and the vector table_rows, which holds positions into
    // the session's file list. The same vector is handed to every later table model (see
    // new_table_model).
    table_model = new recovery_model_c(tree_model, &table_rows);
    table->setModel(table_model);
    // The delegate has no parent, which is why the destructor deletes table->itemDelegate()
    // itself.
    table->setItemDelegate(new recovery_delegate_c);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    // The header's check_all and sort_column signals drive select_all and sorting. Its
    // check_all_state is kept in step by on_checks_changed, list_item and clear_table.
    header = new MyHeaderView(Qt::Horizontal, this);
    header->resizeSection(0, 33);
    table->setHorizontalHeader(header);
    table->horizontalHeader()->resizeSection(0, 33);
    table->horizontalHeader()->resizeSection(1, 200);
    table->horizontalHeader()->resizeSection(COLUMN_CONDITION, 110);
    // Wide enough for a date and time in the user's locale, in the font the cells use.
    const int date_width =
        QFontMetrics(QFont(QStringLiteral("Segoe UI Symbol"), 8)).horizontalAdvance(table_date_text(1924991999)) + 24;
    table->horizontalHeader()->resizeSection(COLUMN_DATE1, std::max(120, date_width));
    table->horizontalHeader()->resizeSection(COLUMN_DATE2, std::max(120, date_width));
    // The condition right after the name, where it is seen without scrolling.
    table->horizontalHeader()->moveSection(table->horizontalHeader()->visualIndex(COLUMN_CONDITION), COLUMN_SIZE);
    table->horizontalHeader()->setStretchLastSection(true);
    // The folder column is hidden here. new_table_model shows it again whenever the subfolder box
    // is checked, because only then can rows come from more than one folder.
    table->horizontalHeader()->setSectionHidden(COLUMN_FOLDER, true);
    table->raise();

    btn_back->resize(100, 30);
    btn_recovery->resize(100, 30);
    btn_stop->resize(80, 30);
    btn_pause->resize(80, 30);
    btn_filter->resize(80, 30);
    btn_back->setText(text_of("btn_back"));
    btn_stop->setText(text_of("btn_stop"));
    btn_pause->setText(text_of("btn_pause"));
    btn_filter->setText(text_of("btn_save_result"));
    btn_recovery->setText(text_of("btn_recovery"));
    // Nothing to save until a deep scan has been built.
    btn_filter->hide();

    connect(tv_dirtree, &QTreeView::clicked, this, &recovery_window_c::on_tree_clicked);
    connect(tv_dirtree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &recovery_window_c::on_tree_current_changed);
    connect(table, &QTableView::clicked, this, &recovery_window_c::on_list_clicked);
    connect(btn_recovery, &QPushButton::clicked, this, &recovery_window_c::on_recovery_clicked);
    connect(btn_pause, &QPushButton::clicked, this, &recovery_window_c::on_pause_clicked);
    connect(btn_stop, &QPushButton::clicked, this, &recovery_window_c::on_stop_clicked);
    connect(btn_filter, &QPushButton::clicked, this, &recovery_window_c::on_save_result_clicked);
    // Without a main window the back button stays unconnected and does nothing.
    if (main_window != nullptr)
        connect(btn_back, &QPushButton::clicked, main_window, &main_window_c::on_click_recovery_back);
    connect(&timer, &QTimer::timeout, this, &recovery_window_c::on_timer);
    connect(header, &MyHeaderView::check_all, this, &recovery_window_c::on_check_all);
    connect(header, &MyHeaderView::sort_column, this, &recovery_window_c::on_sort_column);
    // This connection belongs to the first tree model only. install_tree makes the same connection
    // for each later model.
    connect(tree_model, &TreeModel::checks_changed, this, &recovery_window_c::on_checks_changed);
    build_filter_bar();

    // The timer starts before any scan. on_timer reads engine->progress() on every tick, so the
    // engine pointer has to be usable from the first tick.
    timer.start(200);
    progress_indicator.setup(QStringLiteral(":/images/partition_search/loding_on.png"), QColor(226, 240, 253));
}

// Tears the page down in an order that lets no thread outlive what it uses. The writer goes first,
// then the engines, then the models the views point at, and last the preview file and folder.
recovery_window_c::~recovery_window_c()
{
    // The writer and the engines are waited for (the sessions abandon a running scan), so
    // that no thread outlives what it writes through. The writer stops after its file.
    start_after_writer = nullptr;
    if (writer != nullptr) {
        writer->cancel();
        // Cancel then wait: the writer ends after the file it is on. It is deleted only once its
        // thread has returned.
        writer->wait();
    }
    delete writer;
    // abandon() drops any running scan. The sessions, and with them the engines, are destroyed by
    // clear().
    for (auto& s : sessions)
        s->abandon();
    sessions.clear();
    // Only this page runs scans, and its engines have ended.
    scan_running = false;
    delete tree_model;
    delete table_model;
    delete animation;
    delete table->itemDelegate();
    // The preview folder is private to this page. Its descriptor is closed, and the folder is
    // removed with every preview file still in it.
    if (preview_fd >= 0)
        ::close(preview_fd);
    if (!preview_folder.isEmpty())
        QDir(preview_folder).removeRecursively();
}

// Picks the session for a scan. For a deep scan it takes the first session whose kind is deep. For
// a quick scan it takes the first non-deep kind whose handles() accepts the current volume, so
// volume must be set before this is called. It returns null when no session fits.
engine_session_c* recovery_window_c::choose_session(bool deep) const
{
    // The deep scan takes the signature engine; a quick scan the first engine that reads
    // the volume's file system.
    for (const auto& s : sessions) {
        const engine_kind_s* kind = s->kind();
        if (deep ? kind->deep : (!kind->deep && kind->handles != nullptr && kind->handles(volume)))
            return s.get();
    }
    return nullptr;
}

// True only while the writer thread runs. A finished writer object is kept and reused.
bool recovery_window_c::writing() const
{
    return writer != nullptr && writer->isRunning();
}

// Asks a running writer to stop after its current file. Setting writer_dropped tells
// on_writer_finished not to show a summary for a recovery the user left.
void recovery_window_c::stop_writing()
{
    if (!writing())
        return;
    writer->cancel();
    writer_dropped = true;
}

// Runs start now when no writer runs. Otherwise it cancels the writer and keeps start until
// on_writer_finished calls it. While it waits, scan_running is already true, so begin_scan and
// restart_scan refuse a second start, and the pause and stop buttons handle the pending start
// instead.
void recovery_window_c::start_when_idle(std::function<void()> start)
{
    if (!writing()) {
        start();
        return;
    }
    // The writer holds the engine for the file it writes: ask it to stop and start once it
    // has, so that the window never waits for it.
    stop_writing();
    scan_running = true;
    start_after_writer = std::move(start);
}

// Puts the pause and stop buttons into their running state. on_thread_finished turns the pause
// button back into "Start".
void recovery_window_c::show_running_buttons()
{
    btn_pause->setText(text_of("btn_pause"));
    btn_pause->show();
    btn_stop->show();
}

// Puts model into the tree view and makes it the page's tree. The page takes ownership, and the
// old model is deleted. The table rows are cleared and a new table model is built before the old
// tree goes, because both refer to its files.
void recovery_window_c::install_tree(TreeModel* model)
{
    // The table's rows and its model name files of the old tree: both go with it.
    table_rows.clear();
    listed_item = nullptr;
    QItemSelectionModel* old_selection = tv_dirtree->selectionModel();
    // setModel gives the view a new selection model but does not delete the old one, so that one
    // is deleted here by hand.
    tv_dirtree->setModel(model);
    delete old_selection;
    TreeModel* old = tree_model;
    tree_model = model;
    // The new table model is made while the old tree still exists, so the old table model is never
    // left pointing at a deleted tree.
    new_table_model();
    delete old;
    // The keys move the current folder: the table follows it as it follows a click.
    connect(tv_dirtree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &recovery_window_c::on_tree_current_changed);
    connect(tree_model, &TreeModel::checks_changed, this, &recovery_window_c::on_checks_changed);
    // The check-all box and the selection line are brought up to date with the new tree.
    on_checks_changed();
}

// Replaces the table model with a new one over the current tree and table_rows. The model is set
// on the view before the old one is deleted, so the view never holds a dangling model. The column
// layout is then applied again.
void recovery_window_c::new_table_model()
{
    auto* made = new recovery_model_c(tree_model, &table_rows);
    table->setModel(made);
    delete table_model;
    table_model = made;
    QHeaderView* columns = table->horizontalHeader();
    // chk_subfolders is null only before build_filter_bar has run. The folder column is shown only
    // when rows can come from subfolders.
    columns->setSectionHidden(COLUMN_FOLDER, !(chk_subfolders != nullptr && chk_subfolders->isChecked()));
    if (columns->visualIndex(COLUMN_CONDITION) != COLUMN_SIZE)
        columns->moveSection(columns->visualIndex(COLUMN_CONDITION), COLUMN_SIZE);
}

// Empties the table and unchecks the header's check-all box. The tree's own checks are left as
// they are.
void recovery_window_c::clear_table()
{
    table_rows.clear();
    listed_item = nullptr;
    new_table_model();
    header->check_all_state = false;
    header->viewport()->update();
}

// Runs whenever checks change in the tree or the table. It redraws the table, the tree and the
// page (the selection line is painted), and sets the header box to whether every shown file is
// checked.
void recovery_window_c::on_checks_changed()
{
    if (table_model != nullptr)
        table_model->refresh();
    tv_dirtree->viewport()->update();
    header->check_all_state = tree_model->all_shown_checked();
    header->viewport()->update();
    update();
}

// Forgets the current preview and hides the hex view. The preview file stays on disk until the
// next preview replaces it or the page is destroyed.
void recovery_window_c::drop_preview()
{
    preview_ready = false;
    preview_unreadable = false;
    preview_head_only = false;
    if (hex_view != nullptr) {
        hex_view->clear();
        hex_view->hide();
    }
}

// Builds the controls under and above the tree: select all, find, the layout box, the hidden
// filter bar with its fields, the shortcuts, and the hex view with its button. Field edits reach
// apply_filter_now through a 250 ms single-shot timer, which each change restarts.
void recovery_window_c::build_filter_bar()
{
    // New buttons copy the look of the back button, which comes from the form built by setupUi.
    auto style_button = [this](QPushButton* b, int w) {
        b->setStyleSheet(btn_back->styleSheet());
        b->setFont(btn_back->font());
        b->setPalette(btn_back->palette());
        b->resize(w, 30);
    };
    btn_select_all = new QPushButton(text_of("btn_select_all"), this);
    btn_select_all->setObjectName(QStringLiteral("btn_select_all"));
    style_button(btn_select_all, 100);
    // One button both checks and unchecks. When every shown file is already checked it unchecks
    // them all, otherwise it checks them all.
    connect(btn_select_all, &QPushButton::clicked, this, [this]() { select_all(!tree_model->all_shown_checked()); });
    btn_find = new QPushButton(text_of("btn_find"), this);
    btn_find->setObjectName(QStringLiteral("btn_find"));
    style_button(btn_find, 80);
    connect(btn_find, &QPushButton::clicked, this, [this]() { show_filter_bar(!filter_bar_shown()); });

    cb_layout = new QComboBox(this);
    cb_layout->setObjectName(QStringLiteral("cb_layout"));
    cb_layout->addItem(text_of("layout_automatic"));
    cb_layout->addItem(text_of("layout_folders"));
    cb_layout->addItem(text_of("layout_flat"));
    cb_layout->setToolTip(text_of("layout_tooltip"));
    // The stored layout choice is clamped to the three entries, so an out-of-range setting shows
    // as the nearest entry. Every change is stored at once by set_recovery_layout.
    cb_layout->setCurrentIndex(std::clamp(recovery_layout(), 0, 2));
    connect(cb_layout, &QComboBox::currentIndexChanged, this, [](int index) { set_recovery_layout(index); });

    filter_bar = new QWidget(this);
    filter_bar->setObjectName(QStringLiteral("filter_bar"));
    // Each field is at least as wide as its hint; the bar lays them out in one row when the
    // page is wide enough, else in two (place_filter_bar).
    auto fit_hint = [](QLineEdit* edit, int extra) {
        const QFontMetrics metrics(edit->font());
        edit->setMinimumWidth(metrics.horizontalAdvance(edit->placeholderText()) + 24 + extra);
    };
    le_name = new QLineEdit(filter_bar);
    le_name->setPlaceholderText(text_of("filter_name"));
    le_name->setToolTip(text_of("filter_name_tooltip"));
    le_name->setClearButtonEnabled(true);
    fit_hint(le_name, 20);  // room for the clear button
    cb_type = new QComboBox(filter_bar);
    // The order of these entries is part of the filter. apply_filter_now turns index i > 0 into
    // group bit i - 1, so "filter_pictures" is bit 0 and "filter_other" is bit 4.
    for (const char* key : {"filter_all_types", "filter_pictures", "filter_documents", "filter_media",
                            "filter_archives", "filter_other"})
        cb_type->addItem(text_of(key));
    auto add_edit = [this, &fit_hint](const char* placeholder) {
        auto* edit = new QLineEdit(filter_bar);
        edit->setPlaceholderText(text_of(placeholder));
        edit->setToolTip(text_of(placeholder));
        fit_hint(edit, 0);
        return edit;
    };
    le_min_size = add_edit("filter_min_size");
    le_max_size = add_edit("filter_max_size");
    le_since = add_edit("filter_since");
    le_until = add_edit("filter_until");
    cb_condition = new QComboBox(filter_bar);
    // The order must match the chosen table in apply_filter_now: index 1 is good, 2 partial, 3
    // overwritten and 4 unknown.
    for (const char* key : {"filter_any_condition", "condition_good", "condition_partial", "condition_overwritten",
                            "condition_unknown"})
        cb_condition->addItem(text_of(key));
    chk_subfolders = new QCheckBox(text_of("filter_subfolders"), filter_bar);
    btn_clear_filter = new QPushButton(text_of("filter_clear"), filter_bar);
    // The bar is laid out in one row at first. place_filter_bar switches to two rows when the page
    // is too narrow.
    lay_out_filter_bar(1);
    filter_bar->hide();

    // The filter follows the fields a moment after the last change, so typing stays smooth.
    filter_timer.setSingleShot(true);
    filter_timer.setInterval(250);
    connect(&filter_timer, &QTimer::timeout, this, &recovery_window_c::apply_filter_now);
    for (QLineEdit* edit : {le_name, le_min_size, le_max_size, le_since, le_until})
        connect(edit, &QLineEdit::textChanged, this, [this]() { filter_timer.start(); });
    connect(cb_type, &QComboBox::currentIndexChanged, this, [this]() { filter_timer.start(); });
    connect(cb_condition, &QComboBox::currentIndexChanged, this, [this]() { filter_timer.start(); });
    // The subfolder box changes which rows a folder lists, not the matching, so it applies at once
    // without the timer.
    connect(chk_subfolders, &QCheckBox::toggled, this, [this]() { apply_filter_now(); });
    connect(btn_clear_filter, &QPushButton::clicked, this, [this]() {
        clear_filter_fields();
        apply_filter_now();
    });

    auto* find = new QShortcut(QKeySequence::Find, this);
    // With this context the shortcut works while the focus is anywhere on the page, including
    // inside the bar.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this]() {
        // Ctrl+F opens the bar, or takes the focus back to it; Escape in the bar closes it.
        if (!filter_bar_shown() || !le_name->hasFocus())
            show_filter_bar(true);
        else
            show_filter_bar(false);
    });
    // The Escape shortcut belongs to the bar, so it fires only while the focus is in one of the
    // bar's fields.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), filter_bar);
    close->setContext(Qt::WidgetWithChildrenShortcut);
    connect(close, &QShortcut::activated, this, [this]() { show_filter_bar(false); });
    // Tied to the table with WidgetShortcut, so Select All toggles the checks only while the table
    // has the focus.
    auto* all = new QShortcut(QKeySequence::SelectAll, table);
    all->setContext(Qt::WidgetShortcut);
    connect(all, &QShortcut::activated, this, [this]() { select_all(!tree_model->all_shown_checked()); });

    // The hex view lies over the preview area. place_panes sizes it, and show_hex shows it or
    // hides it.
    hex_view = new QPlainTextEdit(this);
    hex_view->setObjectName(QStringLiteral("hex_view"));
    hex_view->setReadOnly(true);
    hex_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    hex_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    hex_view->setFrameShape(QFrame::NoFrame);
    hex_view->hide();
    btn_hex = new QPushButton(QStringLiteral("Hex"), this);
    btn_hex->setObjectName(QStringLiteral("btn_hex"));
    btn_hex->setToolTip(text_of("preview_hex_tooltip"));
    btn_hex->setCheckable(true);
    btn_hex->resize(44, 22);
    // set_hex_requested stores the value before it calls setChecked, so the toggled signal that
    // setChecked sends comes back here equal to hex_requested and is skipped.
    connect(btn_hex, &QPushButton::toggled, this, [this](bool on) {
        if (on != hex_requested)
            set_hex_requested(on);
    });
}

// Uses isHidden rather than isVisible, so the answer does not depend on whether the page itself is
// on screen.
bool recovery_window_c::filter_bar_shown() const
{
    return filter_bar != nullptr && !filter_bar->isHidden();
}

// Resets every field to "no condition". The callers decide whether the filter is applied
// afterwards.
void recovery_window_c::clear_filter_fields()
{
    for (QLineEdit* edit : {le_name, le_min_size, le_max_size, le_since, le_until})
        edit->clear();
    cb_type->setCurrentIndex(0);
    cb_condition->setCurrentIndex(0);
    chk_subfolders->setChecked(false);
}

// Showing the bar focuses the name field and selects its text, so typing replaces the last search.
// Hiding it clears every field and applies the empty filter once. place_filter_bar then moves the
// splitter to make room for the bar or to reclaim it.
void recovery_window_c::show_filter_bar(bool shown)
{
    if (shown) {
        filter_bar->show();
        filter_bar->raise();
        le_name->setFocus();
        le_name->selectAll();
    } else if (filter_bar_shown()) {
        filter_bar->hide();
        // A filter the user cannot see would hide files without saying so.
        filter_timer.stop();
        // The signals are blocked so that clearing the fields neither starts the timer nor applies
        // the filter once per field. The single apply_filter_now below does the work.
        const QSignalBlocker b1(le_name), b2(le_min_size), b3(le_max_size), b4(le_since), b5(le_until),
            b6(cb_type), b7(cb_condition), b8(chk_subfolders);
        clear_filter_fields();
        apply_filter_now();
    }
    place_filter_bar();
}

// Reads the filter fields, marks the ones that do not parse in red, and applies the filter to the
// tree. It then expands the tree, keeps or chooses the listed folder, and lists it again. If any
// field fails, the tree keeps the filter it had.
void recovery_window_c::apply_filter_now()
{
    filter_timer.stop();
    file_filter_s filter;
    bool fields_ok = true;
    auto mark = [&fields_ok](QLineEdit* edit, bool ok) {
        edit->setStyleSheet(ok ? QString() : QStringLiteral("QLineEdit{background:#ffd6d6;}"));
        fields_ok = fields_ok && ok;
    };
    filter.name = le_name->text().trimmed();
    // Index 0 means any type. For example, index 2 ("filter_documents") gives groups = 1u << 1.
    if (cb_type->currentIndex() > 0)
        filter.groups = 1u << (cb_type->currentIndex() - 1);
    if (cb_condition->currentIndex() > 0) {
        static const quint8 chosen[] = {CONDITION_GOOD, CONDITION_PARTIAL, CONDITION_OVERWRITTEN, CONDITION_UNKNOWN};
        filter.conditions = 1u << chosen[cb_condition->currentIndex() - 1];
    }
    auto size_of = [&mark](QLineEdit* edit, qint64* out) {
        const QString text = edit->text().trimmed();
        // An empty field becomes -1. parse_size_text must return 0 or more for text to count, so
        // for example "abc" turns the field red and stops the apply.
        const qint64 value = text.isEmpty() ? -1 : parse_size_text(text);
        mark(edit, text.isEmpty() || value >= 0);
        *out = value;
    };
    size_of(le_min_size, &filter.min_size);
    size_of(le_max_size, &filter.max_size);
    auto date_of = [&mark](QLineEdit* edit, bool end, qint64* out) {
        const QString text = edit->text().trimmed();
        bool ok = text.isEmpty() || parse_date_text(text, end, out);
        // A date that parses to exactly 0 is changed to 1 for since and -1 for until, so a bound
        // typed at the epoch still counts as set.
        if (ok && !text.isEmpty() && *out == 0)
            *out = end ? -1 : 1;  // the epoch itself still bounds the range
        mark(edit, ok);
    };
    date_of(le_since, false, &filter.since);
    date_of(le_until, true, &filter.until);
    const file_matcher_c matcher(filter);
    // The name is checked by the matcher itself, and only after the matcher has been built. This
    // is the only place where the name field can turn red.
    mark(le_name, matcher.valid());
    // A field that does not read keeps the last filter rather than showing everything.
    if (!fields_ok)
        return;
    // With no file list yet, there is nothing to filter and the table is emptied.
    if (tree_model->files() == nullptr) {
        list_item(nullptr);
        return;
    }
    // The listed folder is saved before the tree is filtered, because filtering can hide it.
    tree_item_s* listed = listed_item;
    tree_model->apply_filter(filter.active() ? &matcher : nullptr);
    const QModelIndex top = tree_model->index(0, 0);
    if (tree_model->filtered()) {
        // The folders that hold matches, opened down to them when there are not too many.
        if (tree_model->root_item()->children.size() > 0 && tree_model->shown_count() <= 20000)
            tv_dirtree->expandAll();
        else
            tv_dirtree->expandToDepth(0);
    } else {
        tv_dirtree->expandToDepth(0);
    }
    // The table keeps its folder while that still shows; else it lists "/".
    if (listed == nullptr || !tree_model->index_of(listed).isValid())
        listed = top.isValid() ? tree_model->item_of(top) : nullptr;
    const QModelIndex at = tree_model->index_of(listed);
    if (at.isValid()) {
        // Setting the current index would otherwise send currentChanged, and
        // on_tree_current_changed would list the folder a second time.
        const QSignalBlocker block(tv_dirtree->selectionModel());
        tv_dirtree->setCurrentIndex(at);
    }
    drop_preview();
    list_item(listed);
    on_checks_changed();
}

// The layout enum and the combo box entries share their order, so the enum's value is the index.
void recovery_window_c::set_layout(layout_e value)
{
    cb_layout->setCurrentIndex(int(value));
}

recovery_window_c::layout_e recovery_window_c::layout() const
{
    return layout_e(std::clamp(cb_layout->currentIndex(), 0, 2));
}

// Starts chosen on the current volume and makes it the page's session. It returns -1 for a null
// session. The caller must have set volume and deep_scan first. The previous session's results are
// cleared when a different session takes over.
int recovery_window_c::start_chosen(engine_session_c* chosen)
{
    if (chosen == nullptr)
        return -1;
    if (session != nullptr && session != chosen)
        session->clear();
    session = chosen;
    engine = chosen->engine();
    scan_running = true;
    scan_stopped = false;
    // Short names are read in the code page the user chose in the settings menu, which
    // offers exactly the pages the FAT reader knows.
    static_assert(std::equal(std::begin(short_name_code_pages), std::end(short_name_code_pages),
                             std::begin(fat_code_pages), std::end(fat_code_pages)));
    chosen->prepare();
    // Only the FAT engine reads short names, so only it gets the code page. The cast gives null
    // for every other engine.
    if (auto* fat = qobject_cast<fat_recovery_c*>(chosen->engine()))
        fat->set_code_page(short_name_code_page());
    // The free-space-only choice from the settings applies to deep scans only.
    chosen->set_free_only(deep_scan && deep_scan_free_only());
    chosen->start(volume);
    timer.start(200);
    animation->start();
    return 0;
}

// Starts a new scan of volume_in. The page is emptied first: a new tree, no rows, no preview, and
// no save button. It returns -1 while a scan runs or is pending, and when no session fits the
// volume. In that last case the page has already been emptied and nothing runs.
int recovery_window_c::begin_scan(const volume_item_s& volume_in, bool deep)
{
    if (scan_running)
        return -1;
    show_running_buttons();
    install_tree(new TreeModel);
    clear_table();
    drop_preview();
    deep_scan = deep;
    btn_filter->hide();
    volume = volume_in;
    engine_session_c* chosen = choose_session(deep_scan);
    if (chosen == nullptr)
        return -1;
    // The clear inside the lambda happens only when the scan really starts, after any writer that
    // was still reading the old session's files has stopped.
    start_when_idle([this, chosen]() {
        if (session != nullptr)
            session->clear();
        start_chosen(chosen);
    });
    return 0;
}

// Starts the same kind of scan again on the same volume. It returns -1 while a scan runs or is
// pending, or when no session fits. The caller empties the page itself (see on_pause_clicked and
// on_thread_finished).
int recovery_window_c::restart_scan()
{
    if (scan_running)
        return -1;
    engine_session_c* chosen = choose_session(deep_scan);
    if (chosen == nullptr)
        return -1;
    // The save button never reads a store the engine thread is filling.
    btn_filter->hide();
    start_when_idle([this, chosen]() {
        if (session != nullptr)
            session->clear();
        start_chosen(chosen);
    });
    show_running_buttons();
    return 0;
}

// Drops the current scan. A scan still waiting for the writer is forgotten and never starts. A
// running one is abandoned, and its end then reaches on_thread_finished, which builds no tree for
// it.
void recovery_window_c::abandon_scan()
{
    if (start_after_writer) {
        // Not started yet: it never will be.
        start_after_writer = nullptr;
        scan_running = false;
        return;
    }
    if (scan_running && session != nullptr)
        session->abandon();
}

// Empties the page after a recovery or a scan has been left: no tree, no table, no preview, and a
// stopped progress timer. The session's results are cleared now, or after the writer stops if it
// still holds them.
void recovery_window_c::reset_page()
{
    // stop_writing only asks the writer to stop, so it may still be running when the check below
    // is made.
    stop_writing();
    install_tree(new TreeModel);
    clear_table();
    drop_preview();
    if (writing())
        clear_after_writer = true;  // the writer still holds the engine for its last file
    else if (!scan_running && session != nullptr)
        session->clear();
    progress_indicator.progress = 0;
    timer.stop();
}

void recovery_window_c::on_timer()
{
    // Called every 200 ms. Only the progress value is stored here. paintEvent draws it, and the
    // page is repainted by the update calls made by the other methods.
    progress_indicator.progress = engine->progress();
}

// Builds a tree from the session's file list and installs it. On failure it installs an empty
// tree, so no old result stays on screen. The return value tells on_thread_finished whether
// anything was found.
bool recovery_window_c::build_tree()
{
    const QList<found_file_s>& files = session->files();
    auto* model = new TreeModel;
    if (model->build(files)) {
        install_tree(model);
        tv_dirtree->expandToDepth(0);
        // A filter typed before (or kept from the last scan) applies to the new result.
        if (filter_bar_shown())
            apply_filter_now();
        return true;
    }
    delete model;
    install_tree(new TreeModel);
    return false;
}

// Handles the end of the current engine's scan. It sets the buttons, records whether the scan was
// stopped, builds the tree unless the scan was abandoned, and shows the save button for deep scans
// whose kind can save. After a quick scan that found nothing, it offers a deep scan.
void recovery_window_c::on_thread_finished()
{
    // Only the current engine's end concerns the page (an engine left behind by an
    // earlier scan has been handled already).
    if (session == nullptr || sender() != session->engine())
        return;
    btn_pause->setText(text_of("btn_start"));
    btn_stop->hide();
    // finish() is called before abandoned() is read, and the two answers together decide
    // scan_stopped: a stopped scan that was then abandoned does not count as stopped.
    const bool stopped = session->finish();
    const bool abandoned = session->abandoned();  // the results are dropped
    scan_stopped = stopped && !abandoned;
    bool found = false;
    // Names from contents are added before build_tree, so the tree shows them.
    if (!abandoned && deep_scan && names_from_contents())
        session->name_from_contents(false);
    if (!abandoned) {
        found = build_tree();
        if (deep_scan && session->kind()->save != nullptr)
            btn_filter->show();
    }
    // scan_running is cleared before the deep-scan offer, because restart_scan refuses to run
    // while it is set.
    scan_running = false;
    animation->stop();

    engine_session_c* deep = choose_session(true);
    // The offer needs all of these: the quick scan ran to its end, kept its results, found
    // nothing, a deep engine exists, and the page is on screen.
    if (!abandoned && !found && !stopped && !deep_scan && deep != nullptr && isVisible()) {
        if (show_message(QStringLiteral("Pellucan"), "deep_scan_query", QMessageBox::Yes | QMessageBox::No, this) ==
            QMessageBox::Yes) {
            session->clear();
            deep_scan = true;
            restart_scan();
        }
    }
}

// Keyboard moves change the current index without a click. A mouse press is held down while it
// changes the index, and that case is left to on_tree_clicked, so one click lists the folder once.
void recovery_window_c::on_tree_current_changed(const QModelIndex& current)
{
    // A click reaches on_tree_clicked as well: only the keyboard's moves are handled here.
    if (QApplication::mouseButtons() != Qt::NoButton)
        return;
    on_tree_clicked(current);
}

void recovery_window_c::on_tree_clicked(const QModelIndex& index)
{
    drop_preview();
    list_item(index.isValid() ? tree_model->item_of(index) : nullptr);
}

// Lists the files of item in the table. Rows are filled only once the scan has ended and the tree
// was built from this session's own file list. Otherwise the table is left empty. listed_item is
// remembered so that apply_filter_now can keep the folder.
void recovery_window_c::list_item(tree_item_s* item)
{
    table_rows.clear();
    listed_item = item;
    if (item != nullptr && session != nullptr && !scan_running && tree_model->files() == &session->files())
        tree_model->shown_files(item, chk_subfolders->isChecked(), &table_rows);
    new_table_model();
    header->check_all_state = tree_model->all_shown_checked();
    header->viewport()->update();
}

// Copies every table row, in the table model's order.
std::vector<recovery_item_s> recovery_window_c::rows() const
{
    std::vector<recovery_item_s> out;
    out.reserve(table_rows.size());
    for (size_t r = 0; r < table_rows.size(); ++r)
        out.push_back(table_model->item_at(int(r)));
    return out;
}

// Returns the session's file at position, or null for a position out of range or when there is no
// session.
const found_file_s* recovery_window_c::file_at(qsizetype position) const
{
    if (session == nullptr || position < 0 || position >= session->files().size())
        return nullptr;
    return &session->files().at(position);
}

// Finds the listed file whose id equals item.id by walking the rows in order. A file that is not
// in the table gives null, even if the session holds it.
const found_file_s* recovery_window_c::file_of(const recovery_item_s& item) const
{
    // The rows of the table are the files a caller can name.
    for (qint32 position : table_rows) {
        const found_file_s* file = file_at(position);
        if (file != nullptr && file->id == item.id)
            return file;
    }
    return nullptr;
}

// Writes one listed file into the folder open as folder_fd, and gives back its path relative to
// that folder when written is not null. It returns 0 on success and -1 when the file is not listed
// or the write fails.
int recovery_window_c::write_item(int folder_fd, const recovery_item_s& item, QString* written)
{
    const found_file_s* file = file_of(item);
    if (file == nullptr)
        return -1;
    const write_result_s result = write_found_file(session, folder_fd, *file, false);
    if (written != nullptr)
        *written = result.relative_path;
    return result.ok ? 0 : -1;
}

// Handles a click on a table row. A click in column 0 toggles the file's check. Any click then
// writes the file into the private preview folder and shows it. Files larger than PREVIEW_LIMIT
// are written only up to HEX_LIMIT bytes.
void recovery_window_c::on_list_clicked(const QModelIndex& index)
{
    drop_preview();
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= table_rows.size())
        return;
    // A negative position means the row names no file, and nothing more is done.
    const qsizetype position = table_model->position_at(index.row());
    if (position < 0)
        return;
    if (index.column() == 0)
        table_model->set_checked(index.row(), !tree_model->is_checked(position));
    // The row's item is copied now, so preview_item keeps its name and size even if the table
    // model is replaced.
    const recovery_item_s copy = table_model->item_at(index.row());
    // While the writer holds the engine for a file, a preview would wait for it.
    if (writing())
        return;
    // A large file is not copied whole on the GUI thread: only its start is read, for the
    // hex view (and the text view, which shows its first bytes).
    const bool head_only = quint64(copy.size) > quint64(PREVIEW_LIMIT);
    if (preview_fd < 0) {
        // A private folder: another user cannot plant links where the previews are written.
        QByteArray pattern = QDir::temp().filePath(QStringLiteral("pellucan-preview-XXXXXX")).toLocal8Bit();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        preview_folder = QString::fromLocal8Bit(pattern);
        preview_fd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (preview_fd < 0)
            return;
    }
    // One preview file at a time: the last one goes before the next is written.
    if (!preview_path.isEmpty()) {
        ::unlinkat(preview_fd, QFile::encodeName(QFileInfo(preview_path).fileName()).constData(), 0);
        preview_path.clear();
    }
    const found_file_s* file = file_at(position);
    if (file == nullptr)
        return;
    // A file that could be read only in part still shows what was read.
    const int64_t cap_before = platform::set_thread_write_cap(head_only ? HEX_LIMIT : -1);
    const write_result_s result = write_found_file(session, preview_fd, *file, false);
    platform::set_thread_write_cap(cap_before);
    if (!result.relative_path.isEmpty())
        preview_path = preview_folder + QLatin1Char('/') + result.relative_path;
    // A write that failed part way still shows what it wrote, as long as at least one byte got
    // there.
    if (result.ok || result.bytes > 0) {
        preview_item = copy;
        preview_ready = true;
        preview_head_only = head_only;
        show_hex(preview_path);
    }
}

// Chooses between the hex view and the painted preview. The hex view is used when the user asked
// for it, when a picture was written only in part, or when a non-picture's bytes look binary. An
// empty or unreadable file never shows hex. For example, a .png larger than PREVIEW_LIMIT shows
// its first bytes in hex.
void recovery_window_c::show_hex(const QString& path)
{
    QByteArray bytes;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        bytes = f.read(HEX_LIMIT);
    // A picture of which only the start was read cannot be drawn: its bytes are shown.
    const bool image = preview_is_image(preview_item.name);
    const bool hex = !bytes.isEmpty() &&
                     (hex_requested || (image && preview_head_only) || (!image && preview_is_binary(bytes)));
    if (hex) {
        hex_view->setPlainText(hex_dump(bytes));
        hex_view->show();
        hex_view->raise();
    } else {
        hex_view->clear();
        hex_view->hide();
    }
    // The Hex button is raised again so that it stays above the hex view just raised.
    btn_hex->raise();
    update();
}

// True only when there is a preview and it is being shown as hex.
bool recovery_window_c::preview_shows_hex() const
{
    return preview_ready && hex_view->isVisible();
}

// Returns the hex dump on screen, or an empty string when the preview is not showing hex.
QString recovery_window_c::hex_text() const
{
    return preview_shows_hex() ? hex_view->toPlainText() : QString();
}

// Stores the user's choice. It applies to the current preview at once and to every later one.
void recovery_window_c::set_hex_requested(bool value)
{
    hex_requested = value;
    btn_hex->setChecked(value);
    if (preview_ready)
        show_hex(preview_path);
}

// Writes the checked files to a folder the user picks, on the writer thread. Nothing happens until
// a finished scan's tree is shown. With nothing checked the user is told so. The chosen folder is
// remembered even if the user then declines.
void recovery_window_c::on_recovery_clicked()
{
    if (tree_model->file_count() == 0 || session == nullptr || tree_model->files() != &session->files())
        return;
    int folders = 0;
    QList<found_file_s> checked;
    // folders receives how many folders the checked files come from. Positions with no file behind
    // them are skipped.
    for (qsizetype position : tree_model->checked_positions(&folders)) {
        if (const found_file_s* file = file_at(position))
            checked.append(*file);
    }
    // A selection that spans folders keeps them; one folder's files are written flat.
    const layout_e how = layout();
    // Automatic keeps the folders only when the checked files span more than one folder. For
    // example, files from three folders keep those folders, while files all from one folder are
    // written flat.
    const bool with_dirs = how == LAYOUT_FOLDERS || (how == LAYOUT_AUTOMATIC && folders > 1);
    if (checked.isEmpty()) {
        show_message(QStringLiteral("Pellucan"), "recovery_check_warning", QMessageBox::Ok, this);
        return;
    }
    const QString answer = ask_directory(this, text_of("recovery_select"), start_folder(recovery_folder()));
    if (answer.isEmpty())
        return;
    const QString target = QDir(answer).path();
    set_recovery_folder(target);
    // When the target lies on the volume being recovered, the user is warned and can still go on.
    if (folder_on_volume(target, volume.device_path, volume_mount_points(volume)) == 1 &&
        show_message(QStringLiteral("Pellucan"), "recovery_same_volume_warning", QMessageBox::Yes | QMessageBox::No,
                     this) == QMessageBox::No)
        return;
    // The writer is made once and reused. Its end always reaches on_writer_finished.
    if (writer == nullptr) {
        writer = new recovery_file_c;
        connect(writer, &QThread::finished, this, &recovery_window_c::on_writer_finished);
    }
    // A second click while a recovery runs is ignored.
    if (writer->isRunning())
        return;
    writer_dropped = false;
    QString error;
    if (writer->setup(session, target, checked, &error, with_dirs) != 0) {
        // If setup fails, every checked file counts as failed, so the count is given for both the
        // failed number and the total.
        show_message_text(QStringLiteral("Pellucan"),
                          text_of("recovery_write_failed").arg(checked.size()).arg(checked.size()).arg(target) +
                              QStringLiteral("\n\n") + error,
                          QMessageBox::Ok, this);
        return;
    }
    writer->start();
}

// Runs after the writer's thread ends. First come the deferred jobs: clearing the session for
// reset_page, then starting a scan that waited in start_when_idle. Then comes the summary, which
// is shown only for a recovery that was not dropped and only while the page is on screen.
void recovery_window_c::on_writer_finished()
{
    if (writer == nullptr)
        return;
    // The clear is skipped if a scan started in the meantime, because the session then holds that
    // scan's results.
    if (clear_after_writer) {
        clear_after_writer = false;
        if (!scan_running && session != nullptr)
            session->clear();
    }
    if (start_after_writer) {
        // The job is moved out and the member cleared before start() runs, so a start that itself
        // waits again can store a new job.
        const std::function<void()> start = std::move(start_after_writer);
        start_after_writer = nullptr;
        start();
    }
    // A recovery the user left says nothing, on this page or any other.
    if (writer_dropped || !isVisible())
        return;
    show_recovery_summary();
}

// Shows the writer's counts: how many files were written of the total, and when some failed, why
// and which. written = done - failed, so for example 10 done with 2 failed reports 8 written.
void recovery_window_c::show_recovery_summary()
{
    const int failed = writer->failed_count();
    const int written = writer->done_count() - failed;
    QString text = text_of("recovery_done").arg(written).arg(writer->total()).arg(writer->folder());
    if (failed > 0) {
        text += QStringLiteral("\n\n") +
                text_of("recovery_write_failed").arg(failed).arg(writer->total()).arg(writer->folder());
        // Which files, and whether reading or writing failed; files read in part are kept
        // as "name.partial".
        if (writer->stopped_full())
            text += QStringLiteral("\n\n") + text_of("recovery_disk_full");
        const QStringList problems = writer->problems();
        text += QStringLiteral("\n\n") + text_of("recovery_failed_files");
        for (const QString& line : problems)
            text += QStringLiteral("\n") + line;
        // The writer's problem list can be shorter than the failure count. An ellipsis then shows
        // that lines were left out.
        if (failed > problems.size())
            text += QStringLiteral("\n…");
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Pellucan"), text, QMessageBox::Ok, this,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setIconPixmap(QPixmap(QStringLiteral(":/images/top.ico")));
    // Without a program to show the folder, its path is there to be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* open_button = nullptr;
    // Without xdg-open, no button is added and the selectable text is the way to the folder.
    if (has_folder_launcher())
        open_button = box.addButton(text_of("btn_open_folder"), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    if (open_button != nullptr && box.clickedButton() == open_button)
        open_folder(writer->folder());
}

// Stops the scan. A scan still waiting for the writer is dropped, and the buttons go straight back
// to "Start". A running scan is asked to stop, and on_thread_finished resets the pause button when
// the engine ends.
void recovery_window_c::on_stop_clicked()
{
    if (start_after_writer) {
        // The scan had not started yet: there is nothing to keep.
        start_after_writer = nullptr;
        scan_running = false;
        btn_pause->setText(text_of("btn_start"));
        btn_stop->hide();
        return;
    }
    if (session != nullptr)
        session->stop();
    btn_stop->hide();
}

// The button has three jobs. While the engine runs, it pauses or resumes it and the label follows.
// After the scan has ended, the button reads "Start" and begins the same kind of scan again on an
// emptied page. While a start waits for the writer, it does nothing.
void recovery_window_c::on_pause_clicked()
{
    if (start_after_writer)
        return;  // waiting for the writer to stop: nothing runs yet
    if (session != nullptr && session->running()) {
        if (engine->is_paused() != 0) {
            session->set_paused(false);
            btn_pause->setText(text_of("btn_pause"));
        } else {
            session->set_paused(true);
            btn_pause->setText(text_of("btn_resume"));
        }
        return;
    }
    // The engine has just ended and its end is still on its way to the page (which then
    // turns this button into "Start"): a click on "Pause" meanwhile starts nothing.
    if (scan_running)
        return;
    // The page is emptied before restart_scan, which does not empty it itself.
    install_tree(new TreeModel);
    clear_table();
    drop_preview();
    btn_pause->setText(text_of("btn_pause"));
    btn_stop->show();
    restart_scan();
}

// Saves the current result to a file. It is refused while a scan runs or the writer runs, because
// either one is using the session's store.
void recovery_window_c::on_save_result_clicked()
{
    if (session == nullptr || scan_running || writing())
        return;
    QString path = ask_save_file(this, QStringLiteral("Save"), start_folder(last_scan_file_folder), scan_file_filter);
    if (path.isEmpty())
        return;
    // The load dialog lists "*.sav": a name typed without it gets it.
    if (!path.endsWith(QStringLiteral(".sav"), Qt::CaseInsensitive))
        path += QStringLiteral(".sav");
    last_scan_file_folder = QFileInfo(path).absolutePath();
    // save returns 0 on success. Any other value is reported as a failure.
    if (session->save(path) == 0)
        show_message_text(QStringLiteral("Pellucan"), text_of("recovery_saved").arg(path), QMessageBox::Ok, this);
    else
        show_message_text(QStringLiteral("Pellucan"), text_of("recovery_save_failed").arg(path), QMessageBox::Ok, this);
}

// Chooses where a dialog opens. It tries last, then the folder of the last scan file, then the
// recovery folder, then home, using the first of these that is an existing folder.
QString recovery_window_c::start_folder(const QString& last) const
{
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    if (!last_scan_file_folder.isEmpty() && QFileInfo(last_scan_file_folder).isDir())
        return last_scan_file_folder;
    if (!recovery_folder().isEmpty() && QFileInfo(recovery_folder()).isDir())
        return recovery_folder();
    return QDir::homePath();
}

// Loads a saved deep scan into the page. It may wait for the writer, empties the page, asks for a
// file, checks that the source it names can be read, loads it and builds the tree. It returns -1
// for a cancel or any failed check, and once the page has been emptied it stays empty.
int recovery_window_c::resume_from_file()
{
    // waiting_for_writer keeps a second call out while the event loop below runs, for example from
    // a second click.
    if (waiting_for_writer || scan_running)
        return -1;
    if (writing()) {
        // Loading replaces the engine's store, which the writer reads for its last file:
        // wait for it, with the window alive meanwhile.
        stop_writing();
        waiting_for_writer = true;
        QEventLoop loop;
        connect(writer, &QThread::finished, &loop, &QEventLoop::quit);
        // isRunning is checked after connecting, so a writer that ended before the connection does
        // not leave the loop waiting for ever.
        if (writer->isRunning())
            loop.exec();
        waiting_for_writer = false;
    }
    install_tree(new TreeModel);
    clear_table();
    drop_preview();
    if (!scan_running && session != nullptr)
        session->clear();
    progress_indicator.progress = 0;
    timer.stop();
    // Checked again because a scan may have been started while the loop ran.
    if (scan_running)
        return -1;
    engine_session_c* deep = nullptr;
    // The last deep kind that can load is used, not the first.
    for (const auto& s : sessions) {
        if (s->kind()->deep && s->kind()->load != nullptr)
            deep = s.get();
    }
    if (deep == nullptr)
        return -1;
    const QString path = ask_open_file(this, QStringLiteral("Open"), start_folder(last_scan_file_folder), scan_file_filter);
    if (path.isEmpty())
        return -1;
    last_scan_file_folder = QFileInfo(path).absolutePath();
    // A scan file comes from anywhere and names the source it reads: only a volume of this
    // machine's list is read, a block device as it is, an image file only once the user has
    // seen its path and agreed; a volume whose size differs from the saved one is not read.
    QString stored;
    qint64 saved_size = -1;
    if (read_scan_file_volume(path, &stored, &saved_size) != 0)
        return -1;
    volume_item_s chosen;
    if (!find_scan_file_volume(stored, &chosen))
        return -1;
    struct stat st {};
    // Only a block device is read without asking. A stat that fails counts as not a block device,
    // so the user is asked.
    const bool block = ::stat(QFile::encodeName(chosen.device_path).constData(), &st) == 0 && S_ISBLK(st.st_mode);
    if (!block && show_message_text(QStringLiteral("Pellucan"), text_of("resume_image_query").arg(chosen.device_path),
                                    QMessageBox::Yes | QMessageBox::No, this) != QMessageBox::Yes)
        return -1;
    // A negative saved size means the file holds none, and the check is skipped.
    if (saved_size >= 0 && quint64(saved_size) != chosen.total_size) {
        show_message_text(QStringLiteral("Pellucan"),
                          text_of("resume_size_mismatch").arg(chosen.device_path).arg(saved_size).arg(chosen.total_size),
                          QMessageBox::Ok, this);
        return -1;
    }
    // The resolver ignores the stored name and always gives back the volume already checked above,
    // so load reads that volume and no other.
    const auto find_volume = [&chosen](const QString&, volume_item_s* out) {
        *out = chosen;
        return true;
    };
    // An empty result from load means it failed.
    if (deep->load(path, find_volume).isEmpty())
        return -1;
    volume = deep->volume();
    session = deep;
    engine = deep->engine();
    deep_scan = true;
    scan_stopped = deep->stopped();
    // The loaded result is shown like a finished deep scan. The pause, stop and save buttons are
    // hidden, so a loaded scan cannot be continued or saved again from here.
    build_tree();
    btn_pause->hide();
    btn_filter->hide();
    btn_stop->hide();
    if (scan_stopped)
        show_message(QStringLiteral("Pellucan"), "recovery_loaded_partial", QMessageBox::Ok, this);
    return 0;
}

void recovery_window_c::on_check_all(const bool& value)
{
    select_all(value);
}

// Checks or unchecks every file the tree shows. The tree's checks_changed then refreshes the
// table, the header and the selection line.
void recovery_window_c::select_all(bool value)
{
    tree_model->set_all_checked(value);
}

// Sorting is done by the table model. The header only reports which column was clicked.
void recovery_window_c::on_sort_column(int column)
{
    table_model->sort_by_column(column);
}

// Places the fixed controls. The bottom row sits 49 pixels above the lower edge and the top row at
// y 24. Everything in between is placed by place_filter_bar.
void recovery_window_c::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    btn_back->move(200, h - 49);
    btn_select_all->move(310, h - 49);
    btn_recovery->move(w - 300, h - 49);
    cb_layout->setGeometry(w - 190, h - 49, 175, 30);
    // Above the status line, which runs below them.
    btn_pause->move(360, 24);
    btn_stop->move(470, 24);
    btn_filter->move(w - 130, 24);
    btn_find->move(w - 220, 24);
    place_filter_bar();
}

// Lays out the filter bar's fields in one row or two. The stretch factors 3, 2 and 1 share the
// spare width among name, type and condition, and the range fields. filter_rows records the choice
// for filter_bar_height and place_filter_bar.
void recovery_window_c::lay_out_filter_bar(int rows)
{
    // The fields stay children of the bar; only the layout that places them is made anew.
    delete filter_bar->layout();
    auto* column = new QVBoxLayout(filter_bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    column->addLayout(first);
    QHBoxLayout* second = first;
    if (rows > 1) {
        second = new QHBoxLayout;
        second->setSpacing(6);
        column->addLayout(second);
    }
    // One row: name, type, sizes, dates, condition, subfolders, clear. Two rows: what
    // is looked for on the first, the ranges on the second.
    first->addWidget(le_name, 3);
    first->addWidget(cb_type, 2);
    if (rows == 1) {
        for (QLineEdit* edit : {le_min_size, le_max_size, le_since, le_until})
            first->addWidget(edit, 1);
    }
    first->addWidget(cb_condition, 2);
    first->addWidget(chk_subfolders);
    first->addWidget(btn_clear_filter);
    if (rows > 1) {
        for (QLineEdit* edit : {le_min_size, le_max_size, le_since, le_until})
            second->addWidget(edit, 1);
    }
    filter_rows = rows;
}

int recovery_window_c::filter_bar_height() const
{
    // Two rows of 30 pixels plus the layout's 4 pixels of spacing give 64.
    return filter_rows > 1 ? 64 : 30;
}

// Chooses one row or two for the filter bar, then places the bar and the splitter under it. The
// splitter moves down by the bar's height plus 4 when the bar is shown. The panes follow the
// splitter.
void recovery_window_c::place_filter_bar()
{
    const int w = width();
    const int h = height();
    // One row when every field fits at least its hint, else two.
    int one_row = 0;
    int fields = 0;
    for (QWidget* field : std::initializer_list<QWidget*>{le_name, cb_type, le_min_size, le_max_size, le_since,
                                                          le_until, cb_condition, chk_subfolders, btn_clear_filter}) {
        one_row += std::max(field->minimumWidth(), field->minimumSizeHint().width());
        ++fields;
    }
    // The 9 fields have 8 gaps of 6 pixels. For example, fields needing 900 pixels make 948, so a
    // page 960 wide (room 940) gets two rows.
    one_row += 6 * (fields - 1);
    const int rows = one_row <= w - 20 ? 1 : 2;
    if (rows != filter_rows)
        lay_out_filter_bar(rows);
    const int bar = filter_bar_shown() ? filter_bar_height() + 4 : 0;
    // The bar is placed even while hidden, so it shows in the right place when opened.
    filter_bar->setGeometry(10, 79, w - 20, filter_bar_height());
    splitter->setGeometry(10, 79 + bar, w - 20, h - 137 - bar);
    place_panes();
    update();
}

bool recovery_window_c::eventFilter(QObject* watched, QEvent* event)
{
    // Watches only the right pane. Whenever the splitter moves or resizes it, the table and hex
    // view are moved onto it.
    if (watched == right_pane && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        place_panes();
        update();
    }
    return QWidget::eventFilter(watched, event);
}

// Sizes the table and the hex view to fit the splitter's right side. The upper 40% is the preview
// and the lower 60% is the table. The preview frame is drawn by paintEvent from the same numbers,
// so a change here must be matched there and in the draw_preview methods.
void recovery_window_c::place_panes()
{
    // The table fills the lower part of the splitter's right side; the preview is painted
    // in the part above it (the hex view lies over it when shown).
    const int h = height();
    const int top = splitter->y();
    // body is the splitter's height minus 6. For example, h = 600 with no bar gives body 457, a
    // preview of 182 and a table starting 189 pixels below the splitter's top with height 274.
    const int body = h - 143 - (top - 79);
    const int left = splitter->x() + right_pane->x() + 2;
    const int pane = int(body * 0.4);
    table->setGeometry(left, top + pane + 7, std::max(0, width() - 10 - left), int(body * 0.6));
    hex_view->setGeometry(left + 1, top + 1, std::max(0, width() - 11 - left), std::max(0, pane - 1));
    // The Hex button sits in the preview's top right corner but never left of the pane.
    btn_hex->move(std::max(left, width() - 10 - btn_hex->width() - 18), top + 3);
}

// Paints everything that is not a widget: the band, the status frame with the progress bar and
// status text, the preview frame and contents, the counts line and the notice lines.
void recovery_window_c::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    if (!isVisible())
        return;
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const int top = splitter->y();
    // Same as place_panes: 40% of the splitter's height minus 6.
    const int pane = int((h - 143 - (top - 79)) * 0.4);
    const int left = table->x();
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    painter.fillRect(QRect(0, 0, w, band.height()), QBrush(band));
    painter.setPen(QColor(139, 184, 241));
    painter.drawRect(10, 13, w - 20, 60);
    painter.drawRect(left, top, w - 10 - left, pane);
    progress_indicator.paint(&painter, QRect(90, 38, 250, 12));

    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    QString status;
    // The writer's count takes precedence, then the bytes read by a deep scan, then the number of
    // entries read by a quick scan.
    if (writer != nullptr && writer->isRunning())
        status = QStringLiteral("%1 %2 / %3").arg(text_of("recovery_writing")).arg(writer->done_count()).arg(writer->total());
    else if (deep_scan)
        status = QStringLiteral("%1 %2").arg(text_of("raw_progress"), format_size(scanned_bytes()));
    else
        status = text_of("recovery_reading") + QString::number(engine->scanned_count());
    painter.drawText(QPoint(90, 30), status);

    // The preview area is cleared to white every time. When the hex view is shown it covers this
    // area, and nothing else is drawn in it.
    painter.fillRect(QRect(left + 1, top + 1, w - 11 - left, pane - 1), Qt::white);
    if (preview_ready && !hex_view->isVisible())
        draw_preview(&painter);

    const qint64 found = found_shown();
    // The found count, the stopped note and the selection share one line at y 67. Each moves the
    // next one right by its width plus 24.
    int line_x = 90;
    if (found > 0) {
        painter.setPen(Qt::red);
        const QString text = QStringLiteral("%1 %2").arg(text_of("recovery_total_files")).arg(found);
        painter.drawText(QPoint(line_x, 67), text);
        line_x += painter.fontMetrics().horizontalAdvance(text) + 24;
    }
    if (scan_stopped && !scan_running) {
        // The bar stays where the scan was stopped; this says why it is not full.
        painter.setPen(QColor(176, 96, 0));
        painter.drawText(QPoint(line_x, 67), text_of("recovery_stopped"));
        line_x += painter.fontMetrics().horizontalAdvance(text_of("recovery_stopped")) + 24;
    }
    if (tree_model->file_count() > 0) {
        painter.setPen(QColor(30, 80, 160));
        painter.drawText(QPoint(line_x, 67), selection_text());
    }
    // After a scan: how the volume was read, when there is something to say (a backup boot
    // sector stood in for a damaged one, or reading stopped before the end).
    const QStringList lines = notice_lines();
    if (!lines.isEmpty()) {
        const QFontMetrics metrics(painter.font());
        const int left = 360;
        const int room = std::max(0, w - 20 - left);
        painter.setPen(QColor(176, 0, 0));
        // At most two notice lines fit in the band, at y 30 and 65, each cut to the width left.
        // The tooltip in event() shows them all.
        for (qsizetype i = 0; i < lines.size() && i < 2; ++i)
            painter.drawText(QPoint(left, 30 + int(i) * 35), metrics.elidedText(lines.at(i), Qt::ElideRight, room));
    }
}

// Shows how far a deep scan has read: the progress fraction times the volume's size. For example,
// 0.25 of a 1000 GB volume shows 250 GB. When reading ended early, the figure is capped at where
// the unread part begins.
quint64 recovery_window_c::scanned_bytes() const
{
    const auto scanned = quint64(engine->progress() * double(volume.total_size));
    // A scan whose reading stopped ends with a full bar; the figure says how far it read.
    if (session != nullptr && !scan_running && session->notice().incomplete)
        return std::min(scanned, quint64(std::max<qint64>(0, session->notice().unread_from)));
    return scanned;
}

// Gives the notice band a tooltip that holds every notice line, including any that the painted
// band left out.
bool recovery_window_c::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QPoint at = static_cast<QHelpEvent*>(event)->pos();
        const QStringList lines = notice_lines();
        // The notice lines are drawn in the band right of the progress bar (see paintEvent).
        if (!lines.isEmpty() && QRect(360, 13, width() - 380, 60).contains(at) && childAt(at) == nullptr) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), lines.join(QLatin1Char('\n')), this);
            return true;
        }
    }
    return QWidget::event(event);
}

// While a scan runs, the engine's running count is shown. After the scan, the size of the
// session's file list is shown.
qint64 recovery_window_c::found_shown() const
{
    if (scan_running || session == nullptr)
        return engine->found_count();
    return session->files().size();
}

// Describes the checked files by count and total size, with a separate text for exactly one file.
QString recovery_window_c::selection_text() const
{
    const QString bytes = format_size(quint64(tree_model->checked_bytes()));
    const qint64 count = tree_model->checked_count();
    if (count == 1)
        return text_of("recovery_selected_one").arg(bytes);
    return text_of("recovery_selected").arg(count).arg(bytes);
}

// Collects what paintEvent and the tooltip say about the last scan: an "incomplete" line first
// when reading stopped early, then the session's notes. It is empty while a scan runs and when
// there is no session.
QStringList recovery_window_c::notice_lines() const
{
    QStringList lines;
    if (session == nullptr || scan_running)
        return lines;
    const scan_notice_s& notice = session->notice();
    if (notice.incomplete)
        lines.append(text_of("recovery_incomplete") + QLatin1Char(' ') + incomplete_text(notice));
    lines.append(notice.notes);
    return lines;
}

// Draws the preview written by on_list_clicked. The choice between picture and text comes from the
// file's name, as in show_hex.
void recovery_window_c::draw_preview(QPainter* painter)
{
    if (preview_path.isEmpty())
        return;
    if (preview_is_image(preview_item.name))
        draw_preview_image(painter, preview_path);
    else
        draw_preview_text(painter, preview_path);
}

// Draws the picture as large as the preview area allows, keeping its shape, centred across the
// area. A picture that QImage cannot read leaves a centred message, and preview_unreadable is set.
void recovery_window_c::draw_preview_image(QPainter* painter, const QString& path)
{
    const int left = table->x();
    const int top = splitter->y();
    const int pane_w = width() - 10 - left;
    const int pane_h = int((height() - 143 - (top - 79)) * 0.4 - 10);
    const QImage image(path);
    preview_unreadable = image.width() == 0 || image.height() == 0;
    if (preview_unreadable) {
        painter->setPen(Qt::darkGray);
        painter->drawText(QRect(left + 5, top + 5, pane_w - 10, pane_h), Qt::AlignCenter | Qt::TextWordWrap,
                          text_of("preview_failed"));
        return;
    }
    // As large as the pane allows, never wider than the pane.
    int h = pane_h;
    // The products are taken in 64 bits because a large picture's side times the area's side can
    // overflow an int.
    int w = int(qint64(h) * image.width() / image.height());
    if (w > pane_w - 10) {
        w = pane_w - 10;
        h = int(qint64(w) * image.height() / image.width());
    }
    const int x = (pane_w - w) / 2 + left;
    painter->drawImage(QRect(x, top + 5, w, h), image);
}

// Draws the first 8 KiB of the preview file as text, decoded by preview_text. Any-position
// wrapping breaks long runs without spaces, and text beyond the area's height is cut.
void recovery_window_c::draw_preview_text(QPainter* painter, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.read(8192);
    if (bytes.isEmpty())
        return;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    const int left = table->x();
    const int top = splitter->y();
    painter->drawText(QRectF(left + 5, top + 5, width() - 20 - left, int((height() - 143 - (top - 79)) * 0.4 - 10)),
                      preview_text(bytes), option);
}
