/*
 * Emulates the camera controller behind a parallel port's data, status and control registers.
 * Control writes drive a handshake state machine in Machine: it takes the command bytes the PC
 * strobes in, runs each command at carriage return, and queues a reply that later status reads
 * present byte by byte on the data lines. After "U", each two-byte block header opens a block of
 * 16-bit pixel words, sent low byte then high byte, from the frame built at the last "V" or "D".
 * One seed fixes stars, hot pixels and noise, and a cooler model follows the sensor temperature
 * against an injectable clock. Fault injection and a bounded record of commands and headers serve
 * tests.
 */
#include "camera/simulated_controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

// Control register lines as the controller sees them.
constexpr std::uint8_t strobe_line = 0x01;
// Reset lasts as long as control writes keep this bit clear; the first write with it set
// afterwards queues the greeting.
constexpr std::uint8_t initialize_line = 0x04;  // 0 = asserted: the controller resets
constexpr std::uint8_t direction_input =
    0x20;  // the PC listens, the controller drives the data lines

// Status register: Ack on bit 6; Select and no-Error high as on a powered controller.
constexpr std::uint8_t status_ack_released = 0x40;
// Bits 3 and 4 are set in every status read; bit 6 is added only while the handshake is released.
constexpr std::uint8_t status_quiet_lines = 0x18;

// Ends every reply except the "U" reply, which ends in LF, and the "K" that answers a block
// header.
constexpr std::uint8_t terminator = 219;
constexpr std::uint8_t carriage_return = 13;
constexpr char k_byte = 'K';

// The sensor's thermoelectric cooler: it pulls at most `cooler_rate` degrees a second, slows
// down as it nears its target (no overshoot) and cannot get further than `cooler_reach` below
// the surroundings.
constexpr double cooler_rate = 3.0;      // degrees Celsius per second, far from the target
// With cooler_rate this puts the switch from constant rate to exponential approach 6 degrees from
// the target, where both give 3 degrees a second, so the curve has no kink.
constexpr double cooler_approach = 0.5;  // 1/s: exponential approach near the target
constexpr double cooler_reach = 40.0;    // degrees below ambient at full power

// Picture: bias and read noise of the amplifier, sky, stars, dark current doubling every six
// degrees, hot pixels. Sky and stars are scaled as if every exposure suited them, so even the
// default 10 ms frame shows a sky; the dark signal grows with exposure time and temperature, on
// top of what the sensor gathers while it is read out (`readout_dark_seconds`), so hot pixels show
// on short frames too. Stars and hot pixels stay well below saturation: the levelling histogram
// spans minimum to maximum, and a frame of clipped hot pixels would crowd the sky into its first
// bins, where the levelling finds nothing.
constexpr double bias_level = 200.0;
constexpr double read_noise = 6.0;
constexpr double sky_level = 800.0;
constexpr double dark_rate_at_20 = 20.0;  // ADU per second at 20 degrees
constexpr double readout_dark_seconds = 5.0;
constexpr double dark_doubling = 6.0;  // degrees
constexpr int star_count = 40;
constexpr int hot_pixel_count = 50;
// Must stay a power of two: noise() picks an entry by masking the state with size minus one.
constexpr int noise_table_size = 4096;

struct Star {
    double x, y;   // 0..1 across the sensor
    double peak;   // ADU above the sky
    // Scaled by frame width / 768 when drawn, so a binned frame gets proportionally narrower
    // stars.
    double sigma;  // full-resolution pixels
};

struct HotPixel {
    double x, y;
    // Multiplied by the dark factor and the exposure seconds, but not divided by the binning scale
    // as the uniform dark signal is.
    double rate_at_20;  // ADU per second at 20 degrees
};

// Reads a decimal integer from `from`, clamped to the text's end so a short command reads an empty
// tail; with no digits strtol gives 0, so "S" alone sets a 0 ms exposure.
int parse_int(const std::string& text, std::size_t from) {
    return static_cast<int>(std::strtol(text.c_str() + std::min(from, text.size()), nullptr, 10));
}

}  // namespace

