// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface: the do-nothing engine, the records that travel in QVariant, and the
// tree a result store forms.
#include "engines/base/recovery_base.h"
#include "engines/base/tree_walk.h"

#include <QVariant>

#include <gtest/gtest.h>

TEST(recovery_base, stop_engine_is_harmless)
{
    recovery_stop_c engine;
    recovery_base_c& any = engine;
    any.reset();
    any.set_volume(volume_item_s{});
    any.set_progress(0.5);
    any.set_state(STATE_STOPPED);
    any.set_paused(1);
    EXPECT_EQ(any.progress(), 0.0);
    EXPECT_EQ(any.state(), STATE_IDLE);
    EXPECT_EQ(any.is_paused(), 0);
    EXPECT_EQ(any.scanned_count(), 0);
    EXPECT_EQ(any.found_count(), 0);
    QString path = QStringLiteral("untouched");
    EXPECT_EQ(any.path_of(7, &path), 0);
    EXPECT_EQ(path, QStringLiteral("untouched"));
    EXPECT_EQ(any.extract(7, QStringLiteral("/nonexistent/dir/file")), 0);
    // Started, it runs QThread's own run() (an event loop) and quits when told.
    engine.start();
    engine.quit();
    EXPECT_TRUE(engine.wait(5000));
}

TEST(recovery_base, items_travel_in_variants)
{
    register_engine_types();
    EXPECT_TRUE(QMetaType::fromName("recovery_item_s").isValid());
    recovery_item_s item;
    item.name = QStringLiteral("#EADME.TXT");
    item.size = 1LL << 40;
    item.date1 = 1614834368;
    item.id = 0xFFFFFFFFFULL;
    item.flags = 0x60;
    item.checked = 1;
    const recovery_item_s back = QVariant::fromValue(item).value<recovery_item_s>();
    EXPECT_EQ(back.name, item.name);
    EXPECT_EQ(back.size, item.size);
    EXPECT_EQ(back.date1, item.date1);
    EXPECT_EQ(back.id, item.id);
    EXPECT_EQ(back.flags, item.flags);
    EXPECT_EQ(back.checked, item.checked);
}

TEST(recovery_base, scan_control_clear_starts_a_running_scan)
{
    scan_control control;
    control.progress = 0.7;
    control.paused = 1;
    control.state = STATE_ABANDONED;
    control.scanned = 5;
    control.found = 3;
    control.clear();
    EXPECT_EQ(control.progress, 0.0);
    EXPECT_EQ(control.paused, 0);
    EXPECT_EQ(control.state, STATE_RUNNING);
    EXPECT_EQ(control.scanned, 0);
    EXPECT_EQ(control.found, 0);
}

namespace {

struct tree_entry_s : tree_node_s<tree_entry_s> {
    quint64 parent = 0;
    bool file = false;
};

}  // namespace

// The one-pass link_and_mark leaves the store as link_children then mark_ancestors do: a
// root that is its own parent, a chain that loops, a parent that is missing, a skipped
// entry, files at several depths.
TEST(tree_walk, link_and_mark_is_both_passes_in_one)
{
    // key: parent, file
    const QList<std::tuple<quint64, quint64, bool>> entries = {
        {5, 5, false},  {6, 5, false},  {7, 6, false},  {8, 7, true},    {9, 6, true},
        {10, 11, false}, {11, 12, false}, {12, 10, false}, {13, 12, true},  // 10 -> 11 -> 12 -> 10
        {14, 99, false}, {15, 14, true},  {16, 5, false},  {17, 16, false}, {18, 6, true},
    };
    const auto build = [&] {
        QHash<quint64, tree_entry_s> store;
        for (const auto& [key, parent, file] : entries) {
            tree_entry_s e;
            e.parent = parent;
            e.file = file;
            store.insert(key, e);
        }
        return store;
    };
    const auto skip = [](quint64 key, const tree_entry_s&) { return key == 17; };
    const auto is_file = [](const tree_entry_s& e) { return e.file; };
    QHash<quint64, tree_entry_s> two = build();
    link_children(two, skip);
    mark_ancestors(two, is_file);
    QHash<quint64, tree_entry_s> one = build();
    link_and_mark(one, skip, is_file);
    // Children are compared by key: the pointers point into different stores.
    const auto keys_of = [](const QHash<quint64, tree_entry_s>& store, const tree_entry_s& e) {
        QList<quint64> keys;
        for (const tree_entry_s* child : e.children) {
            for (auto it = store.cbegin(); it != store.cend(); ++it) {
                if (&it.value() == child)
                    keys.append(it.key());
            }
        }
        return keys;
    };
    for (const auto& [key, parent, file] : entries) {
        EXPECT_EQ(one[key].marked, two[key].marked) << key;
        EXPECT_EQ(keys_of(one, one[key]), keys_of(two, two[key])) << key;
    }
    EXPECT_EQ(one[7].marked, 1);
    EXPECT_EQ(one[10].marked, 1);  // the loop is marked whole, and ends
    EXPECT_EQ(one[14].marked, 1);
    EXPECT_EQ(one[16].marked, 0);
    EXPECT_TRUE(keys_of(one, one[16]).isEmpty());  // 17 skipped
}
