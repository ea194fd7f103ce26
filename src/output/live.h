#pragma once
// Live publishing: every snapshot of a continuous capture also goes to the FTP server.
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
// A fixed-name upload goes under save_file_name with the extension of the snapshot's format.
void upload_snapshot(FtpClient& ftp, OperatorPanel& panel, const Settings& settings,
                     const SnapshotState& snapshot, const SnapshotEncoding& encoding = {});
void disconnect_on_exit(FtpClient& ftp);

}  // namespace kx