struct SimulatedController::Machine {
    explicit Machine(SimulatorOptions o) : options(std::move(o)) {
        // An empty clock falls back to steady_clock::now.
        if (!options.clock) options.clock = [] { return Clock::now(); };
        // Stars, hot pixels and then the noise table all draw from one generator in this order, so
        // a seed always yields the same picture; reordering the draws changes every seed's frames.
        std::mt19937 rng(options.seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < star_count; ++i) {
            const double brightness = std::pow(10.0, 2.3 + 1.2 * unit(rng));  // 200 .. 3000
            stars.push_back({unit(rng), unit(rng), brightness, 1.2 + 0.8 * unit(rng)});
        }
        for (int i = 0; i < hot_pixel_count; ++i) {
            // Rates from 10^1.5 to 10^3, about 32 to 1000 ADU a second at 20 degrees.
            hot_pixels.push_back({unit(rng), unit(rng), std::pow(10.0, 1.5 + 1.5 * unit(rng))});
        }
        std::normal_distribution<double> gauss(0.0, 1.0);
        for (auto& g : noise_table) g = gauss(rng);
        // Starting state for the xorshift in noise(); the product wraps in 32 bits, and the +1
        // keeps seed 0 from starting at 0.
        noise_state = options.seed * 2654435761u + 1;
        // Anchor and target both at ambient, so the sensor stays at ambient until a "C" command
        // retargets it.
        thermal_time = options.clock();
        thermal_anchor = options.ambient_celsius;
        thermal_target = options.ambient_celsius;
    }

    SimulatorOptions options;

    // Wire state.
    std::uint8_t data_latch = 0;  // what the PC drives on the data lines
    std::uint8_t lines = 0;       // what the controller drives when the PC listens
    // Starts with the initialize bit set, so no reset happens until the PC pulls it low.
    std::uint8_t control = initialize_line;
    bool in_reset = false;
    // `released` reads as Ack high in the status register; the other three hold Ack low and record
    // what the PC's next strobe acknowledges.
    enum class Ack { released, took_byte, reply_byte, pixel_low } ack = Ack::released;

    // Exchange bookkeeping and faults.
    long exchange_count = 0;
    // -1 disables the fault; fall_silent_at_exchange sets it.
    long silence_at = -1;
    bool silent = false;
    std::vector<std::uint8_t> stray_bytes;
    bool announce_override = false;
    std::string announced;
    bool greeting_override = false;
    std::string greeting;

    // Incoming bytes: a command up to CR, or a two-byte block header during a download.
    std::string incoming;
    bool expecting_header = false;
    std::vector<std::uint8_t> header;

    // Outgoing reply, presented byte by byte once `reply_ready_at` has come.
    std::string outgoing;
    std::size_t out_position = 0;
    // A default-constructed time point passed to queue_reply means ready at once.
    bool reply_delayed = false;
    Clock::time_point reply_ready_at{};
    // Block size from the latest non-zero header; the block opens only when the "K" reply has been
    // read out.
    long pixels_after_reply = 0;

    // Pixel phase: one prepared word per pixel sent, the double-length row padding included.
    std::vector<std::uint16_t> transmission;
    // Not reset between blocks, so successive blocks walk on through the same transmission.
    std::size_t pixel_index = 0;
    long block_left = 0;
    long pixels_sent = 0;
    std::uint16_t current_word = 0;

    // Controller settings.
    bool kx_l_head = false;
    int binning = 1;
    std::int32_t exposure_ms = 10;
    bool cooling = false;
    double set_point = 0;

    // Sensor temperature: anchored value at `thermal_time`, moving toward `thermal_target`.
    Clock::time_point thermal_time;
    double thermal_anchor;
    double thermal_target;

    // Picture.
    std::vector<Star> stars;
    std::vector<HotPixel> hot_pixels;
    std::array<double, noise_table_size> noise_table{};
    std::uint32_t noise_state;
    std::vector<std::int32_t> frame;
    int frame_width = 0;
    int frame_height = 0;
    bool frame_dark = false;
    bool frame_double_rows = false;

    // The record tests read: the latest commands and headers only, so a simulator left running
    // for days keeps a bounded amount.
    std::vector<std::string> commands;
    std::vector<int> block_headers;
    long commands_total = 0;
    long block_headers_total = 0;

    template <typename Entry>
    static void keep(std::vector<Entry>& record, Entry entry) {
        // Example: with 4096 entries the oldest 2048 are dropped before the append, leaving 2049.
        if (record.size() >= simulator_record_limit) {
            record.erase(record.begin(),
                         record.begin() + static_cast<long>(simulator_record_limit / 2));
        }
        record.push_back(std::move(entry));
    }

    // ---- temperature ----

