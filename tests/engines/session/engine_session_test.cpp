// SPDX-License-Identifier: GPL-3.0-or-later
// The shared engine path: engine choice, the parent walk over damaged chains, a FAT scan
// read into the flat file list, and extraction from several threads at once.
#include "engines/extract/output_path.h"
#include "engines/extract/recovery_file.h"
#include "engines/session/engine_session.h"
#include "tests/engines/base/pipe_output.h"
#include "tests/engines/fat/memory_disk.h"

#include <QDir>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const std::string fixture_dir = std::string(PELLUCAN_FIXTURE_DIR) + "/fat_images/";

TEST(engine_kind, chosen_by_file_system)
{
    struct choice_case {
        const char* file_system;
        const char* engine;  // nullptr: no quick engine
    };
    for (const choice_case& c : {choice_case{"FAT12", "fat"}, choice_case{"FAT32", "fat"},
                                 choice_case{"ext4", nullptr}, choice_case{"", nullptr}}) {
        SCOPED_TRACE(c.file_system);
        volume_item_s volume;
        volume.file_system = QString::fromLatin1(c.file_system);
        const engine_kind_s* kind = choose_engine_kind(volume, false);
        if (c.engine == nullptr) {
            EXPECT_EQ(kind, nullptr);
        } else {
            ASSERT_NE(kind, nullptr);
            EXPECT_STREQ(kind->name, c.engine);
        }
    }
    EXPECT_EQ(engine_kind_named(QStringLiteral("fat")), choose_engine_kind([] {
                  volume_item_s v;
                  v.file_system = QStringLiteral("FAT16");
                  return v;
              }(), false));
}

// A store given as key -> (parent, name); the root is key 1.
struct walk_case {
    const char* what;
    std::map<quint64, std::pair<quint64, const char*>> store;
    quint64 key;
    std::vector<const char*> names;
    bool complete;
};

TEST(parent_walk, names_the_chain_and_ends_damaged_ones)
{
    const walk_case cases[] = {
        {"root itself", {}, 1, {}, true},
        {"two levels", {{10, {1, "a"}}, {11, {10, "b"}}}, 11, {"a", "b"}, true},
        {"parent missing", {{11, {10, "b"}}, {12, {11, "c"}}}, 12, {"b", "c"}, false},
        {"loop of two", {{10, {11, "a"}}, {11, {10, "b"}}}, 11, {"a", "b"}, false},
        {"points at itself", {{10, {10, "a"}}}, 10, {"a"}, false},
        {"loop below a good part", {{10, {11, "a"}}, {11, {10, "b"}}, {12, {11, "c"}}}, 12, {"a", "b", "c"}, false},
    };
    for (const walk_case& c : cases) {
        SCOPED_TRACE(c.what);
        parent_walk_c walk(1, [&c](quint64 key, quint64* parent, QString* name) {
            const auto it = c.store.find(key);
            if (it == c.store.end())
                return false;
            *parent = it->second.first;
            *name = QString::fromLatin1(it->second.second);
            return true;
        });
        for (int round = 0; round < 2; ++round) {  // the second answer comes from the cache
            bool complete = !c.complete;
            QStringList want;
            for (const char* n : c.names)
                want.append(QString::fromLatin1(n));
            EXPECT_EQ(walk.path(c.key, &complete), want);
            EXPECT_EQ(complete, c.complete);
        }
    }
}

