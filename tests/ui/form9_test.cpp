// Form9 as the operator meets it: its layout, clicks on the plot, OK and Cancel, and the markers
// the main window keeps across openings.
#include "ui/form9.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <memory>
#include <string>

#include "support/recording_panel.h"
#include "ui/layout_checks.h"

namespace kx {
namespace {

// What the main window holds for the dialog: the records and the markers.
struct MainWindowRecords {
    // Lives across openings, as the main window's records do; every dialog opened by open() reads
    // this same store.
    std::unique_ptr<FrameStore> frames = std::make_unique<FrameStore>();
    LevelState levels;
    Picture picture;
    test::RecordingPanel panel;
    Settings settings;
    HistogramMarkers markers;

    MainWindowRecords() {
        // A 768 x 512 sky at 1000 with some pixels at 0 and 3000, levelled 0..3000.
        frames->light_width = 768;
        frames->light_height = 512;
        for (int r = 0; r < 512; ++r) {
            for (int c = 0; c < 768; ++c) {
                // Cells where (c * 7 + r) is a multiple of 97 get 3000; the rest spread over
                // 960..1039.
                frames->light_frame[cell(c, r)] = (c * 7 + r) % 97 == 0 ? 3000 : 960 + (c + r) % 80;
            }
        }
        // One pixel at 0, so the lowest value is present too.
        frames->light_frame[cell(0, 0)] = 0;
        levels = LevelState{950, 90, 0, 3000, 0};
    }
    // Built anew on each call from the members, so changes a test makes to levels or frames before
    // opening are what the dialog sees.
    DisplayContext context() { return DisplayContext{*frames, levels, picture, panel, settings}; }
    // Opened from the menu: a fresh dialog each time, deleted when it closes.
    QPointer<Form9> open() {
        // The markers belong to the records, not to the dialog, so they survive its deletion and
        // the next opening reads them.
        auto* dialog = new Form9(context(), markers);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        // The QPointer turns null once the dialog is deleted, which the tests use to prove a close
        // deleted it.
        return dialog;
    }
};

template <class Widget>
Widget* control(QWidget* dialog, const char* name) {
    // A miss records a failure naming the control and returns null.
    auto* widget = dialog->findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

std::string text_of(QWidget* dialog, const char* name) {
    return control<QLineEdit>(dialog, name)->text().toStdString();
}

TEST(Form9Layout, CaptionSizeAndControls) {
    MainWindowRecords records;
    QPointer<Form9> dialog = records.open();
    EXPECT_EQ(dialog->objectName(), "Form9");
    EXPECT_EQ(dialog->windowTitle(), "Histgram");
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->size(), QSize(319, 191));
    // Equal minimum and maximum sizes keep the dialog at one size.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QPoint screen_centre = dialog->screen()->availableGeometry().center();
    // Centred by the client size before the window frame is known: off by the frame at most.
    EXPECT_LE((dialog->geometry().center() - screen_centre).manhattanLength(), 8);
    struct Control {
        const char* name;
        const char* text;
    };
    const Control controls[] = {
        {"Picture1", nullptr},    {"Label2", "Range"}, {"Text2", "90"},
        {"Label1", "Background"}, {"Text1", "950"},    {"Command1", "OK"},
        {"Command2", "Cancel"},
    };
    for (const Control& c : controls) {
        QWidget* widget = control<QWidget>(dialog, c.name);
        ASSERT_NE(widget, nullptr);
        // Picture1 is only required to exist; it has no caption to compare.
        if (c.text == nullptr) continue;
        QString text;
        // A widget matches at most one of these casts; any other kind leaves text empty and fails
        // the comparison.
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
        if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
        EXPECT_EQ(text.toStdString(), c.text) << c.name;
    }
    test::expect_layout_sound(dialog);
    dialog->close();
}

TEST(Form9Plot, GreenBarsOnWhiteTallestOneUnitBelowTheTop) {
    MainWindowRecords records;
    QPointer<Form9> dialog = records.open();
    const QImage& plot = dialog->plot().image();
    ASSERT_EQ(plot.size(), QSize(301, 109));  // inside the 2-pixel sunken border
    // scale_height is read from the dialog's model; the tallest bar is expected to stop one scale
    // unit below the top.
    const double peak = dialog->model().scale_height() - 1;
    int tallest_top = plot.height();
    int green_columns = 0;
    for (int x = 0; x < plot.width(); ++x) {
        bool green = false;
        for (int y = 0; y < plot.height(); ++y) {
            const QRgb pixel = plot.pixel(x, y);
            // Every pixel is either bar or background; anything else stops the test at the first
            // stray pixel.
            ASSERT_TRUE(pixel == bar_colour || pixel == plot_back_colour) << x << "," << y;
            if (pixel == bar_colour) {
                green = true;
                tallest_top = std::min(tallest_top, y);
                // Any column with green is green on its bottom row, so bars grow upwards from the
                // base.
                EXPECT_EQ(plot.pixel(x, plot.height() - 1), bar_colour)
                    << "bars rise from the bottom";
            }
        }
        green_columns += green;
    }
    EXPECT_GT(peak, 0);
    EXPECT_GE(green_columns, 8);  // the sky spans bins 96..104 and the outliers 0 and 299
    // One scale unit is 109 / (peak + 1) pixels: with a scale_height of 10 the tallest bar's top
    // is row floor(109 / 10) = 10.
    EXPECT_EQ(tallest_top, static_cast<int>(std::floor(109.0 / (peak + 1))));
    dialog->close();
}

TEST(Form9Clicks, LeftSetsBackgroundOtherButtonsTheTop) {
    MainWindowRecords records;
    // Background and range start at 0, so the first left click's range is 0 - 960 = -960.
    records.levels = LevelState{0, 0, 0, 3000, 0};
    QPointer<Form9> dialog = records.open();
    struct Click {
        const char* typed1;  // typed into Text1 before the click, if any
        int button;
        float x;
        const char *text1, *text2;
    };
    // One plot unit is 10 counts of the 0..3000 span over 300 units: a left click at 96 gives 960,
    // and a right click at 104 gives 1040, a range of 80. A left click at 90 gives 900 and a range
    // of 1040 - 900 = 140.
    const Click clicks[] = {{nullptr, 1, 96, "960", "-960"},
                            {nullptr, 2, 104, "960", "80"},
                            {nullptr, 1, 90, "900", "140"},
                            // a top click leaves a typed black point as typed
                            {"955", 2, 110, "955", "200"}};
    for (const Click& c : clicks) {
        if (c.typed1 != nullptr) control<QLineEdit>(dialog, "Text1")->setText(c.typed1);
        // Called directly with plot units for x, bypassing the pixel conversion that
        // RealMouseButtonsOnThePlot goes through.
        dialog->Picture1_MouseDown(c.button, 0, c.x, 0);
        EXPECT_EQ(text_of(dialog, "Text1"), c.text1) << c.x;
        EXPECT_EQ(text_of(dialog, "Text2"), c.text2) << c.x;
    }
    // The markers stand at their columns in black, the bar under the old black marker is back.
    const QImage& plot = dialog->plot().image();
    EXPECT_EQ(plot.pixel(90, 0), marker_colour);
    EXPECT_EQ(plot.pixel(110, 0), marker_colour);
    // Column 96, where the background marker stood before moving to 90, is white again above its
    // bar.
    EXPECT_EQ(plot.pixel(96, 0), plot_back_colour);
    EXPECT_EQ(plot.pixel(96, plot.height() - 1), bar_colour);
    dialog->close();
}

TEST(Form9Clicks, RealMouseButtonsOnThePlot) {
    MainWindowRecords records;
    records.levels = LevelState{0, 0, 0, 3000, 0};
    QPointer<Form9> dialog = records.open();
    QWidget* plot = control<QWidget>(dialog, "Picture1");
    // Pixel 96 of the 301-pixel inner width is plot x 96 x 300 / 301 = 95.68: value 957.
    QTest::mouseClick(plot, Qt::LeftButton, {}, QPoint(2 + 96, 50));
    EXPECT_EQ(text_of(dialog, "Text1"), "957");
    EXPECT_EQ(dialog->plot().image().pixel(96, 10), marker_colour);
    QTest::mouseClick(plot, Qt::RightButton, {}, QPoint(2 + 104, 50));
    EXPECT_EQ(text_of(dialog, "Text2"), "80");  // 1037 - 957
    EXPECT_EQ(dialog->plot().image().pixel(104, 10), marker_colour);
    QTest::mouseClick(plot, Qt::MiddleButton, {}, QPoint(2 + 110, 50));
    // The top marker is stored in plot units, not pixels: 110 x 300 / 301 = 109.63.
    EXPECT_EQ(records.markers.top_marker_x, static_cast<float>(110 * 300.0 / 301));
    dialog->close();
}

TEST(Form9Markers, RememberedAcrossOpenings) {
    MainWindowRecords records;
    QPointer<Form9> first = records.open();
    first->Picture1_MouseDown(1, 0, 96, 0);
    first->Picture1_MouseDown(2, 0, 200, 0);
    control<QPushButton>(first, "Command2")->click();
    // WA_DeleteOnClose deletes the dialog through a posted deferred delete, so the posted events
    // must run before the pointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "Cancel closes and the main window's dialog is deleted";
    // The markers hold the clicked plot units even though the dialog was cancelled.
    EXPECT_EQ(records.markers.background_marker_x, 96);
    EXPECT_EQ(records.markers.top_marker_x, 200);

    QPointer<Form9> second = records.open();
    const QImage& plot = second->plot().image();
    EXPECT_EQ(plot.pixel(96, 0), plot_back_colour) << "no marker is drawn at load";
    // The first click erases at the remembered place: its column turns white above the bar.
    second->Picture1_MouseDown(1, 0, 50, 0);
    EXPECT_EQ(plot.pixel(96, 0), plot_back_colour);
    EXPECT_EQ(plot.pixel(96, plot.height() - 1), bar_colour);
    EXPECT_EQ(plot.pixel(50, 0), marker_colour);
    EXPECT_EQ(records.markers.background_marker_x, 50);
    EXPECT_EQ(records.markers.top_marker_x, 200);
    second->close();
}

TEST(Form9Ok, AppliesRedrawsReducedBeepsAndCloses) {
    MainWindowRecords records;
    // A red pixel to show that OK clears the picture before drawing.
    records.picture.image.setPixel(700, 500, qRgb(255, 0, 0));
    QPointer<Form9> dialog = records.open();
    control<QLineEdit>(dialog, "Text1")->setText("960");
    control<QLineEdit>(dialog, "Text2")->setText("80");
    QTest::mouseClick(control<QPushButton>(dialog, "Command1"), Qt::LeftButton);

    EXPECT_EQ(records.levels.background, 960);
    EXPECT_EQ(records.levels.range, 80);
    EXPECT_EQ(records.panel.range_caption, "レンジ  ( 80 )");
    EXPECT_EQ(records.panel.background_caption, "バックグランド  ( 960 )");
    const QImage& image = records.picture.image;
    EXPECT_EQ(image.pixel(700, 500), picture_back_colour) << "the image area is cleared first";
    // Column 767 lands on 302 and row 511 on 199.
    const int grey = grey_level(records.frames->light_frame[cell(767, 511)], 960, 80);
    EXPECT_EQ(image.pixel(302, 199), grey_colour(grey));
    EXPECT_EQ(image.pixel(303, 199), picture_back_colour);
    EXPECT_EQ(image.pixel(302, 200), picture_back_colour);
    // One refresh and one beep, and the hourglass is off again once drawing ends.
    EXPECT_EQ(records.panel.refreshes, 1);
    EXPECT_EQ(records.panel.beeps, 1);
    EXPECT_FALSE(records.panel.hourglass);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST(Form9Ok, WithoutALightFrameTheMessageInstead) {
    MainWindowRecords records;
    records.frames->light_width = 0;
    records.frames->light_height = 0;
    QPointer<Form9> dialog = records.open();
    // With no light frame, the scale height is 1.
    EXPECT_EQ(dialog->model().scale_height(), 1);
    control<QLineEdit>(dialog, "Text1")->setText("12.5");
    control<QLineEdit>(dialog, "Text2")->setText("letters");
    control<QPushButton>(dialog, "Command1")->click();
    // The typed values are still applied: "12.5" stores 12 and letters store 0.
    EXPECT_EQ(records.levels.background, 12);
    EXPECT_EQ(records.levels.range, 0);
    // Instead of a redraw the operator gets the message, with no beep and no refresh.
    EXPECT_EQ(records.panel.messages, std::vector<std::string>{"Please take a dark frame"});
    EXPECT_EQ(records.panel.beeps, 0);
    EXPECT_EQ(records.panel.refreshes, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST(Form9Cancel, ChangesNothing) {
    MainWindowRecords records;
    QPointer<Form9> dialog = records.open();
    // A copy, so any drawing by Cancel would show as a difference.
    const QImage before = records.picture.image;
    control<QLineEdit>(dialog, "Text1")->setText("5");
    dialog->Picture1_MouseDown(2, 0, 150, 0);
    QTest::mouseClick(control<QPushButton>(dialog, "Command2"), Qt::LeftButton);
    // Neither the typed background nor the top click reaches the levels.
    EXPECT_EQ(records.levels.background, 950);
    EXPECT_EQ(records.levels.range, 90);
    EXPECT_TRUE(records.picture.image == before);
    EXPECT_EQ(records.panel.beeps, 0);
    EXPECT_EQ(records.panel.range_caption, "");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

}  // namespace
}  // namespace kx