    double temperature_at(Clock::time_point now) const {
        double dt = std::chrono::duration<double>(now - thermal_time).count();
        // Covers the instant of anchoring and a clock that reads earlier than the anchor.
        if (dt <= 0) return thermal_anchor;
        double difference = thermal_target - thermal_anchor;
        const double direction = difference < 0 ? -1.0 : 1.0;
        const double knee = cooler_rate / cooler_approach;
        double magnitude = std::fabs(difference);
        // Example: anchor 20, target -20, so magnitude 40 exceeds the knee of 6. Full power runs
        // for (40 - 6) / 3 ≈ 11.3 s and ends at -14. The remaining 6 degrees then decay by
        // exp(-0.5 t), so 10 s later the sensor reads about -19.96.
        if (magnitude > knee) {
            const double full_power_time = (magnitude - knee) / cooler_rate;
            if (dt <= full_power_time) return thermal_anchor + direction * cooler_rate * dt;
            dt -= full_power_time;
            magnitude = knee;
        }
        return thermal_target - direction * magnitude * std::exp(-cooler_approach * dt);
    }

    // Re-anchors at the modelled temperature of this instant, so a new target continues smoothly
    // from where the sensor is rather than from the old anchor.
    void retarget(double target) {
        const auto now = options.clock();
        thermal_anchor = temperature_at(now);
        thermal_time = now;
        thermal_target = target;
    }

    // ---- exchanges ----

    // Called when an exchange begins; false when the controller is (or now falls) silent.
    bool begin_exchange() {
        // Only reset() clears this.
        if (silent) return false;
        // The check comes before the increment, so with silence_at n, exchanges 0 to n-1 succeed.
        // Clearing silence_at lets a reset revive the controller for good.
        if (silence_at >= 0 && exchange_count >= silence_at) {
            silent = true;
            silence_at = -1;
            return false;
        }
        ++exchange_count;
        return true;
    }

    // Replaces any reply not yet read out.
    void queue_reply(std::string text, Clock::time_point ready_at = {}) {
        outgoing = std::move(text);
        out_position = 0;
        reply_delayed = ready_at != Clock::time_point{};
        reply_ready_at = ready_at;
    }

    // Settings, the frame, the transmission and all counters survive a reset; clearing `silent` is
    // what revives a silenced controller.
    void reset() {
        incoming.clear();
        header.clear();
        expecting_header = false;
        outgoing.clear();
        out_position = 0;
        reply_delayed = false;
        pixels_after_reply = 0;
        block_left = 0;
        ack = Ack::released;
        silent = false;
    }

    void greet() {
        if (!begin_exchange()) return;
        std::string text = greeting_override ? greeting : std::string("KX-S simulator ready");
        text.push_back(static_cast<char>(terminator));
        queue_reply(std::move(text));
    }

    // A byte strobed in by the PC; false when the controller does not take it.
    bool take_byte(std::uint8_t byte) {
        // During a download every strobed byte belongs to a block header, never to a command.
        if (expecting_header) {
            // A header counts as one exchange, checked at its first byte only.
            if (header.empty() && !begin_exchange()) return false;
            header.push_back(byte);
            if (header.size() == 2) {
                // Low byte first: bytes 0x00, 0x02 give 512.
                const int size = header[0] + 256 * header[1];
                header.clear();
                keep(block_headers, size);
                ++block_headers_total;
                // A zero-size header ends the download; the next bytes are commands again.
                if (size == 0) {
                    expecting_header = false;
                    queue_reply(std::string(1, static_cast<char>(terminator)));
                } else {
                    std::string reply(stray_bytes.begin(), stray_bytes.end());
                    reply.push_back(k_byte);
                    queue_reply(std::move(reply));
                    // The block is opened by reply_finished once the PC has read the last reply
                    // byte.
                    pixels_after_reply = size;
                }
            }
            return true;
        }
        if (incoming.empty()) {
            if (!begin_exchange()) return false;
            outgoing.clear();  // a reply the PC gave up on is gone
            out_position = 0;
        }
        // The CR itself is not stored, so a bare CR runs the empty command and gets "?".
        if (byte == carriage_return) {
            execute(incoming);
            incoming.clear();
        } else {
            incoming.push_back(static_cast<char>(byte));
        }
        return true;
    }

    void reply_finished() {
        if (pixels_after_reply > 0) {
            const long size = pixels_after_reply;
            pixels_after_reply = 0;
            // A block is its own exchange; if that exchange finds the controller silent, no pixels
            // are offered.
            if (begin_exchange()) block_left = size;
        }
    }

