#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace tq::net {

// The desktop services this layer needs. QtDesktop is the real one; tests use a
// recording stand-in, so no browser or terminal is ever started by a test.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Hands a web address or a local file to its associated application;
    // false when nothing could take it.
    virtual bool openUrl(const QUrl& url) = 0;
    // Shows the desktop's chooser of an application for the target; false when
    // the desktop has no such chooser.
    virtual bool showOpenWith(const QString& target) = 0;
    // Full path of a program found on PATH (or the given absolute path), else empty.
    virtual QString findExecutable(const QString& name) = 0;
    virtual QString environmentVariable(const char* name) = 0;
    // Starts a program with its arguments, each handed over as it is (no shell).
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
};

// Message boxes with the information icon and a single OK button.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void information(const QString& title, const QString& text) = 0;
};

class QtDesktop final : public Desktop {
public:
    bool openUrl(const QUrl& url) override;
    bool showOpenWith(const QString& target) override;
    QString findExecutable(const QString& name) override;
    QString environmentVariable(const char* name) override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
};

// Modal to the program's windows; the parent (may be null) only centres the box.
class QtMessageBoxes final : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    void information(const QString& title, const QString& text) override;

private:
    QWidget* parent_;
};

// Shows the platform's Open-With chooser for the target; false when there is none.
// One implementation per system.
bool startOpenWithChooser(const QString& target);

} // namespace tq::net
