#pragma once
// The FTP client over libcurl's easy interface: one login kept between connect and disconnect,
// every network call bounded, uploads to a temporary name renamed when complete.
//
// Server text: "host", "host:port", "ftp://host[:port]" for plain FTP; "ftps://host[:port]" for
// explicit TLS (AUTH TLS) on both channels with the certificate and host name verified;
// "sftp://host[:port]" for SFTP over SSH, the server's host key checked against known_hosts and
// the login by password or the user's key. A folder after a URL's host ("sftp://host/site/") is
// for the caller (folder_in_server_text); the client itself ignores it. Anything else in the
// text ("@", blanks, escapes, control characters) is refused.
//
// Replacing the public picture: the file goes up under a temporary name unique to this host,
// process and upload ("kxlive-<host>-<pid>-<random>.part", no leading dot: some servers refuse
// dot-files), then RNFR/RNTO gives it the public name, so a web page never sees half a
// picture. Where a server refuses that rename, the client learns once per Live session what it
// refuses and falls back (see put_bin), always ending with the new or the old picture in place,
// never with none; take_notice() then tells the operator once that the replacement is no longer
// atomic.
//
// last_error(): the server's FTP reply code (400..599) when it refused something, otherwise
// libcurl's CURLcode: 7 (no connection could be made, or none is open), 28 (a time limit passed),
// 3 (a server text or remote name this client will not send), 26 (the local file cannot be read),
// 64 (ftps:// to a server that offers no TLS), 60 (its certificate cannot be verified, or the
// SSH server's host key is unknown or has changed), 67 (login refused). SFTP gives no reply
// codes: its refusals are CURLcodes too (78 no such file or folder, 9 access denied).
#include <chrono>
#include <memory>
#include <string>

#include "output/ftp_client.h"

namespace kx {

struct FtpLimits {
    std::chrono::milliseconds connect{5000};
    // Any one reply of the server (libcurl counts it in whole seconds, at least one); and the
    // upload's confirmation once every byte has been acknowledged by the server's host.
    std::chrono::milliseconds server_reply{15000};
    // An upload during which the server's host acknowledges nothing for this long is abandoned.
    // Progress is data acknowledged (the socket's send queue draining), not data handed to the
    // kernel, so a slow link that keeps moving is never cut, however full its queue.
    std::chrono::milliseconds stalled_transfer{30000};
    // Added to the time the picture needs at floor_rate: the bound on one whole call, login,
    // transfer and rename included. A dead link is caught by the stall limit long before.
    std::chrono::milliseconds whole_call_margin{120000};
    // The slowest uplink a picture is still expected to cross, in bytes a second.
    long floor_rate = 2000;
    // Kept open between uploads for this long without use (the server may close it sooner;
    // a login it has closed is noticed and the upload goes out on a fresh one).
    std::chrono::seconds idle_connection{24 * 3600};
};

class CurlFtpClient : public FtpClient {
  public:
    // `ca_file`: certificates to trust for ftps:// instead of the system's (a site's own CA).
    // `ssh_folder`: where sftp:// finds known_hosts and the user's key (id_ed25519, else
    // id_rsa); empty = "$HOME/.ssh".
    explicit CurlFtpClient(FtpLimits limits = {}, std::string ca_file = {},
                           std::string ssh_folder = {});
    ~CurlFtpClient() override;
    CurlFtpClient(const CurlFtpClient&) = delete;
    CurlFtpClient& operator=(const CurlFtpClient&) = delete;

    std::int16_t connect(const std::string& server, const std::string& account,
                         const std::string& password) override;
    // A directory that does not exist from the server's root ("/homepage" where the login is not
    // locked into its home) is tried once more from the login's own folder ("homepage").
    std::int16_t set_cd(const std::string& directory) override;
    std::int16_t put_bin(const std::string& local_path, const std::string& remote_name) override;
    std::int16_t disconnect() override;
    std::int32_t last_error() override;
    std::string last_error_text() override;
    std::string take_notice() override;
    void watch_uploads(UploadWatch watch) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kx
