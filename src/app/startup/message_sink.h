#pragma once

#include <QString>

class QWidget;

namespace tq {

// The program's name, used as the title of its message boxes.
inline QString programTitle() { return QStringLiteral("Thornquill"); }

// A message box with an OK button that waits for its answer. Behind an interface so
// tests record what the user would have seen.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void showMessage(const QString& title, const QString& text) = 0;
};

// The real message box (modal, OK button only).
class QtMessageSink final : public MessageSink {
public:
    explicit QtMessageSink(QWidget* parent = nullptr) : parent_(parent) {}
    void showMessage(const QString& title, const QString& text) override;

private:
    QWidget* parent_;
};

// For scripted runs: the message is written to standard error instead of waiting for an answer.
class StderrMessageSink final : public MessageSink {
public:
    void showMessage(const QString& title, const QString& text) override;
};

} // namespace tq
