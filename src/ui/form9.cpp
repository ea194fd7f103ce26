/*
 * Shows a histogram as bars on a persistent plot image and turns clicks on the plot into new
 * black-point and range texts. The dialog either loads and applies the model itself, or shows a
 * model loaded elsewhere and hands OK's work to a FrameWork callback together with its own copy of
 * the model. HistogramPlot maps plot units to pixels using dialog_plot_units across the width and
 * scale_height_ down the height. It reports presses back in the same units, so a click and the bar
 * it hits land on the same column. Each press draws the model's answer over what is already on the
 * image.
 */
#include "ui/form9.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <string>

#include "ui/window_layout.h"

namespace kx {

namespace {

// The dialog below its plot, in twips.
constexpr ControlRow form9_layout[] = {
    {ControlKind::label, "Label2", nullptr, "Range", 960, 1920, 735, 255},
    {ControlKind::box, "Text2", nullptr, "", 1560, 1920, 1335, 270},
    {ControlKind::label, "Label1", nullptr, "Background", 600, 2400, 975, 255},
    {ControlKind::box, "Text1", nullptr, "", 1560, 2400, 1335, 270},
    {ControlKind::button, "Command1", nullptr, "OK", 3600, 1920, 1095, 375},
    {ControlKind::button, "Command2", nullptr, "Cancel", 3600, 2400, 1095, 375},
};

// The classic sunken 3-D border of a picture box.
constexpr int plot_border = 2;

}  // namespace

HistogramPlot::HistogramPlot(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(plot_border);
}

// The image is recreated and filled with the background colour only when the inner size changes,
// so lines from earlier calls stay and new ones are drawn over them.
void HistogramPlot::draw(const std::vector<PlotLine>& lines) {
    const QSize inner = contentsRect().size();
    if (image_.size() != inner) {
        image_ = QImage(inner, QImage::Format_RGB32);
        image_.fill(plot_back_colour);
    }
    // A scale height of zero or less would divide by zero below, so nothing is drawn until a
    // positive height is set.
    if (image_.isNull() || scale_height_ <= 0) return;
    const double x_pixels = static_cast<double>(image_.width()) / dialog_plot_units;
    const double y_pixels = image_.height() / scale_height_;
    for (const PlotLine& line : lines) {
        // The small allowance keeps a click's x, turned into plot units and back, on its column.
        const double column = std::floor(static_cast<double>(line.x) * x_pixels + 1e-3);
        // The negated test also rejects NaN, which would fail both comparisons.
        if (!(column >= 0 && column < image_.width())) continue;
        // With y_from 3, y_to 1 and y_pixels 2, from is 2 and to is 6, so rows 2 through 5 are
        // coloured.
        const double from = std::min(line.y_from, line.y_to) * y_pixels;
        const double to = std::max(line.y_from, line.y_to) * y_pixels;
        // A line of zero height, or one with a NaN end, draws nothing.
        if (!(to > from)) continue;
        const double first = std::max(std::floor(from), 0.0);
        // The last row is clamped to the image height, so tall lines stop at the bottom edge.
        const double last = std::min(std::ceil(to), static_cast<double>(image_.height())) - 1;
        for (int y = static_cast<int>(first); y <= static_cast<int>(last); ++y) {
            // This writes the pixel straight into the RGB32 scan line, skipping QPainter; update()
            // below then repaints the widget.
            reinterpret_cast<QRgb*>(image_.scanLine(y))[static_cast<int>(column)] = line.colour;
        }
    }
    update();
}

void HistogramPlot::paintEvent(QPaintEvent* event) {
    // The base class paints the sunken border first, then the image is drawn inside it.
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.drawImage(contentsRect().topLeft(), image_);
}

void HistogramPlot::mousePressEvent(QMouseEvent* event) {
    const QRect inner = contentsRect();
    if (!on_press || inner.width() <= 0 || inner.height() <= 0) return;
    const QPointF at = event->position() - QPointF(inner.topLeft());
    // If the plot were 600 pixels wide with 300 units, a press 21 pixels in gives x 10.5, and draw
    // maps that back to column 21.
    const auto x = static_cast<float>(at.x() * dialog_plot_units / inner.width());
    const auto y = static_cast<float>(at.y() * scale_height_ / inner.height());
    // The Qt button value passes through as an int, so the left button arrives as 1.
    on_press(static_cast<int>(event->button()), x, y);
}

LoadedHistogram load_histogram(DisplayContext context, HistogramMarkers& markers) {
    HistogramModel model(context, markers);
    std::vector<PlotLine> bars = model.load();
    return LoadedHistogram{std::move(model), std::move(bars)};
}

// With a null FrameWork, OK applies the levels to the model directly.
Form9::Form9(DisplayContext context, HistogramMarkers& markers, QWidget* parent)
    : Form9(load_histogram(context, markers), nullptr, parent) {}

Form9::Form9(LoadedHistogram loaded, FrameWork on_frame, QWidget* parent)
    : QDialog(parent), model_(std::move(loaded.model)), on_frame_(std::move(on_frame)) {
    setObjectName("Form9");
    setWindowTitle("Histgram");
    setModal(false);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(px(4785), px(2865));
    // The main window's face, which the captions were laid out for ("Background" just fits its
    // label).
    use_window_font(this);

    Picture1 = new HistogramPlot(this);
    Picture1->setObjectName("Picture1");
    Picture1->setGeometry(twips_rect(120, 120, 4575, 1695));
    // Presses on the plot arrive with shift 0 and a y value that Picture1_MouseDown ignores.
    Picture1->on_press = [this](int button, float x, float y) {
        Picture1_MouseDown(button, 0, x, y);
    };
    build_controls(this, form9_layout);
    Label2 = findChild<QLabel*>("Label2");
    Text2 = findChild<QLineEdit*>("Text2");
    Label1 = findChild<QLabel*>("Label1");
    Text1 = findChild<QLineEdit*>("Text1");
    Command1 = findChild<QPushButton*>("Command1");
    Command2 = findChild<QPushButton*>("Command2");
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });

    QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    // The dialog is centred on the available area of the parent's screen, or on the primary screen
    // when there is no parent.
    if (screen != nullptr) move(screen->availableGeometry().center() - rect().center());

    Form_Load(loaded.bars);
}

void Form9::Form_Load(const std::vector<PlotLine>& bars) {
    show_model_texts();
    Picture1->set_scale_height(model_.scale_height());
    Picture1->draw(bars);
}

void Form9::show_model_texts() {
    Text1->setText(QString::fromStdString(model_.background_text()));
    Text2->setText(QString::fromStdString(model_.range_text()));
}

void Form9::Picture1_MouseDown(int button, int, float x, float) {
    // The press's lines are drawn over the existing image without clearing it.
    Picture1->draw(model_.press(button, x));
    // A top click moves only the range: a black point the operator typed stays as typed.
    if (button == 1) Text1->setText(QString::fromStdString(model_.background_text()));
    Text2->setText(QString::fromStdString(model_.range_text()));
}

void Form9::Command1_Click() {
    // Both texts are read before close(), so the applied values are exactly what stands in the
    // boxes.
    const std::string background = Text1->text().toStdString();
    const std::string range = Text2->text().toStdString();
    if (on_frame_) {
        // The dialog is gone by the time this runs: the work takes its own copy of the model.
        on_frame_(
            [model = model_, background, range]() mutable { model.apply(background, range); });
    } else {
        model_.apply(background, range);
    }
    close();
}

void Form9::Command2_Click() { close(); }

}  // namespace kx
