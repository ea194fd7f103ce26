/*
 * Creates a window's controls from a table of ControlRow entries, each giving a kind, name,
 * caption, parent, position and size, and holds small helpers the windows share: the window font
 * and a refresh timer that fires only while a window is visible. build_controls walks the rows in
 * order, so a row naming a parent must come after that parent's row. Positions pass through px();
 * a width or height of zero or below falls back to the control's natural size.
 */
#include "ui/window_layout.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QWidget>
#include <stdexcept>
#include <string>

namespace kx {

namespace {

// A check box whose caption wraps onto a second line when the box is too narrow for it, as the
// dark-subtraction caption does in its small frame.
class WrappingCheckBox : public QCheckBox {
  public:
    using QCheckBox::QCheckBox;

  protected:
    // Draws the box and its indicator with an empty caption, then draws the caption itself
    // word-wrapped from the contents area to the widget's right edge, so it may take a second line
    // within the widget's height.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString caption = option.text;
        option.text.clear();
        painter.drawControl(QStyle::CE_CheckBox, option);
        QRect text_area = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
        text_area.setRight(width() - 1);
        painter.drawText(text_area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
    }
    // A click anywhere in the widget toggles the box, including on the second line of a wrapped
    // caption.
    bool hitButton(const QPoint& at) const override { return rect().contains(at); }
};

QWidget* make_control(const ControlRow& row, QWidget* parent) {
    // A row without a caption gets an empty one.
    const QString caption = QString::fromUtf8(row.caption ? row.caption : "");
    switch (row.kind) {
        case ControlKind::frame:
            return new QGroupBox(caption, parent);
        case ControlKind::label: {
            auto* label = new QLabel(caption, parent);
            // Plain text, so a caption that looks like markup shows as written.
            label->setTextFormat(Qt::PlainText);
            return label;
        }
        case ControlKind::option:
            return new QRadioButton(caption, parent);
        case ControlKind::check:
            return new QCheckBox(caption, parent);
        case ControlKind::wrapping_check:
            return new WrappingCheckBox(caption, parent);
        case ControlKind::box:
            return new QLineEdit(caption, parent);
        case ControlKind::masked_box: {
            auto* box = new QLineEdit(caption, parent);
            box->setEchoMode(QLineEdit::Password);
            box->setStyleSheet("lineedit-password-character: 42");  // every character as "*"
            return box;
        }
        case ControlKind::button: {
            auto* button = new QPushButton(caption, parent);
            // Enter in a text box must not confirm the window: only a click does.
            button->setAutoDefault(false);
            button->setDefault(false);
            return button;
        }
    }
    return nullptr;
}

}  // namespace

void build_controls(QWidget* window, std::span<const ControlRow> rows) {
    for (const ControlRow& row : rows) {
        QWidget* parent = window;
        if (row.parent != nullptr) {
            // Looks up the parent by object name among all the window's descendants, which only
            // finds controls made by earlier rows.
            parent = window->findChild<QWidget*>(QString::fromUtf8(row.parent));
            if (parent == nullptr) {
                throw std::logic_error(std::string("layout: ") + row.name + " stands in " +
                                       row.parent + ", which comes later or not at all");
            }
        }
        QWidget* control = make_control(row, parent);
        control->setObjectName(QString::fromUtf8(row.name));
        // The natural size fills in whichever of width and height the row leaves at zero or below.
        const QSize natural = control->sizeHint();
        control->setGeometry(px(row.left), px(row.top),
                             row.width > 0 ? px(row.width) : natural.width(),
                             row.height > 0 ? px(row.height) : natural.height());
    }
}

QFont window_font() {
    QFont font;
    // The second family serves where the first is not installed.
    font.setFamilies({QString::fromUtf8("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
    font.setPointSizeF(8.25);
    return font;
}

void use_window_font(QWidget* window) { window->setFont(window_font()); }

// The timer belongs to the window and runs for its whole lifetime; ticks while the window is
// hidden are skipped rather than the timer being stopped.
void refresh_while_visible(QWidget* window, int interval_ms, const std::function<void()>& refresh) {
    auto* timer = new QTimer(window);
    timer->setInterval(interval_ms);
    QObject::connect(timer, &QTimer::timeout, window, [window, refresh] {
        if (window->isVisible()) refresh();
    });
    timer->start();
}

}  // namespace kx
