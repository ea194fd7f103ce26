#pragma once
// The FTP seam: the five calls of the live-publishing contract, one current connection.
#include <cstdint>
#include <functional>
#include <string>

namespace kx {

// Asked now and then while put_bin runs, on its thread, with the bytes handed to the connection
// so far and the file's size. True gives the upload up: put_bin fails with
// upload_abandoned_error and the temporary file on the server is removed where it still answers.
using UploadWatch = std::function<bool(std::int64_t sent, std::int64_t total)>;
inline constexpr std::int32_t upload_abandoned_error = 42;

class FtpClient {
  public:
    virtual ~FtpClient() = default;
    // 0 = failed; any other value = connected and logged in.
    virtual std::int16_t connect(const std::string& server, const std::string& account,
                                 const std::string& password) = 0;
    // 0 = failed; any other value = the directory is now current.
    virtual std::int16_t set_cd(const std::string& directory) = 0;
    // Exactly -1 = uploaded byte for byte into the current remote directory.
    virtual std::int16_t put_bin(const std::string& local_path, const std::string& remote_name) = 0;
    // 0 = failed; any other value = closed.
    virtual std::int16_t disconnect() = 0;
    // The server's FTP reply code when there was one, otherwise the transport's own code.
    virtual std::int32_t last_error() = 0;

    // What last_error() means where the number alone would mislead the operator (a server that
    // offers no TLS is not a wrong password); empty when the number says enough.
    virtual std::string last_error_text() { return {}; }
    // Something the operator should learn once about this server, such as that it cannot
    // replace the public picture in one step; empty when there is nothing (new). Taking it
    // clears it.
    virtual std::string take_notice() { return {}; }
    // Watches the uploads that follow; an empty watch watches nothing. A client that cannot be
    // interrupted ignores it.
    virtual void watch_uploads(UploadWatch watch) { (void)watch; }
};

}  // namespace kx
