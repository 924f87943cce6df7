// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery page's tree build, file table (sorting, header clicks, keyboard moves) and
// preview decoding, over made-up found files.
#include "results/recovery_table.h"
#include "results/recovery_window.h"
#include "results/tree_model.h"

#include <QApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <vector>

namespace {

// Builds a found file from a folder path, the keys of those folders, a name and an orphan flag;
// other fields keep their defaults. With `ids` left empty the tree joins folders by name alone,
// which the "jpg" entries below rely on.
found_file_s found(const QStringList& dirs, const QString& name, QList<quint64> ids = {}, bool orphan = false)
{
    found_file_s f;
    f.dirs = dirs;
    f.dir_ids = ids;
    f.name = name;
    f.orphan = orphan;
    return f;
}

}  // namespace

class results_table_test : public QObject {
    Q_OBJECT
private slots:
    void tree_lists_directories_root_files_and_orphans()
    {
        // File positions in this list are what `files` lists hold below: 0 is the root file, 1
        // sits in A/B, 2 in A, 3 and 4 in the two "#LD" folders, 5 and 6 in "jpg", and 7 is
        // flagged orphan.
        const QList<found_file_s> files = {
            found({}, QStringLiteral("#OOT.TXT")),
            found({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("#1.TXT"), {10, 11}),
            found({QStringLiteral("A")}, QStringLiteral("#2.TXT"), {10}),
            // Two deleted directories of one name, told apart by their keys.
            found({QStringLiteral("#LD")}, QStringLiteral("#3.TXT"), {20}),
            found({QStringLiteral("#LD")}, QStringLiteral("#4.TXT"), {21}),
            // Keys not given (a deep scan's types): joined by name.
            found({QStringLiteral("jpg")}, QStringLiteral("00000001.jpg")),
            found({QStringLiteral("jpg")}, QStringLiteral("00000002.jpg")),
            found({QStringLiteral("X")}, QStringLiteral("#5.TXT"), {30}, true),
        };
        TreeModel model;
        QVERIFY(model.build(files));
        // Everything hangs under a single "/" item, so the invisible root has exactly one row.
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex top = model.index(0, 0);
        QCOMPARE(model.data(top, Qt::DisplayRole).toString(), QStringLiteral("/"));
        QCOMPARE(model.item_of(top)->files, QList<qsizetype>{0});  // root files listed by "/"
        QStringList children;
        for (int r = 0; r < model.rowCount(top); ++r)
            children.append(model.data(model.index(r, 0, top), Qt::DisplayRole).toString());
        // The expected order is A, both "#LD" folders, then "jpg", which is the order the files
        // first name them. The orphan folder comes last here even though file 7 names folder X,
        // because the orphan flag sends the file there and X is never built.
        QCOMPARE(children, (QStringList{QStringLiteral("A"), QStringLiteral("#LD"), QStringLiteral("#LD"),
                                        QStringLiteral("jpg"), TreeModel::orphan_name}));
        const QModelIndex a = model.index(0, 0, top);
        // A holds only file 2 directly. File 1 belongs to its child B, so each item's `files`
        // lists just its own files, not those of its subfolders.
        QCOMPARE(model.item_of(a)->files, QList<qsizetype>{2});
        QCOMPARE(model.rowCount(a), 1);
        QCOMPARE(model.item_of(model.index(0, 0, a))->files, QList<qsizetype>{1});
        QCOMPARE(model.parent(model.index(0, 0, a)), a);
        QCOMPARE(model.parent(a), top);
        QVERIFY(!model.parent(top).isValid());
        // Row 3 is "jpg": files 5 and 6 carry no keys, so they share one folder by name. The two
        // keyed "#LD" folders (keys 20 and 21) stay apart.
        QCOMPARE(model.item_of(model.index(3, 0, top))->files, (QList<qsizetype>{5, 6}));
        QCOMPARE(model.item_of(model.index(4, 0, top))->files, QList<qsizetype>{7});
        // Five children under "/", so row 5 is past the end and gives an invalid index.
        QVERIFY(!model.index(5, 0, top).isValid());
        QVERIFY(!model.data(top, Qt::DecorationRole).isNull());
        // An invalid index, the root above "/", offers no flags at all, so it can be neither
        // selected nor checked.
        QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    }

    void one_orphan_folder_for_the_engines_and_the_trees_orphans()
    {
        // The FAT engine keeps a "$OrphanFiles" folder of its own (key 1) for folders found
        // without their parent; files whose chain broke join it rather than a second one.
        const QList<found_file_s> files = {
            found({QStringLiteral("$OrphanFiles"), QStringLiteral("Folder9")}, QStringLiteral("#1.TXT"), {1, 9}),
            found({QStringLiteral("$OrphanFiles")}, QStringLiteral("#2.TXT"), {1}, true),
            found({QStringLiteral("A")}, QStringLiteral("#3.TXT"), {20}),
        };
        TreeModel model;
        QVERIFY(model.build(files));
        const QModelIndex top = model.index(0, 0);
        // Only two folders under "/": the engine's "$OrphanFiles" (key 1) and the tree's own
        // orphan folder merge into one, listed first because the first file names it.
        QCOMPARE(model.rowCount(top), 2);
        const QModelIndex orphans = model.index(0, 0, top);
        QCOMPARE(model.data(orphans, Qt::DisplayRole).toString(), TreeModel::orphan_name);
        QCOMPARE(model.data(model.index(1, 0, top), Qt::DisplayRole).toString(), QStringLiteral("A"));
        QCOMPARE(model.item_of(orphans)->files, QList<qsizetype>{1});
        // `owner_of` maps a file position to the item that lists it: file 1, flagged orphan, lands
        // in the merged orphan folder.
        QCOMPARE(model.owner_of(1), model.item_of(orphans));
        QCOMPARE(model.rowCount(orphans), 1);
        // Folder9 (key 9) stays a child of the merged orphan folder and keeps file 0.
        QCOMPARE(model.item_of(model.index(0, 0, orphans))->files, QList<qsizetype>{0});
        // `shown_below` counts files in the folder and everything under it: file 1 directly plus
        // file 0 in Folder9 gives 2.
        QCOMPARE(model.item_of(orphans)->shown_below, qint64(2));
    }

    void tree_of_nothing_counts_as_nothing_found()
    {
        TreeModel empty;
        // `build` returns false when there is nothing to show, so an empty scan reads as "nothing
        // found".
        QVERIFY(!empty.build({}));
        TreeModel root_only;
        // A single file in the root is enough for `build` to report success.
        QVERIFY(root_only.build({found({}, QStringLiteral("#EADME.TXT"))}));
    }

    void sorting_toggles_per_column()
    {
        // `date2` is set to the negation of `date1`, so the date2 column sorts in the reverse of
        // the date1 column. That lets one table of expected orders cover both.
        auto row = [](const char* name, qint64 size, qint64 date1, quint8 condition) {
            found_file_s f;
            f.name = QString::fromLatin1(name);
            f.size = size;
            f.date1 = date1;
            f.date2 = -date1;
            f.verdict.condition = condition;
            return f;
        };
        const QList<found_file_s> files = {
            row("b", 10, 100, CONDITION_OVERWRITTEN), row("Z", std::numeric_limits<qint64>::min(), -5, CONDITION_GOOD),
            row("B", 5, 0, CONDITION_PARTIAL),
        };
        TreeModel tree;
        QVERIFY(tree.build(files));
        std::vector<qint32> rows = {0, 1, 2};
        // The table model reads rows through `rows`, a list of file positions into the tree's
        // files. Sorting reorders that vector rather than the files.
        recovery_model_c model(&tree, &rows);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        auto names = [&]() {
            QStringList order;
            for (int r = 0; r < model.rowCount(); ++r)
                order.append(model.item_at(r).name);
            return order;
        };

        // One header click: the column sorted and the names expected afterwards, top to bottom.
        struct step_s {
            int column;
            std::vector<const char*> order;
        };
        // Sizes are unsigned (the lowest signed value is above 2^63); dates are signed;
        // names compare by code unit ("B" < "Z" < "b"); conditions best first; each column
        // keeps its own toggle.
        const step_s steps[] = {
            {1, {"B", "Z", "b"}}, {1, {"b", "Z", "B"}}, {1, {"B", "Z", "b"}},
            {2, {"B", "b", "Z"}}, {3, {"Z", "B", "b"}}, {3, {"b", "B", "Z"}},
            {4, {"b", "B", "Z"}}, {1, {"b", "Z", "B"}}, {COLUMN_CONDITION, {"Z", "B", "b"}},
            {COLUMN_CONDITION, {"b", "B", "Z"}},
        };
        for (const step_s& step : steps) {
            model.sort_by_column(step.column);
            QStringList order;
            for (const char* n : step.order)
                order.append(QString::fromLatin1(n));
            QCOMPARE(names(), order);
        }
        // Each sort emits exactly one `dataChanged`.
        QCOMPARE(changed.size(), qsizetype(std::size(steps)));
        // The emitted range ends at the bottom-right cell, last row and last column, so the whole
        // table repaints.
        QCOMPARE(changed.last().at(1).value<QModelIndex>(), model.index(2, COLUMN_COUNT - 1));

        // Checks live in the tree model, by file: they follow a row wherever it is sorted to.
        model.set_checked(1, true);
        // `rows[1]` translates the table row into a file position, which is where the check is
        // stored.
        QVERIFY(tree.is_checked(rows[1]));
        QCOMPARE(model.item_at(1).checked, quint8(1));
        QCOMPARE(tree.checked_count(), qint64(1));
        // Display data for a cell carries the whole `recovery_item_s` of its row, not a per-column
        // string. The edit role returns nothing.
        QCOMPARE(model.data(model.index(1, 3), Qt::DisplayRole).value<recovery_item_s>().name, model.item_at(1).name);
        QVERIFY(model.data(model.index(1, 3), Qt::EditRole).isNull());
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("checkbox"));
        // The condition column supplies a non-empty tooltip for a row.
        QVERIFY(!model.data(model.index(0, COLUMN_CONDITION), Qt::ToolTipRole).toString().isEmpty());
    }

