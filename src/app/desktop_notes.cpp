/*
 * Passes refusals through the note rules and shows what they let through, by the channel or by the
 * balloon. A refusal and the timer's timeout take the same path: refresh the enabled state, ask
 * the rules, show the note if there is one, then set the timer anew for the next due time.
 */
#include "app/desktop_notes.h"

#include <algorithm>
#include <limits>

namespace tq {
namespace {

// Range and process names are in the system's text, as the status box shows them.
QString fromSystemText(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

DesktopNotes::DesktopNotes(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), notes_(setup_.rules) {
    due_.setSingleShot(true);
    connect(&due_, &QTimer::timeout, this, &DesktopNotes::sendDue);
}

void DesktopNotes::setAllowSink(AllowSink sink) {
    if (setup_.channel) setup_.channel->setAllowSink(std::move(sink));
}

void DesktopNotes::refusal(std::uint32_t address, std::string_view rangeName, std::string_view process) {
    // Asked afresh for each refusal, so a changed option counts at once; without a function to
    // ask, notes are on.
    notes_.setEnabled(!setup_.enabled || setup_.enabled());
    if (auto note = notes_.refusal({setup_.nowMs(), address, rangeName, process})) show(*note);
    armDueTimer();
}

void DesktopNotes::sendDue() {
    notes_.setEnabled(!setup_.enabled || setup_.enabled());
    if (auto note = notes_.takeDue(setup_.nowMs())) show(*note);
    armDueTimer();
}

void DesktopNotes::armDueTimer() {
    const auto at = notes_.dueAt();
    if (!at) {
        due_.stop();
        return;
    }
    // A due time already past gives a wait of 0, and one beyond the range of int is cut to its
    // maximum.
    const std::int64_t wait = std::clamp<std::int64_t>(*at - setup_.nowMs(), 0, std::numeric_limits<int>::max());
    due_.start(static_cast<int>(wait));
}

void DesktopNotes::show(const BlockNote& note) {
    const QString title = fromSystemText(note.title), body = fromSystemText(note.body);
    const auto balloon = [this, title, body] {
        if (setup_.balloon) setup_.balloon(title, body);
    };
    if (setup_.channel)
        setup_.channel->show(title, body, note.allowAddress, balloon);
    else
        balloon();
}

} // namespace tq
