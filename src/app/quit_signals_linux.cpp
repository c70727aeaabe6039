/*
 * Carries SIGINT and SIGTERM from signal context to the window thread. The handler writes a byte
 * into one end of a socket pair; a QSocketNotifier on the other end reads it and calls onRequest_.
 * The pair is global because a signal handler gets no object pointer.
 */
#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace tq {
namespace {

int wakeFds[2] = {-1, -1};

extern "C" void onEndSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: one byte into the pipe, read on the window thread.
    [[maybe_unused]] const auto n = ::write(wakeFds[0], &byte, 1);
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> onRequest, QObject* parent)
    : QObject(parent), onRequest_(std::move(onRequest)) {
    // A pair left by an earlier object is reused. If none can be made, the handlers are not
    // installed.
    if (wakeFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) != 0) return;
    notifier_ = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(wakeFds[1], &byte, 1);
        if (onRequest_) onRequest_();
    });
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace tq
