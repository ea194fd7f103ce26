#pragma once
// The FTP client over libcurl's easy interface: one handle kept between connect and disconnect,
// every network call bounded, uploads to a temporary name renamed when complete.
//
// Server text: "host", "host:port", "ftp://host[:port]" for plain FTP; "ftps://host[:port]" for
// explicit TLS (AUTH TLS) on both channels with the certificate and host name verified. Anything
// else in it (a path, "@", blanks, control characters) is refused.
//
// last_error(): the server's FTP reply code (400..599) when it refused something, otherwise
// libcurl's CURLcode: 7 (no connection could be made, or none is open), 28 (a time limit passed),
// 3 (a server text or remote name this client will not send), 26 (the local file cannot be read).
#include <chrono>
#include <memory>

#include "output/ftp_client.h"

namespace kx {

struct FtpLimits {
    std::chrono::milliseconds connect{5000};
    // Any one reply of the server (libcurl counts it in whole seconds, at least one); after the
    // last byte of an upload, its confirmation and the rename together.
    std::chrono::milliseconds server_reply{5000};
    // A transfer that moves less than one byte per second for this long is abandoned.
    std::chrono::milliseconds stalled_transfer{5000};
    // Sanity bound on one whole call, login and transfer included: a 1.2 MB picture still goes
    // through a 4 kB/s link. A dead link is caught by the stall limit long before.
    std::chrono::milliseconds whole_call{300000};
    // Kept open between uploads for this long without use (the server may close it sooner).
    std::chrono::seconds idle_connection{24 * 3600};
};

class CurlFtpClient : public FtpClient {
  public:
    explicit CurlFtpClient(FtpLimits limits = {});
    ~CurlFtpClient() override;
    CurlFtpClient(const CurlFtpClient&) = delete;
    CurlFtpClient& operator=(const CurlFtpClient&) = delete;

    std::int16_t connect(const std::string& server, const std::string& account,
                         const std::string& password) override;
    std::int16_t set_cd(const std::string& directory) override;
    std::int16_t put_bin(const std::string& local_path, const std::string& remote_name) override;
    std::int16_t disconnect() override;
    std::int32_t last_error() override;
    void watch_uploads(UploadWatch watch) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kx
