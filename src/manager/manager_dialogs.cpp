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
#include "manager/form7.h"
#include "manager/range_edits.h"
#include "manager/range_search.h"
#include "manager/range_table_model.h"
#include "widgets/twips_fit.h"

#include <algorithm>

namespace tq {

namespace {
std::string systemText(const QString& s) { return s.toLocal8Bit().toStdString(); }
} // namespace

// --- ManagerDialog ------------------------------------------------------------------

ManagerDialog::ManagerDialog(Form7& owner, const QString& caption, double widthTwips, double heightTwips)
    : QDialog(&owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      form7_(owner), widthTwips_(widthTwips), heightTwips_(heightTwips) {
    setWindowTitle(caption);
    setModal(false);
}

void ManagerDialog::fixSize() {
    // The outer size in twips; the controls' own minimum wins where the desktop's
    // fonts need more room.
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    QSize wanted(static_cast<int>(widthTwips_ * dpi / 1440.0 + 0.5), static_cast<int>(heightTwips_ * dpi / 1440.0 + 0.5));
    // The title too: the window is at least as wide as its caption needs.
    wanted.setWidth(std::max(wanted.width(), fontMetrics().horizontalAdvance(windowTitle()) + kTitleChrome));
    setFixedSize(wanted.expandedTo(sizeHint()));
}

void ManagerDialog::showCentred() {
    show();
    raise();
    activateWindow();
    if (QWidget* first = firstField()) first->setFocus(Qt::ActiveWindowFocusReason);
}

void ManagerDialog::showEvent(QShowEvent* event) {
    if (const QScreen* s = screen()) {
        QRect r = frameGeometry();
        r.moveCenter(s->availableGeometry().center());
        move(r.topLeft());
    }
    QDialog::showEvent(event);
}

void ManagerDialog::reject() { close(); }

void ManagerDialog::closeEvent(QCloseEvent* event) {
    resetContents();
    event->accept();
}

// --- Form8: search --------------------------------------------------------------------

Form8::Form8(Form7& owner) : ManagerDialog(owner, QStringLiteral("Blocklist Search"), 3690, 1710) {
    setObjectName(QStringLiteral("Form8"));
    Label1 = new QLabel(QStringLiteral("Find What:"), this);
    Text1 = new QLineEdit(this);
    Frame1 = new QGroupBox(QStringLiteral("Search"), this);
    Option1 = new QRadioButton(QStringLiteral("Names"), Frame1);
    Option2 = new QRadioButton(QStringLiteral("IP Address"), Frame1);
    auto* frameLayout = new QHBoxLayout(Frame1);
    frameLayout->setContentsMargins(4, 2, 4, 2);
    frameLayout->addWidget(Option1);
    frameLayout->addWidget(Option2);
    Command3 = new QPushButton(QStringLiteral("Find..."), this);
    Command1 = new QPushButton(QStringLiteral("Find Next..."), this);
    Command2 = new QPushButton(QStringLiteral("Cancel"), this);
    // Enter always means Find, wherever the focus is.
    Command3->setDefault(true);
    Command1->setAutoDefault(false);
    Command2->setAutoDefault(false);
    Label3 = new QLabel(this);
    Label3->setFrameStyle(QFrame::Box | QFrame::Plain);
    // Room for the longest status the search shows.
    Label3->setMinimumWidth(Label3->fontMetrics().horizontalAdvance(QStringLiteral("Status: NO MORE MATCHES!")) +
                            2 * Label3->frameWidth() + 8);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(3);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Text1, 0, 1, 1, 2);
    grid->addWidget(Command3, 0, 3);
    grid->addWidget(Frame1, 1, 0, 2, 3);
    grid->addWidget(Command1, 1, 3);
    grid->addWidget(Command2, 2, 3);
    grid->addWidget(Label3, 3, 0, 1, 4);

    connect(Command3, &QPushButton::clicked, this, &Form8::Command3_Click);
    connect(Command1, &QPushButton::clicked, this, &Form8::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form8::close);
    resetContents();
    fixSize();
}

QWidget* Form8::firstField() const { return Text1; }

void Form8::resetContents() {
    Text1->clear();
    Option1->setChecked(true);
    Label3->setText(QStringLiteral("Status: IDLE"));
}

void Form8::Command3_Click() {
    RangeTable& table = form7_.table();
    form7_.searchPosition = 1;
    Label3->setText(QStringLiteral("Status: SEEKING..."));
    form7_.model().clearFound();
    if (Option1->isChecked()) {
        const std::size_t pos = findNameFrom(table, 1, NameMatcher(Text1->text()));
        if (pos != 0) {
            form7_.markRow(pos);
            Label3->setText(QStringLiteral("Status: FOUND..."));
        } else {
            Label3->setText(QStringLiteral("Status: NO MORE MATCHES!"));
        }
        return;
    }
    const std::int64_t a = IP2LONG(systemText(Text1->text()));
    const AddressSearch search = halvingAddressSearch(table, a);
    if (search.lastProbe != 0) form7_.searchPosition = search.lastProbe;
    std::size_t pos = search.found;
    if (pos == 0) {
        // The halving path skips rows, and a view in another order than by start key
        // defeats it: a row that holds the address is then found by a scan.
        pos = findAddressFrom(table, 1, a);
        if (pos == 0) {
            Label3->setText(QStringLiteral("Status: NO MORE MATCHES!"));
            return;
        }
        form7_.searchPosition = pos;
    }
    form7_.markRow(pos);
    if (form7_.message) form7_.message(QStringLiteral("Found It"));
}

void Form8::Command1_Click() {
    RangeTable& table = form7_.table();
    Label3->setText(QStringLiteral("Status: SEEKING..."));
    const int selected = form7_.selectedRow();
    if (selected >= 0) form7_.searchPosition = static_cast<std::size_t>(selected) + 2;
    form7_.model().clearFound();
    const std::size_t from = form7_.searchPosition;
    const std::size_t pos = Option1->isChecked() ? findNameFrom(table, from, NameMatcher(Text1->text()))
                                                 : findAddressFrom(table, from, IP2LONG(systemText(Text1->text())));
    if (pos != 0) {
        form7_.markRow(pos);
        Label3->setText(QStringLiteral("Status: FOUND..."));
    } else {
        Label3->setText(QStringLiteral("Status: NO MORE MATCHES!"));
    }
}

// --- Form9: add range -------------------------------------------------------------------

namespace {
const QString kAddCaption = QStringLiteral("Add New Range");
}

Form9::Form9(Form7& owner) : ManagerDialog(owner, QStringLiteral("Add New Range"), 3915, 1575) {
    setObjectName(QStringLiteral("Form9"));
    Frame1 = new QGroupBox(QStringLiteral("Blocklist Range"), this);
    Label1 = new QLabel(QStringLiteral("Name:"), Frame1);
    Text1 = new QLineEdit(Frame1);
    Label2 = new QLabel(QStringLiteral("IP Range:"), Frame1);
    Text2 = new QLineEdit(Frame1);
    Label3 = new QLabel(QStringLiteral("-"), Frame1);
    Text3 = new QLineEdit(Frame1);
    Command1 = new QPushButton(this);
    Command1->setDefault(true);

    auto* grid = new QGridLayout(Frame1);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setSpacing(3);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Text1, 0, 1, 1, 3);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(Text2, 1, 1);
    grid->addWidget(Label3, 1, 2);
    grid->addWidget(Text3, 1, 3);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->setSpacing(3);
    outer->addWidget(Frame1);
    outer->addWidget(Command1);