    void execute(const std::string& text) {
        keep(commands, text);
        ++commands_total;
        const std::string ok = "OK";
        std::string reply;
        Clock::time_point ready_at{};
        // rfind at position 0 is a prefix test.
        if (text.rfind("I ", 0) == 0) {
            const int width = parse_int(text, 2);
            const auto blank = text.find(' ', 2);
            const int height = blank == std::string::npos ? 0 : parse_int(text, blank + 1);
            // Only exactly 1536 x 1024 selects this head; any other "I" clears it.
            kx_l_head = width == 1536 && height == 1024;
            reply = ok;
        } else if (text.rfind("C ", 0) == 0) {
            // This exact text turns cooling off and lets the sensor drift back to ambient.
            if (text == "C 751") {
                cooling = false;
                retarget(options.ambient_celsius);
            } else {
                // Tenths of a degree: "C -200" sets -20.0. The target is held at ambient minus
                // cooler_reach, so with ambient 20, "C -300" records -30 but the sensor heads for
                // -20.
                set_point = parse_int(text, 2) / 10.0;
                cooling = true;
                retarget(std::max(set_point, options.ambient_celsius - cooler_reach));
            }
            reply = ok;
        } else if (text.rfind("N ", 0) == 0) {
            // Any value other than 1 selects 2x2 binning.
            binning = parse_int(text, 2) == 1 ? 1 : 2;
            reply = ok;
        } else if (text.rfind("S", 0) == 0) {
            exposure_ms = parse_int(text, 1);
            reply = ok;
        } else if (text == "V" || text == "D") {
            // The frame is built now, with the temperature of this instant; only the reply is held
            // back by exposure_ms.
            expose(text == "D");
            if (!options.instant) {
                ready_at = options.clock() + std::chrono::milliseconds(std::max(0, exposure_ms));
            }
            reply = ok;
        } else if (text == "T") {
            const double celsius = temperature_at(options.clock());
            // Tenths, rounded: -19.96 degrees is sent as "-200".
            reply = std::to_string(static_cast<long>(std::lround(celsius * 10.0)));
        } else if (text == "X") {
            reply = ok;
        } else if (text == "U") {
            // A download always starts at the first word of the frame.
            pixel_index = 0;
            expecting_header = true;
            if (announce_override) {
                queue_reply(announced + "\n");
            } else {
                int width = 0, height = 0;
                bool double_rows = false;
                // Once any exposure has run, the announced size is that frame's, even if binning
                // changed since; before that the current geometry is announced.
                if (frame_width > 0) {
                    width = frame_width;
                    height = frame_height;
                    double_rows = frame_double_rows;
                } else {
                    geometry(width, height, double_rows);
                }
                // A double-length row doubles the announced width: 768 x 512 becomes "1536 512".
                queue_reply(std::to_string(double_rows ? 2 * width : width) + " " +
                            std::to_string(height) + "\n");
            }
            // The "U" reply ends in LF, so it must skip the terminator appended below.
            return;
        } else {
            reply = "?";
        }
        reply.push_back(static_cast<char>(terminator));
        queue_reply(std::move(reply), ready_at);
    }

    void geometry(int& width, int& height, bool& double_rows) const {
        if (kx_l_head || binning == 1) {
            width = 768;
            height = 512;
        } else {
            width = 384;
            height = 256;
        }
        // Double-length rows whenever the unit type is not 4 and the L head is not selected.
        double_rows = options.cpu_unit_type != 4 && !kx_l_head;
    }

    // ---- pictures ----

    double noise() {
        // Standard 32-bit xorshift with shifts 13, 17 and 5; the low 12 bits of the state choose a
        // precomputed Gaussian value.
        noise_state ^= noise_state << 13;
        noise_state ^= noise_state >> 17;
        noise_state ^= noise_state << 5;
        return noise_table[noise_state & (noise_table_size - 1)];
    }

