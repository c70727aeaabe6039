/*
 * Runs the main window: builds a status view and an options panel in code, ties the options to a
 * settings file, and shows the state of the range table. Positions are kept in twips and turned
 * into pixels at each layout step, so resizing starts from unrounded values. Timers drive the
 * guard and merge bursts of status text and table changes. While settings are being applied, a
 * flag keeps the option handlers from saving a half-loaded state. Closing runs one set of final
 * steps that flushes the log, saves and ends the event loop.
 */
#include "app/frm_main.h"

#include "app/artwork.h"
#include "app/form6.h"
#include "app/guard_link.h"
#include "app/off_thread.h"
#include "app/password_record.h"
#include "app/process_priority.h"
#include "app/settings_file.h"
#include "app/tray_qt.h"
#include "app/twips.h"
#include "platform/file_ops.h"
#include "core/text_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTextCursor>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace tq {
namespace {

// Counted in characters. Text that grows past this is dropped as a whole, not trimmed from the
// front.
constexpr int kStatusLimit = 50000;
// Handles the tray record carries: the icon's own window, the host window, the program's icon.
constexpr std::uint32_t kTrayWindow = 1, kHostWindow = 2, kProgramIconHandle = 1;
// Status texts that arrive within this time reach the text box in one insertion.
constexpr int kStatusViewBatchMs = 40;
// Frame4 is visible just while the password box holds exactly this text.
const QString kFrame4Word = QStringLiteral("plinthave");

QString fromSystemText(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The password goes through this conversion both when its record is made and when an entry is
// checked, so the two sides see the same bytes.
std::string toSystemText(const QString& text) {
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
class frmMain::TableWatch final : public TableListener {
public:
    explicit TableWatch(frmMain& window) : window_(window) {}
    void afterReset() override { window_.tableChanged(); }
    void afterInsert() override { window_.tableChanged(); }
    void afterRemove() override { window_.tableChanged(); }
    // The range count, the address total and the blocking picture depend on the rows and their two
    // keys, so an edit of another column needs no recount.
    void fieldChanged(std::size_t, Column column) override {
        if (column == Column::StartKey || column == Column::EndKey) window_.tableChanged();
    }

private:
    frmMain& window_;
};

// The order matters. The pictures come before the status view that shows one of them, the controls
// before the reactions that connect to them, and the layout last, because its rules read the
// stored rectangles of controls from both panels.
frmMain::frmMain(Options options, QWidget* parent) : QMainWindow(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Thornquill v1.99 pr14"));
    setWindowIcon(programIcon());
    setFont(oldSansSerif(false));
    picture8_ = blockingOnPicture();
    picture10_ = blockingOffPicture();

    // A switch passed in by the caller is borrowed and must outlive its use here; otherwise the
    // window makes and owns one.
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
    picture4_->raise(); // both panels are up at start, the status view in front
    connectReactions();

    tmr1_.setObjectName(QStringLiteral("tmr1"));
    // The timer is not started here but by enablePollTimer(). The 1 ms stays until LoadSettings
    // sets the real interval, and setSafetyPassOnly() reads it as the mark of a window whose
    // settings are not applied yet.
    tmr1_.setInterval(1);
    connect(&tmr1_, &QTimer::timeout, this, [this] {
        if (!guard_) return;
        // A dialog or a wait that the user started during a yield of a fill runs an event
        // loop of its own, and the fill cannot go on until it ends: the guard must not
        // wait for it, and works with the rows loaded so far.
        if (fills_ > 0 && QThread::currentThread()->loopLevel() > fillLoopLevel_)
            guard_->tickDuringLoad();
        else
            guard_->tick();
    });

    viewTimer_.setSingleShot(true);
    viewTimer_.setInterval(kStatusViewBatchMs);
    connect(&viewTimer_, &QTimer::timeout, this, &frmMain::flushStatusView);
    // Once per burst of changes (an edit command may touch many rows), after it.
    tableStateTimer_.setSingleShot(true);
    tableStateTimer_.setInterval(0);
    connect(&tableStateTimer_, &QTimer::timeout, this, &frmMain::refreshTableState);

    // ShellIcon1, stored with the program's icon and Visible true.
    ShellIconBackend* backend = options_.trayBackend;
    // The window makes its own backend just when none is given. The icon is registered under its
    // handle before setIcon() below names that handle.
    if (!backend) {
        qtTray_ = new QtTrayBackend(this, this);
        qtTray_->registerIcon(kProgramIconHandle, windowIcon());
        backend = qtTray_;
    }
    // The icon needs its timer when it is constructed, so the timer comes first. Its callback
    // looks up shellIcon1_ when it fires, by which time the icon exists.
    tmrMenu_ = std::make_unique<QtShellIconTimer>([this] { shellIcon1_->tmrMenuTimer(); });
    shellIcon1_ = std::make_unique<ShellIcon>(*backend, *tmrMenu_, kTrayWindow, kHostWindow);
    shellIcon1_->setEvents(this);
    // Backend and icon refer to each other: the icon took the backend in its constructor, and the
    // backend gets the icon here.
    if (qtTray_) qtTray_->setControl(shellIcon1_.get());
    shellIcon1_->setIcon(kProgramIconHandle);
    shellIcon1_->setVisible(true);

    // 6195 x 5265 twips outside, centred on the screen; larger where the desktop's fonts
    // need more room, and never smaller than that.
    const double d = dpi();
    // The least height is fixed by Frame4, which ends at 4020 + 675 = 4695 twips: 4695 + 60 + 845
    // = 5600, so H comes out above 5265. A width of 6195 twips is 413 pixels at 96 dpi.
    const QSizeF least = minimumTwips();
    const double W = std::max(6195.0, least.width()), H = std::max(5265.0, least.height());
    setMinimumSize(twipsToPixels(least.width(), d), twipsToPixels(least.height(), d));
    resize(twipsToPixels(W, d), twipsToPixels(H, d));
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // A window not yet shown gets no resize event, so the rules are applied by hand to bring the
    // stored rectangles in line with W and H.
    applyResizeRules(W, H);
}

frmMain::~frmMain() {
    // The table holds a plain pointer to the watch, so the watch must be taken off the table
    // before the members are destroyed.
    setTable(nullptr);
    // The icon leaves the notification area with the window.
    shellIcon1_.reset();
    form6_.reset();
}

// A screen that reports no usable resolution counts as 96 dpi, which keeps the conversions from
// working with zero.
double frmMain::dpi() const {
    const double d = logicalDpiX();
    return d > 0 ? d : 96.0;
}

// ---------------------------------------------------------------------------------------
// Building the window

void frmMain::place(QWidget* w, double left, double top, double width, double height) {
    // The rectangle in twips is the reference and the widget's pixels are derived from it. Reading
    // a position back from the widget would bring in rounding that adds up over many resizes.
    geometry_[w] = QRectF(left, top, width, height);
    applyGeometry(w);
}

// A widget that was never placed has an empty stored rectangle and would shrink to nothing, so
// place() comes first for each control.
void frmMain::applyGeometry(QWidget* w) {
    const QRectF r = geometry_.value(w);
    const double d = dpi();
    w->setGeometry(twipsToPixels(r.left(), d), twipsToPixels(r.top(), d), twipsToPixels(r.width(), d),
                   twipsToPixels(r.height(), d));
}

// Changes the width alone and keeps the left edge. A refused value leaves both the stored
// rectangle and the widget as they were.
bool frmMain::setWidthTw(QWidget* w, double width) {
    if (width < 0) return false; // a control refuses a negative size; the next rule goes on
    QRectF r = geometry_.value(w);
    r.setWidth(width);
    geometry_[w] = r;
    applyGeometry(w);
    return true;
}

bool frmMain::setHeightTw(QWidget* w, double height) {
    if (height < 0) return false;
    QRectF r = geometry_.value(w);
    r.setHeight(height);
    geometry_[w] = r;
    applyGeometry(w);
    return true;
}

bool frmMain::setLeftTw(QWidget* w, double left) {
    QRectF r = geometry_.value(w);
    // moveLeft() shifts the whole rectangle; setLeft() would hold the right edge and change the
    // width.
    r.moveLeft(left);
    geometry_[w] = r;
    applyGeometry(w);
    return true;
}

// Gives the stored layout value, which later resize rules build on, not the rounded size of the
// widget.
QRectF frmMain::twips(const QWidget* control) const { return geometry_.value(control); }

// Finds a control by its object name. The resize rules fetch rows this way and use the result
// without a check, so a name given in a build method and the name used in the rules must be
// changed together.
QWidget* frmMain::control(const QString& name) const { return findChild<QWidget*>(name); }

void frmMain::buildMenus() {
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mnuView"));
    connect(view->addAction(QStringLiteral("&Status Window")), &QAction::triggered, this, &frmMain::showStatusView);
    view->addAction(QStringLiteral("&Current Blocklist"))->setObjectName(QStringLiteral("mnuView_curlist"));
    view->addSeparator();
    QAction* viewLogAction = view->addAction(QStringLiteral("&View Log"));
    viewLogAction->setObjectName(QStringLiteral("mnuView_viewlog"));
    connect(viewLogAction, &QAction::triggered, this, &frmMain::viewLog);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("mnuTools"));
    connect(tools->addAction(QStringLiteral("&Options...")), &QAction::triggered, this, &frmMain::showOptionsPanel);
    tools->addAction(QStringLiteral("&Blocklist..."))->setObjectName(QStringLiteral("mnuBlocklist"));
    tools->addSeparator();
    tools->addAction(QStringLiteral("&IP Tools..."))->setObjectName(QStringLiteral("mnuWhoIs"));

    // Entries whose windows and links come later are here with their captions already.
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    QAction* update = help->addAction(QStringLiteral("Check for blocklist updates"));
    update->setObjectName(QStringLiteral("mnuchkupdate"));
    connect(update, &QAction::triggered, this, [this] {
        // The hook is looked up at the click, so it may be set after the menus are built; without
        // one the entry does nothing.
        if (updateCheckHook_) updateCheckHook_();
    });
    QMenu* sites = help->addMenu(QStringLiteral("Websites/Forums"));
    sites->addAction(QStringLiteral("Thornquill Homepage"))->setObjectName(QStringLiteral("mnuSupport_corvanesite1"));
    sites->addAction(QStringLiteral("Thornquill Homepage (Mirror)"))->setObjectName(QStringLiteral("mnuSupp_corvanesite2"));
    sites->addAction(QStringLiteral("Thornquill Forum"))->setObjectName(QStringLiteral("mnuForums2"));
    sites->addAction(QStringLiteral("Maker's Forum"))->setObjectName(QStringLiteral("mnuForums3"));
    QMenu* donations = help->addMenu(QStringLiteral("Donations"));
    donations->addAction(QStringLiteral("PayPal"))->setObjectName(QStringLiteral("mnupaypal"));
}

void frmMain::buildStatusView(QWidget* central) {
    picture4_ = new QWidget(central);
    picture4_->setObjectName(QStringLiteral("Picture4"));
    picture4_->setAutoFillBackground(true);
    place(picture4_, 0, 0, 6075, 4635);

    picture9_ = new QLabel(picture4_);
    picture9_->setObjectName(QStringLiteral("Picture9"));
    picture9_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picture9_->setLineWidth(2);
    picture9_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(picture9_, 60, 60, 1635, 735);
    setBlockingPicture(true);

    picture19_ = new QWidget(picture4_);
    picture19_->setObjectName(QStringLiteral("Picture19"));
    place(picture19_, 1740, 60, 4215, 735);

    // The stripes stack without gaps: 240 + 240 + 255 = 735, the height of Picture19. The same
    // index picks the caption, grey, top and height of a stripe and the counter that lies on it.
    const std::array<QString, 3> captions{QStringLiteral(" Ranges"), QStringLiteral(" Addresses"),
                                          QStringLiteral(" Blocked")};
    const std::array<int, 3> greys{224, 240, 224};
    const std::array<double, 3> tops{0, 240, 480};
    const std::array<double, 3> heights{240, 240, 255};
    for (std::size_t i = 0; i < 3; ++i) {
        auto* stripe = new QLabel(captions[i], picture19_);
        stripe->setObjectName(QStringLiteral("Label%1").arg(i + 3));
        stripe->setAutoFillBackground(true);
        QPalette pal = stripe->palette();
        pal.setColor(QPalette::Window, QColor(greys[i], greys[i], greys[i]));
        pal.setColor(QPalette::WindowText, Qt::black);
        stripe->setPalette(pal);
        stripe->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        place(stripe, 0, tops[i], 4215, heights[i]);
        labels345_[i] = stripe;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        auto* counter = new QLabel(QStringLiteral("0"), picture19_);
        counter->setObjectName(QStringLiteral("Label6_%1").arg(i));
        counter->setFont(oldSansSerif(true));
        counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The counter lies over the stripe, whose grey has to show through behind the number.
        counter->setAttribute(Qt::WA_TranslucentBackground);
        QPalette pal = counter->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        counter->setPalette(pal);
        // The left edge is 4215 - 1215 = 3000, so the number ends at 4155, 60 twips before the
        // stripe does. applyResizeRules() keeps the same 60 when the width changes.
        place(counter, 4215 - (1155 + 60), tops[i], 1155, 255);
        counter->raise();
        label6_[i] = counter;
    }

    text2_ = new QPlainTextEdit(picture4_);
    text2_->setObjectName(QStringLiteral("Text2"));
    text2_->setReadOnly(true);
    // Without this the document would keep an undo step for the text that is added, and the view
    // takes text for as long as the program runs.
    text2_->setUndoRedoEnabled(false);
    text2_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text2_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    place(text2_, 60, 840, 5895, 3675);
}

// The row is the parent of its controls, so their positions count from the row's corner and moving
// the row takes them along.
QWidget* frmMain::makeRow(QWidget* frame, const QString& name, double left, double top, double width) {
    auto* row = new QWidget(frame);
    row->setObjectName(name);
    row->setFont(oldSansSerif(false)); // only the frame captions are bold, not their rows
    place(row, left, top, width, 315);
    return row;
}

// The number is both part of the object name and the index into checks_. It must lie between 1 and
// 12, the range that optionChecked() and minimumTwips() work with; index 0 stays unused.
QCheckBox* frmMain::makeCheck(int number, QWidget* row, const QString& caption) {
    auto* box = new QCheckBox(caption, row);
    box->setObjectName(QStringLiteral("Check%1").arg(number));
    // As wide as the design's row, or as its caption needs with the desktop's font.
    const double need = pixelsToTwips(box->sizeHint().width(), dpi()) + 15;
    // In a row of 1815 twips the box gets 1755 unless its caption needs more. A wider box then
    // sticks out of its row until minimumTwips() has made the window wide enough.
    place(box, 60, 0, std::max(geometry_.value(row).width() - 60, need), 315);
    checks_[static_cast<std::size_t>(number)] = box;
    return box;
}

void frmMain::buildOptionsPanel(QWidget* central) {
    picture12_ = new QWidget(central);
    picture12_->setObjectName(QStringLiteral("Picture12"));
    picture12_->setAutoFillBackground(true);
    place(picture12_, 0, 0, 6075, 5175);

    const QFont bold = oldSansSerif(true);
    const std::array<QString, 4> titles{QStringLiteral("Blocking/Logging Options"), QStringLiteral("Launch Options"),
                                        QStringLiteral("Shutdown Options"), QStringLiteral("Tweaking/Debugging")};
    // Each frame starts 45 twips below the one before: 60 + 1755 + 45 = 1860, 1860 + 1035 + 45 =
    // 2940, 2940 + 1035 + 45 = 4020.
    const std::array<double, 4> tops{60, 1860, 2940, 4020};
    const std::array<double, 4> heights{1755, 1035, 1035, 675};
    for (std::size_t i = 0; i < 4; ++i) {
        auto* frame = new QGroupBox(titles[i], picture12_);
        frame->setObjectName(QStringLiteral("Frame%1").arg(i + 1));
        frame->setFont(bold);
        place(frame, 60, tops[i], 5895, heights[i]);
        // Stored from index 1, so that the index agrees with the number in the object name.
        frames_[i + 1] = frame;
    }
    QGroupBox* frame1 = frames_[1];
    QGroupBox* frame2 = frames_[2];
    QGroupBox* frame3 = frames_[3];
    QGroupBox* frame4 = frames_[4];

    // Three columns of 1815 with gaps of 105: 120 + 1815 + 105 = 2040, and once more gives 3960. A
    // double row spans one gap, 2 * 1815 + 105 = 3735, and a full row two, 3 * 1815 + 210 = 5655.
    constexpr double col1 = 120, col2 = 2040, col3 = 3960, one = 1815, two = 3735, full = 5655;

    // Ticked before connectReactions() runs, so this starting value sets off no save.
    makeCheck(2, makeRow(frame1, QStringLiteral("Picture2"), col1, 240, one), QStringLiteral("Block banned IPs."))
        ->setChecked(true);
    makeCheck(3, makeRow(frame1, QStringLiteral("Picture5"), col2, 240, one), QStringLiteral("Connection Log"));
    makeCheck(7, makeRow(frame1, QStringLiteral("Picture21"), col3, 240, one), QStringLiteral("Live Warnings"));
    makeCheck(11, makeRow(frame1, QStringLiteral("Picture20"), col1, 600, two),
              QStringLiteral("Include Port Numbers On Connection Log"));
    QWidget* picture13 = makeRow(frame1, QStringLiteral("Picture13"), col3, 600, one);
    label7_ = new QLabel(QStringLiteral("Priority:"), picture13);
    label7_->setObjectName(QStringLiteral("Label7"));
    // Measured after the label has its font, as textTwips() uses the font set at the time of the
    // call.
    const double label7Width = std::max(660.0, textTwips(label7_, QStringLiteral("Priority:")));
    place(label7_, 60, 30, label7Width, 255);
    label8_ = new QLabel(QStringLiteral("NORMAL"), picture13);
    label8_->setObjectName(QStringLiteral("Label8"));
    label8_->setFont(bold);
    // Wide enough for both of its texts.
    place(label8_, 60 + label7Width, 30,
          std::max({1035.0, textTwips(label8_, QStringLiteral("NORMAL")), textTwips(label8_, QStringLiteral("HIGH!!!"))}),
          255);
    // A plain label has no click signal, so presses on either of the two reach prioritySwitch()
    // through eventFilter().
    for (QLabel* l : {label7_, label8_}) {
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
    }
    makeCheck(10, makeRow(frame1, QStringLiteral("Picture18"), col1, 960, full),
              QStringLiteral("Allow All Connections To Destination Port 80"));
    makeCheck(12, makeRow(frame1, QStringLiteral("Picture24"), col1, 1320, full),
              QStringLiteral("Show IPs Checked In Status Window"));

    // The aggression row lies below the frame's visible area and is never shown: the slider
    // only carries its value between the settings file and its label.
    QWidget* picture6 = makeRow(frame1, QStringLiteral("Picture6"), 60, 2040, two);
    auto* label1 = new QLabel(QStringLiteral("Aggression:"), picture6);
    label1->setObjectName(QStringLiteral("Label1"));
    place(label1, 0, 30, 840, 255);
    label2_ = new QLabel(QStringLiteral("90%"), picture6);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setFont(bold);
    label2_->setAlignment(Qt::AlignCenter);
    place(label2_, 840, 30, 600, 255);
    slider1_ = new QSlider(Qt::Horizontal, picture6);
    slider1_->setObjectName(QStringLiteral("Slider1"));
    slider1_->setRange(0, 100);
    slider1_->setTickInterval(5);
    slider1_->setTickPosition(QSlider::TicksBelow);
    slider1_->setValue(90);
    place(slider1_, 1440, 0, two - 1440, 315);
    picture6->hide();

    makeCheck(1, makeRow(frame2, QStringLiteral("Picture11"), col1, 240, one), QStringLiteral("Launch Minimized"));
    makeCheck(5, makeRow(frame2, QStringLiteral("Picture15"), col2, 240, one), QStringLiteral("Hide On Launch"));
    makeCheck(8, makeRow(frame2, QStringLiteral("Picture7"), col3, 240, one), QStringLiteral("Auto-Update "));
    makeCheck(9, makeRow(frame2, QStringLiteral("Picture17"), col1, 600, full),
              autostartCaption());

    makeCheck(4, makeRow(frame3, QStringLiteral("Picture14"), col1, 240, full),
              QStringLiteral("Confirmation Pop-up Window When Shutting Down"));
    makeCheck(6, makeRow(frame3, QStringLiteral("Picture16"), col1, 600, two),
              QStringLiteral("Password Protected Shutdown ---------->"));
    QWidget* picture22 = makeRow(frame3, QStringLiteral("Picture22"), col3, 600, one);
    text1_ = new QLineEdit(picture22);
    text1_->setObjectName(QStringLiteral("Text1"));
    text1_->setFrame(false);
    text1_->setAlignment(Qt::AlignCenter);
    text1_->setEchoMode(QLineEdit::Password);
    text1_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }")); // "*" per character
    text1_->setAutoFillBackground(true);
    text1_->installEventFilter(this);
    place(text1_, 0, 0, one, 315);
    setPasswordBoxEnabled(true);
    {
        // The initial state: enabled, but with the button-face background.
        QPalette pal = text1_->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
        text1_->setPalette(pal);
    }

    QWidget* picture23 = makeRow(frame4, QStringLiteral("Picture23"), col1, 240, full);
    auto* label9 = new QLabel(QStringLiteral("Whitelist Buffer"), picture23);
    label9->setObjectName(QStringLiteral("Label9"));
    place(label9, 60, 30, std::max(1320.0, textTwips(label9, label9->text())), 255);
    slider2_ = new QSlider(Qt::Horizontal, picture23);
    slider2_->setObjectName(QStringLiteral("Slider2"));
    // LoadSettings checks a stored value against this range, so narrowing it makes the program
    // pass over values saved earlier.
    slider2_->setRange(0, 30);
    slider2_->setTickInterval(1);
    slider2_->setTickPosition(QSlider::TicksBelow);
    slider2_->setValue(9);
    place(slider2_, 1440, 0, full - 1440, 315);
    // Hidden, yet its place is still counted in the window's least height, so showing it later
    // needs no resize.
    frame4->hide();
}

// The width in twips that a text takes in the label's own font, with the margin on both sides and
// 2 pixels to spare.
double frmMain::textTwips(const QLabel* label, const QString& text) const {
    return pixelsToTwips(QFontMetrics(label->font()).horizontalAdvance(text) + 2 * label->margin() + 2, dpi());
}

QSizeF frmMain::minimumTwips() const {
    // The resize rules give rows of C = (W - 720) / 3 (one column), 2C + 90 (two) and
    // W - 540 (full row): the narrowest W whose rows hold every control's need.
    double W = 0;
    const QStringList fullRows{QStringLiteral("Picture14"), QStringLiteral("Picture17"), QStringLiteral("Picture18"),
                               QStringLiteral("Picture24"), QStringLiteral("Picture23")};
    const QStringList twoColumnRows{QStringLiteral("Picture6"), QStringLiteral("Picture16"), QStringLiteral("Picture20")};
    // Turns the row formulas round to get W from a needed width. A full row whose box ends at 5655
    // asks for 5655 + 540 = 6195, a double row of 3735 for 3 * 3645 / 2 + 720 = 6187.5, and a
    // single one of 1815 for 3 * 1815 + 720 = 6165. The largest wins.
    const auto need = [&](const QWidget* row, double width) {
        if (fullRows.contains(row->objectName())) W = std::max(W, width + 540);
        else if (twoColumnRows.contains(row->objectName())) W = std::max(W, 3 * (width - 90) / 2 + 720);
        else W = std::max(W, 3 * width + 720);
    };
    for (std::size_t n = 1; n <= 12; ++n) {
        const QCheckBox* box = checks_[n];
        need(box->parentWidget(), twips(box).right());
    }
    need(label8_->parentWidget(), twips(label8_).right());
    const QWidget* picture23 = control(QStringLiteral("Picture23"));
    // The slider can shrink with the window, so it asks just for 600 twips, not for its present
    // width.
    need(picture23, twips(slider2_).left() + 600);
    // The options panel holds the tweaking frame too (panel = H - 845, 60 below its frame).
    const QRectF frame4 = twips(frames_[4]);
    const double H = frame4.bottom() + 60 + 845;
    return QSizeF(std::ceil(W), std::ceil(H));
}

// ---------------------------------------------------------------------------------------
// Options panel reactions

void frmMain::saveIfNotApplying() {
    // While LoadSettings applies the lines, a box that changes must not write the file, or values
    // not yet applied would be overwritten with old ones.
    if (!applying_) SaveSettings();
}

void frmMain::setPasswordBoxEnabled(bool enabled) {
    text1_->setEnabled(enabled);
    QPalette pal = text1_->palette();
    // The colours come from the application's palette, because the box's own palette holds
    // whatever an earlier call put there.
    const QPalette standard = QApplication::palette(text1_);
    pal.setColor(QPalette::All, QPalette::Base,
                 enabled ? standard.color(QPalette::Active, QPalette::Base)
                         : standard.color(QPalette::Active, QPalette::Button));
    text1_->setPalette(pal);
}

// Connected after the panels are built, so the starting values set there trigger none of this.
// setChecked() signals just on a real change, which is why the boxes that set each other do not go
// round in a circle.
void frmMain::connectReactions() {
    // A check box reacts to every change of its value, by the user or by the program,
    // as the coupled shutdown options need; LoadSettings suppresses only the saving.
    for (int n : {1, 3, 5, 7, 8})
        connect(check(n), &QCheckBox::toggled, this, [this] { saveIfNotApplying(); });
    connect(check(2), &QCheckBox::toggled, this, [this] {
        updateBlockingPicture();
        saveIfNotApplying();
    });
    connect(check(4), &QCheckBox::toggled, this, [this](bool on) {
        // Check6 cannot stay on without Check4. If Check6 was already off, its own handler does
        // not run, so the password box is disabled here as well.
        if (!on) {
            check(6)->setChecked(false);
            setPasswordBoxEnabled(false);
        }
        saveIfNotApplying();
    });
    connect(check(6), &QCheckBox::toggled, this, [this](bool on) {
        // If Check4 is still off at this point, ticking it below runs its handler, which saves
        // again with both boxes on.
        saveIfNotApplying();
        if (on) {
            check(4)->setChecked(true);
            setPasswordBoxEnabled(true);
        } else {
            setPasswordBoxEnabled(false);
        }
    });
    connect(check(9), &QCheckBox::toggled, this, [this](bool on) {
        // This also runs when LoadSettings changes the box, since loading holds back the saving
        // and nothing else.
        if (autostartHook_) autostartHook_(on);
        saveIfNotApplying();
    });
    connect(check(10), &QCheckBox::toggled, this, [this] {
        saveIfNotApplying();
        if (guard_) guard_->clearCleanAddresses();
    });
    // Check11 and Check12 are written with the next save.
    connect(slider1_, &QSlider::valueChanged, this, [this](int value) {
        // The label comes before the save, because SaveSettings writes the label's text, such as
        // "90%", and not the slider's number.
        label2_->setText(QStringLiteral("%1%").arg(value));
        tmr1_.setInterval(pollIntervalMs());
        saveIfNotApplying();
    });
    connect(slider2_, &QSlider::valueChanged, this, [this] { saveIfNotApplying(); });
    connect(text1_, &QLineEdit::textChanged, this,
            [this](const QString& text) { frames_[4]->setVisible(text == kFrame4Word); });
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text1_) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // The filter sees the release before the text box does. Selecting at once could be
            // undone by the box's own handling of the click, so it waits for the next turn of the
            // event loop.
            QTimer::singleShot(0, text1_, &QLineEdit::selectAll);
        } else if (event->type() == QEvent::FocusOut) {
            // Typing a password does not save by itself; leaving the box does.
            SaveSettings();
        }
    } else if ((watched == label7_ || watched == label8_) && event->type() == QEvent::MouseButtonPress) {
        prioritySwitch();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::prioritySwitch() {
    // A refused call leaves the label switched all the same.
    priority_->raiseGuiThread();
    // The label's text is the record of the current state: anything other than the high text means
    // that the next click raises the priority.
    if (label8_->text() != QStringLiteral("HIGH!!!")) {
        priority_->setProcessHigh(true);
        label8_->setText(QStringLiteral("HIGH!!!"));
    } else {
        priority_->setProcessHigh(false);
        label8_->setText(QStringLiteral("NORMAL"));
    }
}

bool frmMain::optionChecked(int number) const {
    // The range test comes first and guards the array access; a number outside 1 to 12 counts as
    // not ticked.
    return number >= 1 && number <= 12 && checks_[static_cast<std::size_t>(number)]->isChecked();
}

// ---------------------------------------------------------------------------------------
// Settings file

FileOps& frmMain::fileOps() const { return options_.files ? *options_.files : platform::systemFileOps(); }

QString frmMain::settingsPath() const { return QDir(options_.programFolder).filePath(settingsFileName()); }

// Applies the settings file to the controls, shows or hides the window and, the first time, runs
// the launch options. The lambdas count lines from 1 as in the file, while read.lines counts from
// 0, so flag(1) reads lines[0].
void frmMain::LoadSettings() {
    const SettingsFileRead read = readSettingsFile(fileOps(), settingsPath());
    // With nothing read, the controls keep their built-in values and the launch options stay due
    // for a later load.
    if (read.empty) {
        show();
        return;
    }
    // The update check below may load again inside this call. Putting back the earlier value,
    // rather than false, keeps saving off for the rest of the outer load.
    const bool outerApplying = applying_;
    applying_ = true;
    const auto number = [&](int line) { return leadingNumber(read.lines[static_cast<std::size_t>(line - 1)]); };
    // Only 1 sets a flag; the program itself never writes anything but 0 and 1.
    const auto flag = [&](int line) { return number(line) == 1; };

    if (flag(1)) {
        hide();
        check(1)->setChecked(true);
    } else {
        check(1)->setChecked(false);
        show();
    }
    const std::array<std::pair<int, int>, 10> flags{{{2, 2}, {3, 3}, {6, 4}, {7, 5}, {8, 6}, {9, 7}, {10, 8},
                                                     {11, 9}, {12, 10}, {14, 11}}};
    for (const auto& [line, box] : flags) check(box)->setChecked(flag(line));
    tquv_ = fromSystemText(read.lines[4]);
    // A value outside the slider's range is passed over and the slider stays where it is;
    // setValue() alone would move it to the nearest end.
    const long long whitelist = number(15);
    if (whitelist >= slider2_->minimum() && whitelist <= slider2_->maximum())
        slider2_->setValue(static_cast<int>(whitelist));
    check(12)->setChecked(flag(16));
    // Kept as the bytes read, without conversion to a QString, so a save can write the same record
    // back.
    storedPassword_ = read.lines[12];
    updateBlockingPicture();
    // Repeated here because a box whose value did not change has sent no signal. At start the
    // password box is enabled and Check6 off, so a file with Check6 off would otherwise leave it
    // enabled.
    if (check(6)->isChecked()) {
        check(4)->setChecked(true);
        setPasswordBoxEnabled(true);
    } else {
        setPasswordBoxEnabled(false);
    }
    if (!firstApplicationDone_) {
        // Set first: the update check may reload and apply the settings again.
        firstApplicationDone_ = true;
        if (check(8)->isChecked() && updateCheckHook_) updateCheckHook_();
        // Comes after the show() above and overrides it. A later load skips this block, so it does
        // not hide a window that the user has opened.
        if (check(5)->isChecked()) {
            shellIcon1_->setVisible(false);
            hide();
        }
    }
    const int aggression = boundAggression(number(4));
    // When the stored value equals the slider's, for instance 90 at the first load, no signal
    // comes. The label and the interval are therefore set directly, or the timer would keep its
    // start-up interval.
    slider1_->setValue(aggression);
    label2_->setText(QStringLiteral("%1%").arg(aggression));
    tmr1_.setInterval(pollIntervalMs());
    applying_ = outerApplying;
}

// Writes the whole file from the controls. For the password, text in the box wins; with an empty
// box the stored record is carried over, so saving without typing does not lose it.
void frmMain::SaveSettings() {
    // The password record first: hashing is slow on purpose and runs off the window
    // thread, and whatever changes while it runs (a timer may save too) must be in the
    // lines written after it.
    std::string record;
    const QString typed = text1_->text();
    if (!typed.isEmpty()) {
        // One record per distinct typed text.
        if (hashedRecord_.empty() || typed != hashedFor_) {
            const std::string made =
                runOffWindowThread([text = toSystemText(typed)] { return makePasswordRecord(text); });
            // The text may have been edited during the hashing. Then this record still goes into
            // the present save but is not remembered, and the next save makes one for the new
            // text.
            if (text1_->text() == typed) {
                hashedRecord_ = made;
                hashedFor_ = typed;
            }
            record = made;
        } else {
            record = hashedRecord_;
        }
    } else {
        if (!storedPassword_.empty() && !isHashedPasswordRecord(storedPassword_)) {
            // A plain password is kept no longer.
            const std::string plain = storedPassword_;
            const std::string made = runOffWindowThread([plain] { return makePasswordRecord(plain); });
            // A load during the wait may have brought another record, which must not be replaced
            // by one made from the old text.
            if (storedPassword_ == plain) storedPassword_ = made;
        }
        record = storedPassword_;
    }

    const auto flag = [](const QCheckBox* box) { return numberLine(box->isChecked() ? 1 : 0); };
    SettingsLines lines;
    lines[0] = flag(check(1));
    lines[1] = flag(check(2));
    lines[2] = flag(check(3));
    lines[3] = toSystemText(label2_->text());
    lines[4] = toSystemText(tquv_);
    lines[5] = flag(check(4));
    lines[6] = flag(check(5));
    lines[7] = flag(check(6));
    lines[8] = flag(check(7));
    lines[9] = flag(check(8));
    lines[10] = flag(check(9));
    lines[11] = flag(check(10));
    lines[12] = record;
    lines[13] = flag(check(11));
    lines[14] = numberLine(slider2_->value());
    lines[15] = flag(check(12));

    QString error;
    // A failed save is reported once, and again only after a save has succeeded in between, so
    // that repeated failures do not fill the status view.
    if (writeSettingsFile(fileOps(), settingsPath(), lines, &error)) {
        saveFailureShown_ = false;
    } else if (!saveFailureShown_) {
        saveFailureShown_ = true;
        appendStatusText(QStringLiteral("Settings could not be saved: ") + error + QStringLiteral("\r\n"));
    }
}

// Text in the password box takes precedence over the stored record: with "b" typed there, "b" is
// what matches, whatever the file holds.
bool frmMain::shutdownPasswordMatches(const QString& entry) const {
    const std::string given = toSystemText(entry);
    const QString typed = text1_->text();
    if (!typed.isEmpty()) return equalConstantTime(given, toSystemText(typed));
    // Checking a hashed record takes as long as making one: off the window thread.
    if (!isHashedPasswordRecord(storedPassword_)) return passwordMatches(given, storedPassword_);
    return runOffWindowThread([given, record = storedPassword_] { return passwordMatches(given, record); });
}

// ---------------------------------------------------------------------------------------
// Status view

void frmMain::appendStatusText(const QString& text) {
    // The text is kept twice: statusText_ holds the whole, pendingView_ the part that the text box
    // has not received yet.
    statusText_.append(text);
    pendingView_.append(text);
    // The text just added goes too: 49,990 characters plus 20 make 50,010 and both strings are
    // emptied, while exactly 50,000 stay. The view follows at the next flush.
    if (statusText_.size() > kStatusLimit) {
        statusText_.clear();
        pendingView_.clear();
        viewReset_ = true;
    }
    // A running timer is left alone. Starting it again with each text would put off the flush for
    // as long as texts keep coming.
    if (!viewTimer_.isActive()) viewTimer_.start();
}

void frmMain::flushStatusView() {
    viewTimer_.stop();
    // A reset must go through even with no text pending, since clearing the view is a change of
    // its own.
    if (!viewReset_ && pendingView_.isEmpty()) return;
    QScrollBar* bar = text2_->verticalScrollBar();
    // Read before the insertion, which moves the maximum. A user who has scrolled up to read stays
    // there, and one at the end, or within two steps of it, follows the new text.
    const bool atEnd = bar->value() >= bar->maximum() - 2;
    QString shown = pendingView_;
    shown.remove(u'\r');
    if (viewReset_) {
        text2_->setPlainText(shown);
    } else {
        // A cursor of its own leaves the user's cursor and selection in the text box untouched.
        QTextCursor cursor(text2_->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(shown);
    }
    pendingView_.clear();
    viewReset_ = false;
    if (atEnd) bar->setValue(bar->maximum());
}

// The text is gone at once, but the text box is emptied with the next flush.
void frmMain::clearStatus() {
    statusText_.clear();
    pendingView_.clear();
    viewReset_ = true;
    if (!viewTimer_.isActive()) viewTimer_.start();
}

void frmMain::appendStatus(std::string_view text) { appendStatusText(fromSystemText(text)); }

void frmMain::setCounter(int index, std::string_view text) {
    // Index 0 is Ranges, 1 Addresses and 2 Blocked; other values are ignored. refreshTableState()
    // fills the first two.
    if (index >= 0 && index < 3) label6_[static_cast<std::size_t>(index)]->setText(fromSystemText(text));
}

QString frmMain::counterText(int index) const {
    return index >= 0 && index < 3 ? label6_[static_cast<std::size_t>(index)]->text() : QString();
}

void frmMain::setManagerStatus(std::string_view text) {
    managerStatus_ = fromSystemText(text);
    if (managerHooks_.status) managerHooks_.status(text);
}

void frmMain::setBlockingPicture(bool on) {
    blockingOn_ = on;
    picture9_->setPixmap(on ? picture8_ : picture10_);
}

void frmMain::showBlockingOn() { setBlockingPicture(true); }

// Before a table is set, the option alone decides.
void frmMain::updateBlockingPicture() {
    // An empty table blocks nothing, whatever Check2 says.
    setBlockingPicture(check(2)->isChecked() && (!table_ || table_->count() > 0));
}

// The watch leaves the old table before the new one takes its place, so it is never registered
// with both. Null just detaches. Setting a table does not recount; the counters follow with the
// next change or the end of a fill.
void frmMain::setTable(RangeTable* table) {
    if (table_ && tableWatch_) table_->removeListener(tableWatch_.get());
    table_ = table;
    if (!table_) return;
    if (!tableWatch_) tableWatch_ = std::make_unique<TableWatch>(*this);
    table_->addListener(tableWatch_.get());
}

void frmMain::tableChanged() {
    if (!tableStateTimer_.isActive()) tableStateTimer_.start();
}

void frmMain::beginTableFill() {
    // Fills may nest, and the outermost one notes the event loop level. processEvents() in yield()
    // does not raise that level, but a dialog's own loop does, which is how the poll timer tells
    // the two apart.
    if (fills_++ == 0) fillLoopLevel_ = QThread::currentThread()->loopLevel();
    if (guard_) guard_->beginLoad();
}

void frmMain::endTableFill() {
    // With two fills begun, the first end leaves 1 and recounts nothing; the second reaches 0 and
    // asks for one recount. An end without a beginning cannot take the number below 0.
    if (fills_ > 0) --fills_;
    if (guard_) guard_->endLoad();
    if (fills_ == 0) tableChanged();
}

void frmMain::refreshTableState() {
    // A direct call does the work now, so a recount that is still waiting is dropped.
    tableStateTimer_.stop();
    if (!table_ || fills_ > 0) return; // the end of the filling comes back here
    const std::size_t rows = table_->count();
    // Summed in 128 bits, with the end key widened before the subtraction. Row positions start at
    // 1. Each row counts in full, so addresses shared by overlapping rows count more than once.
    Int128 total = 0;
    for (std::size_t pos = 1; pos <= rows; ++pos)
        total += static_cast<Int128>(table_->endKeyNumber(pos)) - table_->startKeyNumber(pos);
    std::string text;
    appendDecimal(text, static_cast<std::int64_t>(rows));
    setCounter(0, text);
    text.clear();
    appendDecimal(text, total);
    setCounter(1, text);
    updateBlockingPicture();
}

void frmMain::runGuardPass() {
    if (guard_) guard_->runPass();
}

void frmMain::enablePollTimer() { tmr1_.start(); }

void frmMain::setSafetyPassOnly(bool on) {
    if (safetyPassOnly_ == on) return;
    safetyPassOnly_ = on;
    // Before the settings are applied the timer keeps its start-up interval.
    if (on || tmr1_.interval() != 1) tmr1_.setInterval(pollIntervalMs());
}

// Saving right after the load rewrites the file in full. A plain password that was read becomes a
// hashed record in this step, provided the password box is empty.
void frmMain::loadAndSaveSettings() {
    LoadSettings();
    SaveSettings();
}

// Lets timers, painting and user input run in the middle of a long task, so a caller must expect
// options, table and windows to have changed when it returns.
void frmMain::yield() {
    QCoreApplication::processEvents();
    if (options_.throttle) options_.throttle->turned();
}

ReloadResult frmMain::RELOADED() {
    if (!table_) return {};
    // The load marks only its filling of the table (fillBegins/fillEnds): the settings it
    // applies at the end may run the update check, which waits for the network and shows
    // messages, and guard passes must go on meanwhile.
    const BannerSites sites{TQ_MIRROR_URL, TQ_HOMEPAGE_URL, TQ_FORUM_URL};
    const QString file = QDir(options_.programFolder).filePath(QStringLiteral("thornset.p2p"));
    // The namespace is spelled out because the bare name would find this method itself. The window
    // is passed along as the object that the load reports to.
    return tq::RELOADED(*table_, std::filesystem::path(QFile::encodeName(file).toStdString()), *this, sites);
}

// Made at the first notice and kept for later ones. Having no parent, it is deleted through form6_
// alone.
Form6* frmMain::form6() {
    // A window of its own, not a child: it must show while the main window is hidden.
    if (!form6_) form6_ = std::make_unique<Form6>(windowIcon());
    return form6_.get();
}

void frmMain::showNotice(const QString& text) { form6()->showNotice(text); }

// ---------------------------------------------------------------------------------------
// Panels, layout, window state

void frmMain::showStatusView() {
    picture4_->setVisible(true);
    picture12_->setVisible(false);
}

void frmMain::showOptionsPanel() {
    picture4_->setVisible(false);
    picture12_->setVisible(true);
}

// W and H are the outside size in twips. Later rules read widths set by earlier ones, so the order
// must stay: with W = 6195 the panels become 6045, then Picture19 4185, and its counters move to
// 4185 - 1215 = 2970.
void frmMain::applyResizeRules(double W, double H) {
    for (QWidget* p : {picture4_, picture12_}) setWidthTw(p, W - 150);
    for (QWidget* p : {picture4_, picture12_}) setHeightTw(p, H - 845);
    setWidthTw(picture19_, twips(picture12_).width() - 1860);
    for (QLabel* l : label6_) setLeftTw(l, twips(picture19_).width() - (twips(l).width() + 60));
    for (QLabel* l : labels345_) setWidthTw(l, twips(picture19_).width());
    setWidthTw(text2_, W - 310);
    setHeightTw(text2_, H - 1740);
    for (std::size_t i = 1; i <= 4; ++i) setWidthTw(frames_[i], twips(picture12_).width() - 180);

    // The frames are 6045 - 180 = 5865 wide, R is 5625 and the full rows get 5655. The slider
    // takes what its row leaves after 1440, that is 4215.
    const double R = twips(picture12_).width() - 420;
    for (const char* name : {"Picture14", "Picture17", "Picture18", "Picture24", "Picture23"})
        setWidthTw(control(QString::fromLatin1(name)), R + 30);
    setWidthTw(slider2_, twips(control(QStringLiteral("Picture23"))).width() - 1440);
    // One column: (5625 - 150) / 3 = 1825. The second column then starts at 1825 + 210 = 2035 and
    // the third at 3650 + 290 = 3940. Double rows are 3650 + 90 = 3740 wide and, from 120, end at
    // 3860 like the second column. minimumTwips() holds the inverse of these formulas and must
    // change with them.
    const double C = (R - 150) / 3;
    for (const char* name : {"Picture2", "Picture5", "Picture15", "Picture11", "Picture21", "Picture7", "Picture22",
                             "Picture13", "Text1"})
        setWidthTw(control(QString::fromLatin1(name)), C);
    for (const char* name : {"Picture5", "Picture15"}) setLeftTw(control(QString::fromLatin1(name)), C + 150 + 60);
    for (const char* name : {"Picture21", "Picture22", "Picture7", "Picture13"})
        setLeftTw(control(QString::fromLatin1(name)), C + C + 230 + 60);
    for (const char* name : {"Picture6", "Picture16", "Picture20"})
        setWidthTw(control(QString::fromLatin1(name)), C + C + 90);
    setWidthTw(slider1_, twips(control(QStringLiteral("Picture6"))).width() - 1440);
}

void frmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The size of a minimised window says nothing about the layout, which stays as it was until
    // the window is restored.
    if (isMinimized()) return;
    // The rules count the outside size, but width() and height() leave out the frame. At 96 dpi,
    // 405 pixels inside and 8 of frame make 413, or 6195 twips.
    const QSize frameExtra = frameGeometry().size() - geometry().size();
    const double d = dpi();
    applyResizeRules(pixelsToTwips(width() + frameExtra.width(), d), pixelsToTwips(height() + frameExtra.height(), d));
}

void frmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising hides the window, but only where a notification-area icon can bring it
    // back: on a desktop without one the window would be lost.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && options_.notificationArea)
        QTimer::singleShot(0, this, [this] {
            // Tested again because this runs after the state change has been dealt with, and the
            // window may have been restored by then.
            if (isMinimized()) hide();
        });
}

