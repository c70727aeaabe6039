#pragma once

#include <QDialog>

#include "ui/range_search.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tq {

class ManagerWindow;

// Common frame of the manager's dialogs: a modeless tool window of fixed size,
// without minimise and maximise buttons, centred on the screen when it opens. Esc
// acts like the close box.
class ManagerDialog : public QDialog {
    Q_OBJECT
public:
    ManagerDialog(ManagerWindow& owner, const QString& caption, double widthTwips, double heightTwips);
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

    ManagerWindow& manager_;

private:
    double widthTwips_, heightTwips_;
};

// Blocklist Search.
class SearchDialog final : public ManagerDialog {
    Q_OBJECT
public:
    explicit SearchDialog(ManagerWindow& owner);
    void findFirst(); // Find...
    void findNext();  // Find Next...
    SearchQuery query() const;

    QLabel* findWhatLabel = nullptr;
    QLineEdit* queryBox = nullptr;
    QGroupBox* searchFrame = nullptr;
    QRadioButton* byName = nullptr;    // Names
    QRadioButton* byAddress = nullptr; // IP Address
    QPushButton* findButton = nullptr;
    QPushButton* findNextButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QLabel* statusLabel = nullptr;

protected:
    void resetContents() override;
    QWidget* firstField() const override;
};

// Add New Range.
class AddRangeDialog final : public ManagerDialog {
    Q_OBJECT
public:
    explicit AddRangeDialog(ManagerWindow& owner);
    void add();

    QGroupBox* rangeFrame = nullptr;
    QLabel* nameLabel = nullptr;
    QLineEdit* nameBox = nullptr;
    QLabel* rangeLabel = nullptr;
    QLineEdit* firstBox = nullptr;
    QLabel* dashLabel = nullptr;
    QLineEdit* lastBox = nullptr;
    QPushButton* addButton = nullptr;

protected:
    void resetContents() override;
};

// The confirmation of Use List.
class UseListDialog final : public ManagerDialog {
    Q_OBJECT
public:
    explicit UseListDialog(ManagerWindow& owner);

    QLabel* question = nullptr;
    QPushButton* yesButton = nullptr;
    QPushButton* noButton = nullptr;
};

// Exclude An IP.
class ExcludeDialog final : public ManagerDialog {
    Q_OBJECT
public:
    explicit ExcludeDialog(ManagerWindow& owner);
    void exclude();

    QGroupBox* rangeFrame = nullptr;
    QLabel* addressLabel = nullptr;
    QLineEdit* addressBox = nullptr;
    QPushButton* excludeButton = nullptr;

protected:
    void resetContents() override;
};

} // namespace tq
