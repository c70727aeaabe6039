/*
 * Builds and runs the main window: a status view and an options panel laid over each other, the
 * menus, the tray icon, the settings file and the timers that drive the guard and batch the
 * updates. Control positions are kept in twips in geometry_ and turned into pixels when applied.
 * Changes in the options panel pass through connectReactions() to saveSettings(), while
 * loadSettings() raises applying_ to hold that saving back. Lists are read into a separate table
 * on a worker and swapped in on the window thread, with fills_, countedRevision_ and waitingList_
 * keeping counters, guard and manager in step.
 */
#include "app/main_window.h"

#include "app/artwork.h"
#include "app/block_notice.h"
#include "app/guard_link.h"
#include "app/off_thread.h"
#include "ui/password_record.h"
#include "ui/process_priority.h"
#include "app/settings_file.h"
#include "app/tray_qt.h"
#include "ui/twips.h"
#include "platform/file_ops.h"
#include "core/text_util.h"
#include "ui/table_counters.h"
#include "ui/allow_choice.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

#include <future>

#include <algorithm>
#include <cmath>

namespace tq {
namespace {


// Handles the tray record carries: the icon's own window, the host window, the program's icon.
constexpr std::uint32_t kTrayWindow = 1, kHostWindow = 2, kProgramIconHandle = 1;
// Text that arrives within 40 ms reaches the status box in one edit. The timer is started only
// when idle, so a steady stream of text cannot keep putting the update off.
constexpr int kStatusViewBatchMs = 40;

// Each option's check box is found by this name.
QString optionName(Option option) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new option without a name.
    switch (option) {
    case Option::LaunchMinimized: return QStringLiteral("launchMinimized");
    case Option::Blocking: return QStringLiteral("blocking");
    case Option::ConnectionLog: return QStringLiteral("connectionLog");
    case Option::ConfirmQuit: return QStringLiteral("confirmQuit");
    case Option::HideOnLaunch: return QStringLiteral("hideOnLaunch");
    case Option::PasswordQuit: return QStringLiteral("passwordQuit");
    case Option::LiveWarnings: return QStringLiteral("liveWarnings");
    case Option::AutoUpdate: return QStringLiteral("autoUpdate");
    case Option::Autostart: return QStringLiteral("autostart");
    case Option::AllowHttp: return QStringLiteral("allowHttp");
    case Option::LogPorts: return QStringLiteral("logPorts");
    case Option::ShowChecked: return QStringLiteral("showChecked");
    case Option::KeepBlocking: return QStringLiteral("keepBlocking");
    case Option::DesktopNotes: return QStringLiteral("desktopNotes");
    }
    return {};
}

QString fromSystemText(std::string_view text) {
    // The size is passed along because a string_view need not end in a zero byte.
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toSystemText(const QString& text) {
    // Characters that the system's encoding lacks may be replaced or dropped, so only text it can
    // hold survives the way there and back.
    return text.toLocal8Bit().toStdString();
}

QFont oldSansSerif(bool bold) {
    // The window's 8.25-point sans serif; narrow look-alikes stand in where the classic
    // face is missing, so the captions fit the rows laid out for it.
    QFont f;
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                   QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed"),
                   QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(8.25);
    f.setBold(bold);
    return f;
}

// The autostart option says what it does on the system at hand.
QString autostartCaption() {
#ifdef Q_OS_WIN
    return QStringLiteral("Launch Thornquill Automatically When Windows Starts");
#else
    return QStringLiteral("Launch Thornquill automatically when I log in");
#endif
}

} // namespace

// Tells the window when the table's rows change (not when they are only re-sorted).
class MainWindow::TableWatch final : public TableListener {
public:
    explicit TableWatch(MainWindow& window) : window_(window) {}
    void afterReset() override { window_.tableChanged(); }
    void afterInsert() override { window_.tableChanged(); }
    void afterRemove() override { window_.tableChanged(); }
    // Only a change to one of a row's two bounds schedules a refresh; edits in other columns do
    // not.
    void fieldChanged(std::size_t, Column column) override {
        if (column == Column::StartKey || column == Column::EndKey) window_.tableChanged();
    }

private:
    MainWindow& window_;
};

// The order of the steps matters. Both panels are built, with their initial check marks and slider
// values, before connectReactions() runs: it needs their widgets, and this way setting the initial
// values triggers no save. The tray icon comes after that, and the size last, because
// minimumTwips() measures the finished controls.
MainWindow::MainWindow(Options options, QWidget* parent) : QMainWindow(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Thornquill v1.99 pr14"));
    setWindowIcon(programIcon());
    setFont(oldSansSerif(false));
    // Loaded before the panels are built, because buildStatusView() already shows the blocking-on
    // picture.
    blockingOnImage_ = blockingOnPicture();
    blockingOffImage_ = blockingOffPicture();

    // A switch given in the options is borrowed and must outlive its use here; otherwise the
    // window makes and owns one. priority_ points to whichever is in use.
    if (options_.priority) {
        priority_ = options_.priority;
    } else {
        ownPriority_ = makeSystemPrioritySwitch();
        priority_ = ownPriority_.get();
    }

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);
    buildMenus();
    buildOptionsPanel(central);
    buildStatusView(central);
    statusView_->raise(); // both panels are up at start, the status view in front
    connectReactions();

    pollTimer_.setObjectName(QStringLiteral("pollTimer"));
    // The timer is only prepared here and starts with enablePollTimer(). The value 1 doubles as a
    // marker: setSafetyPassOnly() takes it to mean that the settings have not set an interval yet.
    pollTimer_.setInterval(1);
    connect(&pollTimer_, &QTimer::timeout, this, &MainWindow::pollTick);

    viewTimer_.setSingleShot(true);
    viewTimer_.setInterval(kStatusViewBatchMs);
    connect(&viewTimer_, &QTimer::timeout, this, &MainWindow::flushStatusView);
    // Once per burst of changes (an edit command may touch many rows), after it.
    tableStateTimer_.setSingleShot(true);
    tableStateTimer_.setInterval(0);
    connect(&tableStateTimer_, &QTimer::timeout, this, &MainWindow::refreshTableState);

    // The tray icon, with the program's icon, in the notification area.
    TrayBackend* backend = options_.trayBackend;
    // qtTray_ is set only on this path. With a backend from the options it stays unset, which is
    // why setControl() below and showTrayMessage() test it first.
    if (!backend) {
        qtTray_ = new QtTrayBackend(this, this);
        qtTray_->registerIcon(kProgramIconHandle, windowIcon());
#ifdef TQ_HAVE_HISTORY
        qtTray_->addEntry(QStringLiteral("&History"), QStringLiteral("trayHistory"),
                          [this] { runCommand(MainCommand::History); });
#endif
        backend = qtTray_;
    }
    // The timer comes first because the icon is constructed with it. The lambda reaches trayIcon_
    // through this when the timer fires, so it does not matter that the icon does not exist yet.
    clickTimer_ = std::make_unique<QtTrayClickTimer>([this] { trayIcon_->clickTimerFired(); });
    trayIcon_ = std::make_unique<TrayIcon>(*backend, *clickTimer_, kTrayWindow, kHostWindow);
    trayIcon_->setEvents(this);
    if (qtTray_) qtTray_->setControl(trayIcon_.get());
    trayIcon_->setIcon(kProgramIconHandle);
    trayIcon_->setVisible(true);

    // 6195 x 5265 twips outside, centred on the screen; larger where the desktop's fonts
    // need more room, and never smaller than that.
    const double d = dpi();
    const QSizeF least = minimumTwips();
    const double W = std::max(kMainWindowWidth, least.width()), H = std::max(kMainWindowHeight, least.height());
    setMinimumSize(twipsToPixels(least.width(), d), twipsToPixels(least.height(), d));
    resize(twipsToPixels(W, d), twipsToPixels(H, d));
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // Lays the controls out for the intended outer size. The real window frame can be measured
    // only once the window is on screen; resizeEvent() then repeats the layout with it.
    applyResizeRules(W, H);
}