    void expose(bool dark) {
        bool double_rows = false;
        geometry(frame_width, frame_height, double_rows);
        frame_dark = dark;
        frame_double_rows = double_rows;
        const int width = frame_width, height = frame_height;
        // 1 for a 768-wide frame, 0.5 for a binned 384-wide one.
        const double scale = width / 768.0;  // pixels of this frame per full-resolution pixel
        const double seconds = std::max(0, exposure_ms) / 1000.0 + readout_dark_seconds;
        const double celsius = temperature_at(options.clock());
        const double dark_factor = std::pow(2.0, (celsius - 20.0) / dark_doubling);
        // Example: 10 ms at 20 degrees gives 5.01 s and a factor of 1, so 20 x 5.01 = 100.2 ADU at
        // full resolution. Binned, it is divided by 0.25 to give 400.8, since one binned pixel
        // gathers four.
        const double dark_signal = dark_rate_at_20 * dark_factor * seconds / (scale * scale);

        std::vector<double> mean(static_cast<std::size_t>(width) * height,
                                 bias_level + dark_signal + (dark ? 0.0 : sky_level));
        if (!dark) {
            for (const Star& star : stars) {
                const double cx = star.x * width, cy = star.y * height;
                const double sigma = star.sigma * scale;
                // Stars are drawn only within a box of 4 sigma around the centre, clipped to the
                // frame edges; sigma 0.75 gives radius 3.
                const int radius = static_cast<int>(std::ceil(4 * sigma));
                for (int y = std::max(0, static_cast<int>(cy) - radius);
                     y <= std::min(height - 1, static_cast<int>(cy) + radius); ++y) {
                    for (int x = std::max(0, static_cast<int>(cx) - radius);
                         x <= std::min(width - 1, static_cast<int>(cx) + radius); ++x) {
                        // Distances are measured from pixel centres, hence the half-pixel offset.
                        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                        mean[static_cast<std::size_t>(y) * width + x] +=
                            star.peak * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
                    }
                }
            }
        }
        for (const HotPixel& hot : hot_pixels) {
            // The clamp keeps the index inside the frame.
            const int x = std::min(width - 1, static_cast<int>(hot.x * width));
            const int y = std::min(height - 1, static_cast<int>(hot.y * height));
            mean[static_cast<std::size_t>(y) * width + x] += hot.rate_at_20 * dark_factor * seconds;
        }

        frame.resize(mean.size());
        for (std::size_t i = 0; i < mean.size(); ++i) {
            const double signal = mean[i];
            const double spread =
                std::sqrt(read_noise * read_noise + std::max(0.0, signal - bias_level));
            const double value = std::round(signal + spread * noise());
            // Clamped to the 16-bit range the wire carries.
            frame[i] = static_cast<std::int32_t>(std::clamp(value, 0.0, 65535.0));
        }

        const int sent_width = double_rows ? 2 * width : width;
        // Padding fills every word first; the loop then overwrites the first `width` words of each
        // row. Every word is XORed with 0x7FFF, so XORing again recovers the stored value.
        transmission.assign(static_cast<std::size_t>(sent_width) * height,
                            static_cast<std::uint16_t>(simulated_row_padding ^ 0x7FFF));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                transmission[static_cast<std::size_t>(y) * sent_width + x] =
                    static_cast<std::uint16_t>(frame[static_cast<std::size_t>(y) * width + x] ^
                                               0x7FFF);
            }
        }
        pixel_index = 0;
    }

    // ---- registers ----

    void write_control(std::uint8_t value) {
        control = value;
        // While the initialize bit is clear, state is held reset and no handshake step is taken.
        if ((value & initialize_line) == 0) {
            in_reset = true;
            reset();
            return;
        }
        // The first write after reset releases sends the greeting before this write is handled.
        if (in_reset) {
            in_reset = false;
            greet();
        }
        const bool strobe = (value & strobe_line) != 0;
        const bool listening_pc = (value & direction_input) != 0;
        switch (ack) {
            case Ack::released:
                // Taken only while the PC drives the lines; a refused byte (silent controller)
                // leaves Ack released and is lost.
                if (strobe && !listening_pc && !silent && take_byte(data_latch))
                    ack = Ack::took_byte;
                break;
            case Ack::took_byte:
                // The PC must drop the strobe before its next byte can be taken.
                if (!strobe) ack = Ack::released;
                break;
            case Ack::reply_byte:
                // A strobe while the PC listens acknowledges the presented reply byte and moves to
                // the next.
                if (strobe && listening_pc) {
                    ack = Ack::released;
                    // After the last byte the reply is gone, and a pending pixel block may open.
                    if (++out_position == outgoing.size()) {
                        outgoing.clear();
                        out_position = 0;
                        reply_finished();
                    }
                }
                break;
            case Ack::pixel_low:
                if (strobe && listening_pc) {
                    // The second byte rides on the rising edge of Ack.
                    lines = static_cast<std::uint8_t>(current_word >> 8);
                    ack = Ack::released;
                    ++pixels_sent;
                    // At the end of a block the controller waits for the next header.
                    if (--block_left == 0) expecting_header = true;
                }
                break;
        }
    }

    // A byte is presented only on a status read with the PC listening, strobe low and Ack
    // released, so each poll advances the handshake at most one step; a pixel block takes
    // precedence over reply text.
    std::uint8_t read_status() {
        if (ack == Ack::released && !silent &&
            (control & (direction_input | strobe_line)) == direction_input) {
            if (block_left > 0) {
                // Past the end of the transmission, padding words are sent, so a block larger than
                // the frame still completes.
                current_word = pixel_index < transmission.size()
                                   ? transmission[pixel_index]
                                   : static_cast<std::uint16_t>(simulated_row_padding ^ 0x7FFF);
                ++pixel_index;
                lines = static_cast<std::uint8_t>(current_word & 0xFF);
                ack = Ack::pixel_low;
            } else if (out_position < outgoing.size()) {
                if (reply_delayed) {
                    // Not ready yet: Ack reads released with nothing presented, and the PC keeps
                    // polling.
                    if (options.clock() < reply_ready_at)
                        return status_quiet_lines | status_ack_released;
                    reply_delayed = false;
                }
                lines = static_cast<std::uint8_t>(outgoing[out_position]);
                ack = Ack::reply_byte;
            }
        }
        return status_quiet_lines | (ack == Ack::released ? status_ack_released : 0);
    }
};