    connect(Command1, &QPushButton::clicked, this, &Form9::Command1_Click);
    resetContents();
    fixSize();
}

void Form9::resetContents() {
    Text1->clear();
    Text2->setText(QStringLiteral("0.0.0.0"));
    Text3->setText(QStringLiteral("0.0.0.0"));
    Command1->setText(kAddCaption);
    if (layout()) fixSize();
}

void Form9::Command1_Click() {
    if (!addNewRange(form7_.table(), systemText(Text1->text()), systemText(Text2->text()), systemText(Text3->text()))) {
        Command1->setText(QStringLiteral("INVALID - Try Again!!!"));
        fixSize(); // the longer caption shows whole
        form7_.yield();
        return;
    }
    // Hidden, not closed: the texts and the caption stay for the next showing.
    hide();
}

// --- Form10: Use List confirmation ------------------------------------------------------

Form10::Form10(Form7& owner) : ManagerDialog(owner, QStringLiteral("Are you sure???"), 3555, 915) {
    setObjectName(QStringLiteral("Form10"));
    Label1 = new QLabel(
        QStringLiteral("Are you SURE you want to replace the current Thornquill blocklist with the list here?"), this);
    Label1->setWordWrap(true);
    Command1 = new QPushButton(QStringLiteral("Yes"), this);
    Command2 = new QPushButton(QStringLiteral("No"), this);
    Command1->setDefault(true);
    Command2->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    buttons->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->setSpacing(3);
    outer->addWidget(Label1);
    outer->addLayout(buttons);
    connect(Command1, &QPushButton::clicked, &owner, &Form7::useListConfirmed);
    // Esc comes here too, through reject().
    connect(Command2, &QPushButton::clicked, this, &Form10::close);
    fixSize();
}

// --- Form11: exclude --------------------------------------------------------------------

Form11::Form11(Form7& owner) : ManagerDialog(owner, QStringLiteral("Exclude An IP"), 2415, 1155) {
    setObjectName(QStringLiteral("Form11"));
    Frame1 = new QGroupBox(QStringLiteral("Blocklist Range"), this);
    Label2 = new QLabel(QStringLiteral("IP Address:"), Frame1);
    Text1 = new QLineEdit(Frame1);
    Command1 = new QPushButton(QStringLiteral("Exclude From List"), this);
    Command1->setDefault(true);
    auto* row = new QHBoxLayout(Frame1);
    row->setContentsMargins(4, 2, 4, 2);
    row->addWidget(Label2);
    row->addWidget(Text1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->setSpacing(3);
    outer->addWidget(Frame1);
    outer->addWidget(Command1);
    connect(Command1, &QPushButton::clicked, this, &Form11::Command1_Click);
    fixSize();
}

void Form11::resetContents() { Text1->clear(); }

void Form11::Command1_Click() {
    Command1->setEnabled(false);
    RangeTable& table = form7_.table();
    excludeAddress(table, IP2LONG(systemText(Text1->text())));
    std::string status = "Status: IDLE (";
    appendDecimal(status, static_cast<std::int64_t>(table.count()));
    status += " ranges)";
    form7_.setStatus(status);
    Command1->setEnabled(true);
    close();
}

} // namespace tq
