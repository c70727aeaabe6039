#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace tq {

// Every window, dialog and menu of the program in each state worth looking at, built
// over a program folder of its own with a few sample ranges and, where the history is
// built in, a made-up refusal history (no guard, no network):
// for the screenshots and for the test that every text fits its control.
class WindowGallery {
public:
    explicit WindowGallery(const QString& programFolder);
    ~WindowGallery();
    WindowGallery(const WindowGallery&) = delete;
    WindowGallery& operator=(const WindowGallery&) = delete;

    // Brings each state up in turn and hands its name and the top-level widget to look at
    // (a window or an open menu); the state is taken down again afterwards.
    void visitAll(const std::function<void(const QString& name, QWidget* window)>& visit);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace tq