SimulatedController::SimulatedController(SimulatorOptions options)
    : machine_(std::make_unique<Machine>(std::move(options))) {}

SimulatedController::~SimulatedController() = default;

void SimulatedController::write(std::uint16_t address, std::uint8_t value) {
    Machine& m = *machine_;
    // Writes to the status address and to any other address are ignored.
    if (address == m.options.data_port) {
        m.data_latch = value;
    } else if (address == m.options.data_port + 2) {
        m.write_control(value);
    }
}

std::uint8_t SimulatedController::read(std::uint16_t address) {
    Machine& m = *machine_;
    if (address == m.options.data_port + 1) return m.read_status();
    if (address == m.options.data_port) {
        // With the direction bit set, the data register reads the controller's lines; otherwise it
        // reads back the PC's own latch.
        return (m.control & direction_input) != 0 ? m.lines : m.data_latch;
    }
    if (address == m.options.data_port + 2) return m.control;
    return 0xFF;  // nothing answers at other addresses: the bus floats high
}

// A negative n never triggers silence.
void SimulatedController::fall_silent_at_exchange(long n) { machine_->silence_at = n; }
long SimulatedController::exchanges() const { return machine_->exchange_count; }
bool SimulatedController::silent() const { return machine_->silent; }

// The bytes precede every "K" until replaced.
void SimulatedController::send_stray_before_k(std::vector<std::uint8_t> bytes) {
    machine_->stray_bytes = std::move(bytes);
}

void SimulatedController::announce(std::string u_reply) {
    machine_->announce_override = true;
    machine_->announced = std::move(u_reply);
}

void SimulatedController::greet_with(std::string greeting) {
    machine_->greeting_override = true;
    machine_->greeting = std::move(greeting);
}

const std::vector<std::string>& SimulatedController::commands() const { return machine_->commands; }
long SimulatedController::commands_received() const { return machine_->commands_total; }
long SimulatedController::block_headers_received() const { return machine_->block_headers_total; }
const std::vector<int>& SimulatedController::block_headers() const {
    return machine_->block_headers;
}
long SimulatedController::pixels_sent() const { return machine_->pixels_sent; }
std::uint8_t SimulatedController::control() const { return machine_->control; }

double SimulatedController::sensor_celsius() const {
    // Computed fresh from the clock on each call.
    return machine_->temperature_at(machine_->options.clock());
}
double SimulatedController::set_point_celsius() const { return machine_->set_point; }
bool SimulatedController::cooling() const { return machine_->cooling; }
int SimulatedController::binning() const { return machine_->binning; }
std::int32_t SimulatedController::exposure_ms() const { return machine_->exposure_ms; }
const std::vector<std::int32_t>& SimulatedController::last_frame() const { return machine_->frame; }
int SimulatedController::last_frame_width() const { return machine_->frame_width; }
int SimulatedController::last_frame_height() const { return machine_->frame_height; }
bool SimulatedController::last_frame_dark() const { return machine_->frame_dark; }

}  // namespace kx
