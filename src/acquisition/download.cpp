#include "acquisition/download.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/errors.h"
#include "common/number_text.h"
#include "display/levels.h"

namespace kx {

namespace {

// Where one kind of frame lives in the store and how its download is finished.
struct FrameTarget {
    std::int32_t* cells;
    int& width;
    int& height;
    std::int32_t& saved_max;
    std::int32_t& saved_min;
    int level_source;
};

FrameTarget light_target(FrameStore& frames) {
    return {frames.light_frame.data(), frames.light_width, frames.light_height,
            frames.light_max,          frames.light_min,   0};
}

FrameTarget dark_target(FrameStore& frames) {
    return {frames.dark_frame.data(), frames.dark_width, frames.dark_height,
            frames.dark_max,          frames.dark_min,   1};
}

// The PB-L controller driving the KX-S head clocks out every row twice as long as the frame is
// wide; only the first half carries the picture.
bool rows_sent_double_length(const Settings& settings) {
    return settings.cpu_unit_type != 4 && settings.head_type != 16;
}

// How often the pixel loop asks whether the operator wants out: a few milliseconds of transfer
// even from a slow controller.
constexpr int pixels_between_checks = 1024;

// Watches a download for the operator's Stop or close.
struct DownloadWatch {
    OperatorPanel& panel;
    long long pixel_total;
    long long pixels_done = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool finishing = false;  // a Stop came and the rest is short: go on to the end

