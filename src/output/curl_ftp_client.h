#pragma once
// The FTP client over libcurl's easy interface: one handle kept between connect and disconnect,
// every network call bounded, uploads to a temporary name renamed when complete.
#include <chrono>
#include <memory>

#include "output/ftp_client.h"

namespace kx {

struct FtpLimits {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds server_reply{5000};
    std::chrono::milliseconds stalled_transfer{5000};
};

class CurlFtpClient : public FtpClient {
public:
    explicit CurlFtpClient(FtpLimits limits = {});
    ~CurlFtpClient() override;
    std::int16_t connect(const std::string& server, const std::string& account,
                         const std::string& password) override;
    std::int16_t set_cd(const std::string& directory) override;
    std::int16_t put_bin(const std::string& local_path, const std::string& remote_name) override;
    std::int16_t disconnect() override;
    std::int32_t last_error() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kx
