#pragma once

#include <QWidget>

class QLabel;

namespace tq {

// The block notice window: shown without blocking, each notice replaces the whole text,
// and only the user closes it. A notice longer than the design's height grows it.
class Form6 : public QWidget {
    Q_OBJECT
public:
    explicit Form6(const QIcon& icon, QWidget* parent = nullptr);
    void showNotice(const QString& text);
    QString noticeText() const { return text_; }
    QLabel* Label1() const { return label1_; }

private:
    QLabel* label1_;
    QString text_;
    int designHeight_ = 0;
};

} // namespace tq