MainWindow::~MainWindow() {
    // The table is held by a plain pointer and may outlive the window. Its listener refers to this
    // window, so it has to come off first, or a later change would call into a destroyed object.
    setTable(nullptr);
    // The icon leaves the notification area with the window.
    trayIcon_.reset();
    blockNotice_.reset();
}

double MainWindow::dpi() const {
    const double d = logicalDpiX();
    // Falls back to 96 when the device reports nothing usable, so the conversions always get a
    // positive resolution.
    return d > 0 ? d : 96.0;
}

// ---------------------------------------------------------------------------------------
// Building the window

void MainWindow::place(QWidget* w, double left, double top, double width, double height) {
    place(w, QRectF(left, top, width, height));
}

void MainWindow::place(QWidget* w, const QRectF& twips) {
    // The twips rectangle is the value of record. Later changes start from it and not from the
    // widget's pixels, so rounding does not add up over many resizes.
    geometry_[w] = twips;
    applyGeometry(w);
}

void MainWindow::applyGeometry(QWidget* w) {
    // A control that was never placed yields an empty rectangle here, and so a size of zero.
    const QRectF r = geometry_.value(w);
    const double d = dpi();
    w->setGeometry(twipsToPixels(r.left(), d), twipsToPixels(r.top(), d), twipsToPixels(r.width(), d),
                   twipsToPixels(r.height(), d));
}

bool MainWindow::setWidthTw(QWidget* w, double width) {
    if (width < 0) return false; // a control refuses a negative size; the next rule goes on
    QRectF r = geometry_.value(w);
    r.setWidth(width);
    place(w, r);
    return true;
}

// As with the width, a negative value leaves both the stored rectangle and the widget as they
// were.
bool MainWindow::setHeightTw(QWidget* w, double height) {
    if (height < 0) return false;
    QRectF r = geometry_.value(w);
    r.setHeight(height);
    place(w, r);
    return true;
}

bool MainWindow::setLeftTw(QWidget* w, double left) {
    QRectF r = geometry_.value(w);
    // moveLeft() keeps the width; setLeft() would hold the right edge in place and change the
    // width instead. Unlike the sizes, a negative left is accepted.
    r.moveLeft(left);
    place(w, r);
    return true;
}

QRectF MainWindow::twips(const QWidget* control) const { return geometry_.value(control); }

QWidget* MainWindow::control(const QString& name) const { return findChild<QWidget*>(name); }

void MainWindow::buildMenus() {
    std::array<QMenu*, 3> menus{};
    for (std::size_t i = 0; i < menus.size(); ++i) {
        menus[i] = menuBar()->addMenu(QString::fromLatin1(kMainMenuCaptions[i]));
        menus[i]->setObjectName(QString::fromLatin1(std::array{"viewMenu", "toolsMenu", "helpMenu"}[i]));
    }
    QHash<QString, QMenu*> submenus;
    for (const MainMenuEntry& e : kMainMenuEntries) {
#ifndef TQ_HAVE_HISTORY
        if (e.command == MainCommand::History) continue; // built without the refusal history
#endif
        // The entry's menu value serves as an index, so it has to be 0, 1 or 2 and in the same
        // order as the captions and object names above.
        QMenu* menu = menus[static_cast<std::size_t>(e.menu)];
        if (e.submenu) {
            const QString title = QString::fromLatin1(e.submenu);
            // Submenus are shared by title: the first entry that names one creates it in its own
            // menu, and later entries with the same title join it there.
            if (!submenus.contains(title)) submenus.insert(title, menu->addMenu(title));
            menu = submenus.value(title);
        }
        if (e.separatorBefore) menu->addSeparator();
        QAction* action = menu->addAction(QString::fromUtf8(e.caption));
        action->setObjectName(QString::fromLatin1(e.name));
        // The command is copied into the lambda because the loop variable is gone by the time the
        // action is triggered.
        connect(action, &QAction::triggered, this, [this, command = e.command] { runCommand(command); });
    }
}

void MainWindow::buildStatusView(QWidget* central) {
    statusView_ = new QWidget(central);
    statusView_->setObjectName(QStringLiteral("statusView"));
    statusView_->setAutoFillBackground(true);
    place(statusView_, 0, 0, 6075, 4635);

    blockingPicture_ = new QLabel(statusView_);
    blockingPicture_->setObjectName(QStringLiteral("blockingPicture"));
    blockingPicture_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    blockingPicture_->setLineWidth(2);
    blockingPicture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(blockingPicture_, 60, 60, 1635, 735);
    // Starts with the blocking-on picture, before a table or a settings file is known;
    // updateBlockingPicture() decides afterwards.
    setBlockingPicture(true);

    counterPanel_ = new QWidget(statusView_);
    counterPanel_->setObjectName(QStringLiteral("counterPanel"));
    place(counterPanel_, 1740, 60, 4215, 735);

    const std::array<QString, 3> captions{QStringLiteral(" Ranges"), QStringLiteral(" Addresses"),
                                          QStringLiteral(" Blocked")};
    const std::array<QString, 3> stripeNames{QStringLiteral("rangesStripe"), QStringLiteral("addressesStripe"),
                                             QStringLiteral("blockedStripe")};
    const std::array<QString, 3> counterNames{QStringLiteral("rangesCounter"), QStringLiteral("addressesCounter"),
                                              QStringLiteral("blockedCounter")};
    const std::array<int, 3> greys{224, 240, 224};
    const std::array<double, 3> tops{0, 240, 480};
    // The stripes fill the counter panel without a gap: 0 + 240 = 240, 240 + 240 = 480, and 480 +
    // 255 = 735, the height of the panel.
    const std::array<double, 3> heights{240, 240, 255};
    for (std::size_t i = 0; i < 3; ++i) {
        auto* stripe = new QLabel(captions[i], counterPanel_);
        stripe->setObjectName(stripeNames[i]);
        stripe->setAutoFillBackground(true);
        QPalette pal = stripe->palette();
        pal.setColor(QPalette::Window, QColor(greys[i], greys[i], greys[i]));
        pal.setColor(QPalette::WindowText, Qt::black);
        stripe->setPalette(pal);
        stripe->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        place(stripe, 0, tops[i], 4215, heights[i]);
        counterStripes_[i] = stripe;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        auto* counter = new QLabel(QStringLiteral("0"), counterPanel_);
        counter->setObjectName(counterNames[i]);
        counter->setFont(oldSansSerif(true));
        counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The counters are siblings of the stripes and lie on top of them, so they need a
        // transparent background for the greys to show through, and raise() to stay in front.
        counter->setAttribute(Qt::WA_TranslucentBackground);
        QPalette pal = counter->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        counter->setPalette(pal);
        // Left is 4215 - 1215 = 3000, so the right edge is at 4155, 60 twips inside the panel.
        // applyResizeRules() uses the same formula, and the two have to agree.
        place(counter, 4215 - (1155 + 60), tops[i], 1155, 255);
        counter->raise();
        counters_[i] = counter;
    }

    statusBox_ = new QPlainTextEdit(statusView_);
    statusBox_->setObjectName(QStringLiteral("statusBox"));
    statusBox_->setReadOnly(true);
    // Edits made by the program would be recorded for undo too, and a log that keeps growing would
    // fill memory with steps that a read-only box cannot use.
    statusBox_->setUndoRedoEnabled(false);
    statusBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    statusBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    place(statusBox_, 60, 840, 5895, 3675);
    statusBox_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(statusBox_, &QPlainTextEdit::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The temporary unique_ptr owns the menu until the full expression ends, and exec()
        // returns only when the menu has closed, so the menu lives long enough.
        statusMenuAt(pos)->exec(statusBox_->viewport()->mapToGlobal(pos));
    });
}

// Either hook may be empty. Without the sink statusMenuAt() adds no allow entries; without the
// name lookup it passes an empty range name.
void MainWindow::setAllowHooks(AllowSink allow, std::function<QString(std::uint32_t)> rangeName) {
    allowSink_ = std::move(allow);
    rangeNameOf_ = std::move(rangeName);
}

