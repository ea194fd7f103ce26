/*
 * Plots a TemperatureHistory as a chart of sensor temperature and cooler set point against local
 * clock time. refresh() copies the samples, drops every series and builds new ones, then sets both
 * axis ranges and the title from the data. It runs when the window is shown and every five seconds
 * while it stays visible. The two axes are made once in the constructor and attached to each new
 * series.
 */
#include "ui/temperature_window.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "ui/window_layout.h"

namespace kx {

namespace {

constexpr int refresh_ms = 5000;
constexpr qint64 least_span_ms = 10 * 60 * 1000;  // a fresh start still shows a readable axis

// The history counts the local calendar's seconds; the axis wants the instant they name.
qint64 axis_ms(std::int64_t local_calendar_seconds) {
    // The seconds are read as UTC only to recover their calendar date and time, which are then
    // read as local time: seconds naming 12:00 in a zone at UTC+9 become the instant 03:00 UTC,
    // which the axis shows as 12:00.
    const QDateTime calendar = QDateTime::fromSecsSinceEpoch(local_calendar_seconds, Qt::UTC);
    return QDateTime(calendar.date(), calendar.time(), Qt::LocalTime).toMSecsSinceEpoch();
}

}  // namespace

TemperatureWindow::TemperatureWindow(const TemperatureHistory& history, QWidget* parent)
    : QDialog(parent), history_(history) {
    setObjectName("temperature_window");
    setWindowTitle(QString::fromUtf8("温度の記録"));
    setModal(false);
    resize(720, 420);

    chart_ = new QChart();
    chart_->legend()->setAlignment(Qt::AlignBottom);
    time_axis_ = new QDateTimeAxis(chart_);
    time_axis_->setTitleText(QString::fromUtf8("時刻"));
    time_axis_->setTickCount(7);
    celsius_axis_ = new QValueAxis(chart_);
    celsius_axis_->setTitleText(QString::fromUtf8("温度 (℃)"));
    celsius_axis_->setLabelFormat("%.0f");
    chart_->addAxis(time_axis_, Qt::AlignBottom);
    chart_->addAxis(celsius_axis_, Qt::AlignLeft);

    view_ = new QChartView(chart_, this);  // owns the chart
    view_->setObjectName("temperature_chart");
    view_->setRenderHint(QPainter::Antialiasing);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    // Timer ticks while the window is hidden do nothing; showEvent covers the moment it appears.
    refresh_while_visible(this, refresh_ms, [this] { refresh(); });
}

void TemperatureWindow::showEvent(QShowEvent* event) {
    // Replotting before the base class shows the window means it opens with current data instead
    // of waiting up to five seconds.
    refresh();
    QDialog::showEvent(event);
}

void TemperatureWindow::refresh() {
    const std::vector<TemperatureSample> samples = history_.samples();
    // QChart deletes the series it removes, so each refresh starts from an empty chart.
    chart_->removeAllSeries();

    auto* sensor = new QLineSeries();
    sensor->setName(QString::fromUtf8("センサー温度"));
    sensor->setPen(QPen(QColor(0x1F, 0x5F, 0xBF), 2));
    // The set point as steps, broken where the cooler was off.
    std::vector<QLineSeries*> set_point_runs;
    double lowest = 0, highest = 0;
    bool any = false;
    // The first value sets both bounds, so the starting zeros never count toward the range.
    const auto widen = [&](double value) {
        lowest = any ? std::min(lowest, value) : value;
        highest = any ? std::max(highest, value) : value;
        any = true;
    };
    std::optional<double> previous_set_point;
    for (const TemperatureSample& sample : samples) {
        const qint64 at = axis_ms(sample.seconds);
        sensor->append(static_cast<qreal>(at), sample.sensor);
        widen(sample.sensor);
        if (sample.set_point) {
            // A set point after none, at the start or after the cooler was off, opens a new run,
            // which leaves a gap in the dashed line.
            if (!previous_set_point) set_point_runs.push_back(new QLineSeries());
            QLineSeries* run = set_point_runs.back();
            // On a change, a point at the new time with the old value draws a vertical step: 0 at
            // t1 then -10 at t2 gives (t1, 0), (t2, 0), (t2, -10).
            if (previous_set_point && *previous_set_point != *sample.set_point) {
                run->append(static_cast<qreal>(at), *previous_set_point);
            }
            run->append(static_cast<qreal>(at), *sample.set_point);
            widen(*sample.set_point);
        }
        previous_set_point = sample.set_point;
    }
    // The sensor series has one point per sample.
    plotted_points_ = static_cast<int>(sensor->count());

    chart_->addSeries(sensor);
    sensor->attachAxis(time_axis_);
    sensor->attachAxis(celsius_axis_);
    for (std::size_t i = 0; i < set_point_runs.size(); ++i) {
        QLineSeries* run = set_point_runs[i];
        run->setName(QString::fromUtf8("設定温度"));
        QPen pen(QColor(0xC0, 0x20, 0x20), 1.5, Qt::DashLine);
        run->setPen(pen);
        chart_->addSeries(run);
        run->attachAxis(time_axis_);
        run->attachAxis(celsius_axis_);
        // One legend entry for all runs of the set point.
        if (i > 0) {
            // All runs carry the same name; hiding the markers of every run after the first leaves
            // one legend entry.
            for (QLegendMarker* marker : chart_->legend()->markers(run)) marker->setVisible(false);
        }
    }

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // With no samples the axis covers the ten minutes up to now.
    const qint64 first = samples.empty() ? now - least_span_ms : axis_ms(samples.front().seconds);
    const qint64 last = samples.empty() ? now : axis_ms(samples.back().seconds);
    // A short history is stretched to ten minutes: two minutes of samples show an axis from the
    // first sample to ten minutes after it.
    const qint64 end = std::max(last, first + least_span_ms);
    time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(first),
                         QDateTime::fromMSecsSinceEpoch(end));
    // Hours and minutes read at a glance; the date only when the plot spans more than a day.
    time_axis_->setFormat(end - first > 24LL * 3600 * 1000 ? "MM-dd HH:mm" : "HH:mm");
    // Used when nothing was plotted, so the axis still has a sensible span.
    if (!any) lowest = -20, highest = 25;
    // Whole degrees on round ticks, with a margin so the lines do not run along the frame.
    const double low = std::floor(lowest / 5) * 5 - 5;
    const double high = std::ceil(highest / 5) * 5 + 5;
    celsius_axis_->setRange(low, high);
    celsius_axis_->setTickType(QValueAxis::TicksDynamic);
    // Anchoring at 0 puts ticks on multiples of the interval, matching the bounds, which are
    // multiples of 5.
    celsius_axis_->setTickAnchor(0);
    celsius_axis_->setTickInterval(high - low > 40 ? 10 : 5);
    chart_->setTitle(
        samples.empty()
            ? QString::fromUtf8("まだ温度の読み取りがありません（接続すると記録します）")
            : QString::fromUtf8("現在 %1 ℃").arg(samples.back().sensor, 0, 'f', 1));
}

}  // namespace kx
