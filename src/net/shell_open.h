#pragma once

#include <QString>
#include <QUrl>

#include "net/desktop.h"

namespace tq::net {

inline constexpr int SW_SHOWNORMAL = 1;

// Title of the program's own message boxes.
QString programTitle();

// Opening a web address or a file with the application the desktop associates
// with it. The program keeps one instance over QtDesktop and its message boxes
// (in NetWiring) and hands it to everything that opens pages or files: View Log
// opens connlog.txt with shellOpen("Open", file, ...), the web pages go through
// openDocument(address).
class ShellOpener {
public:
    ShellOpener(Desktop& desktop, MessageBoxes& boxes) : desktop_(desktop), boxes_(boxes) {}

    // Verb "Open", no parameters, no working folder, SW_SHOWNORMAL.
    void openDocument(const QString& target);

    // The desktop knows one action, opening the target itself, so the verb,
    // parameters, folder and show mode do not change what happens. When nothing
    // can open the target the user is told, then offered the Open-With chooser,
    // or, where the desktop has none, told which target could not be opened.
    void shellOpen(const QString& verb, const QString& target, const QString& parameters,
                   const QString& directory, int showMode);

    // The address the desktop is given for a target: a text with a scheme is a
    // web address, anything else a file path (relative to the current folder).
    static QUrl targetUrl(const QString& target);

private:
    Desktop& desktop_;
    MessageBoxes& boxes_;
};

} // namespace tq::net
