#pragma once

#include <filesystem>
#include <string_view>

#include "core/blocklist_reload.h"

namespace tqtool {

// A subcommand: argv[0] is the subcommand's name. Returns the exit status.
using Run = int (*)(int argc, char** argv);

struct Subcommand {
    const char* name;
    const char* summary;
    Run run;
};

// Registers a subcommand at start-up; one static instance per cmd_*.cpp.
struct Register {
    explicit Register(Subcommand c);
};

// Runs another subcommand of this build (argv[0] its name); 1 when it is not built here.
int runSubcommand(const char* name, int argc, char** argv);

// A path named by an argument. Arguments are UTF-8 on every system (on Windows main
// takes them wide and converts them), so no letter of a path is lost to a code page.
std::filesystem::path pathArg(const char* arg);

// True when any argument is --help or -h.
bool wantsHelp(int argc, char** argv);

// After a load: prints why the file could not be opened, or why reading stopped
// before its end, and returns 1; returns 0 when the whole file was read.
int loadFailure(const tq::ReloadResult& r, const char* file);

// The banner sites of this build.
tq::BannerSites bannerSites();

// A load host that prints the status box as it fills (status lines to stdout)
// and keeps the counters; the window, guard, timer and settings are absent.
class PrintingHost : public tq::ReloadHost {
public:
    void clearStatus() override {}
    void appendStatus(std::string_view text) override;
    void setCounter(int index, std::string_view text) override;
    void setManagerStatus(std::string_view) override {}
    void showBlockingOn() override {}
    void tableFirstUse() override {}
    void hideManager() override {}
    void runGuardPass() override {}
    void enablePollTimer() override {}
    void loadAndSaveSettings() override {}
    void yield() override {}
    bool quiet = false;
};

} // namespace tqtool
