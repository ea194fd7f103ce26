#include "output/curl_ftp_client.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "output/login_text.h"
#include "output/server_text.h"

namespace kx {

namespace {

constexpr std::int32_t no_connection_error = CURLE_COULDNT_CONNECT;
constexpr std::int32_t refused_text_error = CURLE_URL_MALFORMAT;
constexpr std::int32_t local_file_error = CURLE_READ_ERROR;

struct ServerAddress {
    std::string base_url;  // "ftp://host[:port]" or "sftp://host[:port]", no trailing slash
    bool tls = false;
    bool ssh = false;
};

std::optional<ServerAddress> parse_server(std::string_view text) {
    const auto parsed = parse_server_text(text);
    if (!parsed) return std::nullopt;
    ServerAddress address;
    address.tls = parsed->protocol == ServerProtocol::ftps;
    address.ssh = parsed->protocol == ServerProtocol::sftp;
    address.base_url = (address.ssh ? "sftp://" : "ftp://") + parsed->host_and_port;
    return address;
}

// A remote file name must name a file in the current directory and nothing else.
bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    if (has_control_character(name)) return false;
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

long whole_seconds_at_least_one(std::chrono::milliseconds limit) {
    const long seconds = static_cast<long>((limit.count() + 999) / 1000);
    return seconds < 1 ? 1 : seconds;
}

class CommandList {
  public:
    CommandList() = default;
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;
    ~CommandList() { curl_slist_free_all(list_); }
    void add(const std::string& command) { list_ = curl_slist_append(list_, command.c_str()); }
    curl_slist* get() const { return list_; }

  private:
    curl_slist* list_ = nullptr;
};

class LocalFile {
  public:
    explicit LocalFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile() {
        if (file_) std::fclose(file_);
    }
    FILE* get() const { return file_; }
    // The size of a regular file; empty for a folder, a device or a file that cannot be read.
    std::optional<curl_off_t> size() const {
        struct stat info {};
        if (!file_ || fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return static_cast<curl_off_t>(info.st_size);
    }

  private:
    FILE* file_;
};

// The newest socket libcurl opened: during an upload, the data connection. Its send queue
// (SIOCOUTQ: bytes the peer has not acknowledged yet) is how far the upload really is.
struct SocketWatch {
    curl_socket_t newest = CURL_SOCKET_BAD;

    static int on_open(void* watch, curl_socket_t socket, curlsocktype) {
        static_cast<SocketWatch*>(watch)->newest = socket;
        return CURL_SOCKOPT_OK;
    }
    static int on_close(void* watch, curl_socket_t socket) {
        auto& self = *static_cast<SocketWatch*>(watch);
        if (self.newest == socket) self.newest = CURL_SOCKET_BAD;
        return ::close(socket);
    }
    long unacknowledged() const {
        int queued = 0;
        if (newest == CURL_SOCKET_BAD || ioctl(newest, SIOCOUTQ, &queued) != 0) return 0;
        return queued;
    }
};

// Watches an upload. A link that keeps moving is never cut, however slow: any change of the
// bytes handed to the data connection or of its unacknowledged queue counts as progress. At the
// end of the file the upload waits until the server's host has acknowledged everything queued,
// so the wait for the server's confirmation starts only when nothing is left in flight (a
// slow uplink may hold minutes of data in the socket buffers).
struct TransferWatch {
    using Clock = std::chrono::steady_clock;
    const FtpLimits& limits;
    const SocketWatch& sockets;
    FILE* file;
    Clock::time_point deadline;
    const UploadWatch* operator_watch = nullptr;
    curl_off_t size = 0;
    bool abandoned = false;
    Clock::time_point last_change = Clock::now();
    curl_off_t last_sent = 0;
    long last_queue = 0;
    bool all_read = false;
    bool read_failed = false;
    // SSH has no per-reply time limit in libcurl: a server that goes silent before the first
    // byte (during a fresh login or while opening the file) is bounded here instead.
    bool bound_first_byte = false;

    // The program gives the upload up (a Stop, the window closing).
    bool operator_gives_up(curl_off_t sent) {
        if (!abandoned && operator_watch && *operator_watch &&
            (*operator_watch)(static_cast<std::int64_t>(sent), static_cast<std::int64_t>(size)))
            abandoned = true;
        return abandoned;
    }

