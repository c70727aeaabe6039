#include "app/quit_signals.h"

namespace tq {

// Windows sends its end requests to the window itself; nothing to catch here.
QuitSignals::QuitSignals(std::function<void()> onRequest, QObject* parent)
    : QObject(parent), onRequest_(std::move(onRequest)) {}

QuitSignals::~QuitSignals() = default;

} // namespace tq
