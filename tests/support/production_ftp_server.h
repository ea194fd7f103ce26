#pragma once
// What the live-publishing tests need of a production FTP server they start for themselves
// (vsftpd_server.h, proftpd_server.h): the same tests run against each.
#include <filesystem>
#include <string>

namespace kx::test {

struct FtpServerOptions {
    bool tls = false;
    // Seconds a login may stay idle before the server closes it; both servers' own default is
    // 300 or more.
    int idle_timeout = 300;
};

class ProductionFtpServer {
  public:
    virtual ~ProductionFtpServer() = default;
    virtual bool start() = 0;
    // The server text for FtpClient::connect, "ftps://" first with TLS.
    virtual std::string address() const = 0;
    virtual std::string ca_file() const = 0;
    // The login's own "homepage" folder; "/homepage" does not exist on either server.
    virtual std::filesystem::path homepage() const = 0;
    virtual std::string login_user() const = 0;
    virtual std::string login_password() const = 0;
    // Successful logins so far, from the server's own log.
    virtual int logins() const = 0;
    virtual const std::string& error() const = 0;
};

}  // namespace kx::test
