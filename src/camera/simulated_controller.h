#pragma once
// A KX camera controller in software, seen through its three parallel-port registers. It is the
// port backend without hardware and in tests: it watches every data and control write and answers
// every status and data read exactly as the byte handshakes need, speaks the whole command set,
// cools a sensor and makes frames with sky, stars, dark current and hot pixels.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/port.h"

namespace kx {

struct SimulatorOptions {
    std::uint16_t data_port = 0x378;  // answers at data_port, +1 (status), +2 (control)
    std::uint32_t seed = 1;           // deterministic for a seed: stars, hot pixels, noise
    bool instant = false;   // exposure reply at once (tests, benchmarks); else after exposure_ms
    int cpu_unit_type = 4;  // 16 (PB-L) with the KX-S head ("I 768 512") sends double-length rows
    double ambient_celsius = 20.0;
    std::function<std::chrono::steady_clock::time_point()> clock;  // default steady_clock::now
};

// The second half of a double-length row carries no picture; the controller sends this value there.
inline constexpr std::int32_t simulated_row_padding = 0;

// The most commands (and, apart, block headers) the simulator remembers; past it the older half
// is dropped. Enough for any test's frames, bounded for a simulator left running for days.
inline constexpr std::size_t simulator_record_limit = 4096;

class SimulatedController : public Port {
  public:
    explicit SimulatedController(SimulatorOptions options = {});
    ~SimulatedController() override;
    SimulatedController(const SimulatedController&) = delete;
    SimulatedController& operator=(const SimulatedController&) = delete;

    void write(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t read(std::uint16_t address) override;

    // Fault injection. Exchanges are counted from 0 since construction: the greeting after a
    // reset, every command with its reply, every block header with its "K", every pixel block,
    // the end header with its reply. From exchange n on the controller falls silent (never moves
    // Ack) until the next reset pulse, which revives it.
    void fall_silent_at_exchange(long n);
    long exchanges() const;
    bool silent() const;
    void send_stray_before_k(std::vector<std::uint8_t> bytes);  // before every "K"
    void announce(std::string u_reply);     // replaces the "U" reply text (LF is appended)
    void greet_with(std::string greeting);  // replaces the greeting after a reset (219 follows)

    // Observation for tests
    // The latest command texts received (at most simulator_record_limit), without CR.
    const std::vector<std::string>& commands() const;
    long commands_received() const;  // every command since construction
    // The latest block headers received (at most simulator_record_limit), as their block size
    // (low + 256 x high); the end header is 0.
    const std::vector<int>& block_headers() const;
    long block_headers_received() const;  // every block header since construction
    long pixels_sent() const;             // byte pairs handed out since construction
    std::uint8_t control() const;         // the control register as last written
    double sensor_celsius() const;
    double set_point_celsius() const;
    bool cooling() const;
    int binning() const;
    std::int32_t exposure_ms() const;
    // The frame the last "V"/"D" produced, as the stored values (after decoding), row-major
    // width x height (width = the frame width, not the double-length row).
    const std::vector<std::int32_t>& last_frame() const;
    int last_frame_width() const;
    int last_frame_height() const;
    bool last_frame_dark() const;

  private:
    struct Machine;
    std::unique_ptr<Machine> machine_;
};

}  // namespace kx