void frmMain::DblClick(int button) {
    if (button == kLeftButton) restoreFromTray();
}

// Serves a minimised window as well as a hidden one: showNormal() makes it visible, raise() puts
// it in front and activateWindow() asks for the keyboard.
void frmMain::restoreFromTray() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    raise();
    activateWindow();
}

// Undoes what Hide On Launch does to icon and window. It does not ask for the keyboard, unlike
// restoreFromTray().
void frmMain::showAndIcon() {
    shellIcon1_->setVisible(true);
    if (isMinimized()) showNormal();
    else show();
    raise();
}

void frmMain::viewLog() {
    // Flushed before the file is opened, so that the log shown includes the lines still held by
    // the guard.
    if (guard_) {
        guard_->resetPendingLogCount();
        guard_->flushLog();
    }
    if (openDocument_) openDocument_(QDir(options_.programFolder).filePath(QStringLiteral("connlog.txt")));
}

void frmMain::FlushConnectionLog() {
    if (guard_) guard_->flushLog();
}

void frmMain::quitSteps() {
    // Set before the slower steps, so a second request that arrives during them returns here and
    // the steps run once.
    if (quitting_) return;
    quitting_ = true;
    FlushConnectionLog();
    // Saved while the controls still exist, since the lines are read from them.
    SaveSettings();
    shellIcon1_->setVisible(false);
    // Queued, so a request that comes while the start-up still runs ends the event loop
    // as soon as it starts.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void frmMain::closeEvent(QCloseEvent* event) {
    // Without a hook the window closes unasked, and a hook that returns false keeps it open. Once
    // quitting has begun the hook is not asked again.
    if (quitting_ || !closeRequestHook_ || closeRequestHook_()) {
        event->accept();
        quitSteps();
    } else {
        event->ignore();
    }
}

} // namespace tq
