// The whole frame download against a controller that keeps to the handshakes but says whatever the
// fuzzer wants: the replies to every command ("X", the "U" count, the exposure commands of a
// single exposure), bytes before each "K", the pixels and the end reply. When the fuzzer's bytes
// run out the controller falls silent, and the download must give up with PortTimeout.
//
// Input: one byte of set-up, then the controller's script.
//   set-up bit 0: through take_light_frame / take_dark_frame (else the download alone)
//          bit 1: the dark frame (else the light frame)
//          bits 2-3: KX-S on PB-S; KX-S on PB-S binned; KX-S on PB-L (double-length rows,
//                    binned when bit 4 is set); KX-L on PB-L
//          bit 5: the frame size of the settings (always so through the exposures); else the
//                 download alone on a frame size of its own, from more bytes: width and height
//                 one byte each (0..255), or with bit 6 set two bytes each, modulo the buffer's
//                 columns + 1 and rows + 1. Small frames keep most runs fast.
//   Reply bytes are taken from the script one per handshake. When a block begins (the "K" has
//   been taken), one byte says where its pixels come from: below 0x80 straight from the script,
//   two bytes a pixel; else a pattern of (byte & 0x0F) + 1 byte pairs from the script, repeated,
//   and with bit 6 set the controller falls silent after the number of pixels in two more bytes.
//
// Checks: nothing is written outside the cells a download may write (the columns right of the
// frame, the other frame's buffer: poisoned for AddressSanitizer, and sentinels where poisoning
// cannot reach); the controller never sees the PC out of step; the port ends idle; a download that
// failed leaves no frame; a download that ended leaves every pixel sent where the row layout puts
// it, the extremes of exactly those pixels, and range >= 1; it never asks for more than announced;
// an announcement other than the frame's is refused whole, before any pixel is asked for.
#include <sanitizer/asan_interface.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/download.h"
#include "acquisition/exposures.h"
#include "acquisition/station.h"
#include "camera/port_set.h"
#include "common/errors.h"
#include "display/rendering.h"
#include "support/quiet_panel.h"

namespace {

using namespace kx;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "download fuzz: %s\n", what);
    std::abort();
}

constexpr int port_choice = 2;
constexpr std::uint16_t data_port = 0x378;
constexpr std::uint16_t status_port = data_port + 1;
constexpr std::uint16_t control_port = data_port + 2;
constexpr std::uint8_t strobe_line = 0x01;
constexpr std::uint8_t direction_input = 0x20;
constexpr std::uint8_t status_ack_released = 0x40;
constexpr std::uint8_t status_quiet_lines = 0x18;
constexpr std::uint8_t carriage_return = 13;
// A value no download can store: it marks cells that must keep what they held.
constexpr std::int32_t sentinel = 0x7EADBEEF;

// The fuzzer's bytes in order; nothing once they are used up.
class Script {
  public:
    void reset(const std::uint8_t* data, std::size_t size) {
        data_ = data;
        size_ = size;
        position_ = 0;
    }
    std::optional<std::uint8_t> next() {
        if (position_ >= size_) return std::nullopt;
        return data_[position_++];
    }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
};

// A controller at the register level: it takes bytes with the send handshake, hands out reply
// bytes and byte pairs with the receive handshakes, and follows the conversation (commands up to
// CR, block headers after "U", "K" then the block's pixels) so it knows what the PC may ask next.
class ScriptedController : public Port {
  public:
    std::vector<std::string> commands;
    std::vector<int> headers;
    std::vector<std::uint16_t> pixel_words;  // every pair handed out whole, first byte low
    std::string u_reply;                     // the reply bytes handed out for "U"
    bool out_of_step = false;                // the PC asked for what the controller never offered
    std::uint8_t control = control_idle;

    void start(const std::uint8_t* data, std::size_t size) {
        script_.reset(data, size);
        commands.clear();
        headers.clear();
        pixel_words.clear();
        u_reply.clear();
        out_of_step = false;
        control = control_idle;
        data_latch_ = 0;
        lines_ = 0;
        ack_ = Ack::released;
        phase_ = Phase::listening;
        expecting_header_ = false;
        recording_u_ = false;
        silent_ = false;
        incoming_.clear();
        header_.clear();
    }

    void write(std::uint16_t address, std::uint8_t value) override {
        if (address == data_port) {
            data_latch_ = value;
        } else if (address == control_port) {
            write_control(value);
        } else {
            out_of_step = true;
        }
    }

    std::uint8_t read(std::uint16_t address) override {
        if (address == status_port) return read_status();
        if (address == data_port) return (control & direction_input) != 0 ? lines_ : data_latch_;
        if (address == control_port) return control;
        out_of_step = true;
        return 0xFF;
    }

