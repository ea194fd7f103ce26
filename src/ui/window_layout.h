#pragma once
// The windows were laid out in twips; every builder walks a table of controls in that unit and
// places them through the one conversion below, in the one font all windows share.
#include <QFont>
#include <QRect>
#include <functional>
#include <span>

class QWidget;

namespace kx {

// The screen has 15 twips to the pixel at the density the layouts were drawn for.
inline constexpr int twips_per_pixel = 15;
constexpr int px(int twips) { return (twips + twips_per_pixel / 2) / twips_per_pixel; }
constexpr QRect twips_rect(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}

enum class ControlKind {
    frame,           // QGroupBox with a caption
    label,           // QLabel, plain text
    option,          // QRadioButton
    check,           // QCheckBox
    wrapping_check,  // QCheckBox whose caption wraps onto a second line where the box is narrow
    box,             // QLineEdit holding a design text
    masked_box,      // QLineEdit showing every character as "*"
    button,          // QPushButton that Enter in a box does not press
};

struct ControlRow {
    ControlKind kind;
    const char* name;              // the object name the window and the tests find it by
    const char* parent;            // the row it stands in; nullptr for the window itself
    const char* caption;           // caption or design text, UTF-8
    int left, top, width, height;  // twips; a height or width of 0 leaves the size to the widget
};

// Creates every row in table order, each inside the window or its named parent.
void build_controls(QWidget* window, std::span<const ControlRow> rows);

// ＭＳ Ｐゴシック 8.25 point, with the IPA proportional Gothic standing in where the Windows face
// is missing; every window and the application use it.
QFont window_font();
void use_window_font(QWidget* window);

// The record windows (log, temperature) follow what they show: `refresh` runs every
// `interval_ms` while `window` is visible, from a timer the window owns (the window refreshes
// itself when it is shown).
void refresh_while_visible(QWidget* window, int interval_ms, const std::function<void()>& refresh);

}  // namespace kx
