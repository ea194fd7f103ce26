#pragma once
// The temperature window: the sensor's temperature and the cooler's set point since the program
// started, on a time axis of the local clock.
#include <QDialog>

#include "camera/temperature_history.h"

class QChart;
class QChartView;
class QDateTimeAxis;
class QValueAxis;

namespace kx {

class TemperatureWindow : public QDialog {
    Q_OBJECT
  public:
    TemperatureWindow(const TemperatureHistory& history, QWidget* parent = nullptr);

    // Replots the history as it now stands; a timer calls it while the window shows.
    void refresh();
    int plotted_points() const { return plotted_points_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    const TemperatureHistory& history_;
    QChart* chart_ = nullptr;
    QChartView* view_ = nullptr;
    QDateTimeAxis* time_axis_ = nullptr;
    QValueAxis* celsius_axis_ = nullptr;
    int plotted_points_ = 0;
};

}  // namespace kx
