// SPDX-License-Identifier: GPL-3.0-or-later
// Meta-type registration of the records that travel inside QVariant.
#include "engines/base/recovery_base.h"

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
