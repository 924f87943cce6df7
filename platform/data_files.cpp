// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program's data files and its settings file are found outside the build tree.
#include "platform/data_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

const QString data_subdir = QStringLiteral("pellucan");

// The folder of the running executable. Read from /proc, as the settings and language
// file are loaded before the Qt application object (and its applicationDirPath) exists.
QString executable_dir()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.canonicalFilePath();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

bool writable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

}  // namespace

QStringList installed_data_dirs()
{
    QStringList dirs;
    const QString exe_dir = executable_dir();
    if (!exe_dir.isEmpty())
        dirs << QDir::cleanPath(exe_dir + QStringLiteral("/../share/") + data_subdir);
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString dir = QDir::cleanPath(base + QLatin1Char('/') + data_subdir);
        if (!dirs.contains(dir))
            dirs << dir;
    }
    // Last, the program's own folder: a build tree, or a copy unpacked into one folder, then
    // finds its texts and signatures when it is started from another working directory.
    if (!exe_dir.isEmpty() && !dirs.contains(exe_dir))
        dirs << exe_dir;
    return dirs;
}

QString find_data_file(const QString& name, const QString& working_dir, const QStringList& data_dirs)
{
    const QString local = QDir(working_dir).filePath(name);
    if (QFileInfo(local).isFile())
        return local;
    for (const QString& dir : data_dirs) {
        const QString installed = QDir(dir).filePath(name);
        if (QFileInfo(installed).isFile())
            return installed;
    }
    return local;
}

QString data_file(const QString& name)
{
    return find_data_file(name, QDir::currentPath(), installed_data_dirs());
}

QString settings_file(const QString& name)
{
    const QString local = QDir::current().filePath(name);
    const QFileInfo info(local);
    if (info.exists() ? writable(local) : writable(QDir::currentPath()))
        return local;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return local;
    const QString dir = config + QLatin1Char('/') + data_subdir;
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

QString user_data_folder(const QString& name)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    const QString dir = base + QLatin1Char('/') + data_subdir + QLatin1Char('/') + name;
    return QDir().mkpath(dir) ? dir : QString();
}
