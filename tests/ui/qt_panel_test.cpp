// The window's side of the panel as the station's thread uses it: calls arrive on the UI thread in
// the order made, a message box holds the station's thread and never the window, and a closing
// window lets the station's thread go.
#include "ui/qt_panel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_panel.h"

namespace kx {
namespace {

using namespace std::chrono_literals;

// The window's own panel: notes the thread of every call. Its message box runs the window's
// events until `while_open`, asked every few milliseconds, says to close it.
class WindowSide : public test::RecordingPanel {
  public:
    bool on_ui_thread = true;
    std::function<bool()> while_open;
    void set_status(const std::string& text) override {
        on_ui_thread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        RecordingPanel::set_status(text);
    }
    void message_box(const std::string& text) override {
        on_ui_thread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (while_open()) loop.quit();
        });
        poll.start(5);
        loop.exec();
        RecordingPanel::message_box(text);
    }
};

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(QtPanel, StationCallsReachTheWindowInOrderAndABoxHoldsOnlyTheStation) {
    QWidget window;
    WindowSide shown;
    QtPanel bridge(
        window, shown, [] { return QImage(); }, [](const QImage&) {});
    std::atomic<bool> box_returned{false};
    // While the box is open the station waits and the window's own events still run.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    std::optional<std::chrono::steady_clock::time_point> opened;
    std::vector<std::string> before_box;
    bool station_held = false;
    shown.while_open = [&] {
        if (!opened) {
            opened = std::chrono::steady_clock::now();
            before_box = shown.statuses;
            ticks = 0;
        }
        if (std::chrono::steady_clock::now() - *opened < 200ms) return false;
        station_held = !box_returned;
        return true;
    };
    std::thread station([&] {
        bridge.set_status("one");
        bridge.set_status("two");
        bridge.message_box("Please take a dark frame");
        box_returned = true;
        bridge.set_status("three");
    });
    ASSERT_TRUE(run_until([&] { return shown.statuses.size() == 3; }, 10s));
    station.join();
    EXPECT_EQ(before_box, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(station_held);
    EXPECT_GT(ticks, 5);
    EXPECT_TRUE(box_returned);
    EXPECT_EQ(shown.messages, (std::vector<std::string>{"Please take a dark frame"}));
    EXPECT_EQ(shown.statuses.back(), "three");
    EXPECT_TRUE(shown.on_ui_thread);
}

TEST(QtPanel, ClosingWindowLetsAStationHeldByABoxGo) {
    QWidget window;
    WindowSide shown;
    QtPanel bridge(
        window, shown, [] { return QImage(); }, [](const QImage&) {});
    std::atomic<bool> box_returned{false};
    bool let_go = false;
    shown.while_open = [&] {
        // The window closes with the box still open; it runs no events meanwhile.
        bridge.set_closing();
        const auto until = std::chrono::steady_clock::now() + 1s;
        while (!box_returned && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        let_go = box_returned;
        return true;
    };
    std::thread station([&] {
        bridge.message_box("Live start");
        box_returned = true;
    });
    ASSERT_TRUE(run_until([&] { return !shown.messages.empty(); }, 10s));
    station.join();
    EXPECT_TRUE(let_go);
}

}  // namespace
}  // namespace kx
