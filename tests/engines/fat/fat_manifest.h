// SPDX-License-Identifier: GPL-3.0-or-later
// The list of files a scan of the FAT fixture volumes must find, as
// tools/make_fat_fixtures.sh writes it next to the fixture archive.
#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

struct fat_manifest_entry_s {
    QString path;      // as listed: "DIR1/#OTES.TXT"
    qint64 size = 0;
    QString original;  // the file under expected/ that holds its content
    bool exact = true; // false: fragmented, right only up to its first cluster
    bool below_deleted = false;

    QString name() const { return path.section(QLatin1Char('/'), -1); }
    // The name of the directory holding it; empty in the root.
    QString parent_name() const { return path.section(QLatin1Char('/'), -2, -2); }
};

// Every line of the manifest; an empty list when it is missing or a line is malformed, so
// a test comparing against it fails rather than checks nothing.
inline QList<fat_manifest_entry_s> read_fat_manifest(const QString& name = QStringLiteral("fat_images.manifest"))
{
    QFile file(QStringLiteral(PELLUCAN_TEST_FIXTURES "/fat/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<fat_manifest_entry_s> entries;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        bool size_ok = false;
        fat_manifest_entry_s e;
        if (f.size() == 5) {
            e.path = f[0];
            e.size = f[1].toLongLong(&size_ok);
            e.original = f[2];
            e.exact = f[3] == QLatin1String("exact");
            e.below_deleted = f[4] == QLatin1String("1");
        }
        if (!size_ok || (!e.exact && f[3] != QLatin1String("first-cluster")))
            return {};
        entries.append(e);
    }
    return entries;
}
