/*
 * Test doubles for the desktop and the message boxes. Opened addresses, started programs and shown
 * boxes are appended to public containers, while return values come from public fields and maps. A
 * test sets those fields first, runs the code under test and then reads the records. Records pile
 * up in call order until the test clears them.
 */
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <ostream>
#include <utility>
#include <vector>

#include "net/desktop.h"

// Readable failure output for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }

namespace tq::net::test {

// Records what would have been opened or started; starts nothing.
class FakeDesktop final : public Desktop {
public:
    bool openUrl(const QUrl& url) override {
        opened.push_back(url);
        return openResult;
    }
    bool showOpenWith(const QString& target) override {
        openWith.push_back(target);
        return openWithResult;
    }
    // A name that is not in the map yields an empty QString, so no program is found unless a test
    // adds one.
    QString findExecutable(const QString& name) override { return executables.value(name); }
    QString environmentVariable(const char* name) override { return environment.value(QString::fromLatin1(name)); }
    bool startDetached(const QString& program, const QStringList& arguments) override {
        started.emplace_back(program, arguments);
        return startResult;
    }

    // A call set to fail is still recorded, because recording comes before the return.
    bool openResult = true;
    bool openWithResult = true;
    bool startResult = true;
    QMap<QString, QString> executables;   // name -> full path
    QMap<QString, QString> environment;
    std::vector<QUrl> opened;
    std::vector<QString> openWith;
    std::vector<std::pair<QString, QStringList>> started;
};

class RecordingBoxes final : public MessageBoxes {
public:
    void information(const QString& title, const QString& text) override { shown.emplace_back(title, text); }
    QStringList titles() const {
        QStringList t;
        for (const auto& [title, text] : shown) t.append(title);
        return t;
    }
    std::vector<std::pair<QString, QString>> shown;
};

} // namespace tq::net::test
