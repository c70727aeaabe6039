#include "net/lists_wiring.h"

#include "platform/file_ops.h"

#include <QDir>
#include <QFile>

namespace tq::net {

namespace {

void raise(QWidget& w) {
    w.show();
    w.raise();
    w.activateWindow();
}

constexpr int kScheduleMs = 10 * 60 * 1000;
constexpr int kFirstTickMs = 60 * 1000;

} // namespace

ListsWiring::ListsWiring(const QString& programFolder, Hooks hooks)
    : folder_(programFolder), hooks_(std::move(hooks)),
      controller_(ListsSetup{programFolder, platform::systemFileWriter(), hooks_.reload, hooks_.refresh,
                             [this] { readAllowList(); }, hooks_.status}) {
    // The allow-list reaches the guard's look-up directly, so an allowed address is
    // never blocked, lists or not.
    readAllowList();
    const auto tick = [this] { controller_.scheduledTick(hooks_.autoUpdateOn && hooks_.autoUpdateOn()); };
    QObject::connect(&schedule_, &QTimer::timeout, &schedule_, tick);
    schedule_.start(kScheduleMs);
    QTimer::singleShot(kFirstTickMs, &schedule_, tick);
}

void ListsWiring::readAllowList() {
    allowed_ = readAddressSet(QFile::encodeName(QDir(folder_).filePath(QStringLiteral("allow.p2p"))).toStdString());
    if (hooks_.allowList) hooks_.allowList(&allowed_);
}

bool ListsWiring::reloadAfterUseList() {
    // Use List reloads as a load does (the manager hides), whether or not a build ran.
    if (controller_.inUse())
        return controller_.rebuildNow(ListsController::AfterBuild::Reload).built || (hooks_.reload && hooks_.reload());
    return hooks_.reload && hooks_.reload();
}

void ListsWiring::showLists() {
    if (!listsWindow_) listsWindow_ = std::make_unique<ListsWindow>(controller_);
    listsWindow_->refresh();
    raise(*listsWindow_);
}

void ListsWiring::showAllow() {
    if (!allowWindow_) allowWindow_ = std::make_unique<AllowWindow>(controller_);
    raise(*allowWindow_);
}

} // namespace tq::net
