// SPDX-License-Identifier: GPL-3.0-or-later
// The shared message box recipe.
#include "app/message_box.h"

#include "app/language.h"

#include <QPixmap>

QMessageBox::StandardButton show_message(const QString& title, const char* key,
                                         QMessageBox::StandardButtons buttons, QWidget* parent)
{
    // text_of adds a missing key with an empty text, so an unknown key shows an empty box.
    return show_message_text(title, text_of(key), buttons, parent);
}

QMessageBox::StandardButton show_message_text(const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons, QWidget* parent)
{
    QMessageBox box(QMessageBox::Warning, title, text, buttons, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // The pixmap replaces the standard warning icon chosen above.
    box.setIconPixmap(QPixmap(QStringLiteral(":/images/top.ico")));
    const int result = box.exec();
    // exec returns the standard button that closed the box, which the cast hands back as its enum
    // value.
    return static_cast<QMessageBox::StandardButton>(result);
}