    bool stalled(curl_off_t sent) {
        if (operator_gives_up(sent)) return true;
        const auto now = Clock::now();
        if (now > deadline) return true;
        const long queue = sockets.unacknowledged();
        if (sent != last_sent || queue != last_queue) {
            last_sent = sent;
            last_queue = queue;
            last_change = now;
            return false;
        }
        // Before the first byte, the login and the commands are bounded by the reply limit.
        if (sent == 0 && !all_read) {
            return bound_first_byte && now - last_change > limits.connect + limits.server_reply;
        }
        const bool delivered = all_read && queue == 0;
        return now - last_change > (delivered ? limits.server_reply : limits.stalled_transfer);
    }

    static int on_progress(void* watch, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
        return static_cast<TransferWatch*>(watch)->stalled(sent) ? 1 : 0;
    }

    static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* pointer) {
        auto& watch = *static_cast<TransferWatch*>(pointer);
        const std::size_t got = std::fread(buffer, 1, size * count, watch.file);
        if (got > 0) return got;
        if (std::ferror(watch.file)) {
            watch.read_failed = true;
            return CURL_READFUNC_ABORT;
        }
        watch.all_read = true;
        while (watch.sockets.unacknowledged() > 0) {
            if (watch.stalled(watch.last_sent)) return CURL_READFUNC_ABORT;
            std::this_thread::sleep_for(drain_poll);
        }
        return 0;
    }
    static constexpr std::chrono::milliseconds drain_poll{10};
};

// Replies and transport failures that mean the login is gone (a server that closed an idle
// connection answers 421 or just hangs up), so the request may go out again on a fresh one.
bool login_was_gone(CURLcode code, long reply) {
    return reply == 421 || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
           code == CURLE_GOT_NOTHING || code == CURLE_FTP_WEIRD_SERVER_REPLY;
}

// The SSH server's host key against the user's known_hosts. Only a key recorded there for this
// host and port is taken: an unknown one may be anybody's, and a changed one is what a machine
// in the middle would show. Either would receive the password.
struct HostKeyCheck {
    enum class Seen { nothing, unknown, changed } seen = Seen::nothing;

    static int on_key(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match,
                      void* check) {
        auto& self = *static_cast<HostKeyCheck*>(check);
        if (match == CURLKHMATCH_OK) return CURLKHSTAT_FINE;
        self.seen = match == CURLKHMATCH_MISMATCH ? Seen::changed : Seen::unknown;
        return CURLKHSTAT_REJECT;
    }
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

bool is_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder with known_hosts and the user's keys.
std::string user_ssh_folder() {
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.ssh";
}

// A path in an SFTP quote command, quoted so blanks stay in it.
std::string quoted(const std::string& path) {
    std::string text = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + "\"";
}

// Host names may hold characters an FTP server would not take in a file name.
std::string name_safe(std::string text) {
    for (char& c : text)
        if (!is_host_character(c) || c == '.') c = '_';
    if (text.size() > 32) text.resize(32);
    return text.empty() ? "host" : text;
}

std::string this_host() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "host";
    return name_safe(name);
}

enum class Ability { unknown, yes, no };

constexpr const char* not_atomic_notice =
    "このサーバーは公開画像を一度に置き換えられません（名前の変更を拒否）";

}  // namespace

struct CurlFtpClient::Impl {
    Impl(FtpLimits limits, std::string ca_file, std::string ssh_folder)
        : limits(limits),
          ca_file(std::move(ca_file)),
          ssh_folder(ssh_folder.empty() ? user_ssh_folder() : std::move(ssh_folder)),
          host(this_host()),
          random(std::random_device{}()) {}

    FtpLimits limits;
    std::string ca_file;
    std::string ssh_folder;
    HostKeyCheck host_key;
    std::string host;
    std::mt19937_64 random;
    SocketWatch sockets;
    // The connection lives in the multi handle's cache between calls; the easy handle carries the
    // login and the limits. Both exist from a successful connect to the disconnect.
    CURLM* connections = nullptr;
    CURL* handle = nullptr;
    ServerAddress server;
    // The current remote directory as the server spells it; empty = where the login put us.
    // A relative one is taken from the login's folder.
    std::string directory;
    std::int32_t last_error = 0;
    std::string last_error_text;
    // What this server was seen to allow, kept from connect to disconnect.
    Ability rename_works = Ability::unknown;
    Ability rename_replaces = Ability::unknown;
    // The server refused TLS 1.2 and spoke TLS 1.3.
    bool tls13_only = false;
    bool notice_given = false;
    std::string notice;