std::unique_ptr<QMenu> MainWindow::statusMenuAt(const QPoint& pos) {
    std::unique_ptr<QMenu> menu(statusBox_->createStandardContextMenu(pos));
    // Brings the box up to date before the line under the pointer is looked up. Otherwise a clear
    // that is still waiting could leave the menu acting on a line that is about to vanish.
    flushStatusView();
    const QString line = statusBox_->cursorForPosition(pos).block().text();
    if (const auto address = refusedAddressInLine(line.toStdString()); address && allowSink_) {
        menu->addSeparator();
        addAllowMenus(*menu, *address, rangeNameOf_ ? rangeNameOf_(*address) : QString(), allowSink_);
    }
    return menu;
}

QWidget* MainWindow::makeRow(QWidget* frame, const QString& name, double left, double top, double width) {
    auto* row = new QWidget(frame);
    // The name is a key. minimumTwips() and applyResizeRules() find rows by it to choose their
    // span and column, so a renamed or added row has to be changed in those lists as well.
    row->setObjectName(name);
    row->setFont(oldSansSerif(false)); // only the frame captions are bold, not their rows
    place(row, left, top, width, 315);
    return row;
}

QCheckBox* MainWindow::makeOptionBox(Option option, QWidget* row, const QString& caption) {
    auto* box = new QCheckBox(caption, row);
    box->setObjectName(optionName(option));
    // As wide as the laid-out row, or as its caption needs with the desktop's font.
    const double need = pixelsToTwips(box->sizeHint().width(), dpi()) + 15;
    // In a one-column row of 1815 twips the box gets 1755. If its caption needs 130 pixels at 96
    // dpi, that is 1950 + 15 = 1965 twips, and the box sticks out of the row until minimumTwips()
    // has widened the window. Later resizing changes the rows but not these boxes.
    place(box, 60, 0, std::max(geometry_.value(row).width() - 60, need), 315);
    // The option's numeric value is the slot. minimumTwips() dereferences every slot, so each one
    // needs a box by the time the panel is built.
    optionBoxes_[static_cast<std::size_t>(option)] = box;
    return box;
}

void MainWindow::buildOptionsPanel(QWidget* central) {
    optionsPanel_ = new QWidget(central);
    optionsPanel_->setObjectName(QStringLiteral("optionsPanel"));
    optionsPanel_->setAutoFillBackground(true);
    place(optionsPanel_, 0, 0, 6075, 5535);

    const QFont bold = oldSansSerif(true);
    const std::array<QString, 4> titles{QStringLiteral("Blocking/Logging Options"), QStringLiteral("Launch Options"),
                                        QStringLiteral("Shutdown Options"), QStringLiteral("Tweaking/Debugging")};
    const std::array<QString, 4> names{QStringLiteral("blockingFrame"), QStringLiteral("launchFrame"),
                                       QStringLiteral("shutdownFrame"), QStringLiteral("tweakingFrame")};
    // The blocking frame holds a fifth row (desktop notifications), the shutdown frame a
    // third (what quitting does to the kernel list).
    const std::array<double, 4> tops{60, 2220, 3300, 4740};
    // Each frame starts 45 twips below the one before: 60 + 2115 + 45 = 2220, 2220 + 1035 + 45 =
    // 3300, and 3300 + 1395 + 45 = 4740. Making a frame taller means moving the tops after it by
    // the same amount.
    const std::array<double, 4> heights{2115, 1035, 1395, 675};
    for (std::size_t i = 0; i < 4; ++i) {
        auto* frame = new QGroupBox(titles[i], optionsPanel_);
        frame->setObjectName(names[i]);
        frame->setFont(bold);
        place(frame, 60, tops[i], 5895, heights[i]);
        frames_[i] = frame;
    }
    QGroupBox* blocking = frames_[0];
    QGroupBox* launch = frames_[1];
    QGroupBox* shutdown = frames_[2];

    // Three columns of 1815 with gaps of 105: 120 + 1815 + 105 = 2040 and 2040 + 1815 + 105 =
    // 3960. Two columns take 2 * 1815 + 105 = 3735, and the full row 3 * 1815 + 2 * 105 = 5655.
    constexpr double col1 = 120, col2 = 2040, col3 = 3960, one = 1815, two = 3735, full = 5655;

    makeOptionBox(Option::Blocking, makeRow(blocking, QStringLiteral("blockingRow"), col1, 240, one),
                  QStringLiteral("Block banned IPs."))
        ->setChecked(true);
    makeOptionBox(Option::ConnectionLog, makeRow(blocking, QStringLiteral("connectionLogRow"), col2, 240, one),
                  QStringLiteral("Connection Log"));
    makeOptionBox(Option::LiveWarnings, makeRow(blocking, QStringLiteral("liveWarningsRow"), col3, 240, one),
                  QStringLiteral("Live Warnings"));
    makeOptionBox(Option::LogPorts, makeRow(blocking, QStringLiteral("logPortsRow"), col1, 600, two),
                  QStringLiteral("Include Port Numbers On Connection Log"));
    QWidget* priorityRow = makeRow(blocking, QStringLiteral("priorityRow"), col3, 600, one);
    priorityCaption_ = new QLabel(QStringLiteral("Priority:"), priorityRow);
    priorityCaption_->setObjectName(QStringLiteral("priorityCaption"));
    const double captionWidth = std::max(660.0, textTwips(priorityCaption_, QStringLiteral("Priority:")));
    place(priorityCaption_, 60, 30, captionWidth, 255);
    priorityState_ = new QLabel(QStringLiteral("NORMAL"), priorityRow);
    priorityState_->setObjectName(QStringLiteral("priorityState"));
    priorityState_->setFont(bold);
    // Wide enough for both of its texts.
    place(priorityState_, 60 + captionWidth, 30,
          std::max({1035.0, textTwips(priorityState_, QStringLiteral("NORMAL")),
                    textTwips(priorityState_, QStringLiteral("HIGH!!!"))}),
          255);
    for (QLabel* l : {priorityCaption_, priorityState_}) {
        l->setCursor(Qt::PointingHandCursor);
        // Labels have no click signal, so eventFilter() catches the mouse press on either of them
        // and calls prioritySwitch().
        l->installEventFilter(this);
    }
    makeOptionBox(Option::AllowHttp, makeRow(blocking, QStringLiteral("allowHttpRow"), col1, 960, full),
                  QStringLiteral("Allow All Connections To Destination Port 80"));
    makeOptionBox(Option::ShowChecked, makeRow(blocking, QStringLiteral("showCheckedRow"), col1, 1320, full),
                  QStringLiteral("Show IPs Checked In Status Window"));
    makeOptionBox(Option::DesktopNotes, makeRow(blocking, QStringLiteral("desktopNotesRow"), col1, 1680, full),
                  QStringLiteral("Desktop notifications for new blocks"))
        ->setChecked(true);

    // The aggression row lies below the frame's visible area and is never shown: the slider
    // only carries its value between the settings file and its label.
    QWidget* aggressionRow = makeRow(blocking, QStringLiteral("aggressionRow"), 60, 2040, two);
    auto* aggressionCaption = new QLabel(QStringLiteral("Aggression:"), aggressionRow);
    aggressionCaption->setObjectName(QStringLiteral("aggressionCaption"));
    place(aggressionCaption, 0, 30, 840, 255);
    aggressionLabel_ = new QLabel(QStringLiteral("90%"), aggressionRow);
    aggressionLabel_->setObjectName(QStringLiteral("aggressionLabel"));
    aggressionLabel_->setFont(bold);
    aggressionLabel_->setAlignment(Qt::AlignCenter);
    place(aggressionLabel_, 840, 30, 600, 255);
    aggressionSlider_ = new QSlider(Qt::Horizontal, aggressionRow);
    aggressionSlider_->setObjectName(QStringLiteral("aggressionSlider"));
    aggressionSlider_->setRange(0, 100);
    aggressionSlider_->setTickInterval(5);
    aggressionSlider_->setTickPosition(QSlider::TicksBelow);
    // Matches the 90% written into the label above. The reaction that keeps the two in step is
    // connected only later.
    aggressionSlider_->setValue(90);
    place(aggressionSlider_, 1440, 0, two - 1440, 315);
    aggressionRow->hide();

    makeOptionBox(Option::LaunchMinimized, makeRow(launch, QStringLiteral("launchMinimizedRow"), col1, 240, one),
                  QStringLiteral("Launch Minimized"));
    makeOptionBox(Option::HideOnLaunch, makeRow(launch, QStringLiteral("hideOnLaunchRow"), col2, 240, one),
                  QStringLiteral("Hide On Launch"));
    makeOptionBox(Option::AutoUpdate, makeRow(launch, QStringLiteral("autoUpdateRow"), col3, 240, one),
                  QStringLiteral("Auto-Update "));
    makeOptionBox(Option::Autostart, makeRow(launch, QStringLiteral("autostartRow"), col1, 600, full),
                  autostartCaption());

    makeOptionBox(Option::ConfirmQuit, makeRow(shutdown, QStringLiteral("confirmQuitRow"), col1, 240, full),
                  QStringLiteral("Confirmation Pop-up Window When Shutting Down"));
    makeOptionBox(Option::PasswordQuit, makeRow(shutdown, QStringLiteral("passwordQuitRow"), col1, 600, two),
                  QStringLiteral("Password Protected Shutdown ---------->"));
    makeOptionBox(Option::KeepBlocking, makeRow(shutdown, QStringLiteral("keepBlockingRow"), col1, 960, full),
                  QStringLiteral("Keep blocking after Thornquill closes"));
    QWidget* passwordRow = makeRow(shutdown, QStringLiteral("passwordRow"), col3, 600, one);
    passwordBox_ = new QLineEdit(passwordRow);
    passwordBox_->setObjectName(QStringLiteral("passwordBox"));
    passwordBox_->setFrame(false);
    passwordBox_->setAlignment(Qt::AlignCenter);
    passwordBox_->setEchoMode(QLineEdit::Password);
    passwordBox_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }")); // "*" per character
    passwordBox_->setAutoFillBackground(true);
    // eventFilter() selects the text after a click and saves the settings when the box loses the
    // focus.
    passwordBox_->installEventFilter(this);
    place(passwordBox_, 0, 0, one, 315);
    setPasswordBoxEnabled(true);
    {
        // The initial state: enabled, but with the button-face background.
        QPalette pal = passwordBox_->palette();
        // Replaces the background that setPasswordBoxEnabled(true) has just set. It lasts until
        // that method is called again, by loadSettings() or by a change of the shutdown options.
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
        passwordBox_->setPalette(pal);
    }

    QWidget* whitelistBufferRow = makeRow(tweakingFrame(), QStringLiteral("whitelistBufferRow"), col1, 240, full);
    auto* bufferCaption = new QLabel(QStringLiteral("Whitelist Buffer"), whitelistBufferRow);
    bufferCaption->setObjectName(QStringLiteral("whitelistBufferCaption"));
    place(bufferCaption, 60, 30, std::max(1320.0, textTwips(bufferCaption, bufferCaption->text())), 255);
    whitelistBufferSlider_ = new QSlider(Qt::Horizontal, whitelistBufferRow);
    whitelistBufferSlider_->setObjectName(QStringLiteral("whitelistBufferSlider"));
    whitelistBufferSlider_->setRange(0, 30);
    whitelistBufferSlider_->setTickInterval(1);
    whitelistBufferSlider_->setTickPosition(QSlider::TicksBelow);
    whitelistBufferSlider_->setValue(9);
    place(whitelistBufferSlider_, 1440, 0, full - 1440, 315);
    // The frame is hidden but keeps its place, and minimumTwips() counts its height, so showing it
    // later needs no new layout. The reaction to the password box's text shows and hides it.
    tweakingFrame()->hide();
}

