#pragma once

#include <QWidget>

class QLabel;

namespace tq {

// The block notice window: shown without blocking, each notice replaces the whole text,
// and only the user closes it. A notice longer than the laid-out height grows it.
class BlockNotice : public QWidget {
    Q_OBJECT
public:
    explicit BlockNotice(const QIcon& icon, QWidget* parent = nullptr);
    void showNotice(const QString& text);
    QString noticeText() const { return text_; }
    QLabel* textLabel() const { return textLabel_; }

private:
    QLabel* textLabel_;
    QString text_;
    int laidOutHeight_ = 0;
};

} // namespace tq