    void close() {
        // Closes the cached connection with QUIT, within the reply limit.
        if (connections) curl_multi_cleanup(connections);
        if (handle) curl_easy_cleanup(handle);
        connections = nullptr;
        handle = nullptr;
        directory.clear();
        rename_works = Ability::unknown;
        rename_replaces = Ability::unknown;
        tls13_only = false;
        notice_given = false;
        notice.clear();
    }

    std::string escaped(const std::string& text) const {
        char* escaped_text = curl_easy_escape(handle, text.c_str(), static_cast<int>(text.size()));
        std::string result = escaped_text ? escaped_text : "";
        curl_free(escaped_text);
        return result;
    }

    // The URL of a file (or, with an empty name, of the directory itself) in `dir`. With the
    // single-CWD method libcurl sends everything before the last "/" as one CWD; an absolute
    // directory is written with an escaped leading slash so it is not taken relative to the
    // login directory.
    std::string url_in(const std::string& dir, const std::string& file_name) const {
        if (server.ssh) {
            // SFTP URLs name paths from the server's root; "/~/" is the login's folder.
            std::string url = server.base_url;
            const std::string path = ssh_path(dir, file_name);
            for (std::size_t i = 0; i < path.size();) {
                const auto end = std::min(path.find('/', i + 1), path.size());
                url += "/" + escaped(path.substr(i + 1, end - i - 1));
                i = end;
            }
            return url;
        }
        std::string url = server.base_url + "/";
        if (!dir.empty()) url += escaped(dir) + "/";
        return url + escaped(file_name);
    }

    // The SFTP path of a file in `dir` (of `dir` itself, with a trailing "/", for an empty name).
    static std::string ssh_path(const std::string& dir, const std::string& file_name) {
        std::string path = dir.empty() ? "/~/" : dir.front() == '/' ? dir : "/~/" + dir;
        if (path.back() != '/') path += '/';
        return path + file_name;
    }

    // The remote commands, in the protocol's own words. A leading "*" lets the command fail
    // without failing the request.
    std::string delete_command(const std::string& name) const {
        return server.ssh ? "*rm " + quoted(ssh_path(directory, name)) : "*DELE " + name;
    }
    void add_rename(CommandList& list, const std::string& from, const std::string& to) const {
        if (server.ssh) {
            // SFTP's rename will not replace an existing file on OpenSSH's server (libssh2
            // sends no posix-rename); the fallback in put() learns that once.
            list.add("rename " + quoted(ssh_path(directory, from)) + " " +
                     quoted(ssh_path(directory, to)));
        } else {
            list.add("RNFR " + from);
            list.add("RNTO " + to);
        }
    }

    // Unique across hosts, containers (the same pid) and uploads of one process.
    std::string temporary_name() {
        char part[17];
        std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random()));
        return "kxlive-" + host + "-" + std::to_string(getpid()) + "-" + part + ".part";
    }

    void say_once(const char* text) {
        if (notice_given) return;
        notice_given = true;
        notice = text;
    }

    bool set_up_handle(const std::string& account, const std::string& password) {
        connections = curl_multi_init();
        handle = curl_easy_init();
        if (!connections || !handle) return false;
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, server.ssh ? "sftp" : "ftp");
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_USERNAME, account.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD,
                         static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connect.count()));
        curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         whole_seconds_at_least_one(limits.server_reply));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(limits.whole_call_margin.count()));
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &SocketWatch::on_open);
        curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &sockets);
        curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &SocketWatch::on_close);
        curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &sockets);
        // libcurl closes a cached connection idle for about two minutes; frames further apart
        // than that must still go over the one login of Start.
        curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN,
                         static_cast<long>(limits.idle_connection.count()));
#if LIBCURL_VERSION_NUM >= 0x075700
        // A name lookup that times out must not then wait for the resolver thread to finish.
        curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
