/*
 * Helpers that let tests see and steer effects outside the code under test: messages are kept in
 * the order shown, files are read back whole, and environment variables change for one scope.
 */
#pragma once

#include "app/startup/message_sink.h"
#include "platform/registry_backend.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>
#include <vector>

namespace tqtest {

struct MessageRecorder : tq::MessageSink {
    struct Message {
        QString title, text;
    };
    std::vector<Message> messages;
    void showMessage(const QString& title, const QString& text) override { messages.push_back({title, text}); }
};

// Empty for a file that cannot be opened as well as for an empty one.
inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Points XDG_CONFIG_HOME and XDG_DATA_HOME somewhere else for one test.
class XdgScope {
public:
    // The old values are read in the initialiser list, before the body overwrites them.
    XdgScope(const QString& config, const QString& data)
        : oldConfig_(qgetenv("XDG_CONFIG_HOME")), oldData_(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    }
    ~XdgScope() {
        qputenv("XDG_CONFIG_HOME", oldConfig_);
        qputenv("XDG_DATA_HOME", oldData_);
    }

private:
    QByteArray oldConfig_, oldData_;
};

} // namespace tqtest
