// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a found file to a path, trace lines, and the meta-type registration of the records
// that travel inside QVariant.
#include "engines/base/recovery_base.h"

#include <QFile>

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int recovery_base_c::extract(quint64 id, QString target)
{
    // O_NOFOLLOW: a symbolic link planted under the target name is not followed.
    const QByteArray path = QFile::encodeName(target);
    bool created = true;
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    int result = extract_to(id, fd);
    struct stat st {};
    const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
    if (::close(fd) != 0)
        result = -1;
    // A failure that wrote nothing leaves nothing behind.
    if (result != 0 && created && empty)
        ::unlink(path.constData());
    return result;
}

void recovery_base_c::trace(const char* format, ...) const
{
    if (!trace_sink || format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    QString line = QString::vasprintf(format, args);
    va_end(args);
    while (line.endsWith(u'\n'))
        line.chop(1);
    trace_sink(line);
}

void register_engine_types()
{
    qRegisterMetaType<recovery_item_s>("recovery_item_s");
    qRegisterMetaType<volume_item_s>("volume_item_s");
    qRegisterMetaType<drive_item_s>("drive_item_s");
}

QString incomplete_text(const scan_notice_s& notice)
{
    if (!notice.incomplete)
        return {};
    const qint64 unread = notice.unread_to - notice.unread_from;
    QString text = QStringLiteral("reading stopped at byte %1; %2 bytes (to byte %3) were never read")
                       .arg(notice.unread_from)
                       .arg(unread)
                       .arg(notice.unread_to);
    if (!notice.unread_reason.isEmpty())
        text += QStringLiteral(": ") + notice.unread_reason;
    return text;
}
