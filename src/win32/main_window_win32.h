#pragma once

// The main window drawn with Win32: status view (blocking picture, counters, status box),
// options panel and menus, laid out in the same twips as the Qt window and scaled to the
// monitor's DPI. What it does comes from the toolkit-free layers: the load from core,
// the settings from ui, the guard from guard.

#include <windows.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/blocklist_reload.h"
#include "core/yield_throttle.h"
#include "guard/guard_host.h"
#include "ui/main_menu.h"
#include "ui/password_keeper.h"
#include "ui/process_priority.h"
#include "ui/settings_values.h"
#include "ui/tray_icon.h"
#include "win32/window_support.h"

namespace tq {

class ConnectionLog;
class FileOps;
class GuardPass;
class PollTick;
class RangeTable;
class TcpTableProvider;
class Win32ManagerWindow;
class Win32TrayBackend;
class Win32ShutdownWindows;
class Win32BlockNotice;
class Win32IpTools;
class Win32UpdateCheck;

class Win32MainWindow final : public ReloadHost,
                              private GuardOptions,
                              private StatusSink,
                              private BlockedCounter,
                              private NoticeWindow,
                              private ShowTarget,
                              private TrayIconEvents,
                              private MainCommandTarget {
public:
    Win32MainWindow(HINSTANCE instance, std::wstring programFolder, RangeTable& table, TcpTableProvider& provider);
    ~Win32MainWindow() override;
    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    // Makes the window and its controls; false when Windows refuses.
    bool create();
    HWND handle() const { return window_; }
    // Loads thornset.p2p of the program folder into the table and starts the guard.
    ReloadResult reloadBlocklist();
    // Runs the messages until the window has quit; returns the exit code.
    int run();
    // Every window and panel as the user sees it, to PNG files in `dir` (made when
    // missing); false when one could not be written (each reason in the status box).
    bool renderScreenshots(const std::filesystem::path& dir);

    // --- ReloadHost ----------------------------------------------------------------
    void clearStatus() override;
    void appendStatus(std::string_view text) override;
    void setCounter(int index, std::string_view text) override;
    void setManagerStatus(std::string_view text) override;
    void showBlockingOn() override { setBlockingPicture(true); }
    void tableFirstUse() override;
    void hideManager() override;
    void runGuardPass() override;
    void enablePollTimer() override;
    void loadAndSaveSettings() override;
    void yield() override;
    void fillBegins() override;
    void fillEnds() override;
    bool progressDue() override { return throttle_.due(); }

private:
    // How a control follows the window's size (the shared resize rules).
    enum class Fit { Fixed, StatusBox, Frame, Stripe, Counter, InRow, RowWide, SliderFull };
    struct Control {
        HWND hwnd = nullptr;
        RECT twips{};     // left, top, right, bottom in twips, relative to the client area
        int panel = 0;    // 0 status view, 1 options panel
        bool bold = false;
        Fit fit = Fit::Fixed;
        int column = 1;      // InRow, RowWide: the row's column (1 to 3)
        double inRow = 0;    // InRow, RowWide: the control's left within its row
        bool tweaking = false; // shown only with the tweaking frame
    };

    template <class T> friend LRESULT CALLBACK win32::objectWindowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    HWND addControl(const wchar_t* cls, const wchar_t* text, DWORD style, int id, double left, double top,
                    double width, double height, int panel, bool bold = false);
    // The last control added follows the rules this way.
    void fitLast(Fit fit, int column = 1, double inRow = 0, bool tweaking = false);
    double textTwips(const wchar_t* text, bool bold) const;
    // The smallest outer size in twips at which every caption of the options panel shows.
    void measureMinimum();
    void setTweaking(bool on);
    void buildMenus();
    void buildStatusView();
    void buildOptionsPanel();
    void layout();
    void drawPicture(const DRAWITEMSTRUCT& item) const;
    void showPanel(int panel);
    void command(int id, int notification);
    // MainCommandTarget
    void showStatusView() override;
    void showOptionsPanel() override;
    void showManager() override;
    void importActiveList() override;
    void showIpTools() override;
    void checkForUpdates() override;
    void writeConnectionLog() override;
    void openConnectionLog() override;
    void openWebPage(const std::string& address) override;
    void optionClicked(Option option);

    void loadSettings();
    void saveSettings();
    SettingsValues currentSettings() const;
    void setOptionBoxes(const SettingsValues& values);
    bool optionOn(Option option) const;
    void setBlockingPicture(bool on);
    void refreshCounters();
    void quitSteps();
    void closeRequest();
    void applyAutostart(bool on);
    std::string typedPassword() const; // the options panel's password box, system text
    void setPasswordBoxEnabled(bool on);
    static PasswordKeeper::OffThread offThread();
    std::string settingsPath() const;

    // GuardOptions, StatusSink, BlockedCounter, NoticeWindow, ShowTarget
    bool blockingOn() const override { return optionOn(Option::Blocking); }
    bool logConnections() const override { return optionOn(Option::ConnectionLog); }
    bool liveWarnings() const override { return optionOn(Option::LiveWarnings); }
    bool allowHttp() const override { return optionOn(Option::AllowHttp); }
    bool logPorts() const override { return optionOn(Option::LogPorts); }
    bool showChecked() const override { return optionOn(Option::ShowChecked); }
    void showBlocked(std::uint64_t count) override;
    void showNotice(std::string_view text) override;
    void showWindowAndIcon() override;
    // TrayIconEvents: a double click with the left button brings the window back.
    void doubleClick(int button) override;
    void restoreFromTray();

    HINSTANCE instance_;
    std::wstring folder_;
    RangeTable& table_;
    TcpTableProvider& provider_;
    FileOps& files_;
    SystemClock clock_;
    // A load's progress texts and event-loop turns, at most one per 15 ms.
    YieldThrottle throttle_{&YieldThrottle::steadyNow};
    std::unique_ptr<ConnectionLog> log_;
    std::unique_ptr<GuardPass> pass_;
    std::unique_ptr<PollTick> poll_;
    std::unique_ptr<Win32ManagerWindow> manager_;
    std::unique_ptr<Win32TrayBackend> trayBackend_;
    std::unique_ptr<TrayIcon> trayIcon_;
    std::unique_ptr<Win32ShutdownWindows> shutdown_;
    std::unique_ptr<Win32BlockNotice> notice_;
    std::unique_ptr<Win32IpTools> ipTools_;
    std::unique_ptr<PrioritySwitch> priority_; // made at the first click, on the window thread
    std::unique_ptr<Win32UpdateCheck> updateCheck_;
    HWND passwordBox_ = nullptr;
    PasswordKeeper password_;
    HICON icon_ = nullptr;      // the program's icon, large and small (the small one also in the tray)
    HICON smallIcon_ = nullptr;
    HBITMAP pictureOn_ = nullptr; // the blocking pictures, premultiplied alpha
    HBITMAP pictureOff_ = nullptr;

    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    std::vector<HFONT> retiredFonts_; // fonts of an earlier DPI, still in other windows' use
    std::array<HBRUSH, 3> stripeBrushes_{};
    UINT dpi_ = 96;
    std::vector<Control> controls_;
    HWND statusBox_ = nullptr;
    HWND picture_ = nullptr;
    std::array<HWND, 3> stripes_{};
    std::array<HWND, 3> counters_{};
    std::array<HWND, kOptionCount> optionBoxes_{};
    int panel_ = 0;
    bool blockingPicture_ = true;
    std::size_t statusLength_ = 0;
    std::string listVersion_;
    int aggression_ = 90;
    int whitelistBuffer_ = 9;
    HWND whitelistSlider_ = nullptr;
    bool tweaking_ = false;
    double minimumWidth_ = 0; // twips, outer
    double minimumHeight_ = 0;
    bool applying_ = false;
    bool firstApplicationDone_ = false;
    bool quitting_ = false;
    bool saveFailureShown_ = false;
    int fills_ = 0;
};

} // namespace tq
