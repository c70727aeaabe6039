/*
 * Builds the open and save dialogs of the list manager on QFileDialog. Both turn the caller's
 * pipe-separated filter into Qt's form, use Qt's own widgets where fileDialogsNonNative() says so,
 * and report a cancelled dialog as an empty text. The open dialog also keeps state between calls:
 * the remembered path, from which the next call starts when it is given no folder.
 */
#include "manager/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>

namespace tq {

QString qtFilterFromPipes(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Steps over whole pairs; a last part without a partner is dropped. "All Files (*.*)|*.*|"
    // splits into three parts, the third one empty, and yields one pair.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString t = p.trimmed();
            if (t.isEmpty()) continue;
            patterns << (t == QStringLiteral("*.*") ? QStringLiteral("*") : t);
        }
        // A pair without a usable pattern, such as "Text|;", matches all files.
        if (patterns.isEmpty()) patterns << QStringLiteral("*");
        if (description.endsWith(QLatin1Char(')'))) {
            // Cuts from the last "(", so "Lists (old) (*.p2p)" keeps "Lists (old)".
            const qsizetype open = description.lastIndexOf(QLatin1Char('('));
            if (open >= 0) description = description.left(open).trimmed();
        }
        // An empty description is replaced by the patterns: "|*.txt" becomes "*.txt (*.txt)".
        if (description.isEmpty()) description = patterns.join(QLatin1Char(' '));
        out << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

bool fileDialogsNonNative() {
    const QString platform = QGuiApplication::platformName();
    return platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal");
}

QString saveFileDialog(const QString& filter, const QString& defaultExtension, const QString& title) {
    QFileDialog dialog(nullptr, title, QString(), qtFilterFromPipes(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultExtension);
    QFileDialog::Options options = QFileDialog::DontConfirmOverwrite;
    if (fileDialogsNonNative()) options |= QFileDialog::DontUseNativeDialog;
    dialog.setOptions(options);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

QString OpenFileDialog::showOpen(QWidget* owner, const QString& title, const QString& initialFolder,
                                 const QString& filter, int flags) {
    QString start = initialFolder;
    if (start.isEmpty()) start = fileName_;
    QFileDialog dialog(owner, title, QString(), qtFilterFromPipes(filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!start.isEmpty()) {
        const QFileInfo info(start);
        // Whatever is not an existing folder counts as a file path: its parent folder is opened
        // and its name preselected.
        if (info.isDir()) {
            dialog.setDirectory(start);
        } else {
            dialog.setDirectory(info.absolutePath());
            dialog.selectFile(info.fileName());
        }
    }
    QFileDialog::Options options = QFileDialog::Options::fromInt(static_cast<QFileDialog::Options::Int>(flags));
    if (fileDialogsNonNative()) options |= QFileDialog::DontUseNativeDialog;
    dialog.setOptions(options);
    QString result;
    if (dialog.exec() == QDialog::Accepted) {
        const QStringList files = dialog.selectedFiles();
        if (!files.isEmpty()) result = files.first().trimmed();
    }
    // Cancelling keeps the remembered path.
    if (!result.isEmpty()) fileName_ = result;
    return result;
}

} // namespace tq