  private:
    enum class Ack { released, took_byte, reply_byte, pixel_first };
    enum class Phase { listening, replying, before_k, pixels };

    void write_control(std::uint8_t value) {
        control = value;
        const bool strobe = (value & strobe_line) != 0;
        const bool listening_pc = (value & direction_input) != 0;
        switch (ack_) {
            case Ack::released:
                if (strobe && !listening_pc && take_byte(data_latch_)) ack_ = Ack::took_byte;
                break;
            case Ack::took_byte:
                if (!strobe) ack_ = Ack::released;
                break;
            case Ack::reply_byte:
                if (strobe && listening_pc) {
                    ack_ = Ack::released;
                    if (phase_ == Phase::before_k && lines_ == 'K') begin_block();
                }
                break;
            case Ack::pixel_first:
                if (strobe && listening_pc) {
                    // The second byte rides on the rising edge of Ack; without one the controller
                    // is silent and Ack stays low.
                    const std::optional<std::uint8_t> second = pixel_byte();
                    if (!second) break;
                    pixel_words.push_back(static_cast<std::uint16_t>(lines_ | *second << 8));
                    lines_ = *second;
                    ack_ = Ack::released;
                    if (--block_left_ == 0) {
                        phase_ = Phase::listening;
                        expecting_header_ = true;
                    }
                }
                break;
        }
    }

    std::uint8_t read_status() {
        if (ack_ == Ack::released && !silent_ &&
            (control & (direction_input | strobe_line)) == direction_input) {
            if (phase_ == Phase::pixels) {
                const std::optional<std::uint8_t> first = pixel_byte();
                if (first) {
                    lines_ = *first;
                    ack_ = Ack::pixel_first;
                }
            } else if (phase_ == Phase::replying || phase_ == Phase::before_k) {
                const std::optional<std::uint8_t> byte = script_.next();
                if (byte) {
                    lines_ = *byte;
                    if (recording_u_) u_reply.push_back(static_cast<char>(*byte));
                    ack_ = Ack::reply_byte;
                } else {
                    silent_ = true;
                }
            } else {
                out_of_step = true;  // waiting for a reply nobody owes it
            }
        }
        return status_quiet_lines | (ack_ == Ack::released ? status_ack_released : 0);
    }

    // A byte strobed in by the PC; false when the controller does not take it.
    bool take_byte(std::uint8_t byte) {
        if (phase_ == Phase::pixels || phase_ == Phase::before_k) {
            out_of_step = true;  // the PC talks while the controller owes it a block
            return false;
        }
        phase_ = Phase::listening;  // whatever reply was due is over
        recording_u_ = false;
        if (expecting_header_) {
            header_.push_back(byte);
            if (header_.size() < 2) return true;
            const int size = header_[0] + 256 * header_[1];
            header_.clear();
            headers.push_back(size);
            if (size == 0) {
                expecting_header_ = false;
                phase_ = Phase::replying;  // the end reply
            } else {
                block_left_ = size;
                phase_ = Phase::before_k;
            }
            return true;
        }
        if (byte != carriage_return) {
            incoming_.push_back(static_cast<char>(byte));
            return true;
        }
        commands.push_back(incoming_);
        phase_ = Phase::replying;
        if (incoming_ == "U") {
            recording_u_ = true;
            expecting_header_ = true;
        }
        incoming_.clear();
        return true;
    }

    void begin_block() {
        phase_ = Phase::pixels;
        pattern_.clear();
        pattern_position_ = 0;
        pixel_bytes_left_ = -1;
        const std::optional<std::uint8_t> recipe = script_.next();
        if (!recipe) {
            pixel_bytes_left_ = 0;
            return;
        }
        if ((*recipe & 0x80) == 0) return;  // straight from the script
        const int pairs = (*recipe & 0x0F) + 1;
        for (int i = 0; i < 2 * pairs; ++i) {
            const std::optional<std::uint8_t> byte = script_.next();
            if (!byte) break;
            pattern_.push_back(*byte);
        }
        if (pattern_.empty()) pixel_bytes_left_ = 0;
        if ((*recipe & 0x40) != 0) {
            const std::optional<std::uint8_t> high = script_.next();
            const std::optional<std::uint8_t> low = script_.next();
            pixel_bytes_left_ = 2L * ((high ? *high : 0) * 256 + (low ? *low : 0));
        }
    }

    std::optional<std::uint8_t> pixel_byte() {
        if (silent_ || pixel_bytes_left_ == 0) {
            silent_ = true;
            return std::nullopt;
        }
        if (pixel_bytes_left_ > 0) --pixel_bytes_left_;
        if (pattern_.empty()) {
            const std::optional<std::uint8_t> byte = script_.next();
            if (!byte) silent_ = true;
            return byte;
        }
        const std::uint8_t byte = pattern_[pattern_position_];
        pattern_position_ = (pattern_position_ + 1) % pattern_.size();
        return byte;
    }