    void fast_sort_keeps_the_order_of_plain_comparisons()
    {
        // The table sorts through packed keys; the order must be the one the plain
        // comparisons give (names by code unit, ties kept in place) on awkward names: shared
        // prefixes longer than a key chunk, prefixes of each other, zero units, surrogates
        // (above every other unit by code unit), empty names, equal names and folder lists
        // that are equal without being shared.
        const QString base = QStringLiteral("Holiday photos 2021-");
        // The pieces are joined at random into names. Repeated `base` makes prefixes run past a
        // key chunk, the digit strings are prefixes of one another, and the trailing zero units
        // make names that differ only after a zero.
        const QString pieces[] = {
            QString(),
            QStringLiteral("a"),
            QString(QChar(0)),
            QStringLiteral("a") + QChar(0),
            QStringLiteral("a") + QChar(0) + QChar(0),
            QStringLiteral("B"),
            QStringLiteral("b"),
            QString::fromUtf16(u"\xE9t\xE9"),
            QString::fromUtf16(u"\U0001F600"),
            QString::fromUtf16(u"\uFFFD"),
            QString::fromUtf16(u"\uD7FF"),
            base,
            base + QStringLiteral("07"),
            base + QStringLiteral("07 Beach.jpg"),
            base + QStringLiteral("07 Beach.jpg") + QChar(0),
            base + QStringLiteral("07 beach.jpg"),
            base + base + QStringLiteral("x"),
            base + base + QStringLiteral("y"),
            QStringLiteral("1234567"),
            QStringLiteral("12345678"),
            QStringLiteral("123456"),
        };
        const QStringList folders[] = {{}, {QStringLiteral("A")}, {QStringLiteral("A"), QStringLiteral("B")},
                                       {QStringLiteral("A"), QString()}, {QStringLiteral("a")}, {QString()}};
        QList<found_file_s> files;
        quint64 seed = 7;
        // A linear congruential generator with a fixed seed, so every run builds the same 3000
        // files. The high bits are taken because the low bits of such a generator repeat with
        // short periods.
        auto next = [&seed](quint64 bound) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return (seed >> 33) % bound;
        };
        for (int i = 0; i < 3000; ++i) {
            found_file_s f;
            f.name = pieces[next(std::size(pieces))];
            if (next(3) == 0)
                f.name += pieces[next(std::size(pieces))];
            // A copy of its own, as a list read from another record would be.
            f.dirs = folders[next(std::size(folders))];
            // Building from iterators gives a list with storage of its own but equal contents.
            // Folder comparison must therefore treat shared and unshared equal lists alike.
            if (next(2) == 0)
                f.dirs = QStringList(f.dirs.begin(), f.dirs.end());
            // Sizes -2..2: the unsigned cast in the reference puts -1 and -2 above every positive
            // size.
            f.size = qint64(next(5)) - 2;  // negative sizes sort as huge
            f.date1 = qint64(next(7)) - 3;
            // `date2` values sit at the lowest `qint64` values to exercise the signed extreme.
            f.date2 = std::numeric_limits<qint64>::min() + qint64(next(3));
            f.verdict.condition = quint8(next(5));
            files.append(f);
        }
        // `rows` is taken by value, so the reference sorts a copy and leaves the table's order for
        // `sort_table_rows` to work on.
        auto plain = [&files](int column, bool ascending, std::vector<qint32> rows) {
            auto by = [&](auto less) {
                // Stable sort: rows that compare equal keep the order the previous sort left.
                // Matching this checks that the fast sort keeps ties in place too.
                std::stable_sort(rows.begin(), rows.end(), [&](qint32 a, qint32 b) {
                    // Descending swaps the arguments instead of negating the result, so ties stay
                    // in place in both directions.
                    return ascending ? less(files.at(a), files.at(b)) : less(files.at(b), files.at(a));
                });
            };
            // Maps each condition value to its place in the ascending order, indexed by
            // `verdict.condition`, which the files take from 0..4.
            static const int rank[] = {2, 0, 1, 3, 2};
            switch (column) {
            case COLUMN_NAME:
                by([](const found_file_s& x, const found_file_s& y) {
                    return QString::compare(x.name, y.name, Qt::CaseSensitive) < 0;
                });
                break;
            case COLUMN_SIZE:
                by([](const found_file_s& x, const found_file_s& y) { return quint64(x.size) < quint64(y.size); });
                break;
            case COLUMN_DATE1:
                by([](const found_file_s& x, const found_file_s& y) { return x.date1 < y.date1; });
                break;
            case COLUMN_DATE2:
                by([](const found_file_s& x, const found_file_s& y) { return x.date2 < y.date2; });
                break;
            case COLUMN_CONDITION:
                by([](const found_file_s& x, const found_file_s& y) {
                    return rank[x.verdict.condition] < rank[y.verdict.condition];
                });
                break;
            case COLUMN_FOLDER:
                by([](const found_file_s& x, const found_file_s& y) { return x.dirs < y.dirs; });
                break;
            default: break;
            }
            return rows;
        };
        // Each sort starts from the order the one before left, as in the table.
        std::vector<qint32> rows;
        // Start reversed (2999 down to 0) so tie order differs from file order and a sort that
        // fell back to file order would be caught.
        for (qint32 i = 0; i < qint32(files.size()); ++i)
            rows.push_back(qint32(files.size()) - 1 - i);
        for (int column : {COLUMN_NAME, COLUMN_SIZE, COLUMN_NAME, COLUMN_DATE1, COLUMN_DATE2, COLUMN_CONDITION,
                           COLUMN_FOLDER, COLUMN_NAME}) {
            for (bool ascending : {true, false}) {
                const std::vector<qint32> expected = plain(column, ascending, rows);
                // `sort_table_rows` sorts `rows` in place from the order the last step left,
                // exactly as `expected` was derived.
                sort_table_rows(&rows, files, column, ascending);
                // The message names the column and direction of the first sort that disagrees.
                QVERIFY2(rows == expected, qPrintable(QStringLiteral("column %1 %2").arg(column).arg(ascending)));
            }
        }
    }

    void tree_checks_are_tri_state_and_span_folders()
    {
        const QList<found_file_s> files = {
            found({QStringLiteral("A")}, QStringLiteral("1"), {10}),
            found({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("2"), {10, 11}),
            found({QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("3"), {10, 11}),
            found({QStringLiteral("C")}, QStringLiteral("4"), {20}),
        };
        TreeModel tree;
        QVERIFY(tree.build(files));
        const QModelIndex top = tree.index(0, 0);
        const QModelIndex a = tree.index(0, 0, top);
        const QModelIndex b = tree.index(0, 0, a);
        const QModelIndex c = tree.index(1, 0, top);
        // Folder items in the tree are checkable, not just files.
        QVERIFY(tree.flags(a) & Qt::ItemIsUserCheckable);
        auto state = [&](const QModelIndex& i) { return tree.data(i, Qt::CheckStateRole).toInt(); };
        QCOMPARE(state(a), int(Qt::Unchecked));
        // Checking B checks what lies below it; A and "/" are then partly checked.
        QVERIFY(tree.setData(b, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(state(b), int(Qt::Checked));
        QCOMPARE(state(a), int(Qt::PartiallyChecked));
        QCOMPARE(state(top), int(Qt::PartiallyChecked));
        // Checking B checks its two files, 1 and 2, so the count is 2.
        QCOMPARE(tree.checked_count(), qint64(2));
        int folders = 0;
        // `checked_positions` returns checked file positions in ascending order and, through its
        // pointer, how many folders are fully checked: here B alone.
        QCOMPARE(tree.checked_positions(&folders), (std::vector<qsizetype>{1, 2}));
        QCOMPARE(folders, 1);
        tree.set_checked(0, true);
        // Checking file 0, A's only direct file, leaves everything under A checked, so A turns
        // fully checked with no click on A itself.
        QCOMPARE(state(a), int(Qt::Checked));
        QCOMPARE(tree.checked_positions(&folders).size(), size_t(3));
        // Three files now, and two full folders (A and B).
        QCOMPARE(folders, 2);
        tree.set_checked(2, false);
        // Unchecking one of B's two files drops B back to partial.
        QCOMPARE(state(b), int(Qt::PartiallyChecked));
        tree.set_all_checked(true);
        QVERIFY(tree.all_shown_checked());
        QCOMPARE(state(c), int(Qt::Checked));
        // Unchecking "/" clears every file below it, taking the count back to 0.
        QVERIFY(tree.setData(top, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(tree.checked_count(), qint64(0));

        // A filter hides the folders without matches; checking all then takes the shown only.
        file_filter_s filter;
        filter.name = QStringLiteral("4");
        const file_matcher_c matcher(filter);
        // Only file 3 ("4") matches, so only C, its folder, keeps a row under "/".
        tree.apply_filter(&matcher);
        const QModelIndex top2 = tree.index(0, 0);
        QCOMPARE(tree.rowCount(top2), 1);
        QCOMPARE(tree.data(tree.index(0, 0, top2), Qt::DisplayRole).toString(), QStringLiteral("C"));
        tree.set_all_checked(true);
        // With the filter on, check-all touches only the shown file. Files 0..2 stay unchecked
        // from the earlier clear.
        QCOMPARE(tree.checked_positions(), std::vector<qsizetype>{3});
        std::vector<qint32> listed;
        // `shown_files` fills `listed` with the shown file positions under an item, here just 3.
        tree.shown_files(tree.item_of(top2), true, &listed);
        QCOMPARE(listed, std::vector<qint32>{3});
        tree.apply_filter(nullptr);
        QCOMPARE(tree.rowCount(tree.index(0, 0)), 2);
        QVERIFY(tree.is_checked(3));  // checks outlive the filter
        tree.shown_files(tree.item_of(tree.index(0, 0)), true, &listed);
        // The earlier `{3}` is not kept: with the filter gone `listed` ends with exactly the 4
        // files, so the call replaces the vector's contents rather than appending.
        QCOMPARE(listed.size(), size_t(4));
    }

    void header_clicks_become_check_all_and_sorts()
    {
        const QList<found_file_s> files = {found({}, QStringLiteral("a")), found({}, QStringLiteral("b")),
                                           found({}, QStringLiteral("c"))};
        TreeModel tree;
        tree.build(files);
        std::vector<qint32> rows = {0, 1, 2};
        recovery_model_c model(&tree, &rows);
        QTableView view;
        auto* header = new MyHeaderView(Qt::Horizontal, &view);
        view.setModel(&model);
        view.setHorizontalHeader(header);
        for (int c = 0; c < COLUMN_COUNT; ++c)
            header->resizeSection(c, c == 0 ? 33 : 60);
        // Hiding the folder column shifts later sections left, so the condition column ends at
        // 333.
        header->setSectionHidden(COLUMN_FOLDER, true);
        view.resize(600, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy all(header, &MyHeaderView::check_all);
        QSignalSpy sorts(header, &MyHeaderView::sort_column);
        struct click_s {
            int x;
            int sort;  // -1: none, 0: check-all
        };
        // Sections end at 33, 93, 153, 213, 273, 333; the folder column is hidden.
        for (const click_s& c : {click_s{5, 0}, click_s{33, 0}, click_s{50, 1}, click_s{93, -1}, click_s{120, 2},
                                 click_s{200, 3}, click_s{250, 4}, click_s{300, COLUMN_CONDITION},
                                 click_s{450, -1}}) {
            all.clear();
            sorts.clear();
            // Clicking at y=10 falls inside the header's 24-pixel height.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(c.x, 10));
            // Only the clicks inside the checkbox section raise `check_all`; the others sort or do
            // nothing.
            QCOMPARE(all.size(), c.sort == 0 ? 1 : 0);
            QCOMPARE(sorts.size(), c.sort > 0 ? 1 : 0);
            // `sort_column` carries the clicked logical column, so a hidden column does not shift
            // the numbers.
            if (c.sort > 0)
                QCOMPARE(sorts.first().at(0).toInt(), c.sort);
        }
        // Two clicks landed in the checkbox section, at x 5 and 33, so the check-all state flipped
        // on and back off.
        QVERIFY(!header->check_all_state);  // flipped twice
        QCOMPARE(header->sizeHint().height(), 24);
    }

    void keyboard_moves_act_as_clicks()
    {
        const QList<found_file_s> files = {found({}, QStringLiteral("a")), found({}, QStringLiteral("b")),
                                           found({}, QStringLiteral("c"))};
        TreeModel tree;
        tree.build(files);
        std::vector<qint32> rows = {0, 1, 2};
        recovery_model_c model(&tree, &rows);
        MyQTableView view;
        view.setModel(&model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // A current cell must be set first, or the arrow keys would have no row to move from.
        view.setCurrentIndex(model.index(0, 0));
        QSignalSpy clicked(&view, &QAbstractItemView::clicked);
        // Moving down changes row, so the view emits `clicked` for the new current cell, as if the
        // user clicked it.
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.first().at(0).value<QModelIndex>(), model.index(1, 0));
        // Moving right stays on row 0.
        QTest::keyClick(&view, Qt::Key_Right);  // same row: no click
        QCOMPARE(clicked.size(), 1);
    }

    void preview_kinds_and_text_decoding()
    {
        struct kind_s {
            const char* name;
            bool image;
        };
        for (const kind_s& k : {kind_s{"photo.JPG", true}, kind_s{"scan.jpeg", true}, kind_s{"a.tif", false},
                                kind_s{"x.tiff", true}, kind_s{"notes.txt", false}, kind_s{"png", false}}) {
            // Extension case does not matter ("JPG"), ".tiff" counts but ".tif" does not, and a
            // bare "png" with no dot does not.
            QCOMPARE(preview_is_image(QString::fromLatin1(k.name)), k.image);
        }
        struct text_s {
            QByteArray bytes;
            QString shown;
        };
        // The expected results cover the cases in turn. A UTF-8 BOM decodes as UTF-8. A UTF-16LE
        // BOM decodes until the first zero unit, which drops "x". Bytes without a BOM that are not
        // valid UTF-8 read as Latin-1, cutting at the first zero byte. A BOM with nothing after it
        // is shown as its Latin-1 bytes.
        const text_s texts[] = {
            {QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e"), QStringLiteral("Grüße")},
            {QByteArray("\xFF\xFEH\0i\0\0\0x\0", 10), QStringLiteral("Hi")},
            {QByteArray("plain\xE9 text\0rest", 16), QStringLiteral("plainé text")},
            {QByteArray("\xFF\xFE", 2), QStringLiteral("ÿþ")},       // a BOM alone is not enough
            {QByteArray("\xEF\xBB\xBF"), QStringLiteral("ï»¿")},
        };
        for (const text_s& t : texts)
            QCOMPARE(preview_text(t.bytes), t.shown);

        // Binary or text: zero bytes or many control bytes make a file binary; UTF-16 is text.
        QVERIFY(preview_is_binary(QByteArray("PK\x03\x04\0\0", 6)));
        QVERIFY(!preview_is_binary(QByteArray("plain text\r\n\tindented\n")));
        // UTF-16 text with a BOM holds zero bytes yet still counts as text.
        QVERIFY(!preview_is_binary(QByteArray("\xFF\xFEH\0i\0", 6)));
        // 40 bytes of 0x01 hold no zero byte; the share of control bytes alone makes them binary.
        QVERIFY(preview_is_binary(QByteArray(40, '\x01')));
        // Each line is an 8-digit hex offset, two spaces, lowercase hex bytes padded to a fixed
        // width, then the bytes between bars with non-printable ones as '.'.
        QCOMPARE(hex_dump(QByteArray("ABC\x00\xff", 5)),
                 QStringLiteral("00000000  41 42 43 00 ff                                    |ABC..|\n"));
        // 17 bytes need two 16-byte lines; the second starts at offset 00000010. The double space
        // after the eighth byte splits the hex column in two.
        const QString two = hex_dump(QByteArray(17, 'x'));
        QVERIFY(two.startsWith(QStringLiteral("00000000  78 78 78 78 78 78 78 78  78 78")));
        QVERIFY(two.contains(QStringLiteral("\n00000010  78 ")));
    }

    void dates_show_local_time_of_day()
    {
        // Pinning TZ to UTC and calling `tzset` fixes the local time, so the expected hour holds
        // on any machine.
        qputenv("TZ", "UTC");
        tzset();
        // The user's locale words it; the time of day is part of it, the tooltip adds seconds.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        // The UK locale gives day/month/four-digit year; the tooltip of the same stamp adds
        // seconds.
        QCOMPARE(table_date_text(1614834368), QStringLiteral("04/03/2021 05:06"));
        QVERIFY(table_date_tooltip(1614834368).contains(QStringLiteral("05:06:08")));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The German short format writes a two-digit year with dots, showing the locale decides
        // the layout.
        QCOMPARE(table_date_text(1614834368), QStringLiteral("04.03.21 05:06"));
        QLocale::setDefault(saved);
        // A stamp one day before zero still gets a text, so negative values are real times.
        QVERIFY(!table_date_text(-86400).isEmpty());
        // Zero stands for an unknown date: both text and tooltip come back empty.
        QCOMPARE(table_date_text(0), QString());  // unknown, never "1970-01-01"
        QCOMPARE(table_date_tooltip(0), QString());
        // The largest stamp is beyond any date the locale can show; only the absence of a crash is
        // required.
        table_date_text(std::numeric_limits<qint64>::max());  // no crash; text is free
    }
};

QTEST_MAIN(results_table_test)
#include "results_table_test.moc"
