// The driver's worker below libindi: transactions stay whole whatever thread asks, results come
// back through the mailbox, and a closing driver does not wait out an exposure.
#include "indi/camera_worker.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "camera/simulated_controller.h"
#include "indi/mailbox.h"

namespace kx::indi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every worker here links through these options: access "simulate" with port choice 2. The test
// that builds a worker without handing it a controller depends on this access to reach the
// simulator at all.
LinkOptions simulated_kx_s() {
    LinkOptions options;
    options.access = "simulate";
    options.settings.port_choice = 2;
    return options;
}

// Runs the mailbox on this thread until `done` holds or the limit passes.
bool pump(Mailbox& mailbox, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The deadline is checked only while `done` is false, so a condition that already holds
    // returns true without running anything. Each round waits at most 20 ms for the wake
    // descriptor, then calls run_pending either way, so every callback runs on the calling thread.
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        pollfd ready{mailbox.wake_fd(), POLLIN, 0};
        poll(&ready, 1, 20);
        mailbox.run_pending();
    }
    return true;
}

// The poster is joined before anything runs, so all 100 jobs are pending at once. One poll must
// see the wake descriptor readable. After run_pending reports 100, a zero-timeout poll must find
// it quiet again.
TEST(Mailbox, RunsWorkOfOtherThreadsOnTheOwnerInOrder) {
    Mailbox mailbox;
    std::vector<int> order;
    std::vector<std::thread::id> ran_on;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            mailbox.post([&, i] {
                order.push_back(i);
                ran_on.push_back(std::this_thread::get_id());
            });
        }
    });
    poster.join();
    pollfd ready{mailbox.wake_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 1000), 1) << "posting wakes the loop";
    EXPECT_EQ(mailbox.run_pending(), 100);
    ASSERT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(std::all_of(ran_on.begin(), ran_on.end(),
                            [](auto id) { return id == std::this_thread::get_id(); }));
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "nothing left: the loop is not woken for nothing";
}