double MainWindow::textTwips(const QLabel* label, const QString& text) const {
    // Measures with the label's present font, so the font has to be set before this is called, as
    // is done for the bold priority state. Two pixels are added to the text and its margins.
    return pixelsToTwips(QFontMetrics(label->font()).horizontalAdvance(text) + 2 * label->margin() + 2, dpi());
}

QSizeF MainWindow::minimumTwips() const {
    // The narrowest W whose rows hold every control's need.
    double W = 0;
    const QStringList fullRows{QStringLiteral("confirmQuitRow"), QStringLiteral("keepBlockingRow"),
                               QStringLiteral("autostartRow"),      QStringLiteral("allowHttpRow"),
                               QStringLiteral("showCheckedRow"),    QStringLiteral("desktopNotesRow"),
                               QStringLiteral("whitelistBufferRow")};
    const QStringList twoColumnRows{QStringLiteral("aggressionRow"), QStringLiteral("passwordQuitRow"),
                                    QStringLiteral("logPortsRow")};
    // The row's name selects its span, and outerWidthForRow() turns the width needed inside such a
    // row into a width for the whole window. W keeps the largest result.
    const auto need = [&](const QWidget* row, double width) {
        const RowSpan span = fullRows.contains(row->objectName())        ? RowSpan::Full
                             : twoColumnRows.contains(row->objectName()) ? RowSpan::Two
                                                                         : RowSpan::One;
        W = std::max(W, outerWidthForRow(span, width));
    };
    // The right edge counts from the left of the row, so it includes the box's indent of 60 twips.
    for (const QCheckBox* box : optionBoxes_) need(box->parentWidget(), twips(box).right());
    need(priorityState_->parentWidget(), twips(priorityState_).right());
    // The slider stretches with its row, so only a usable least length is asked for: 1440 + 600 =
    // 2040 twips.
    need(whitelistBufferSlider_->parentWidget(), twips(whitelistBufferSlider_).left() + 600);
    // The options panel holds the tweaking frame too (panel = H - 845, 60 below its frame).
    const double H = twips(tweakingFrame()).bottom() + 60 + 845;
    // With the tweaking frame at 4740 and 675 high, its bottom is at 5415 and H becomes 5415 + 60
    // + 845 = 6320 twips. Rounding up keeps a fraction from being taken off a control.
    return QSizeF(std::ceil(W), std::ceil(H));
}

// ---------------------------------------------------------------------------------------
// Options panel reactions

void MainWindow::saveIfNotApplying() {
    // loadSettings() sets many controls in a row. Saving after each would write a half-applied
    // mixture back to the file being applied.
    if (!applying_) saveSettings();
}

void MainWindow::setPasswordBoxEnabled(bool enabled) {
    passwordBox_->setEnabled(enabled);
    QPalette pal = passwordBox_->palette();
    // The colours come from the application's palette because the box's own may already have been
    // altered by an earlier call. They are set for all colour groups, so the look does not change
    // when the window loses the focus.
    const QPalette standard = QApplication::palette(passwordBox_);
    pal.setColor(QPalette::All, QPalette::Base,
                 enabled ? standard.color(QPalette::Active, QPalette::Base)
                         : standard.color(QPalette::Active, QPalette::Button));
    passwordBox_->setPalette(pal);
}

