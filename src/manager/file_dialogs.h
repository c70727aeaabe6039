#pragma once

#include <QString>

class QWidget;

namespace tq {

// Turns a filter text of description|pattern| pairs into Qt's form, pairs joined by
// ";;". A pattern list "a;b" becomes "a b", and "*.*" becomes "*" (on this platform
// "*.*" would hide files without a dot). The description keeps its words; its own
// trailing "(...)" is replaced by the Qt pattern list, or one is appended.
// "All Files (*.*)|*.*|" gives "All Files (*)".
QString qtFilterFromPipes(const QString& filter);

// Whether the file dialogs are Qt's own rather than the platform's (where the
// platform's cannot be driven, as on the offscreen platform of the tests).
bool fileDialogsNonNative();

// The save dialog of the export entries: the chosen path, or an empty text when the
// user cancelled. No owner, no question before replacing an existing file; an empty
// default extension adds none to a typed name.
QString saveFileDialog(const QString& filter, const QString& defaultExtension, const QString& title);

// The open dialog object of the manager window; it remembers the last chosen path.
class OpenFileDialog {
public:
    QString fileName() const { return fileName_; }
    void setFileName(const QString& path) { fileName_ = path; }

    // The chosen path, or an empty text when the user cancelled. With an empty
    // initialFolder the dialog starts from the last chosen path. flags are QFileDialog
    // options, passed on unchanged.
    QString showOpen(QWidget* owner, const QString& title, const QString& initialFolder, const QString& filter,
                     int flags);

private:
    QString fileName_;
};

} // namespace tq
