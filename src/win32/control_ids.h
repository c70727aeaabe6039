#pragma once

// The identifiers of the main window's controls and menu commands, shared with the tests
// that drive the window from outside (WM_GETTEXT, WM_COMMAND).

namespace tq::win32 {

inline constexpr const wchar_t* kMainWindowClass = L"ThornquillMainWindow";
inline constexpr const wchar_t* kMainWindowCaption = L"Thornquill v1.99 pr14";

// The notification-area icon's callback message (WM_APP + 2); lParam carries the mouse message.
inline constexpr unsigned kTrayCallbackMessage = 0x8002;

inline constexpr int kStatusBoxId = 1001;
inline constexpr int kBlockingPictureId = 1002;
inline constexpr int kCounterStripeId = 1010;  // + 0 ranges, 1 addresses, 2 blocked
inline constexpr int kCounterId = 1020;        // + 0 ranges, 1 addresses, 2 blocked
inline constexpr int kFrameId = 1030;          // + 0..3: the options panel's frames
inline constexpr int kOptionBoxId = 1100;      // + the option's number (ui/options.h)
inline constexpr int kPriorityCaptionId = 1200;
inline constexpr int kPriorityStateId = 1201;
inline constexpr int kWhitelistSliderId = 1202;

// Resources (thornquill.rc).
inline constexpr int kProgramIconResource = 1;
inline constexpr int kBlockingOnBitmap = 101;
inline constexpr int kBlockingOffBitmap = 102;
inline constexpr int kNoticeBitmap = 103;

// In the order of MainCommand: an entry's id is kViewStatus plus its command.
enum Command : int {
    kViewStatus = 2001,
    kViewCurrentBlocklist,
    kViewLog,
    kToolsOptions,
    kToolsBlocklist,
    kToolsIpTools,
    kHelpCheckUpdates,
    kHelpHomepage,
    kHelpMirror,
    kHelpForum,
    kHelpMakersForum,
    kHelpPayPal,
};

} // namespace tq::win32

namespace tq::win32 {

inline constexpr const wchar_t* kManagerWindowClass = L"ThornquillManagerWindow";
inline constexpr const wchar_t* kManagerWindowCaption = L"Thornquill List Management";
inline constexpr int kManagerStatusLineId = 3001;
inline constexpr int kRangeListId = 3002;

// The manager's menu commands; the export entries follow kManagerExport in menu order.
enum ManagerCommand : int {
    kManagerOpen = 3101,
    kManagerSave,
    kManagerImportActive,
    kManagerUseList,
    kManagerAddRange,
    kManagerRemoveSelected,
    kManagerExclude,
    kManagerFind,
    kManagerRemoveDuplicates,
    kManagerMergeOverlapping,
    kManagerExport = 3200,
};

} // namespace tq::win32

namespace tq::win32 {

// The options panel's password box, and the two shutdown windows.
inline constexpr int kPasswordBoxId = 1300;
// The autostart option's value under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run.
inline constexpr const wchar_t* kAutostartValueName = L"Thornquill";
inline constexpr const wchar_t* kConfirmQuitClass = L"ThornquillConfirmQuit";
inline constexpr const wchar_t* kConfirmQuitCaption = L"Really Quit???";
inline constexpr const wchar_t* kQuitPasswordClass = L"ThornquillQuitPassword";
inline constexpr const wchar_t* kQuitPasswordCaption = L"Password To Shutdown";
inline constexpr int kYesButtonId = 4001;
inline constexpr int kNoButtonId = 4002;
inline constexpr int kQuitPasswordBoxId = 4011;
inline constexpr int kQuitButtonId = 4012;

} // namespace tq::win32

namespace tq::win32 {

inline constexpr const wchar_t* kBlockNoticeClass = L"ThornquillBlockNotice";
inline constexpr const wchar_t* kBlockNoticeCaption = L"Thornquill IP Block Notification";
inline constexpr int kNoticeTextId = 5001;

} // namespace tq::win32

namespace tq::win32 {

inline constexpr const wchar_t* kIpToolsClass = L"ThornquillIpTools";
inline constexpr const wchar_t* kIpToolsCaption = L"IPTools";
inline constexpr int kAddressBoxId = 6001;
inline constexpr int kTraceRouteId = 6002;
inline constexpr int kPingId = 6003;
inline constexpr int kWhoisArinId = 6004;
inline constexpr int kWhoisRipeId = 6005;
inline constexpr int kWhoisApnicId = 6006;

} // namespace tq::win32

namespace tq::win32 {

inline constexpr const wchar_t* kAddRangeClass = L"ThornquillAddRange";
inline constexpr const wchar_t* kAddRangeCaption = L"Add New Range";
inline constexpr const wchar_t* kExcludeClass = L"ThornquillExclude";
inline constexpr const wchar_t* kExcludeCaption = L"Exclude An IP";
inline constexpr int kRangeNameBoxId = 7001;
inline constexpr int kRangeFirstBoxId = 7002;
inline constexpr int kRangeLastBoxId = 7003;
inline constexpr int kAddRangeButtonId = 7004;
inline constexpr int kExcludeBoxId = 7011;
inline constexpr int kExcludeButtonId = 7012;
inline constexpr const wchar_t* kSearchClass = L"ThornquillSearch";
inline constexpr const wchar_t* kSearchCaption = L"Blocklist Search";
inline constexpr int kSearchBoxId = 7021;
inline constexpr int kSearchNamesId = 7022;
inline constexpr int kSearchAddressId = 7023;
inline constexpr int kSearchFindId = 7024;
inline constexpr int kSearchFindNextId = 7025;
inline constexpr int kSearchStatusId = 7026;

} // namespace tq::win32