void MainWindow::connectReactions() {
    // A check box reacts to every change of its value, by the user or by the program,
    // as the coupled shutdown options need; loadSettings suppresses only the saving.
    for (Option option : {Option::LaunchMinimized, Option::ConnectionLog, Option::HideOnLaunch, Option::LiveWarnings,
                          Option::AutoUpdate, Option::DesktopNotes})
        connect(optionBox(option), &QCheckBox::toggled, this, [this] { saveIfNotApplying(); });
    connect(optionBox(Option::Blocking), &QCheckBox::toggled, this, [this] {
        updateBlockingPicture();
        saveIfNotApplying();
    });
    // The coupled shutdown options follow the rule every view shares.
    const auto follow = [this](Option option, bool on) {
        // The box already holds its new value when this runs. applyOptionChange() works out what
        // both options have to be, and only a box that differs is set. That setChecked() runs the
        // other box's reaction inside this one; a box that already agrees emits nothing, so the
        // chain can end.
        SettingsValues values = currentSettings();
        applyOptionChange(values, option, on);
        for (Option o : {Option::ConfirmQuit, Option::PasswordQuit})
            if (optionOn(o) != values.on(o)) optionBox(o)->setChecked(values.on(o));
        setPasswordBoxEnabled(optionOn(Option::PasswordQuit));
    };
    connect(optionBox(Option::ConfirmQuit), &QCheckBox::toggled, this, [this, follow](bool on) {
        follow(Option::ConfirmQuit, on);
        saveIfNotApplying();
    });
    connect(optionBox(Option::PasswordQuit), &QCheckBox::toggled, this, [this, follow](bool on) {
        // This save comes before the coupling. If follow() then changes the confirmation box, that
        // box's own reaction saves again with both new values.
        saveIfNotApplying();
        follow(Option::PasswordQuit, on);
    });
    connect(optionBox(Option::Autostart), &QCheckBox::toggled, this, [this](bool on) {
        // Also runs when loadSettings() changes the box, so a value in the file that differs from
        // the box reaches the hook without a click.
        if (autostartHook_) autostartHook_(on);
        saveIfNotApplying();
    });
    connect(optionBox(Option::AllowHttp), &QCheckBox::toggled, this, [this] {
        saveIfNotApplying();
        if (guard_) guard_->clearCleanAddresses();
    });
    // The log-ports and show-checked options are written with the next save.
    connect(aggressionSlider_, &QSlider::valueChanged, this, [this](int value) {
        aggressionLabel_->setText(QStringLiteral("%1%").arg(value));
        pollTimer_.setInterval(pollIntervalMs());
        saveIfNotApplying();
    });
    connect(whitelistBufferSlider_, &QSlider::valueChanged, this, [this] { saveIfNotApplying(); });
    connect(passwordBox_, &QLineEdit::textChanged, this,
            [this](const QString& text) { tweakingFrame()->setVisible(text.toStdString() == kTweakingWord); });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == passwordBox_) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // The filter sees the release before the box does. The zero timer makes the selection
            // after the box has handled the event itself, so its own mouse handling does not undo
            // it.
            QTimer::singleShot(0, passwordBox_, &QLineEdit::selectAll);
        } else if (event->type() == QEvent::FocusOut) {
            // Typing alone saves nothing, since the textChanged reaction only shows or hides a
            // frame. Leaving the box is the point where a new password reaches the file.
            saveSettings();
        }
    } else if ((watched == priorityCaption_ || watched == priorityState_) &&
               event->type() == QEvent::MouseButtonPress) {
        prioritySwitch();
        // The press counts as handled and does not reach the label.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::prioritySwitch() {
    // The label's text is itself the state: switchPriority() is given the present text and returns
    // the one to show next. Changing the wording of the label therefore changes the logic too.
    const std::string_view next = switchPriority(priorityState_->text().toStdString(), *priority_);
    priorityState_->setText(QString::fromLatin1(next.data(), static_cast<qsizetype>(next.size())));
}

bool MainWindow::optionOn(Option option) const {
    return optionBox(option)->isChecked();
}

// ---------------------------------------------------------------------------------------
// Settings file

FileOps& MainWindow::fileOps() const { return options_.files ? *options_.files : platform::systemFileOps(); }

QString MainWindow::settingsPath() const { return QDir(options_.programFolder).filePath(settingsFileName()); }

void MainWindow::loadSettings() {
    const SettingsFileRead read = readSettingsFile(fileOps(), settingsPath());
    // Without settings the window is just shown with its built-in values. firstApplicationDone_
    // stays as it is, so the start-up steps below still run if settings are applied later.
    if (read.empty) {
        show();
        return;
    }
    // Calls can nest, because the update check below may load the settings again. Restoring the
    // former value, and not simply false, keeps saving held back for the rest of the outer call.
    const bool outerApplying = applying_;
    applying_ = true;
    // Starts from what the controls show, so anything that applySettingsLines() leaves untouched
    // keeps its present state.
    SettingsValues values = currentSettings();
    applySettingsLines(read.lines, values);

    // Launching minimised hides or shows the window at every application, not only at start.
    if (values.on(Option::LaunchMinimized)) {
        hide();
        optionBox(Option::LaunchMinimized)->setChecked(true);
    } else {
        optionBox(Option::LaunchMinimized)->setChecked(false);
        show();
    }
    for (const OptionLine& entry : kOptionLines)
        if (entry.option != Option::LaunchMinimized) optionBox(entry.option)->setChecked(values.on(entry.option));
    listVersion_ = fromSystemText(values.listVersion);
    whitelistBufferSlider_->setValue(values.whitelistBuffer);
    // Only the stored record is taken over; the text in the password box is left alone.
    password_.setStored(values.password);
    updateBlockingPicture();
    setPasswordBoxEnabled(optionBox(Option::PasswordQuit)->isChecked());
    if (!firstApplicationDone_) {
        // Set first: the update check may reload and apply the settings again.
        firstApplicationDone_ = true;
        if (optionBox(Option::AutoUpdate)->isChecked() && updateCheckHook_) updateCheckHook_();
        if (optionBox(Option::HideOnLaunch)->isChecked()) {
            // The tray icon goes together with the window here, and showAndIcon() brings both
            // back. This happens at the first application only, so a later reload does not hide a
            // window that is in use.
            trayIcon_->setVisible(false);
            hide();
        }
    }
    aggressionSlider_->setValue(values.aggression);
    // setValue() emits nothing when the value stays the same, for example when the file says 90
    // and the slider already stands at 90. The label and the poll interval are therefore set here
    // as well.
    aggressionLabel_->setText(QStringLiteral("%1%").arg(values.aggression));
    pollTimer_.setInterval(pollIntervalMs());
    applying_ = outerApplying;
}

// Reads the controls and the stored password record, not the text being typed into the password
// box; saveSettings() puts the fresh record in its place.
SettingsValues MainWindow::currentSettings() const {
    SettingsValues values;
    for (const OptionLine& entry : kOptionLines) values.set(entry.option, optionOn(entry.option));
    values.aggression = aggressionSlider_->value();
    values.whitelistBuffer = whitelistBufferSlider_->value();
    values.listVersion = toSystemText(listVersion_);
    values.password = password_.stored();
    return values;
}

void MainWindow::saveSettings() {
    // The password record first: hashing is slow on purpose and runs off the window
    // thread, and whatever changes while it runs (a timer may save too) must be in the
    // lines written after it.
    const std::string record =
        password_.lineToSave(toSystemText(passwordBox_->text()), [this] { return toSystemText(passwordBox_->text()); },
                             offThread());

    SettingsValues values = currentSettings();
    values.password = record;
    QString error;
    if (writeSettingsFile(fileOps(), settingsPath(), settingsLinesOf(values), &error)) {
        // A failure is reported once, not at each later attempt. A successful save arms the
        // message again.
        saveFailureShown_ = false;
    } else if (!saveFailureShown_) {
        saveFailureShown_ = true;
        appendStatusText(QStringLiteral("Settings could not be saved: ") + error + QStringLiteral("\r\n"));
    }
}

bool MainWindow::shutdownPasswordMatches(const QString& entry) const {
    return password_.matches(toSystemText(entry), toSystemText(passwordBox_->text()), offThread());
}

PasswordKeeper::OffThread MainWindow::offThread() {
    return [](const std::function<void()>& work) {
        // The wrapper gives the callable a result, which work() itself lacks. Capturing work by
        // reference holds because runOffWindowThread() returns only when the callable has
        // finished.
        runOffWindowThread([&work] {
            work();
            return true;
        });
    };
}

// ---------------------------------------------------------------------------------------
// Status view

void MainWindow::appendStatusText(const QString& text) {
    // statusText_ holds the whole text and pendingView_ just the part that the box does not show
    // yet.
    statusText_.append(text);
    pendingView_.append(text);
    // Past the limit everything goes, including the text just added, and viewReset_ makes the next
    // flush replace the box's content instead of adding to it.
    if (statusText_.size() > kStatusTextLimit) {
        statusText_.clear();
        pendingView_.clear();
        viewReset_ = true;
    }
    if (!viewTimer_.isActive()) viewTimer_.start();
}

