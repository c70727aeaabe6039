// tqtool update FOLDER: downloads the subscribed lists of a program folder and builds
// its active list, headless. Qt Core and Network do the downloads (the same code and
// limits as the program's), so this command is built only where Qt is.
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/file_ops.h"
#include "net/list_update.h"
#include "tqtool.h"

namespace {

int runUpdate(int argc, char** argv) {
    if (tqtool::wantsHelp(argc, argv)) {
        std::printf("Usage: tqtool update FOLDER [--list URL]\n"
                    "Downloads every enabled list of FOLDER/lists.txt (or only URL) into FOLDER/cache\n"
                    "with conditional requests, then builds FOLDER/thornset.p2p from the cached lists,\n"
                    "FOLDER/custom.p2p and FOLDER/allow.p2p. A running Thornquill picks the new list up\n"
                    "at its next reload. Exit status 0 when every list was checked, 1 when a list\n"
                    "failed (its last good copy is used), 3 when the active list could not be written.\n");
        return 0;
    }
    std::optional<std::string> only;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else if (!folder && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            folder = nullptr;
            break;
        }
    }
    if (!folder) {
        std::fprintf(stderr, "Usage: tqtool update FOLDER [--list URL]\n");
        return 2;
    }
    if (!QFileInfo(QString::fromLocal8Bit(folder)).isDir()) {
        std::fprintf(stderr, "tqtool: '%s' is not a folder\n", folder);
        return 2;
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const QCoreApplication app(qtArgc, qtArgv);
    QNetworkAccessManager manager;

    tq::net::ListUpdateOptions options;
    options.write = tq::platform::systemFileWriter();
    options.nowText = [] { return QDateTime::currentDateTime().toString(QStringLiteral("MM-dd-yyyy HH:mm:ss")); };
    options.nowEpoch = [] { return QDateTime::currentSecsSinceEpoch(); };
    options.progress = [](const QString& line) { std::printf("%s\n", qPrintable(line)); };

    const tq::net::ListUpdateRun run = tq::net::updateLists(QString::fromLocal8Bit(folder), manager, options, only);
    int status = 0;
    for (const tq::net::ListOutcome& o : run.lists) {
        const char* what = o.kind == tq::net::ListOutcomeKind::Updated       ? "updated"
                           : o.kind == tq::net::ListOutcomeKind::NotModified ? "not modified"
                                                                              : "FAILED";
        std::printf("%s: %s", o.list.name.c_str(), what);
        if (o.ranges >= 0) std::printf(", %lld ranges", static_cast<long long>(o.ranges));
        if (!o.error.isEmpty()) std::printf(" (%s)", qPrintable(o.error));
        std::printf("\n");
        if (o.kind == tq::net::ListOutcomeKind::Failed) status = 1;
    }
    if (only && run.lists.empty() && run.error.isEmpty()) {
        std::fprintf(stderr, "tqtool: no enabled list has the address %s\n", only->c_str());
        return 2;
    }
    if (run.built) {
        std::printf("active list: %zu ranges (%zu from custom.p2p, %zu cut by allow.p2p)\n", run.build.ranges,
                    run.build.customRanges, run.build.allowCuts);
        for (const std::string& s : run.build.unreadable) std::printf("left out (unreadable): %s\n", s.c_str());
    } else if (run.error.isEmpty() && !run.lists.empty()) {
        std::printf("active list unchanged\n");
    }
    if (!run.error.isEmpty()) {
        std::fprintf(stderr, "tqtool: %s\n", qPrintable(run.error));
        return 3;
    }
    return status;
}

const tqtool::Register reg({"update", "download the subscribed lists and build the active list", runUpdate});

} // namespace
