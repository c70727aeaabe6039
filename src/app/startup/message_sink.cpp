/*
 * Shows a message either in a dialog that blocks until answered or as one line on standard error.
 */
#include "app/startup/message_sink.h"

#include <QMessageBox>

#include <cstdio>

namespace tq {

void QtMessageSink::showMessage(const QString& title, const QString& text) {
    QMessageBox::information(parent_, title, text, QMessageBox::Ok);
}

void StderrMessageSink::showMessage(const QString& title, const QString& text) {
    // qPrintable's temporary buffers live until the call ends.
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
}

} // namespace tq
