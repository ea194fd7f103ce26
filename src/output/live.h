#pragma once
// Live publishing: every snapshot of a continuous capture also goes to the FTP server.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/operator_panel.h"
#include "output/ftp_client.h"
#include "output/snapshot.h"
#include "settings/settings.h"

namespace kx {

inline constexpr const char* live_remote_directory = "/homepage";

struct LiveState {
    std::int16_t live_active = 0;
};

void start_live(LiveState& live, FtpClient& ftp, OperatorPanel& panel, const std::string& server,
                const std::string& account, const std::string& password);
void stop_live(LiveState& live, FtpClient& ftp, OperatorPanel& panel);
enum class UploadResult {
    sent,
    failed,
    abandoned,  // given up for the operator's Stop or close
};

// A Stop that comes during the upload lets it finish when the rest will go within
// finish_after_stop_within at the rate so far, and gives it up otherwise; a close gives it up at
// once. A fixed-name upload goes under save_file_name with the extension of the snapshot's format.
UploadResult upload_snapshot(FtpClient& ftp, OperatorPanel& panel, const Settings& settings,
                             const SnapshotState& snapshot, const SnapshotEncoding& encoding = {});
void disconnect_on_exit(FtpClient& ftp);

}  // namespace kx