// The list is ordered by the whole path, then by key, whether the files of a folder share
// one name list (as the parent walk hands it out) or each has its own: "a b/c" comes before
// "a/b" because ' ' sorts before '/', and twins of one path keep their key order.
TEST(found_files, sorted_by_folder_then_name_then_key)
{
    const QStringList shared{QStringLiteral("a")};
    const auto file = [](quint64 id, QStringList dirs, const char* name) {
        found_file_s f;
        f.id = id;
        f.dirs = std::move(dirs);
        f.name = QString::fromUtf8(name);
        return f;
    };
    QList<found_file_s> files{
        file(7, shared, "b"),
        file(3, {QStringLiteral("a b")}, "c"),
        file(9, shared, "b"),
        file(2, {}, "z"),
        file(5, {QStringLiteral("a"), QStringLiteral("b")}, "x"),
        file(4, shared, "B"),
        file(1, {}, "a b"),
        file(6, {QStringLiteral("a")}, "b"),  // an equal folder list that is not shared
        file(8, shared, "bb"),
    };
    sort_found_files(&files);
    QStringList order;
    for (const found_file_s& f : files)
        order.append(f.path() + QLatin1Char('#') + QString::number(f.id));
    // The root's files first; a folder's own files before its subfolders ("a" before
    // "a/b" before "a b", which a sort of whole paths would put first).
    EXPECT_EQ(order, (QStringList{QStringLiteral("a b#1"), QStringLiteral("z#2"), QStringLiteral("a/B#4"),
                                  QStringLiteral("a/b#6"), QStringLiteral("a/b#7"), QStringLiteral("a/b#9"),
                                  QStringLiteral("a/bb#8"), QStringLiteral("a/b/x#5"), QStringLiteral("a b/c#3")}));
    sort_found_files(&files);  // already in order: unchanged
    EXPECT_EQ(files.at(4).id, 7u);
}

TEST(parent_walk, ends_a_chain_longer_than_any_volume_nests)
{
    // Every key's parent is the next key: the chain never reaches the root.
    int asked = 0;
    parent_walk_c walk(0, [&asked](quint64 key, quint64* parent, QString* name) {
        ++asked;
        *parent = key + 1;
        *name = QStringLiteral("d");
        return true;
    });
    bool complete = true;
    EXPECT_EQ(walk.path(1, &complete).size(), parent_walk_c::max_chain);
    EXPECT_FALSE(complete);
    EXPECT_EQ(asked, parent_walk_c::max_chain);
}

struct session_fat16 : ::testing::Test {
    engine_session_c session;
    volume_item_s volume;
    void SetUp() override
    {
        std::vector<uint8_t> image = read_file(fixture_dir + "fat16.img");
        ASSERT_FALSE(image.empty());
        use_memory_disk(image);
        volume.file_system = QStringLiteral("FAT16");
        ASSERT_TRUE(session.choose(volume, false));
        session.start(volume);
        ASSERT_TRUE(session.wait(60000));
        EXPECT_FALSE(session.finish());
    }
    void TearDown() override { fat_set_disk(nullptr); }

    const found_file_s* file(const QString& path) const
    {
        for (const found_file_s& f : session.files())
            if (f.path() == path)
                return &f;
        return nullptr;
    }
};

TEST_F(session_fat16, lists_files_with_their_directories)
{
    const found_file_s* notes = file(QStringLiteral("DIR1/#OTES.TXT"));
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->deleted);
    EXPECT_FALSE(notes->orphan);
    EXPECT_EQ(notes->size, 5000);
    EXPECT_EQ(notes->engine, QStringLiteral("fat"));
    ASSERT_NE(file(QStringLiteral("#LDDIR/#.TXT")), nullptr);
    ASSERT_NE(file(QStringLiteral("#EADME.TXT")), nullptr);
    for (qsizetype i = 1; i < session.files().size(); ++i) {
        const found_file_s& a = session.files().at(i - 1);
        const found_file_s& b = session.files().at(i);
        EXPECT_TRUE(a.dirs < b.dirs || (a.dirs == b.dirs && a.name <= b.name)) << a.path().toStdString() << " " << b.path().toStdString();
    }
    // The FAT engine keeps no scan files.
    EXPECT_EQ(session.save(QStringLiteral("/nonexistent/x.sav")), -1);
}