    void check(Channel& channel) {
        const Interrupt asked = panel.interrupt_requested();
        if (asked == Interrupt::none || (finishing && asked != Interrupt::close)) return;
        if (asked == Interrupt::stop_capture &&
            ends_soon(std::chrono::steady_clock::now() - started, pixels_done, pixel_total)) {
            finishing = true;
            return;
        }
        // The controller is left in the middle of a block; only a reset brings it back in step.
        channel.go_idle();
        throw Abandoned(asked == Interrupt::close ? " 終了します"
                                                  : " 撮影を停止しました（ダウンロードを中断し"
                                                    "ました・新規接続して下さい）");
    }
};

// The place of the next pixel and the extremes of the pixels stored so far.
struct PixelWalk {
    std::int32_t* cells;
    long long row_length;      // pixels the controller sends per row
    long long stored_columns;  // the first pixels of each row that belong to the frame
    long long column = 0;
    long long row = 0;
    std::int32_t frame_max = -1;
    std::int32_t frame_min = INT32_MAX;
};

std::int32_t* row_start(const PixelWalk& walk) {
    // Rows below the buffer are read from the controller and dropped.
    return walk.row < buffer_rows ? walk.cells + walk.row * buffer_columns : nullptr;
}

// The pixel path: one byte pair per pixel, nothing else that costs.
void read_pixel_block(Channel& channel, int block_pixels, PixelWalk& walk, DownloadWatch& watch) {
    long long column = walk.column;
    std::int32_t frame_max = walk.frame_max;
    std::int32_t frame_min = walk.frame_min;
    std::int32_t* row_cells = row_start(walk);
    for (int i = 0; i < block_pixels; ++i) {
        if (i % pixels_between_checks == 0) {
            watch.pixels_done += i == 0 ? 0 : pixels_between_checks;
            watch.check(channel);
        }
        const auto [first, second] = channel.read_byte_pair();
        const std::int32_t value = decode_pixel(first, second);
        if (column < walk.stored_columns && row_cells != nullptr) {
            row_cells[column] = value;
            if (value > frame_max) frame_max = value;
            if (value < frame_min) frame_min = value;
        }
        if (++column == walk.row_length) {
            column = 0;
            ++walk.row;
            row_cells = row_start(walk);
        }
    }
    walk.column = column;
    walk.frame_max = frame_max;
    walk.frame_min = frame_min;
    watch.pixels_done +=
        block_pixels - (block_pixels - 1) / pixels_between_checks * pixels_between_checks;
}

// After a block header the controller answers "K" when the block is ready. Bytes before it are
// noise on the lines and are dropped, but only so many: past that the controller is out of step.
void wait_for_block_ready(Station& station) {
    for (int stray = 0;; ++stray) {
        station.camera.state.reply_text =
            station.channel.read_reply(ReplyMode::single_byte, "ブロック見出しへの「K」");
        if (station.camera.state.reply_text == "K") return;
        if (stray == max_stray_bytes_before_k) {
            station.channel.go_idle();
            throw PortTimeout(" ＫＸ－Ｓが「K」を返しません（ブロック見出しの後に" +
                              std::to_string(max_stray_bytes_before_k + 1) + "バイトの別の返事）");
        }
    }
}

std::string frame_mismatch_text(const std::string& announcement, int width, int height,
                                bool double_length) {
    std::string shown = announcement;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    if (shown.size() > 40) shown = shown.substr(0, 40) + "…";
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return " フレームを捨てました: ＫＸ－Ｓの画素数「" + shown + "」が露出の " +
           std::to_string(double_length ? 2 * width : width) + " × " + std::to_string(height) +
           " と違います";
}

void download_frame(Station& station, const FrameTarget& target) {
    OperatorPanel& panel = station.panel;
    panel.set_status(" ダウンロード中");
    panel.let_events_run();

    const bool double_length = rows_sent_double_length(station.settings);
    const int width = std::clamp(target.width, 0, buffer_columns);
    PixelWalk walk{target.cells, double_length ? 2LL * width : width, width};
    station.levels.frame_max = walk.frame_max;
    station.levels.frame_min = walk.frame_min;

    const long long expected_total = static_cast<long long>(width) *
                                     std::clamp(target.height, 0, buffer_rows) *
                                     (double_length ? 2 : 1);
    std::string mismatch;
    try {
        Channel::Transaction transaction(station.channel);
        station.camera.run_command("X", ReplyMode::until_terminator);
        station.camera.run_command("U", ReplyMode::until_line_feed);
        const std::string announcement = station.camera.state.reply_text;
        const long long pixel_total = announced_pixel_total(announcement);
        // A garbled or stale announcement would leave rows of the previous frame under this
        // frame's time stamp; such a transfer is closed at once and nothing of it is kept.
        if (pixel_total != expected_total || expected_total == 0) {
            mismatch = frame_mismatch_text(announcement, width, target.height, double_length);
        }
        DownloadWatch watch{panel, pixel_total};

        long long pixels_left = mismatch.empty() ? pixel_total : 0;
        while (pixels_left > 0) {
            const int block_pixels =
                static_cast<int>(std::min<long long>(pixels_left, max_block_pixels));
            pixels_left -= block_pixels;
            station.channel.send_block_header(
                static_cast<std::uint8_t>(block_pixels & 0xFF),
                static_cast<std::uint8_t>((block_pixels & 0x7F00) / 256));
            wait_for_block_ready(station);
            read_pixel_block(station.channel, block_pixels, walk, watch);
            panel.show_progress(static_cast<long>(pixel_total - pixels_left),
                                static_cast<long>(pixel_total));
            // Checked only after whole blocks: a frame that fills exactly ends with its last block.
            if (walk.row == target.height) break;
            if (block_pixels != max_block_pixels) break;
        }

        station.channel.send_block_header(0, 0);
        station.camera.state.reply_text =
            station.channel.read_reply(ReplyMode::until_terminator, "転送終了の返事");
    } catch (...) {
        // The buffer now holds part of a new frame over part of the old one: never show or save it.
        target.width = 0;
        target.height = 0;
        panel.hide_progress();
        try {
            throw;
        } catch (const Abandoned&) {
            // Given up in the middle of a transfer: the controller is out of step until a reset.
            station.camera.state.linked = 0;
            throw;
        }
    }
    if (!mismatch.empty()) {
        target.width = 0;
        target.height = 0;
        panel.hide_progress();
        throw FrameMismatch(mismatch);
    }
    panel.hide_progress();

    station.levels.frame_max = walk.frame_max;
    station.levels.frame_min = walk.frame_min;
    target.saved_max = walk.frame_max;
    target.saved_min = walk.frame_min;
    station.levels.level_source = target.level_source;
    compute_levels(station.levels, station.frames);

    panel.set_status(" ダウンロード完了");
    panel.let_events_run();
}

// A whole, non-negative count; anything else announces no pixels.
bool usable_count(double value) { return value >= 0 && std::floor(value) == value; }

}  // namespace

long long announced_pixel_total(const std::string& u_reply) {
    const std::size_t blank = u_reply.find(' ');
    if (blank == std::string::npos) return 0;
    const std::string_view text(u_reply);
    const double first = read_number(text.substr(0, blank));
    const double second = read_number(text.substr(blank + 1));
    if (!usable_count(first) || !usable_count(second)) return 0;
    // A count past what the buffers hold is read only that far, then the transfer is closed:
    // the frame the buffer can take is kept, and a garbled count cannot keep the port busy for
    // hours.
    const double total = std::min(first * second, static_cast<double>(longest_transfer_pixels));
    return static_cast<long long>(total);
}

void download_light_frame(Station& station) {
    download_frame(station, light_target(station.frames));
}

void download_dark_frame(Station& station) { download_frame(station, dark_target(station.frames)); }

}  // namespace kx
