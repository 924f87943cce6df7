// SPDX-License-Identifier: GPL-3.0-or-later
// Writing found files out when reading or writing fails: an engine whose output disk fills
// after a number of bytes (ENOSPC) and one whose volume stops answering. A file gets its
// name only when complete, part of one is kept as "name.partial", the reason says which
// side failed and why, and a full disk ends the run.
#include "engines/extract/output_path.h"
#include "engines/extract/recovery_file.h"
#include "platform/exact_io.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What the stand-in engine does: writes each file's bytes to the descriptor through the
// program's one write loop, whose output takes at most `room` bytes in all before it fails
// with ENOSPC (a disk that fills up), from a volume that fails (EIO) after `readable`
// bytes of a file.
struct sink_s {
    qint64 readable = INT64_MAX;
    int calls = 0;
};
sink_s sink;

int limited_write(recovery_base_c*, const found_file_s& file, int fd)
{
    ++sink.calls;
    const QByteArray chunk(1000, 'x');
    for (qint64 done = 0; done < file.size;) {
        const qint64 n = std::min<qint64>(chunk.size(), file.size - done);
        if (done + n > sink.readable) {
            errno = EIO;
            return -1;
        }
        if (platform::write_all(fd, chunk.constData(), size_t(n)) != 0)
            return -1;
        done += n;
    }
    return 0;
}

engine_kind_s limited_kind()
{
    engine_kind_s kind;
    kind.name = "limited";
    kind.create = [] { return std::unique_ptr<recovery_base_c>(std::make_unique<recovery_stop_c>()); };
    kind.collect = [](recovery_base_c*, QList<found_file_s>* files) {
        files->clear();
        return 0;
    };
    kind.write = limited_write;
    return kind;
}

found_file_s file_named(const QString& name, qint64 size)
{
    found_file_s f;
    f.name = name;
    f.size = size;
    return f;
}

QStringList files_below(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

class writing_out : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink = sink_s();
        platform::limit_writes(-1, ENOSPC);
        session.use(&kind);
        session.prepare();
        ASSERT_EQ(open_output_root(out.path(), &root_fd, &error), 0);
    }
    void TearDown() override
    {
        platform::limit_writes(-1, ENOSPC);
        ::close(root_fd);
    }
    const engine_kind_s kind = limited_kind();
    engine_session_c session;
    QTemporaryDir out;
    int root_fd = -1;
    QString error;
};

}  // namespace

TEST_F(writing_out, each_failure_says_which_side_failed_and_keeps_what_was_read)
{
    struct case_s {
        const char* name;
        qint64 room;
        qint64 readable;
        bool ok;
        bool partial;
        int write_error;
        const char* reason;
        const char* kept;  // relative path afterwards; "" when nothing was kept
    };
    const case_s cases[] = {
        {"whole.bin", INT64_MAX, INT64_MAX, true, false, 0, "", "whole.bin"},
        {"full.bin", 4000, INT64_MAX, false, true, ENOSPC,
         "writing failed: No space left on device (4000 of 10000 bytes)", "full.bin.partial"},
        {"bad.bin", INT64_MAX, 3000, false, true, 0, "reading from the volume failed: Input/output error (3000 of 10000 bytes)",
         "bad.bin.partial"},
        {"nothing.bin", INT64_MAX, 0, false, false, 0, "reading from the volume failed: Input/output error (0 of 10000 bytes)",
         ""},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        platform::limit_writes(c.room == INT64_MAX ? -1 : c.room, ENOSPC);
        sink.readable = c.readable;
        const write_result_s r = write_found_file(&session, root_fd, file_named(QString::fromLatin1(c.name), 10000), false);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.partial, c.partial);
        EXPECT_EQ(r.write_error, c.write_error);
        EXPECT_EQ(output_full(r), c.write_error == ENOSPC);
        EXPECT_EQ(r.reason, QString::fromLatin1(c.reason));
        EXPECT_EQ(r.relative_path, QString::fromLatin1(c.kept));
        if (*c.kept) {
            EXPECT_EQ(QFileInfo(out.filePath(r.relative_path)).size(), r.bytes);
        }
        // The file's own name holds only a complete file.
        EXPECT_EQ(QFileInfo::exists(out.filePath(QString::fromLatin1(c.name))), c.ok);
    }
    EXPECT_EQ(files_below(out.path()),
              (QStringList{QStringLiteral("bad.bin.partial"), QStringLiteral("full.bin.partial"), QStringLiteral("whole.bin")}));
}

TEST_F(writing_out, a_full_disk_ends_the_writer_thread_early)
{
    platform::limit_writes(25000, ENOSPC);  // two files and half of the third
    QList<found_file_s> files;
    for (int i = 0; i < 6; ++i)
        files.append(file_named(QStringLiteral("f%1.bin").arg(i), 10000));
    recovery_file_c writer;
    ASSERT_EQ(writer.setup(&session, out.path(), files, &error), 0) << error.toStdString();
    writer.start();
    ASSERT_TRUE(writer.wait(30000));
    EXPECT_TRUE(writer.stopped_full());
    EXPECT_EQ(writer.done_count(), 3);  // the files after the full disk are not tried
    EXPECT_EQ(writer.failed_count(), 1);
    EXPECT_EQ(sink.calls, 3);
    ASSERT_EQ(writer.problems().size(), 1);
    EXPECT_EQ(writer.problems().first(),
              QStringLiteral("f2.bin.partial: writing failed: No space left on device (5000 of 10000 bytes)"));
    EXPECT_EQ(files_below(out.path()),
              (QStringList{QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin.partial")}));
}