TEST_F(session_fat16, writes_to_the_descriptor_it_is_handed)
{
    const found_file_s* notes = file(QStringLiteral("DIR1/#OTES.TXT"));
    ASSERT_TRUE(notes);
    QFile expected(QString::fromStdString(fixture_dir + "expected/NOTES.TXT"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    const QByteArray want = expected.readAll();

    // A pipe cannot be reopened by any name: only the descriptor reaches it.
    int result = -1;
    EXPECT_EQ(through_pipe([&](int fd) { return session.write(*notes, fd); }, &result), want);
    EXPECT_EQ(result, 0);

    // A file whose name is gone still gets the bytes.
    QTemporaryDir out;
    const QByteArray gone = QFile::encodeName(out.filePath(QStringLiteral("gone")));
    const int fd = ::open(gone.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::unlink(gone.constData()), 0);
    EXPECT_EQ(session.write(*notes, fd), 0);
    QByteArray back(want.size() + 1, 0);
    EXPECT_EQ(::pread(fd, back.data(), size_t(back.size()), 0), want.size());
    back.chop(1);
    EXPECT_EQ(back, want);
    ::close(fd);
    EXPECT_TRUE(QDir(out.path()).isEmpty());
}

TEST_F(session_fat16, a_short_read_is_a_failed_file)
{
    const found_file_s* notes = file(QStringLiteral("DIR1/#OTES.TXT"));
    ASSERT_TRUE(notes);
    fat_volume probe;
    ASSERT_EQ(f_mount(&probe), FAT_OK);
    memory_disk().bad_sectors.insert(cluster_to_sector(&probe, quint32(notes->id)) + 3);

    int result = 0;
    EXPECT_EQ(through_pipe([&](int fd) { return session.write(*notes, fd); }, &result).size(), 3 * 512);
    EXPECT_EQ(result, -1);

    // The writer keeps what could be read and counts the file as failed.
    QTemporaryDir out;
    int root_fd = -1;
    QString error;
    ASSERT_EQ(open_output_root(out.path(), &root_fd, &error), 0);
    const write_result_s written = write_found_file(&session, root_fd, *notes, true);
    ::close(root_fd);
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.bytes, 3 * 512);
    EXPECT_FALSE(written.reason.isEmpty());
    EXPECT_EQ(QFileInfo(out.filePath(written.relative_path)).size(), 3 * 512);
}

TEST_F(session_fat16, writes_from_several_threads_at_once)
{
    const found_file_s* notes = file(QStringLiteral("DIR1/#OTES.TXT"));
    const found_file_s* report = file(QStringLiteral("My Documents/#EPORT.DOC"));
    ASSERT_TRUE(notes && report);
    QFile expected_notes(QString::fromStdString(fixture_dir + "expected/NOTES.TXT"));
    QFile expected_report(QString::fromStdString(fixture_dir + "expected/REPORT.DOC"));
    ASSERT_TRUE(expected_notes.open(QIODevice::ReadOnly) && expected_report.open(QIODevice::ReadOnly));
    const QByteArray want_notes = expected_notes.readAll();
    const QByteArray want_report = expected_report.readAll();

    // The engine reads through one mounted volume; unserialised calls would mix their reads.
    QTemporaryDir out;
    constexpr int rounds = 20;
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        const found_file_s* f = (t % 2) ? notes : report;
        threads.append(QThread::create([this, f, &out, t] {
            for (int r = 0; r < rounds; ++r) {
                QFile target(out.filePath(QStringLiteral("%1-%2").arg(t).arg(r)));
                if (target.open(QIODevice::WriteOnly))
                    session.write(*f, target.handle());
            }
        }));
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    for (int t = 0; t < 4; ++t) {
        for (int r = 0; r < rounds; ++r) {
            QFile written(out.filePath(QStringLiteral("%1-%2").arg(t).arg(r)));
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_EQ(written.readAll(), (t % 2) ? want_notes : want_report) << t << "-" << r;
        }
    }
}

}  // namespace