void MainWindow::flushStatusView() {
    viewTimer_.stop();
    if (!viewReset_ && pendingView_.isEmpty()) return;
    QScrollBar* bar = statusBox_->verticalScrollBar();
    // Measured before the insertion, because new lines raise the maximum. Within 2 steps of the
    // end counts as being there and the view follows; a reader who has scrolled up stays where
    // they are.
    const bool atEnd = bar->value() >= bar->maximum() - 2;
    QString shown = pendingView_;
    // Lines arrive with "\r\n", and the box needs just the "\n". statusText_ keeps the original
    // endings.
    shown.remove(u'\r');
    if (viewReset_) {
        statusBox_->setPlainText(shown);
    } else {
        // A separate cursor edits the document, so the text goes to the end wherever the user's
        // own cursor or selection is.
        QTextCursor cursor(statusBox_->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(shown);
    }
    pendingView_.clear();
    viewReset_ = false;
    if (atEnd) bar->setValue(bar->maximum());
}

void MainWindow::clearStatus() {
    statusText_.clear();
    pendingView_.clear();
    // The box itself is cleared by the next flush. Text added before then appears together with
    // the clearing, in one step, without an empty box in between.
    viewReset_ = true;
    if (!viewTimer_.isActive()) viewTimer_.start();
}

void MainWindow::appendStatus(std::string_view text) { appendStatusText(fromSystemText(text)); }

void MainWindow::setCounter(int index, std::string_view text) {
    // 0 is ranges, 1 addresses and 2 blocked; another index is ignored, and counterText() gives an
    // empty text for it.
    if (index >= 0 && index < 3) counters_[static_cast<std::size_t>(index)]->setText(fromSystemText(text));
}

QString MainWindow::counterText(int index) const {
    return index >= 0 && index < 3 ? counters_[static_cast<std::size_t>(index)]->text() : QString();
}

void MainWindow::setManagerStatus(std::string_view text) {
    managerStatus_ = fromSystemText(text);
    // The status is kept even when no hook is set. The hook receives the original bytes, not the
    // converted text.
    if (managerHooks_.status) managerHooks_.status(text);
}

void MainWindow::setBlockingPicture(bool on) {
    blockingOn_ = on;
    blockingPicture_->setPixmap(on ? blockingOnImage_ : blockingOffImage_);
}

void MainWindow::showBlockingOn() { setBlockingPicture(true); }

// With no table attached the option alone decides; with one, it also has to hold at least one row.
void MainWindow::updateBlockingPicture() {
    // An empty table blocks nothing, whatever the blocking option says.
    setBlockingPicture(optionBox(Option::Blocking)->isChecked() && (!table_ || table_->count() > 0));
}

// The window does not own the table. Null only detaches the present one, and the listener object
// is made once and reused for later tables. No refresh is started here.
void MainWindow::setTable(RangeTable* table) {
    if (table_ && tableWatch_) table_->removeListener(tableWatch_.get());
    table_ = table;
    countedRevision_ = ~std::uint64_t{0}; // another table: its counts are not known yet
    if (!table_) return;
    if (!tableWatch_) tableWatch_ = std::make_unique<TableWatch>(*this);
    table_->addListener(tableWatch_.get());
}

void MainWindow::tableChanged() {
    // A running timer is left alone, so a burst of row changes ends in a single
    // refreshTableState().
    if (!tableStateTimer_.isActive()) tableStateTimer_.start();
}

void MainWindow::beginTableFill() {
    // Only the outermost fill notes the event loop level. If it is 1 here, processEvents() in
    // yield() leaves it at 1, while a dialog's exec() raises it to 2, and pollTick() then knows
    // that the fill is held up.
    if (fills_++ == 0) fillLoopLevel_ = QThread::currentThread()->loopLevel();
    if (guard_) guard_->beginLoad();
}

void MainWindow::endTableFill() {
    // The test keeps an unmatched end from taking the count below zero. With nested fills, only
    // the end of the outermost schedules the refresh.
    if (fills_ > 0) --fills_;
    if (guard_) guard_->endLoad();
    if (fills_ == 0) tableChanged();
}

void MainWindow::refreshTableState() {
    // adoptList() calls this directly; stopping the timer keeps a refresh that was already
    // scheduled from following it.
    tableStateTimer_.stop();
    if (!table_ || fills_ > 0) return; // the end of the filling comes back here
    // Counting a million rows takes longer than a window may stall; a load gives its counts.
    if (table_->contentRevision() != countedRevision_) {
        const TableCounters counters = tableCounters(*table_);
        setCounter(0, counters.ranges);
        setCounter(1, counters.addresses);
        countedRevision_ = table_->contentRevision();
    }
    updateBlockingPicture();
}

void MainWindow::runGuardPass() {
    if (guard_) guard_->runPass();
}

// The choice has an order: safety-pass mode gives 1000 ms whatever the guard asks for, then the
// guard's own figure counts, and 2 ms applies without a guard. enablePollTimer() treats a guard's
// figure above 2 as the slower rhythm.
int MainWindow::pollIntervalMs() const { return safetyPassOnly_ ? 1000 : guard_ ? guard_->windowPollMs() : 2; }

void MainWindow::pollTick() {
    if (!guard_) return;
    // A dialog or a wait that the user started during a yield of a fill runs an event
    // loop of its own, and the fill cannot go on until it ends: the guard must not
    // wait for it, and works with the rows loaded so far.
    if (fills_ > 0 && QThread::currentThread()->loopLevel() > fillLoopLevel_)
        guard_->tickDuringLoad();
    else
        guard_->tick();
}

void MainWindow::enablePollTimer() {
    // Remembered even while polling is stopped, so that setPollStopped(false) can start the timer
    // later.
    pollEnabled_ = true;
    // A guard that watches the table itself needs the timer only for the signal-file rhythm,
    // also before a settings file has set the interval.
    if (guard_ && guard_->windowPollMs() > 2) pollTimer_.setInterval(pollIntervalMs());
    if (!pollStopped_) pollTimer_.start();
}

void MainWindow::setPollStopped(bool stopped) {
    if (pollStopped_ == stopped) return;
    pollStopped_ = stopped;
    // Lifting the stop starts the timer only if enablePollTimer() has been called. A stop and
    // release during start-up therefore cannot start polling too early.
    if (stopped) pollTimer_.stop();
    else if (pollEnabled_) pollTimer_.start();
}

void MainWindow::setSafetyPassOnly(bool on) {
    if (safetyPassOnly_ == on) return;
    // Set before pollIntervalMs() is called, which reads it. Switching on gives 1000 ms at once,
    // even from the start-up interval of 1; switching off during start-up leaves that 1 alone.
    safetyPassOnly_ = on;
    // Before the settings are applied the timer keeps its start-up interval.
    if (on || pollTimer_.interval() != 1) pollTimer_.setInterval(pollIntervalMs());
}

void MainWindow::loadAndSaveSettings() {
    // The reactions do not save while the settings are applied, so this one save afterwards writes
    // the resulting state.
    loadSettings();
    saveSettings();
}

void MainWindow::yield() {
    // Timers, pollTick() and other handlers can run inside this call, so a caller has to expect
    // changed window state when it returns.
    QCoreApplication::processEvents();
    if (options_.throttle) options_.throttle->turned();
}

namespace {

// The load's host on the worker that reads the list into a table of its own. The window's
// steps go to the window thread in the load's order, without waiting; the guard pass waits
// for the window, which first puts the new rows in the table's place in one swap (every
// text that counts the rows is given by then). The list hides while the new rows fill.
class WorkerLoadHost final : public ReloadHost, private TableListener {
public:
    WorkerLoadHost(MainWindow& window, RangeTable& shown, RangeTable& fill, bool throttled,
                   std::function<void()> swappedIn)
        : window_(window), shown_(shown), fill_(fill), throttled_(throttled), swappedIn_(std::move(swappedIn)) {
        // Listening to the worker's table is how visibleChanged() learns that the load hides its
        // rows.
        fill_.addListener(this);
    }
    // The host has to be destroyed before the table it listens to. reloadBlocklist() ensures this
    // by declaring fresh ahead of host.
    ~WorkerLoadHost() override { fill_.removeListener(this); }
    WorkerLoadHost(const WorkerLoadHost&) = delete;
    WorkerLoadHost& operator=(const WorkerLoadHost&) = delete;

    bool swapped() const { return swapped_; }
    // On the window thread: the new rows take the table's place (both hidden, then shown).
    void swapIn() {
        if (swapped_) return;
        swapped_ = true;
        fill_.setVisible(shown_.visible());
        shown_.swapRows(fill_);
        shown_.setVisible(true);
        // Runs after the swap, so the content revision that the callback reads already belongs to
        // the new rows.
        if (swappedIn_) swappedIn_();
    }

    void clearStatus() override { post([w = &window_] { w->clearStatus(); }); }
    void appendStatus(std::string_view text) override {
        // The step holds a copy of the text and the window's address, not this host. It may run
        // after the caller's buffer has changed, or even after the load has returned and the host
        // is gone.
        post([w = &window_, t = std::string(text)] { w->appendStatus(t); });
    }
    void setCounter(int index, std::string_view text) override {
        post([w = &window_, index, t = std::string(text)] { w->setCounter(index, t); });
    }
    void setManagerStatus(std::string_view text) override {
        post([w = &window_, t = std::string(text)] { w->setManagerStatus(t); });
    }
    void showBlockingOn() override { post([w = &window_] { w->showBlockingOn(); }); }
    void tableFirstUse() override { post([w = &window_] { w->tableFirstUse(); }); }
    void hideManager() override { post([w = &window_] { w->hideManager(); }); }
    void runGuardPass() override {
        // Waits: the worker reads its table no more once the rows have moved.
        std::promise<void> done;
        std::future<void> ended = done.get_future();
        // Capturing this and the local promise by reference is possible here, unlike in the other
        // steps, because the worker stays in this method until the step has finished.
        post([this, &done] {
            try {
                swapIn();
                window_.runGuardPass();
                done.set_value();
            } catch (...) {
                // An exception has to reach the promise, or the worker would wait forever.
                // ended.get() throws it again on the worker.
                done.set_exception(std::current_exception());
            }
        });
        // The wait can end only while the window thread handles events, so this must not be called
        // from the window thread itself.
        ended.get();
    }
    void enablePollTimer() override { post([w = &window_] { w->enablePollTimer(); }); }
    void loadAndSaveSettings() override { post([w = &window_] { w->loadAndSaveSettings(); }); }
    void yield() override { post([w = &window_] { w->yield(); }); }
    void fillBegins() override { post([w = &window_] { w->fillBegins(); }); }
    void fillEnds() override { post([w = &window_] { w->fillEnds(); }); }
    bool progressDue() override {
        if (!throttled_) return true;
        const std::int64_t now = YieldThrottle::steadyNow();
        // While throttled, at most one progress step is let through per gap, so the worker cannot
        // flood the window's queue. Without a throttle every step counts as due.
        if (now - lastProgress_ < YieldThrottle::kDefaultGapNs) return false;
        lastProgress_ = now;
        return true;
    }

private:
    void post(std::function<void()> step) {
        // Qt delivers queued calls to one object in the order they were posted, which keeps the
        // load's steps in sequence. Calls still waiting when the window is destroyed are dropped.
        QMetaObject::invokeMethod(&window_, std::move(step), Qt::QueuedConnection);
    }
    void visibleChanged(bool visible) override {
        // Just the hiding is passed on. Showing the table again is left to swapIn(), when the new
        // rows are in place.
        if (!visible) post([t = &shown_] { t->setVisible(false); });
    }

    MainWindow& window_;
    RangeTable& shown_;
    RangeTable& fill_;
    bool throttled_;
    std::function<void()> swappedIn_;
    bool swapped_ = false; // only touched on the window thread
    std::int64_t lastProgress_ = 0;
};

} // namespace

ReloadResult MainWindow::reloadBlocklist() {
    // Without a table there is nothing to fill, and the caller gets a default result.
    if (!table_) return {};
    // The full load supersedes a list still waiting for the manager.
    dropWaitingList();
    // The load marks only its filling of the table (fillBegins/fillEnds): the settings it
    // applies at the end may run the update check, which waits for the network and shows
    // messages, and guard passes must go on meanwhile.
    const BannerSites sites{TQ_MIRROR_URL, TQ_HOMEPAGE_URL, TQ_FORUM_URL};
    const QString file = QDir(options_.programFolder).filePath(QStringLiteral("thornset.p2p"));
    const std::filesystem::path path(QFile::encodeName(file).toStdString());
    // The list is read and sorted away from the window thread, so the window goes on
    // painting and the guard's ticks go on; until the swap the guard blocks with the rows
    // it had. User input waits for the end of the load.
    RangeTable fresh;
    // Gives the new table the sort column of the shown one before it is filled, so the swap does
    // not change the order the user has chosen.
    fresh.setSortColumn(table_->sortColumn());
    // The load has set the counters for the new rows before its guard pass: no recount.
    WorkerLoadHost host(*this, *table_, fresh, options_.throttle != nullptr,
                        [this] { countedRevision_ = table_->contentRevision(); });
    // The worker uses fresh, path, host and sites by reference; all of them outlive it because
    // this call returns with its result. The tq:: prefix selects the free function, since the
    // plain name would find this member.
    ReloadResult result = runOffWindowThread([&] { return tq::reloadBlocklist(fresh, path, host, sites); });
    if (!host.swapped()) {
        // The file could not be opened (or the load stopped before its guard pass): the
        // table is emptied, as a load does before it opens the file.
        table_->clear();
        table_->setVisible(true);
    }
    // Taken from the table as it stands now, so the result is 0 after the clearing above.
    result.rows = table_->count();
    if (managerHooks_.tableMatchesFile) managerHooks_.tableMatchesFile();
    return result;
}

BlockNotice* MainWindow::blockNotice() {
    // A window of its own, not a child: it must show while the main window is hidden.
    if (!blockNotice_) blockNotice_ = std::make_unique<BlockNotice>(windowIcon());
    return blockNotice_.get();
}

void MainWindow::showNotice(const QString& text) { blockNotice()->showNotice(text); }

// ---------------------------------------------------------------------------------------
// Panels, layout, window state

void MainWindow::showStatusView() {
    statusView_->setVisible(true);
    optionsPanel_->setVisible(false);
}

void MainWindow::showOptionsPanel() {
    statusView_->setVisible(false);
    optionsPanel_->setVisible(true);
}

// W and H are the outer size in twips. mainLayout() does the arithmetic and the setters store each
// result. They skip a negative size, so a control in a very small window keeps its last usable
// one.
void MainWindow::applyResizeRules(double W, double H) {
    const MainLayout l = mainLayout(W, H);
    for (QWidget* p : {statusView_, optionsPanel_}) setWidthTw(p, l.panelWidth);
    for (QWidget* p : {statusView_, optionsPanel_}) setHeightTw(p, l.panelHeight);
    setWidthTw(counterPanel_, l.counterPanelWidth);
    // The counters keep their width and move with the right edge: a panel of 5000 twips puts a
    // counter of 1155 at 5000 - 1215 = 3785.
    for (QLabel* l2 : counters_) setLeftTw(l2, l.counterPanelWidth - (twips(l2).width() + 60));
    for (QLabel* stripe : counterStripes_) setWidthTw(stripe, l.counterPanelWidth);
    setWidthTw(statusBox_, l.statusBoxWidth);
    setHeightTw(statusBox_, l.statusBoxHeight);
    for (QGroupBox* frame : frames_) setWidthTw(frame, l.frameWidth);

    for (const char* name : {"confirmQuitRow", "keepBlockingRow", "autostartRow", "allowHttpRow", "showCheckedRow",
                             "desktopNotesRow", "whitelistBufferRow"})
        setWidthTw(control(QString::fromLatin1(name)), l.fullRow);
    setWidthTw(whitelistBufferSlider_, l.sliderWidthFull);
    // The password box is listed with the rows because it fills its row from edge to edge, while
    // check boxes keep the width they got in makeOptionBox().
    for (const char* name : {"blockingRow", "connectionLogRow", "hideOnLaunchRow", "launchMinimizedRow",
                             "liveWarningsRow", "autoUpdateRow", "passwordRow", "priorityRow", "passwordBox"})
        setWidthTw(control(QString::fromLatin1(name)), l.oneColumn);
    for (const char* name : {"connectionLogRow", "hideOnLaunchRow"})
        setLeftTw(control(QString::fromLatin1(name)), l.secondColumnLeft);
    for (const char* name : {"liveWarningsRow", "passwordRow", "autoUpdateRow", "priorityRow"})
        setLeftTw(control(QString::fromLatin1(name)), l.thirdColumnLeft);
    for (const char* name : {"aggressionRow", "passwordQuitRow", "logPortsRow"})
        setWidthTw(control(QString::fromLatin1(name)), l.twoColumns);
    setWidthTw(aggressionSlider_, l.sliderWidthTwo);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A minimised window has no useful size, so the last layout stays until it is restored.
    if (isMinimized()) return;
    // The layout rules work with the outer size, but width() and height() leave the frame out. At
    // 96 dpi, 400 pixels plus 8 of frame give 408 * 15 = 6120 twips.
    const QSize frameExtra = frameGeometry().size() - geometry().size();
    const double d = dpi();
    applyResizeRules(pixelsToTwips(width() + frameExtra.width(), d), pixelsToTwips(height() + frameExtra.height(), d));
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising hides the window, but only where a notification-area icon can bring it
    // back: on a desktop without one the window would be lost.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && options_.notificationArea)
        QTimer::singleShot(0, this, [this] {
            // Tested again because the window may have been restored before the timer fired.
            if (isMinimized()) hide();
        });
}

void MainWindow::doubleClick(int button) {
    if (button == kLeftButton) restoreFromTray();
}

void MainWindow::restoreFromTray() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    // Raising changes the stacking order, while activating asks for the keyboard focus; a window
    // back from the tray needs both.
    raise();
    activateWindow();
}

