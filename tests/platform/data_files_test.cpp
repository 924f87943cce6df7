// SPDX-License-Identifier: GPL-3.0-or-later
// The data-file lookup: the working directory's copy first, then the installed ones.
#include "platform/data_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void put(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

}  // namespace

TEST(DataFiles, WorkingDirectoryFirstThenInstalledCopiesInOrder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString work = root.filePath(QStringLiteral("work"));
    const QString beside = root.filePath(QStringLiteral("prefix/share/pellucan"));
    const QString xdg = root.filePath(QStringLiteral("xdg/pellucan"));
    QDir().mkpath(work);
    put(work + QStringLiteral("/language.ini"));
    put(beside + QStringLiteral("/language.ini"));
    put(beside + QStringLiteral("/help.html"));
    put(xdg + QStringLiteral("/help.html"));
    put(xdg + QStringLiteral("/Pellucan.conf"));
    QDir().mkpath(work + QStringLiteral("/Pellucan.ini"));  // a folder is not the file

    const QStringList installed{beside, xdg};
    const struct {
        const char* name;
        QString expected;
    } cases[] = {
        {"language.ini", work + QStringLiteral("/language.ini")},   // the user's own copy wins
        {"help.html", beside + QStringLiteral("/help.html")},       // beside the program first
        {"Pellucan.conf", xdg + QStringLiteral("/Pellucan.conf")},  // then the data directories
        {"Pellucan.ini", work + QStringLiteral("/Pellucan.ini")},   // nowhere: where it was expected
        {"missing.txt", work + QStringLiteral("/missing.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QDir::cleanPath(find_data_file(QString::fromLatin1(c.name), work, installed)),
                  QDir::cleanPath(c.expected));
    }
}

TEST(DataFiles, InstalledCopiesAreLookedForBesideTheProgramFirst)
{
    const QStringList dirs = installed_data_dirs();
    ASSERT_FALSE(dirs.isEmpty());
    const QString exe_dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    EXPECT_EQ(dirs.first(), QDir::cleanPath(exe_dir + QStringLiteral("/../share/pellucan")));
    // Then the data directories, and the program's own folder last of all.
    EXPECT_EQ(dirs.last(), exe_dir);
    for (const QString& dir : dirs.mid(0, dirs.size() - 1))
        EXPECT_TRUE(dir.endsWith(QStringLiteral("/pellucan"))) << dir.toStdString();
}
