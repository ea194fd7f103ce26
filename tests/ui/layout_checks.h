#pragma once
// What goes wrong with a window laid out in twips: a control cut off by its frame, a caption cut
// off by its control, two controls drawn over each other. Checked on the window as built.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <set>
#include <string>

namespace kx::test {

// The part of a control that shows something: a label's text may end well before its box, and
// the box may run under its neighbour without harm.
inline QRect drawn_extent(const QWidget* widget) {
    QRect extent = widget->geometry();
    if (qobject_cast<const QLabel*>(widget) != nullptr) {
        extent.setWidth(std::min(extent.width(), widget->sizeHint().width()));
    }
    return extent;
}

// `wrapping`: controls whose caption wraps onto more lines by design.
inline void expect_layout_sound(QWidget* window, const std::set<std::string>& wrapping = {}) {
    QList<QWidget*> parents = window->findChildren<QWidget*>();
    parents.append(window);
    for (QWidget* parent : parents) {
        const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (int i = 0; i < children.size(); ++i) {
            QWidget* child = children[i];
            const std::string name = child->objectName().toStdString();
            // A widget's own parts, and what stands in for something else only while shown.
            if (name.empty() || name.rfind("qt_", 0) == 0 || child->isHidden()) continue;
            SCOPED_TRACE(name);
            EXPECT_TRUE(parent->rect().contains(child->geometry())) << "cut off by its parent";
            if (qobject_cast<QGroupBox*>(parent) != nullptr) {
                EXPECT_GE(child->y(), parent->fontMetrics().height() / 2) << "on the caption";
            }
            const bool captioned = qobject_cast<QLabel*>(child) != nullptr ||
                                   qobject_cast<QAbstractButton*>(child) != nullptr;
            if (auto* button = qobject_cast<QPushButton*>(child)) {
                // A push button's size hint carries the style's minimum width, not its caption's.
                EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 6,
                          button->width())
                    << "caption cut off";
            } else if (captioned && wrapping.count(name) == 0) {
                EXPECT_LE(child->sizeHint().width(), child->width() + 1) << "caption cut off";
            }
            if (auto* frame = qobject_cast<QGroupBox*>(child)) {
                EXPECT_LE(frame->fontMetrics().horizontalAdvance(frame->title()), frame->width())
                    << "caption cut off";
            }
            for (int k = i + 1; k < children.size(); ++k) {
                QWidget* other = children[k];
                const std::string other_name = other->objectName().toStdString();
                if (other_name.empty() || other_name.rfind("qt_", 0) == 0 || other->isHidden()) {
                    continue;
                }
                EXPECT_FALSE(drawn_extent(child).intersects(drawn_extent(other)))
                    << name << " and " << other_name << " overlap";
            }
        }
    }
}

}  // namespace kx::test
