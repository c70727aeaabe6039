#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tq {

// Turns the system's polite end requests (Ctrl-C, SIGTERM) into a call on the window
// thread, so they go through the ordinary close request instead of killing the program
// with its log unwritten.
class QuitSignals : public QObject {
public:
    explicit QuitSignals(std::function<void()> onRequest, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> onRequest_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tq