// The temperature query of the driver's timer arrives at any moment; the controller must see
// every exposure's "S", "N", "V", "X", "U" and pixel blocks uninterrupted, and the frame must be
// exactly the one it sent.
TEST(CameraWorker, TemperatureQueriesNeverSplitAnExposure) {
    Mailbox mailbox;
    // Instant mode keeps the three exposures from waiting out their time. The raw reference is
    // taken before ownership moves into the worker, so the commands and frames can still be
    // inspected.
    SimulatorOptions sim;
    sim.instant = true;
    auto controller = std::make_unique<SimulatedController>(sim);
    SimulatedController& simulator = *controller;
    CameraWorker worker(std::move(controller), &simulator, simulated_kx_s(), mailbox,
                        [](const std::string&) {});
    // link() is waited on through get(), so the worker is linked before the timer thread starts
    // asking.
    ASSERT_TRUE(worker.link().get().ok);

    // The timer thread posts a query about every millisecond until `asking` goes false. The
    // answers come back through the mailbox and are counted only when the outcome is ok.
    std::atomic<bool> asking{true};
    std::atomic<int> answered{0};
    std::thread timer([&] {
        while (asking) {
            worker.query_temperature([&](Outcome outcome, double) {
                if (outcome.ok) ++answered;
            });
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<Frame> frames;
    int exposures_done = 0;
    // Binnings 1, 2, 1 vary the frame size between exposures. `expected` is fixed before pumping,
    // so each round waits for exactly one more done callback.
    for (const int binning : {1, 2, 1}) {
        CameraWorker::ExposureCallbacks callbacks;
        callbacks.done = [&](Outcome outcome, std::optional<Frame> frame) {
            EXPECT_TRUE(outcome.ok) << outcome.message;
            if (frame) frames.push_back(std::move(*frame));
            ++exposures_done;
        };
        worker.expose({FrameKind::light, 10, binning}, std::move(callbacks));
        const int expected = exposures_done + 1;
        ASSERT_TRUE(pump(
            mailbox, [&] { return exposures_done == expected; }, 20s));
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(expected));
        const Frame& frame = frames.back();
        EXPECT_EQ(frame.width, simulator.last_frame_width());
        EXPECT_EQ(frame.height, simulator.last_frame_height());
        EXPECT_TRUE(
            std::equal(frame.pixels.begin(), frame.pixels.end(), simulator.last_frame().begin()));
    }
    asking = false;
    timer.join();
    // Once the timer is joined, queries answered late may still sit in the mailbox. Pumping for
    // 200 ms with a condition that never holds runs them, and the false result is ignored.
    pump(
        mailbox, [] { return false; }, 200ms);
    EXPECT_GT(answered.load(), 0);

    const auto& commands = simulator.commands();
    int exposures = 0;
    // Each command beginning with "S" starts an exposure. The five commands from there must be
    // S10, then one unchecked command, then V, X and U. Any query slipped between them would shift
    // that run. Exactly three such runs must appear.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].rfind("S", 0) != 0) continue;
        ++exposures;
        ASSERT_LE(i + 5, commands.size());
        const std::vector<std::string> run(commands.begin() + i, commands.begin() + i + 5);
        EXPECT_EQ(run[0], "S10");
        EXPECT_EQ(run[2], "V");
        EXPECT_EQ(run[3], "X");
        EXPECT_EQ(run[4], "U") << "nothing between an exposure's commands";
    }
    EXPECT_EQ(exposures, 3);
}

// closed_at is taken just before the worker leaves scope. The elapsed time therefore measures its
// destructor, with a 30000 ms exposure still under way on the controller.
TEST(CameraWorker, ClosingEndsAnExposureTheControllerIsStillTaking) {
    Mailbox mailbox;
    bool started = false;
    Clock::time_point closed_at;
    {
        CameraWorker worker(simulated_kx_s(), mailbox, [](const std::string&) {});
        ASSERT_TRUE(worker.link().get().ok);
        CameraWorker::ExposureCallbacks callbacks;
        callbacks.started = [&] { started = true; };
        callbacks.done = [](Outcome, std::optional<Frame>) {};
        worker.expose({FrameKind::light, 30000, 1}, std::move(callbacks));
        ASSERT_TRUE(pump(
            mailbox, [&] { return started; }, 5s));
        std::this_thread::sleep_for(100ms);
        closed_at = Clock::now();
    }
    EXPECT_LT(Clock::now() - closed_at, 1s) << "a 30 s exposure is not waited out";
}

// The flag returned by expose() is set to true while the second exposure still waits behind the
// 300 ms one. The temperature query is queued after both, so its answer shows the queue has passed
// the cancelled job. That job's done callback never runs, and no "D" command is sent.
TEST(CameraWorker, ACancelledExposureThatHasNotStartedNeverReachesTheController) {
    Mailbox mailbox;
    auto controller = std::make_unique<SimulatedController>();
    SimulatedController& simulator = *controller;
    CameraWorker worker(std::move(controller), &simulator, simulated_kx_s(), mailbox,
                        [](const std::string&) {});
    ASSERT_TRUE(worker.link().get().ok);
    // The first exposure keeps the worker busy for 300 ms; the second waits behind it.
    int done = 0;
    int cancelled_done = 0;
    CameraWorker::ExposureCallbacks first;
    first.done = [&](Outcome outcome, std::optional<Frame>) {
        EXPECT_TRUE(outcome.ok) << outcome.message;
        ++done;
    };
    CameraWorker::ExposureCallbacks second;
    second.done = [&](Outcome, std::optional<Frame>) { ++cancelled_done; };
    worker.expose({FrameKind::light, 300, 1}, std::move(first));
    worker.expose({FrameKind::dark, 10, 1}, std::move(second))->store(true);
    bool queried = false;
    worker.query_temperature([&](Outcome, double) { queried = true; });
    ASSERT_TRUE(pump(
        mailbox, [&] { return queried; }, 20s));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(cancelled_done, 0);
    EXPECT_EQ(std::count(simulator.commands().begin(), simulator.commands().end(), "D"), 0);
}

}  // namespace
}  // namespace kx::indi