#endif
        if (server.ssh) set_up_ssh();
        if (server.tls) {
            // The password must never cross the wire in clear: without TLS there is no login.
            curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
            // Servers that insist the data connection resume the control connection's TLS
            // session (proftpd's and vsftpd's defaults) need the session cache. Under TLS 1.3
            // a session resumes once and the data connection's new ticket then replaces the
            // control connection's, and widespread FTP servers (vsftpd 3.0.3) break uploads
            // off at random; TLS 1.2 resumes the one control session on every data connection.
            // A server that speaks nothing older gets TLS 1.3 with a fresh login per picture.
            curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 1L);
            curl_easy_setopt(handle, CURLOPT_SSLVERSION,
                             tls13_only ? static_cast<long>(CURL_SSLVERSION_TLSv1_3)
                                        : static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                                              static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
            if (!ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
        }
        return true;
    }

    void set_up_ssh() {
        host_key = {};
        const std::string known_hosts = ssh_folder + "/known_hosts";
        curl_easy_setopt(handle, CURLOPT_SSH_KNOWNHOSTS, known_hosts.c_str());
        curl_easy_setopt(handle, CURLOPT_SSH_KEYFUNCTION, &HostKeyCheck::on_key);
        curl_easy_setopt(handle, CURLOPT_SSH_KEYDATA, &host_key);
        long methods = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
        for (const char* name : {"id_ed25519", "id_rsa"}) {
            const std::string key = ssh_folder + "/" + name;
            if (!is_file(key)) continue;
            methods |= CURLSSH_AUTH_PUBLICKEY;
            curl_easy_setopt(handle, CURLOPT_SSH_PRIVATE_KEYFILE, key.c_str());
            // Without the ".pub" beside it, libssh2 derives the public key from the private one.
            const std::string public_key = key + ".pub";
            curl_easy_setopt(handle, CURLOPT_SSH_PUBLIC_KEYFILE,
                             is_file(public_key) ? public_key.c_str() : "");
            break;
        }
        curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, methods);
        // The check that a folder exists lists its names; they are not needed.
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    }

    struct Outcome {
        CURLcode code = CURLE_OK;
        std::int32_t error = 0;  // what last_error() reports for it
        curl_off_t sent = 0;     // bytes of the file handed to the data connection
    };

    // A request that logs in when no connection is open and changes to `dir`, moving no file.
    // `after` runs there once the directory is current.
    Outcome visit(const std::string& dir, const CommandList* after = nullptr) {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, after ? after->get() : nullptr);
        if (server.ssh) {
            // SFTP has no current directory: commands name whole paths and run before a
            // request that moves nothing; a folder is checked by listing it.
            curl_easy_setopt(handle, CURLOPT_POSTQUOTE, nullptr);
            curl_easy_setopt(handle, CURLOPT_QUOTE, after ? after->get() : nullptr);
            const bool list = !after && !dir.empty();
            curl_easy_setopt(handle, CURLOPT_NOBODY, list ? 0L : 1L);
            curl_easy_setopt(handle, CURLOPT_DIRLISTONLY, list ? 1L : 0L);
        }
        curl_easy_setopt(handle, CURLOPT_URL, url_in(dir, "").c_str());
        // libcurl bounds each FTP reply, but no SSH one: there the whole request is bounded.
        const auto bound =
            server.ssh ? limits.connect + limits.server_reply : limits.whole_call_margin;
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(bound.count()));
        const Outcome outcome = perform(nullptr);
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, nullptr);
        curl_easy_setopt(handle, CURLOPT_QUOTE, nullptr);
        curl_easy_setopt(handle, CURLOPT_DIRLISTONLY, 0L);
        after_failure(outcome);
        return outcome;
    }

    // Runs the commands in the current directory; true when all of them were accepted.
    bool run_here(const CommandList& list) {
        if (!handle) return false;
        return visit(directory, &list).code == CURLE_OK;
    }

    // Sends the file under `remote_name` into the current directory; `after` runs once the
    // server has confirmed it.
    Outcome upload(const LocalFile& file, curl_off_t size, const std::string& remote_name,
                   const CommandList* after) {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        // No size given: libcurl then asks for more until the end of the file, and that last
        // call is where the upload waits for the queue to drain (see TransferWatch).
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, after ? after->get() : nullptr);
        curl_easy_setopt(handle, CURLOPT_URL, url_in(directory, remote_name).c_str());
        // The whole call is bounded by the picture's size at the slowest rate still served.
        const auto whole = limits.whole_call_margin +
                           std::chrono::milliseconds(size * 1000 / std::max(1L, limits.floor_rate));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count()));
        if (server.tls && tls13_only) {
            // A TLS 1.3 session resumes once: a fresh login for each picture gives its data
            // connection a control session it can resume, which is what servers insisting on
            // session reuse check.
            curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
        }
        TransferWatch watch{limits,          sockets,
                            file.get(),      std::chrono::steady_clock::now() + whole,
                            &operator_watch, size};
        watch.bound_first_byte = server.ssh;
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &TransferWatch::on_read);
        curl_easy_setopt(handle, CURLOPT_READDATA, &watch);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferWatch::on_progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        watched_upload = &watch;
        Outcome outcome = perform(&watch);
        watched_upload = nullptr;
        if (watch.abandoned) {
            outcome.code = CURLE_ABORTED_BY_CALLBACK;
            outcome.error = upload_abandoned_error;
        }
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, nullptr);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
        curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 0L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 0L);
        after_failure(outcome);
        return outcome;
    }

    // One request; a login the server has closed since the last call (an idle time-out) is
    // noticed, and the request goes out once more on a fresh one.
    Outcome perform(TransferWatch* watch) {
        for (int attempt = 0;; ++attempt) {
            if (watch) {
                std::rewind(watch->file);
                watch->all_read = false;
                watch->last_sent = 0;
                watch->last_queue = 0;
                watch->last_change = std::chrono::steady_clock::now();
            }
            sockets.newest = CURL_SOCKET_BAD;
            Outcome outcome;
            outcome.code = run_transfer();
            if (outcome.code == CURLE_OK) return outcome;
            long reply = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
            curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &outcome.sent);
            if (attempt == 0 && outcome.sent == 0 && login_was_gone(outcome.code, reply)) {
                drop_connections();
                if (!connections) return outcome;
                continue;
            }
            if (watch && watch->read_failed) outcome.code = CURLE_READ_ERROR;
            // Otherwise the upload watch aborts a transfer when a time limit has passed, or when
            // the program gives it up (upload() then says so).
            if (outcome.code == CURLE_ABORTED_BY_CALLBACK) outcome.code = CURLE_OPERATION_TIMEDOUT;
            // The server's refusal when it gave one, otherwise what went wrong on our side. A
            // server without TLS refuses AUTH with some reply that must not read like a wrong
            // password.
            const bool server_refused = reply >= 400 && reply <= 599 &&
                                        outcome.code != CURLE_USE_SSL_FAILED &&
                                        outcome.code != CURLE_READ_ERROR;
            outcome.error = server_refused ? static_cast<std::int32_t>(reply)
                                           : static_cast<std::int32_t>(outcome.code);
            return outcome;
        }
    }

    // Drives one request to its end, blocking like curl_easy_perform. libcurl's own loop sleeps
    // up to a second whenever it watches no socket, which happens while the data connection of
    // a transfer is being set up; waking every few milliseconds keeps that from costing a
    // second on some uploads.
    CURLcode run_transfer() {
        if (curl_multi_add_handle(connections, handle) != CURLM_OK) return CURLE_FAILED_INIT;
        CURLcode result = CURLE_OK;
        int running = 1;
        while (running) {
            if (curl_multi_perform(connections, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (!running) break;
            // libcurl calls the progress function only about once a second while the server
            // takes no data; the program's own reason to give up is asked here, far more often.
            if (watched_upload && watched_upload->operator_gives_up(uploaded_so_far())) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            long due_ms = -1;
            curl_multi_timeout(connections, &due_ms);
            const int wait_ms = due_ms >= 0 && due_ms < longest_wait_ms ? static_cast<int>(due_ms)
                                                                        : longest_wait_ms;
            curl_multi_poll(connections, nullptr, 0, wait_ms, nullptr);
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(connections, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                result = message->data.result;
        }
        curl_multi_remove_handle(connections, handle);
        return result;
    }
    static constexpr int longest_wait_ms = 10;

    TransferWatch* watched_upload = nullptr;  // the upload under way, while one is
    UploadWatch operator_watch;               // the program's own reason to give an upload up

    curl_off_t uploaded_so_far() const {
        curl_off_t sent = 0;
        curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent);
        return sent;
    }

    // Forgets every cached connection, so the next request logs in afresh.
    void drop_connections() {
        curl_multi_cleanup(connections);
        connections = curl_multi_init();
        if (!connections) {
            curl_easy_cleanup(handle);
            handle = nullptr;
        }
    }

    // After a time-out libcurl may keep the wedged connection and hand it to the next request,
    // which then fails at once; so may one given up half-way.
    void after_failure(const Outcome& outcome) {
        if (outcome.code == CURLE_OPERATION_TIMEDOUT || outcome.code == CURLE_ABORTED_BY_CALLBACK)
            drop_connections();
    }

    std::int16_t refuse(std::int32_t error) {
        last_error = error;
        switch (error) {
            case CURLE_USE_SSL_FAILED:
                last_error_text = "サーバーがTLSを提供していません";
                break;
            case CURLE_PEER_FAILED_VERIFICATION:
                if (server.ssh && host_key.seen == HostKeyCheck::Seen::changed)
                    last_error_text = "サーバーの鍵が known_hosts の鍵と違います（接続しません）";
                else if (server.ssh)
                    last_error_text = "サーバーの鍵が known_hosts にありません（接続しません）";
                else
                    last_error_text = "サーバーの証明書を確認できません";
                break;
            default:
                last_error_text.clear();
        }
        return 0;
    }

    // Removes a temporary file of ours; a failure of this is not reported. Where the server
    // could not be reached, the name is kept and the next upload that gets through removes it.
    void remove(const std::string& name) {
        CommandList list;
        list.add(delete_command(name));
        if (!run_here(list)) orphans.push_back(name);
    }
    std::vector<std::string> orphans;

    // The commands after an upload: `commands`, then the removal of earlier orphans.
    void add_orphan_removal(CommandList& list) const {
        for (const auto& name : orphans) list.add(delete_command(name));
    }
    std::int16_t succeeded() {
        orphans.clear();
        return -1;
    }

    std::int16_t put(const std::string& local_path, const std::string& remote_name);
    std::int16_t plain_upload(const LocalFile& file, curl_off_t size,
                              const std::string& remote_name);
};

std::int16_t CurlFtpClient::Impl::put(const std::string& local_path,
                                      const std::string& remote_name) {
    LocalFile file(local_path);
    const auto size = file.size();
    if (!size) return refuse(local_file_error);

    // A server known not to rename takes the picture under its public name directly.
    if (rename_works == Ability::no) return plain_upload(file, *size, remote_name);

    // A web page reading the remote folder must never see half a picture: the data goes to a
    // temporary name and is renamed over the real one only once the server has all of it.
    const std::string temporary = temporary_name();
    CommandList rename;
    // Where a rename may not replace a file, the old picture goes first; the page misses it
    // only for that moment.
    if (rename_replaces == Ability::no) rename.add(delete_command(remote_name));
    add_rename(rename, temporary, remote_name);
    add_orphan_removal(rename);
    const auto outcome = upload(file, *size, temporary, &rename);
    if (outcome.code == CURLE_OK) {
        rename_works = Ability::yes;
        return succeeded();
    }
    if (outcome.code != CURLE_QUOTE_ERROR || !handle) {
        // Part of the file, or an empty one, may stand under the temporary name. Where the
        // server cannot be reached at all there is nothing to remove.
        if (handle && outcome.code != CURLE_COULDNT_CONNECT &&
            outcome.code != CURLE_COULDNT_RESOLVE_HOST && outcome.code != CURLE_LOGIN_DENIED &&
            outcome.code != CURLE_PEER_FAILED_VERIFICATION)
            remove(temporary);
        return refuse(outcome.error);
    }

    // The whole picture stands under the temporary name and the rename was refused. Which
    // rename: any, or only one onto an existing name? A rename onto a free name tells.
    std::string parked = temporary;
    if (rename_works == Ability::unknown) {
        const std::string probe = temporary_name();
        CommandList probe_rename;
        add_rename(probe_rename, temporary, probe);
        if (run_here(probe_rename)) {
            rename_works = Ability::yes;
            parked = probe;
        } else {
            rename_works = Ability::no;
        }
    }
    if (rename_works == Ability::yes && rename_replaces != Ability::no) {
        // Renaming works, only not over the public picture: that one goes first.
        CommandList replace;
        replace.add(delete_command(remote_name));
        add_rename(replace, parked, remote_name);
        if (run_here(replace)) {
            rename_replaces = Ability::no;
            say_once(not_atomic_notice);
            return succeeded();
        }
    }

    // No rename at all, or even that failed: the picture goes up again under its public name,
    // which replaces the old one in place (a reader may then catch it half written).
    remove(parked);
    if (rename_works == Ability::no) say_once(not_atomic_notice);
    return plain_upload(file, *size, remote_name);
}

std::int16_t CurlFtpClient::Impl::plain_upload(const LocalFile& file, curl_off_t size,
                                               const std::string& remote_name) {
    CommandList after;
    add_orphan_removal(after);
    const auto plain = upload(file, size, remote_name, &after);
    return plain.code == CURLE_OK ? succeeded() : refuse(plain.error);
}

CurlFtpClient::CurlFtpClient(FtpLimits limits, std::string ca_file, std::string ssh_folder)
    : impl_(std::make_unique<Impl>(limits, std::move(ca_file), std::move(ssh_folder))) {
    // Reference-counted by libcurl; paired with the cleanup in the destructor.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

CurlFtpClient::~CurlFtpClient() {
    impl_->close();
    curl_global_cleanup();
}

std::int16_t CurlFtpClient::connect(const std::string& server, const std::string& account,
                                    const std::string& password) {
    // A second connect replaces the first connection: the client holds only one.
    impl_->close();
    const auto address = parse_server(server);
    if (!address || has_control_character(account) || has_control_character(password) ||
        account.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
        return impl_->refuse(refused_text_error);
    impl_->server = *address;
    if (!impl_->set_up_handle(account, password)) return impl_->refuse(CURLE_FAILED_INIT);

    // Log in now, so a wrong password is reported by connect and not by the first upload.
    auto outcome = impl_->visit("");
    if (outcome.code == CURLE_SSL_CONNECT_ERROR && impl_->server.tls) {
        impl_->close();
        impl_->server = *address;
        impl_->tls13_only = true;
        if (!impl_->set_up_handle(account, password)) return impl_->refuse(CURLE_FAILED_INIT);
        outcome = impl_->visit("");
    }
    if (outcome.code != CURLE_OK) {
        impl_->close();
        return impl_->refuse(outcome.error);
    }
    return 1;
}

std::int16_t CurlFtpClient::set_cd(const std::string& directory) {
    if (!impl_->handle) return impl_->refuse(no_connection_error);
    if (directory.empty() || has_control_character(directory) ||
        directory.find('\0') != std::string::npos)
        return impl_->refuse(refused_text_error);

    std::string target = directory;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    if (target.front() != '/' && !impl_->directory.empty()) {
        target = impl_->directory + (impl_->directory == "/" ? "" : "/") + target;
    }
    // Changing into it is the check that it exists.
    auto outcome = impl_->visit(target);
    const bool missing =
        impl_->server.ssh ? outcome.code == CURLE_REMOTE_FILE_NOT_FOUND : outcome.error == 550;
    if (outcome.code != CURLE_OK && missing && target.size() > 1 && target.front() == '/' &&
        impl_->handle) {
        // A login not locked into its home folder sees the server's whole tree, where
        // "/homepage" is not the site's folder; the login's own "homepage" is.
        std::string from_login = target.substr(target.find_first_not_of('/'));
        if (impl_->visit(from_login).code == CURLE_OK) {
            impl_->directory = from_login;
            return 1;
        }
    }
    if (outcome.code != CURLE_OK) return impl_->refuse(outcome.error);
    impl_->directory = target;
    return 1;
}

std::int16_t CurlFtpClient::put_bin(const std::string& local_path, const std::string& remote_name) {
    if (!impl_->handle) return impl_->refuse(no_connection_error);
    if (!is_plain_file_name(remote_name)) return impl_->refuse(refused_text_error);
    return impl_->put(local_path, remote_name);
}

std::int16_t CurlFtpClient::disconnect() {
    if (!impl_->handle) return impl_->refuse(no_connection_error);
    impl_->close();
    return 1;
}

std::int32_t CurlFtpClient::last_error() { return impl_->last_error; }

std::string CurlFtpClient::last_error_text() { return impl_->last_error_text; }

std::string CurlFtpClient::take_notice() { return std::exchange(impl_->notice, {}); }

void CurlFtpClient::watch_uploads(UploadWatch watch) { impl_->operator_watch = std::move(watch); }

}  // namespace kx
