#include "output/live.h"

#include <optional>

#include "common/number_text.h"
#include "output/login_text.h"
#include "output/server_text.h"

namespace kx {

namespace {

// An upload let finish after a Stop is given up if it still runs this long after it.
constexpr std::chrono::milliseconds finish_upload_cut_off{850};
// A Stop that finds every byte handed over this recently lets the server confirm.
constexpr std::chrono::milliseconds confirmation_grace{200};

// "FTP open NG:64", and what the number means where it would mislead on its own.
std::string with_error_number(const char* text, FtpClient& ftp) {
    std::string shown = text + plain_number(ftp.last_error());
    const std::string meaning = ftp.last_error_text();
    if (!meaning.empty()) shown += " (" + meaning + ")";
    return shown;
}

}  // namespace

void start_live(LiveState& live, FtpClient& ftp, OperatorPanel& panel, const std::string& server,
                const std::string& account, const std::string& password) {
    panel.message_box("Live start");
    live.live_active = 1;
    if (ftp.connect(server, account, password) == 0) {
        panel.message_box(with_error_number("FTP open NG:", ftp));
        live.live_active = 0;
        // The error number alone does not say that the typed login itself cannot be sent.
        const std::string reason = login_refusal_reason(account, password);
        if (!reason.empty()) panel.set_status(" " + reason);
    }
    // Tried even after a failed connect: the operator then sees why the directory is out of
    // reach as well, and Live stays off.
    // A folder in the server text ("sftp://host/site/") is the site's folder instead.
    const std::string folder = folder_in_server_text(server);
    if (ftp.set_cd(folder.empty() ? live_remote_directory : folder) == 0) {
        panel.message_box(with_error_number("Set CD NG:", ftp));
        live.live_active = 0;
    }
}

void stop_live(LiveState& live, FtpClient& ftp, OperatorPanel& panel) {
    panel.message_box("Live stop");
    live.live_active = 0;
    if (ftp.disconnect() == 0) panel.message_box(with_error_number("FTP close NG:", ftp));
}

UploadResult upload_snapshot(FtpClient& ftp, OperatorPanel& panel, const Settings& settings,
                             const SnapshotState& snapshot, const SnapshotEncoding& encoding) {
    using Clock = std::chrono::steady_clock;
    panel.set_status("FTP transmit");
    const std::string remote_name = settings.ftp_fixed_name == 0
                                        ? snapshot.current_save_name
                                        : fixed_snapshot_name(settings, encoding);

    const auto started = Clock::now();
    std::optional<Clock::time_point> all_handed_over, stop_seen;
    bool abandoned = false;
    ftp.watch_uploads([&](std::int64_t sent, std::int64_t total) {
        const auto now = Clock::now();
        if (total > 0 && sent >= total && !all_handed_over) all_handed_over = now;
        const Interrupt asked = panel.interrupt_requested();
        if (asked == Interrupt::none) return false;
        if (asked == Interrupt::close) return abandoned = true;
        if (!stop_seen) {
            stop_seen = now;
            if (all_handed_over) {
                // Every byte is in the socket's buffers; how many the server has yet to read is
                // not known. Only an upload that has just got there is given its second: on a
                // slow link the client hears of the Stop only about once a second by now.
                return abandoned = now - *all_handed_over > confirmation_grace;
            }
            return abandoned = !ends_soon(now - started, sent, total);
        }
        // Let finish, but not past the second a Stop may take.
        return abandoned = now - *stop_seen > finish_upload_cut_off;
    });
    const std::int16_t result = ftp.put_bin(snapshot_path(snapshot, settings), remote_name);
    ftp.watch_uploads(nullptr);
    if (result == -1) {
        // Said once, the first time the client learns it: an operator reading the status line
        // learns why the web page may briefly show no picture or half of one.
        const std::string notice = ftp.take_notice();
        panel.set_status(notice.empty() ? "Put bin OK" : "Put bin OK: " + notice);
        return UploadResult::sent;
    }
    // No retry and Live stays on: the next frame is uploaded again.
    panel.set_status(with_error_number("Put bin NG:", ftp));
    return abandoned ? UploadResult::abandoned : UploadResult::failed;
}

void disconnect_on_exit(FtpClient& ftp) { ftp.disconnect(); }

}  // namespace kx
