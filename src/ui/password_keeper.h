#pragma once

// The shutdown password as a window keeps it: the stored line (a record, or a plain
// text an earlier version left) and the record made for the text typed in the options
// panel, one per distinct text. Making and checking a record is slow on purpose, so it
// runs through `offThread`, which the view supplies (its window thread goes on
// meanwhile).

#include <functional>
#include <string>

namespace tq {

class PasswordKeeper {
public:
    // Runs the work away from the window thread and returns when it is done.
    using OffThread = std::function<void(const std::function<void()>& work)>;

    void setStored(std::string line) { stored_ = std::move(line); }
    const std::string& stored() const { return stored_; }

    // The line to save: the record of the typed text (a new one only when the text
    // changed; `typedNow` reads the box again after the slow part, and a record made for
    // a text that is gone is not kept), else the stored line, made a record when plain.
    std::string lineToSave(const std::string& typed, const std::function<std::string()>& typedNow,
                           const OffThread& offThread);

    // Whether the entry opens the way out: the typed password while the box holds one,
    // else the stored line.
    bool matches(const std::string& entry, const std::string& typed, const OffThread& offThread) const;

private:
    std::string stored_;
    std::string hashedFor_;
    std::string hashedRecord_;
};

} // namespace tq