    Script script_;
    std::uint8_t data_latch_ = 0;
    std::uint8_t lines_ = 0;
    Ack ack_ = Ack::released;
    Phase phase_ = Phase::listening;
    bool expecting_header_ = false;
    bool recording_u_ = false;
    bool silent_ = false;
    std::string incoming_;
    std::vector<std::uint8_t> header_;
    long block_left_ = 0;
    std::vector<std::uint8_t> pattern_;
    std::size_t pattern_position_ = 0;
    long pixel_bytes_left_ = -1;  // -1: until the script runs out
};

struct Rig {
    ScriptedController controller;
    support::QuietPanel panel{LocalTime{2026, 7, 4, 21, 5, 9, 0}};
    support::NoFtp ftp;
    Station station{controller, panel, ftp};
};

Rig& rig() {
    static Rig* const instance = new Rig;
    return *instance;
}

struct Shape {
    std::int16_t head_type, cpu_unit_type, binning;
};

Shape shape_of(std::uint8_t setup) {
    switch ((setup >> 2) & 3) {
        case 0:
            return {4, 4, 1};
        case 1:
            return {4, 4, 2};
        case 2:
            return {4, 16, static_cast<std::int16_t>((setup & 0x10) != 0 ? 2 : 1)};
        default:
            return {16, 16, 1};
    }
}

void poison(const std::int32_t* first, std::size_t cells) {
    ASAN_POISON_MEMORY_REGION(first, cells * sizeof(std::int32_t));
}

void unpoison(std::vector<std::int32_t>& buffer) {
    ASAN_UNPOISON_MEMORY_REGION(buffer.data(), buffer.size() * sizeof(std::int32_t));
}

// The cells right of the frame in every row: a download never writes there, whatever it is told.
// Poisoning works on 8-byte granules, so a row's first and last such cell carry a sentinel too.
void guard_right_of_frame(std::vector<std::int32_t>& buffer, int width) {
    if (width >= buffer_columns) return;
    for (int row = 0; row < buffer_rows; ++row) {
        buffer[cell(width, row)] = sentinel;
        buffer[cell(buffer_columns - 1, row)] = sentinel;
        poison(buffer.data() + cell(width, row), static_cast<std::size_t>(buffer_columns - width));
    }
}

void check_right_of_frame(const std::vector<std::int32_t>& buffer, int width) {
    if (width >= buffer_columns) return;
    for (int row = 0; row < buffer_rows; ++row) {
        if (buffer[cell(width, row)] != sentinel ||
            buffer[cell(buffer_columns - 1, row)] != sentinel)
            fail("a cell right of the frame was written");
    }
}

// Where the row layout puts every pixel handed out, and the extremes of those stored.
void check_stored_pixels(const ScriptedController& controller,
                         const std::vector<std::int32_t>& buffer, int width, bool double_length,
                         std::int32_t saved_max, std::int32_t saved_min) {
    const long long row_length = double_length ? 2LL * width : width;
    std::int32_t most = -1;
    std::int32_t least = INT32_MAX;
    for (std::size_t i = 0; i < controller.pixel_words.size() && row_length > 0; ++i) {
        const long long column = static_cast<long long>(i) % row_length;
        const long long row = static_cast<long long>(i) / row_length;
        if (column >= width || row >= buffer_rows) continue;
        const std::int32_t value =
            decode_pixel(controller.pixel_words[i] & 0xFF, controller.pixel_words[i] >> 8);
        if (buffer[cell(static_cast<int>(column), static_cast<int>(row))] != value) {
            fail("a pixel is not where the row layout puts it");
        }
        most = std::max(most, value);
        least = std::min(least, value);
    }
    if (saved_max != most || saved_min != least) fail("saved extremes are not those of the pixels");
}