void MainWindow::setTrayTip(const QString& tip) {
    trayTip_ = tip;
    // Builds the tooltip again with the present note, so a note that was set before the tip
    // appears now.
    setTrayNote(trayNote_);
}

void MainWindow::setTrayNote(const QString& note) {
    trayNote_ = note;
    // Before start-up has set the tip, a note waits for it.
    if (trayTip_.isEmpty()) return;
    const QString text = note.isEmpty() ? trayTip_ : trayTip_ + QStringLiteral(" - ") + note;
    trayIcon_->setToolTipText(text.toStdString());
}

QString MainWindow::trayToolTip() const { return QString::fromLocal8Bit(trayIcon_->toolTipText()); }

void MainWindow::showAndIcon() {
    trayIcon_->setVisible(true);
    // show() alone would leave a minimised window minimised, and showNormal() would undo a
    // maximised one, hence the two cases.
    if (isMinimized()) showNormal();
    else show();
    raise();
}

void MainWindow::showTrayMessage(const QString& title, const QString& text) {
    // A message needs the window's own Qt backend, a visible icon and a desktop that supports
    // messages. If one is lacking, it is dropped without notice.
    if (!qtTray_ || !trayIcon_->visible() || !QSystemTrayIcon::supportsMessages()) return;
    qtTray_->trayIcon().showMessage(title, text, QSystemTrayIcon::Information);
}

