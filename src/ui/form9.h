#pragma once
// Form9, the histogram dialog: the light frame's histogram as green bars, a left click sets the
// black point and another button the top, OK applies them and redraws the frame reduced.
// Modeless; the main window shows it and decides when it is deleted.
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <functional>
#include <vector>

#include "display/histogram.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kx {

// Picture1 of the dialog: a persistent plot surface in user scale, x 0..300 across the inner
// width and y 0..scale height down the inner height.
class HistogramPlot : public QFrame {
    Q_OBJECT
  public:
    explicit HistogramPlot(QWidget* parent);

    void set_scale_height(double scale_height) { scale_height_ = scale_height; }
    void draw(const std::vector<PlotLine>& lines);
    const QImage& image() const { return image_; }

    // Button (1 left, 2 right, 4 middle) and position in plot units.
    std::function<void(int button, float x, float y)> on_press;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QImage image_;
    double scale_height_ = 1024;
};

// The dialog's histogram as taken from the frame, with the bars to draw.
struct LoadedHistogram {
    HistogramModel model;
    std::vector<PlotLine> bars;
};
LoadedHistogram load_histogram(DisplayContext context, HistogramMarkers& markers);

// Runs a piece of the dialog's work where the frame and its levels live.
using FrameWork = std::function<void(std::function<void()>)>;

class Form9 : public QDialog {
    Q_OBJECT
  public:
    // Loads from the frame and applies to it at once: for a caller that owns the frame on this
    // thread.
    Form9(DisplayContext context, HistogramMarkers& markers, QWidget* parent = nullptr);
    // Shows a histogram loaded elsewhere; OK hands its levels to `on_frame`, which draws the
    // frame where it lives (the station's thread in the program).
    Form9(LoadedHistogram loaded, FrameWork on_frame, QWidget* parent = nullptr);

    void Picture1_MouseDown(int button, int shift, float x, float y);
    void Command1_Click();
    void Command2_Click();

    const HistogramModel& model() const { return model_; }
    const HistogramPlot& plot() const { return *Picture1; }

  private:
    void Form_Load(const std::vector<PlotLine>& bars);
    void show_model_texts();

    HistogramModel model_;
    FrameWork on_frame_;
    HistogramPlot* Picture1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
};

}  // namespace kx
