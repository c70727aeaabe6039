#include "app/startup/message_sink.h"

#include <QMessageBox>

namespace tq {

void QtMessageSink::showMessage(const QString& title, const QString& text) {
    QMessageBox::information(parent_, title, text, QMessageBox::Ok);
}

} // namespace tq
