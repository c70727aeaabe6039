/*
 * Builds the four modeless dialogs of the manager window and passes what the user enters to its
 * commands or its table. Each constructor makes its controls and layout first and calls fixSize()
 * last, because the size is measured from them. Closing a dialog, by the close box or Esc, runs
 * closeEvent() and so resetContents(), while a plain hide() keeps the contents. Search and exclude
 * go through ManagerWindow commands that work on a worker, adding a range edits the table
 * directly, and the Use List answer goes straight to the manager.
 */
#include "manager/manager_dialogs.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/ip_address.h"
#include "core/text_util.h"
#include "manager/manager_window.h"
#include "ui/range_edits.h"
#include "manager/qt_text_lowering.h"
#include "manager/range_table_model.h"
#include "widgets/twips_fit.h"

#include <algorithm>

namespace tq {

namespace {
// Names and addresses go to the core in the system's 8-bit encoding; a character that encoding
// lacks is lost. The search text does not pass through here, see SearchDialog::query().
std::string systemText(const QString& s) { return s.toLocal8Bit().toStdString(); }
} // namespace

// --- ManagerDialog ------------------------------------------------------------------

ManagerDialog::ManagerDialog(ManagerWindow& owner, const QString& caption, double widthTwips, double heightTwips)
    : QDialog(&owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      manager_(owner), widthTwips_(widthTwips), heightTwips_(heightTwips) {
    setWindowTitle(caption);
    setModal(false);
}

// Needs the layout and texts in place, since sizeHint() is read from them, and must run again when
// a caption grows. A twip is 1/1440 inch: 3690 twips give 246 pixels at 96 dpi, and at 120 dpi
// 307.5, which the added 0.5 rounds to 308.
void ManagerDialog::fixSize() {
    // The outer size in twips; the controls' own minimum wins where the desktop's
    // fonts need more room.
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    QSize wanted(static_cast<int>(widthTwips_ * dpi / 1440.0 + 0.5), static_cast<int>(heightTwips_ * dpi / 1440.0 + 0.5));
    // The title too: the window is at least as wide as its caption needs.
    wanted.setWidth(std::max(wanted.width(), fontMetrics().horizontalAdvance(windowTitle()) + kTitleChrome));
    setFixedSize(wanted.expandedTo(sizeHint()));
}

// The centring itself happens in showEvent(), so a dialog that is already open keeps its place and
// is only raised and activated.
void ManagerDialog::showCentred() {
    show();
    raise();
    activateWindow();
    if (QWidget* first = firstField()) first->setFocus(Qt::ActiveWindowFocusReason);
}

// The move comes before the base call: QDialog places a dialog over its parent unless it has been
// moved already. The frame is centred, title bar included, in the part of the screen that taskbars
// leave free.
void ManagerDialog::showEvent(QShowEvent* event) {
    if (const QScreen* s = screen()) {
        QRect r = frameGeometry();
        r.moveCenter(s->availableGeometry().center());
        move(r.topLeft());
    }
    QDialog::showEvent(event);
}

// QDialog's own reject() hides without a close event, which would skip resetContents().
void ManagerDialog::reject() { close(); }

// The base version is not called: it would call reject(), which here is close() again. Accepting
// only hides the dialog, and the manager shows the same object next time.
void ManagerDialog::closeEvent(QCloseEvent* event) {
    resetContents();
    event->accept();
}

// --- SearchDialog: search --------------------------------------------------------------------

SearchDialog::SearchDialog(ManagerWindow& owner)
    : ManagerDialog(owner, QStringLiteral("Blocklist Search"), 3690, 1710) {
    setObjectName(QStringLiteral("SearchDialog"));
    findWhatLabel = new QLabel(QStringLiteral("Find What:"), this);
    queryBox = new QLineEdit(this);
    searchFrame = new QGroupBox(QStringLiteral("Search"), this);
    // Radio buttons with the same parent exclude each other, so checking byName in resetContents()
    // also unchecks byAddress.
    byName = new QRadioButton(QStringLiteral("Names"), searchFrame);
    byAddress = new QRadioButton(QStringLiteral("IP Address"), searchFrame);
    auto* frameLayout = new QHBoxLayout(searchFrame);
    frameLayout->setContentsMargins(4, 2, 4, 2);
    frameLayout->addWidget(byName);
    frameLayout->addWidget(byAddress);
    findButton = new QPushButton(QStringLiteral("Find..."), this);
    findNextButton = new QPushButton(QStringLiteral("Find Next..."), this);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    // Enter always means Find, wherever the focus is.
    findButton->setDefault(true);
    // Push buttons in a QDialog are auto-default: one that has the focus would take Enter away
    // from Find.
    findNextButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);
    statusLabel = new QLabel(this);
    statusLabel->setFrameStyle(QFrame::Box | QFrame::Plain);
    // Room for the longest status the search shows.
    const int longest = statusLabel->fontMetrics().horizontalAdvance(QStringLiteral("Status: NO MORE MATCHES!"));
    // The window's size is fixed while the label shows the idle text, so the room for longer texts
    // must be claimed now: text, frame on both sides and 8 pixels to spare.
    statusLabel->setMinimumWidth(longest + 2 * statusLabel->frameWidth() + 8);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(3);
    grid->addWidget(findWhatLabel, 0, 0);
    grid->addWidget(queryBox, 0, 1, 1, 2);
    grid->addWidget(findButton, 0, 3);
    grid->addWidget(searchFrame, 1, 0, 2, 3);
    grid->addWidget(findNextButton, 1, 3);
    grid->addWidget(cancelButton, 2, 3);
    grid->addWidget(statusLabel, 3, 0, 1, 4);

    connect(findButton, &QPushButton::clicked, this, &SearchDialog::findFirst);
    connect(findNextButton, &QPushButton::clicked, this, &SearchDialog::findNext);
    // Cancel takes the same way as the close box, so the query, the choice and the status are
    // reset.
    connect(cancelButton, &QPushButton::clicked, this, &SearchDialog::close);
    resetContents();
    fixSize();
}

QWidget* SearchDialog::firstField() const { return queryBox; }

// Puts back this dialog's controls only; the manager's searchPosition stays as it is.
void SearchDialog::resetContents() {
    queryBox->clear();
    byName->setChecked(true);
    statusLabel->setText(QString::fromUtf8(kSearchIdle.data()));
}

namespace {
// The dialog and the manager's list, as the search commands see them.
class SearchDialogView final : public SearchView {
public:
    SearchDialogView(ManagerWindow& manager, QLabel& status) : manager_(manager), status_(status) {}
    void setSearchStatus(std::string_view text) override {
        // A string_view need not end in a null character, so its length goes along.
        status_.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    void clearFound() override { manager_.model().clearFound(); }
    void markRow(std::size_t pos) override { manager_.markRow(pos); }
    void foundIt() override {
        // The hook can be replaced or empty; calling an empty one would throw.
        if (manager_.message) manager_.message(QString::fromUtf8(kSearchFoundIt.data()));
    }
    // Positions count from 1 and 0 means no selection: row 0 gives 1, row 4 gives 5, and -1 gives
    // 0. The manager also reports -1 while the list is hidden.
    std::size_t selectedPosition() const override {
        const int row = manager_.selectedRow();
        return row < 0 ? 0 : static_cast<std::size_t>(row) + 1;
    }

private:
    ManagerWindow& manager_;
    QLabel& status_;
};
} // namespace

// The text goes out as UTF-8, untrimmed.
SearchQuery SearchDialog::query() const {
    return {queryBox->text().toStdString(), byName->isChecked() ? SearchBy::Names : SearchBy::Address};
}

void SearchDialog::findFirst() {
    // The view lives on the stack and refers to the label, so nothing may keep it after
    // searchCommand() returns.
    SearchDialogView view(manager_, *statusLabel);
    manager_.searchCommand(false, query(), view);
}

// The controls are read afresh, so a text changed since the last search is used with the position
// the manager kept.
void SearchDialog::findNext() {
    SearchDialogView view(manager_, *statusLabel);
    manager_.searchCommand(true, query(), view);
}

// --- AddRangeDialog: add range -------------------------------------------------------------------

namespace {
const QString kAddCaption = QStringLiteral("Add New Range");
}

AddRangeDialog::AddRangeDialog(ManagerWindow& owner)
    : ManagerDialog(owner, QStringLiteral("Add New Range"), 3915, 1575) {
    setObjectName(QStringLiteral("AddRangeDialog"));
    rangeFrame = new QGroupBox(QStringLiteral("Blocklist Range"), this);
    nameLabel = new QLabel(QStringLiteral("Name:"), rangeFrame);
    nameBox = new QLineEdit(rangeFrame);
    rangeLabel = new QLabel(QStringLiteral("IP Range:"), rangeFrame);
    firstBox = new QLineEdit(rangeFrame);
    dashLabel = new QLabel(QStringLiteral("-"), rangeFrame);
    lastBox = new QLineEdit(rangeFrame);
    addButton = new QPushButton(this);
    addButton->setDefault(true);

    auto* grid = new QGridLayout(rangeFrame);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setSpacing(3);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(nameBox, 0, 1, 1, 3);
    grid->addWidget(rangeLabel, 1, 0);
    grid->addWidget(firstBox, 1, 1);
    grid->addWidget(dashLabel, 1, 2);
    grid->addWidget(lastBox, 1, 3);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->setSpacing(3);
    outer->addWidget(rangeFrame);
    outer->addWidget(addButton);

    connect(addButton, &QPushButton::clicked, this, &AddRangeDialog::add);
    resetContents();
    fixSize();
}

void AddRangeDialog::resetContents() {
    nameBox->clear();
    firstBox->setText(QStringLiteral("0.0.0.0"));
    lastBox->setText(QStringLiteral("0.0.0.0"));
    addButton->setText(kAddCaption);
    // The caption may have been the longer INVALID one, so the size is taken again for the normal
    // text.
    if (layout()) fixSize();
}

// The button doubles as the error display: on refusal the dialog stays open with the texts as
// typed, ready to be corrected.
void AddRangeDialog::add() {
    if (!addNewRange(manager_.table(), systemText(nameBox->text()), systemText(firstBox->text()),
                     systemText(lastBox->text()))) {
        addButton->setText(QStringLiteral("INVALID - Try Again!!!"));
        fixSize(); // the longer caption shows whole
        // Lets pending window events run, so the new caption can be drawn.
        manager_.yield();
        return;
    }
    // Hidden, not closed: the texts and the caption stay for the next showing.
    hide();
}

// --- UseListDialog: Use List confirmation ------------------------------------------------------

UseListDialog::UseListDialog(ManagerWindow& owner)
    : ManagerDialog(owner, QStringLiteral("Are you sure???"), 3555, 915) {
    setObjectName(QStringLiteral("UseListDialog"));
    question = new QLabel(
        QStringLiteral("Are you SURE you want to replace the current Thornquill blocklist with the list here?"), this);
    // On one line the question would push the width, through sizeHint(), past the wanted 3555
    // twips (237 pixels at 96 dpi).
    question->setWordWrap(true);
    yesButton = new QPushButton(QStringLiteral("Yes"), this);
    noButton = new QPushButton(QStringLiteral("No"), this);
    yesButton->setDefault(true);
    noButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(yesButton);
    buttons->addWidget(noButton);
    buttons->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->setSpacing(3);
    outer->addWidget(question);
    outer->addLayout(buttons);
    // The dialog does not close itself on Yes: useListConfirmed() does, except when it returns at
    // once because other work is under way.
    connect(yesButton, &QPushButton::clicked, &owner, &ManagerWindow::useListConfirmed);
    // Esc comes here too, through reject().
    connect(noButton, &QPushButton::clicked, this, &UseListDialog::close);
    fixSize();
}

// --- ExcludeDialog: exclude --------------------------------------------------------------------

ExcludeDialog::ExcludeDialog(ManagerWindow& owner) : ManagerDialog(owner, QStringLiteral("Exclude An IP"), 2415, 1155) {
    setObjectName(QStringLiteral("ExcludeDialog"));
    rangeFrame = new QGroupBox(QStringLiteral("Blocklist Range"), this);
    addressLabel = new QLabel(QStringLiteral("IP Address:"), rangeFrame);
    addressBox = new QLineEdit(rangeFrame);
    excludeButton = new QPushButton(QStringLiteral("Exclude From List"), this);
    excludeButton->setDefault(true);
    auto* row = new QHBoxLayout(rangeFrame);
    row->setContentsMargins(4, 2, 4, 2);
    row->addWidget(addressLabel);
    row->addWidget(addressBox);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->setSpacing(3);
    outer->addWidget(rangeFrame);
    outer->addWidget(excludeButton);
    connect(excludeButton, &QPushButton::clicked, this, &ExcludeDialog::exclude);
    fixSize();
}

void ExcludeDialog::resetContents() { addressBox->clear(); }

void ExcludeDialog::exclude() {
    // Window events are still handled while the worker runs; a disabled default button takes
    // neither a click nor Enter.
    excludeButton->setEnabled(false);
    // Runs away from the window thread and sets the status line; false: cancelled (or
    // another command was running), and the dialog stays open with its address.
    const bool done = manager_.excludeCommand(parseAddress(systemText(addressBox->text())));
    // Enabled again on both outcomes, since the same dialog object is shown next time.
    excludeButton->setEnabled(true);
    // Closing rather than hiding clears the address through resetContents().
    if (done) close();
}

} // namespace tq
