/*
 * Captures a running window's state in files, as pictures or as plain text. Both functions work on
 * the live MainWindow, and renderScreenshots switches its views on the way, ending on the status
 * view whichever was open before.
 */
#include "app/review.h"

#include "app/block_notice.h"
#include "app/main_window.h"

#include <QDir>
#include <QFile>
#include <QPixmap>

namespace tq {

bool renderScreenshots(MainWindow& window, const QString& folder) {
    QDir().mkpath(folder);
    const QDir dir(folder);
    window.flushStatusView();
    bool ok = window.grab().save(dir.filePath(QStringLiteral("main_status.png")));
    window.showOptionsPanel();
    // The grab stands before "&& ok", so a failed file does not keep the later ones from being
    // written.
    ok = window.grab().save(dir.filePath(QStringLiteral("main_options.png"))) && ok;
    window.showStatusView();
    BlockNotice* notice = window.blockNotice();
    // Remembered because the sample notice below replaces the text; a notice that was showing gets
    // its own text back.
    const bool wasVisible = notice->isVisible();
    const QString oldText = notice->noticeText();
    notice->showNotice(QStringLiteral(
        "Rejected: 192.0.2.7:6881 - Documentation network TEST-NET-1 (03-15-2004 @ 14:05:09)\r\n"));
    ok = notice->grab().save(dir.filePath(QStringLiteral("notice.png"))) && ok;
    if (!wasVisible) notice->hide();
    else notice->showNotice(oldText);
    return ok;
}

bool writeStateFile(MainWindow& window, const QString& file) {
    QString text;
    // The file's keys are what scripts reading it have always found there: they stay.
    for (int i = 0; i < 3; ++i) text += QStringLiteral("Label6(%1)=%2\n").arg(i).arg(window.counterText(i));
    text += QStringLiteral("Text2=\n") + window.statusText();
    // The view passed on points into these bytes, so they must outlive the call.
    const QByteArray bytes = text.toUtf8();
    return writeFileAtomically(window.fileOps(), QFile::encodeName(file).toStdString(),
                               std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace tq
