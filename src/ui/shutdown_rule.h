#pragma once

// What a request to close the main window leads to, by the two shutdown options.

namespace tq {

enum class CloseAnswer {
    Quit,            // no confirmation: the quit steps run
    AskConfirmation, // "Really Quit???" asks
    AskPassword,     // "Password To Shutdown" asks
};

inline CloseAnswer answerCloseRequest(bool confirmationOn, bool passwordOn) {
    if (!confirmationOn) return CloseAnswer::Quit;
    return passwordOn ? CloseAnswer::AskPassword : CloseAnswer::AskConfirmation;
}

} // namespace tq