void check_requests(const ScriptedController& controller) {
    if (controller.headers.empty() || controller.headers.back() != 0) fail("no end header");
    long long requested = 0;
    for (std::size_t i = 0; i + 1 < controller.headers.size(); ++i) {
        const int size = controller.headers[i];
        if (size < 1 || size > max_block_pixels) fail("a block header out of range");
        requested += size;
    }
    if (requested != static_cast<long long>(controller.pixel_words.size())) {
        fail("pixels requested and received differ");
    }
    if (requested > announced_pixel_total(controller.u_reply) ||
        requested > longest_transfer_pixels) {
        fail("more pixels requested than announced");
    }
}

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6Gui\nleak:libQt6Core\nleak:libglib\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication application(*argc, *argv);
    // The first stamp loads the fonts; later ones reuse them.
    Rig& r = rig();
    stamp_overlay(r.station.picture, r.station.settings, r.panel.now(), r.panel);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t setup = data[0];
    const bool through_exposure = (setup & 0x01) != 0;
    const bool dark = (setup & 0x02) != 0;
    const bool own_size = !through_exposure && (setup & 0x20) == 0;
    const bool wide_size = (setup & 0x40) != 0;
    std::size_t used = 1;
    if (own_size && size < (wide_size ? 5u : 3u)) return 0;

    Rig& r = rig();
    Station& station = r.station;
    const Shape shape = shape_of(setup);
    station.settings.head_type = shape.head_type;
    station.settings.cpu_unit_type = shape.cpu_unit_type;
    station.settings.binning = shape.binning;
    station.settings.exposure_ms = 0;
    station.settings.port_choice = port_choice;
    select_port_set(station.channel.port_set, port_choice);
    station.channel.handshake_limit = std::chrono::milliseconds(0);
    station.channel.control_shadow = control_idle;
    station.camera.exposure_margin = std::chrono::milliseconds(0);
    station.camera.state = CameraState{};
    station.camera.state.linked = 1;
    station.levels = LevelState{};
    r.panel.last_status.clear();
    r.panel.download_completed = false;

    FrameStore& frames = station.frames;
    FrameSize frame = frame_size_for(station.settings);
    if (own_size && wide_size) {
        frame.width = (data[1] | data[2] << 8) % (buffer_columns + 1);
        frame.height = (data[3] | data[4] << 8) % (buffer_rows + 1);
        used += 4;
    } else if (own_size) {
        frame.width = data[1];
        frame.height = data[2];
        used += 2;
    }
    frames.light_width = frames.light_height = frames.dark_width = frames.dark_height = 0;
    if (!through_exposure) {
        (dark ? frames.dark_width : frames.light_width) = frame.width;
        (dark ? frames.dark_height : frames.light_height) = frame.height;
    }
    std::vector<std::int32_t>& target = dark ? frames.dark_frame : frames.light_frame;
    std::vector<std::int32_t>& other = dark ? frames.light_frame : frames.dark_frame;
    guard_right_of_frame(target, frame.width);
    poison(other.data(), other.size());

    r.controller.start(data + used, size - used);
    bool timed_out = false;
    bool refused = false;
    if (through_exposure) {
        dark ? take_dark_frame(station) : take_light_frame(station);
    } else {
        try {
            dark ? download_dark_frame(station) : download_light_frame(station);
        } catch (const PortTimeout&) {
            timed_out = true;
        } catch (const FrameMismatch&) {
            refused = true;
        }
    }

    unpoison(target);
    unpoison(other);
    check_right_of_frame(target, frame.width);

    const ScriptedController& controller = r.controller;
    if (controller.out_of_step) fail("the PC went out of step with the controller");
    if (controller.control != control_idle) fail("the port was not left idle");
    if (station.channel.busy()) fail("a transaction was left open");

    const int width = dark ? frames.dark_width : frames.light_width;
    const int height = dark ? frames.dark_height : frames.light_height;
    const bool download_began = std::find(controller.commands.begin(), controller.commands.end(),
                                          "X") != controller.commands.end();
    if (refused) {
        // An announcement other than this frame's is closed at once: no pixel is asked for and
        // nothing of the earlier frame may pass as this one.
        if (width != 0 || height != 0) fail("a refused announcement left a frame");
        if (!controller.pixel_words.empty()) fail("pixels read after a refused announcement");
        if (r.panel.download_completed) fail("a refused download reported its end");
        return 0;
    }
    if (!r.panel.download_completed) {
        if (!through_exposure && !timed_out) fail("the download neither ended nor failed");
        if (download_began && (width != 0 || height != 0)) fail("a failed download left a frame");
        return 0;
    }
    if (timed_out) fail("a download that failed reported its end");
    if (width != frame.width || height != frame.height) fail("the frame size changed");
    check_requests(controller);
    const std::int32_t saved_max = dark ? frames.dark_max : frames.light_max;
    const std::int32_t saved_min = dark ? frames.dark_min : frames.light_min;
    const bool double_length = shape.cpu_unit_type != 4 && shape.head_type != 16;
    check_stored_pixels(controller, target, frame.width, double_length, saved_max, saved_min);
    if (station.levels.frame_max != saved_max || station.levels.frame_min != saved_min) {
        fail("working extremes differ from the saved ones");
    }
    if (station.levels.level_source != (dark ? 1 : 0)) fail("wrong level source");
    if (station.levels.range < 1) fail("range below 1 after levelling");
    return 0;
}
