#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tq {

class Form7;

// Common frame of the manager's dialogs: a modeless tool window of fixed size,
// without minimise and maximise buttons, centred on the screen when it opens. Esc
// acts like the close box.
class ManagerDialog : public QDialog {
    Q_OBJECT
public:
    ManagerDialog(Form7& owner, const QString& caption, double widthTwips, double heightTwips);
    // Shows the dialog centred on the screen and brings it to the front.
    void showCentred();
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The close box: put the controls back to their initial contents.
    virtual void resetContents() {}
    // Called once the controls are in place: fixes the size.
    void fixSize();
    // The text box that takes the focus whenever the dialog opens; none: Qt's choice.
    virtual QWidget* firstField() const { return nullptr; }

    Form7& form7_;

private:
    double widthTwips_, heightTwips_;
};

// Blocklist Search.
class Form8 final : public ManagerDialog {
    Q_OBJECT
public:
    explicit Form8(Form7& owner);
    void Command3_Click(); // Find...
    void Command1_Click(); // Find Next...

    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QRadioButton* Option1 = nullptr; // Names
    QRadioButton* Option2 = nullptr; // IP Address
    QPushButton* Command3 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QLabel* Label3 = nullptr;

protected:
    void resetContents() override;
    QWidget* firstField() const override;
};

// Add New Range.
class Form9 final : public ManagerDialog {
    Q_OBJECT
public:
    explicit Form9(Form7& owner);
    void Command1_Click();

    QGroupBox* Frame1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Text3 = nullptr;
    QPushButton* Command1 = nullptr;

protected:
    void resetContents() override;
};

// The confirmation of Use List.
class Form10 final : public ManagerDialog {
    Q_OBJECT
public:
    explicit Form10(Form7& owner);

    QLabel* Label1 = nullptr;
    QPushButton* Command1 = nullptr; // Yes
    QPushButton* Command2 = nullptr; // No
};

// Exclude An IP.
class Form11 final : public ManagerDialog {
    Q_OBJECT
public:
    explicit Form11(Form7& owner);
    void Command1_Click();

    QGroupBox* Frame1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* Command1 = nullptr;

protected:
    void resetContents() override;
};

} // namespace tq