void MainWindow::viewLog() { runCommand(MainCommand::ViewLog); }

void MainWindow::showManager() {
    // The menu hooks are optional: without one the command does nothing. The methods below follow
    // the same rule.
    if (menuHooks_.showBlocklist) menuHooks_.showBlocklist();
}

void MainWindow::importActiveList() {
    if (menuHooks_.importActive) menuHooks_.importActive();
}

void MainWindow::showIpTools() {
    if (menuHooks_.showIpTools) menuHooks_.showIpTools();
}

void MainWindow::showHistory() {
    if (menuHooks_.showHistory) menuHooks_.showHistory();
}

void MainWindow::checkForUpdates() {
    if (updateCheckHook_) updateCheckHook_();
}

void MainWindow::writeConnectionLog() {
    if (!guard_) return;
    // This is the difference from flushConnectionLog(), which writes the log but leaves the
    // pending count alone.
    guard_->resetPendingLogCount();
    guard_->flushLog();
}

void MainWindow::openConnectionLog() {
    if (openDocument_)
        openDocument_(QDir(options_.programFolder).filePath(QString::fromLatin1(kConnectionLogFileName.data())));
}

void MainWindow::openWebPage(const std::string& address) {
    if (menuHooks_.openWebPage) menuHooks_.openWebPage(QString::fromStdString(address));
}

void MainWindow::flushConnectionLog() {
    if (guard_) guard_->flushLog();
}

void MainWindow::quitSteps() {
    if (quitting_) return;
    // Set before the steps below, because saving may let other events run while the password is
    // hashed. A second request to quit in that time returns at once instead of repeating the
    // steps.
    quitting_ = true;
    flushConnectionLog();
    saveSettings();
    trayIcon_->setVisible(false);
    // Queued, so a request that comes while the start-up still runs ends the event loop
    // as soon as it starts.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // quitting_ is tested first, so a close event that comes once quitting has begun is accepted
    // without asking the user again. Without a hook the window closes unasked.
    if (quitting_ || !closeRequestHook_ || closeRequestHook_()) {
        event->accept();
        quitSteps();
    } else {
        event->ignore();
    }
}

} // namespace tq

namespace tq {

ReloadResult MainWindow::refreshBlocklist() {
    if (!table_) return {};
    // A second change while the worker reads: read once more afterwards.
    if (refreshing_) {
        // The window thread goes on handling events during the read, so a second call can arrive.
        // It only leaves a mark and returns a default result; the call already running does the
        // extra read.
        refreshAgain_ = true;
        return {};
    }
    refreshing_ = true;
    ReloadResult result;
    do {
        // Cleared before the file is read, so a change reported during the read sets it again and
        // is not lost.
        refreshAgain_ = false;
        const QString file = QDir(options_.programFolder).filePath(QStringLiteral("thornset.p2p"));
        const std::filesystem::path path(QFile::encodeName(file).toStdString());
        auto fresh = std::make_unique<RangeTable>();
        result = runOffWindowThread([&] { return readBlocklistTable(*fresh, path); });
        if (!result.opened) {
            appendStatusLine(QStringLiteral("The active list could not be read: %1")
                                 .arg(QString::fromStdString(result.error)));
            // In a do-while loop continue goes to the condition, so a change noted meanwhile still
            // leads to another read. The shown table and the guard keep the rows they had.
            continue;
        }
        if (managerHooks_.holdsDraft && managerHooks_.holdsDraft()) {
            // The draft stays in the table the manager shows; blocking uses the new list.
            if (guard_) guard_->blockFrom(fresh.get());
            // The guard is pointed at the new table first, because this assignment destroys an
            // earlier waiting list that it may still be using. Moving the pointer leaves the table
            // at the same address.
            waitingList_ = std::move(fresh);
            if (guard_) guard_->runPass();
            if (managerHooks_.listWaiting) managerHooks_.listWaiting();
        } else {
            // The rows change places, so the old ones end up in fresh and are freed with it at the
            // end of this round.
            adoptList(*fresh);
        }
        appendStatusLine(QStringLiteral("Active list updated: %1 ranges.").arg(result.rows));
    } while (refreshAgain_);
    refreshing_ = false;
    return result;
}

void MainWindow::dropWaitingList() {
    if (!waitingList_) return;
    // The guard has to let go of the list before the next line frees it.
    if (guard_) guard_->blockFrom(nullptr);
    waitingList_.reset();
}

bool MainWindow::takeWaitingList() {
    if (!waitingList_) return false;
    // Moved into a local first, so waitingList_ is already empty when the hooks in adoptList()
    // run. The local keeps the table alive until the guard has been taken off it.
    const std::unique_ptr<RangeTable> fresh = std::move(waitingList_);
    adoptList(*fresh);
    return true;
}

void MainWindow::adoptList(RangeTable& fresh) {
    table_->swapRows(fresh);
    if (guard_) {
        guard_->blockFrom(nullptr);
        guard_->runPass();
    }
    // Called directly and not through the timer, so outside a fill the counters and the picture
    // are up to date before the manager hears that the table matches the file.
    refreshTableState();
    if (managerHooks_.tableMatchesFile) managerHooks_.tableMatchesFile();
}

} // namespace tq
