#include "output/curl_ftp_client.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

namespace kx {

namespace {

constexpr std::int32_t no_connection_error = CURLE_COULDNT_CONNECT;
constexpr std::int32_t refused_text_error = CURLE_URL_MALFORMAT;
constexpr std::int32_t local_file_error = CURLE_READ_ERROR;

// Control characters would end an FTP command line early and start another one.
bool has_control_character(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool is_host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

struct ServerAddress {
    std::string base_url;  // "ftp://host[:port]", no trailing slash
    bool tls = false;
};

// Accepts a host name, an IPv4 address or a bracketed IPv6 address, an optional port, an
// optional scheme and one trailing "/". Everything else would let the typed text pick a path,
// a user or another protocol.
std::optional<ServerAddress> parse_server(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    ServerAddress address;
    if (starts_with_ignoring_case(text, "ftps://")) {
        address.tls = true;
        text.remove_prefix(7);
    } else if (starts_with_ignoring_case(text, "ftp://")) {
        text.remove_prefix(6);
    }
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);

    std::string_view host = text, port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        for (char c : text.substr(1, close - 1))
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == ':' || c == '.'))
                return std::nullopt;
        host = text.substr(0, close + 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        const auto colon = text.find(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (host.empty()) return std::nullopt;
        for (char c : host)
            if (!is_host_character(c)) return std::nullopt;
    }
    if (port.size() > 5) return std::nullopt;
    long port_number = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        port_number = port_number * 10 + (c - '0');
    }
    if (!port.empty() && (port_number < 1 || port_number > 65535)) return std::nullopt;

    address.base_url = "ftp://" + std::string(host);
    if (!port.empty()) address.base_url += ":" + std::string(port);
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

// Watches an upload's progress. libcurl's own low-speed check averages over several seconds, so a
// burst into the socket buffers hides a dead data connection for longer than the limit; and
// after the last byte it waits up to a minute for the server's confirmation, whatever the reply
// limit says. Both are cut to our limits here.
struct ProgressWatch {
    FtpLimits limits;
    const UploadWatch* operator_watch = nullptr;  // the program's own reason to give up
    bool abandoned = false;
    std::chrono::steady_clock::time_point last_change = std::chrono::steady_clock::now();
    curl_off_t last_sent = 0;

    static int on_progress(void* watch_pointer, curl_off_t, curl_off_t, curl_off_t total,
                           curl_off_t sent) {
        auto& watch = *static_cast<ProgressWatch*>(watch_pointer);
        if (watch.operator_watch && *watch.operator_watch &&
            (*watch.operator_watch)(static_cast<std::int64_t>(sent),
                                    static_cast<std::int64_t>(total))) {
            watch.abandoned = true;
            return 1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (sent != watch.last_sent) {
            watch.last_sent = sent;
            watch.last_change = now;
            return 0;
        }
        // Before the first byte, the login and the commands are bounded by the reply limit.
        if (sent == 0) return 0;
        const auto limit =
            sent >= total ? watch.limits.server_reply : watch.limits.stalled_transfer;
        return now - watch.last_change > limit ? 1 : 0;
    }
};

}  // namespace

struct CurlFtpClient::Impl {
    explicit Impl(FtpLimits limits) : limits(limits) {}

    FtpLimits limits;
    // The connection lives in the multi handle's cache between calls; the easy handle carries the
    // login and the limits. Both exist from a successful connect to the disconnect.
    CURLM* connections = nullptr;
    CURL* handle = nullptr;
    ServerAddress server;
    // The current remote directory as the server spells it; empty = where the login put us.
    std::string directory;
    std::int32_t last_error = 0;
    UploadWatch operator_watch;

    void close() {
        // Closes the cached connection with QUIT, within the reply limit.
        if (connections) curl_multi_cleanup(connections);
        if (handle) curl_easy_cleanup(handle);
        connections = nullptr;
        handle = nullptr;
        directory.clear();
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
        std::string url = server.base_url + "/";
        if (!dir.empty()) url += escaped(dir) + "/";
        return url + escaped(file_name);
    }

    bool set_up_handle(const std::string& account, const std::string& password) {
        connections = curl_multi_init();
        handle = curl_easy_init();
        if (!connections || !handle) return false;
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_USERNAME, account.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD,
                         static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connect.count()));
        curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         whole_seconds_at_least_one(limits.server_reply));
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         whole_seconds_at_least_one(limits.stalled_transfer));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole_call.count()));
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        // libcurl closes a cached connection idle for about two minutes; frames further apart
        // than that must still go over the one login of Start.
        curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN,
                         static_cast<long>(limits.idle_connection.count()));
#if LIBCURL_VERSION_NUM >= 0x075700
        // A name lookup that times out must not then wait for the resolver thread to finish.
        curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
#endif
        if (server.tls) {
            // The password must never cross the wire in clear: without TLS there is no login.
            curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        }
        return true;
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
        curl_easy_setopt(handle, CURLOPT_URL, url_in(dir, "").c_str());
        const Outcome outcome = perform();
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, nullptr);
        after_failure(outcome);
        return outcome;
    }

    Outcome upload(const LocalFile& file, curl_off_t size, const std::string& temporary_name,
                   const CommandList& rename) {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READDATA, file.get());
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, rename.get());
        curl_easy_setopt(handle, CURLOPT_URL, url_in(directory, temporary_name).c_str());
        ProgressWatch watch{limits, &operator_watch};
        watched_upload = &watch;
        upload_size = size;
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &ProgressWatch::on_progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        Outcome outcome = perform();
        watched_upload = nullptr;
        if (watch.abandoned) {
            outcome.code = CURLE_ABORTED_BY_CALLBACK;
            outcome.error = upload_abandoned_error;
        }
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, nullptr);
        curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
        after_failure(outcome);
        return outcome;
    }

    Outcome perform() {
        Outcome outcome;
        outcome.code = run_transfer();
        if (outcome.code == CURLE_OK) return outcome;
        // The upload watch aborts a transfer when a time limit has passed, or when the program
        // gives it up (upload() then says so).
        if (outcome.code == CURLE_ABORTED_BY_CALLBACK) outcome.code = CURLE_OPERATION_TIMEDOUT;
        // The server's refusal when it gave one, otherwise what went wrong on our side.
        long reply = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
        outcome.error = reply >= 400 && reply <= 599 ? static_cast<std::int32_t>(reply)
                                                     : static_cast<std::int32_t>(outcome.code);
        curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &outcome.sent);
        return outcome;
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
            if (watched_upload && operator_gives_up()) {
                watched_upload->abandoned = true;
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

    ProgressWatch* watched_upload = nullptr;  // the upload under way, while one is
    curl_off_t upload_size = 0;

    bool operator_gives_up() {
        if (!operator_watch) return false;
        curl_off_t sent = 0;
        curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent);
        return operator_watch(static_cast<std::int64_t>(sent),
                              static_cast<std::int64_t>(upload_size));
    }

    // After a time-out libcurl may keep the wedged connection and hand it to the next request,
    // which then fails at once. Dropping the cache makes the next call log in afresh.
    void after_failure(const Outcome& outcome) {
        if (outcome.code != CURLE_OPERATION_TIMEDOUT && outcome.code != CURLE_ABORTED_BY_CALLBACK)
            return;
        curl_multi_cleanup(connections);
        connections = curl_multi_init();
        if (!connections) {
            curl_easy_cleanup(handle);
            handle = nullptr;
        }
    }

    std::int16_t refuse(std::int32_t error) {
        last_error = error;
        return 0;
    }
};

CurlFtpClient::CurlFtpClient(FtpLimits limits) : impl_(std::make_unique<Impl>(limits)) {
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
    const auto outcome = impl_->visit("");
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
    const auto outcome = impl_->visit(target);
    if (outcome.code != CURLE_OK) return impl_->refuse(outcome.error);
    impl_->directory = target;
    return 1;
}

std::int16_t CurlFtpClient::put_bin(const std::string& local_path, const std::string& remote_name) {
    if (!impl_->handle) return impl_->refuse(no_connection_error);
    if (!is_plain_file_name(remote_name)) return impl_->refuse(refused_text_error);
    LocalFile file(local_path);
    const auto size = file.size();
    if (!size) return impl_->refuse(local_file_error);

    // A web page reading the remote folder must never see half a picture: the data goes to a
    // temporary name and is renamed over the real one only once the server has all of it.
    const std::string temporary_name = ".kxlive-" + std::to_string(getpid()) + ".part";
    CommandList rename;
    rename.add("RNFR " + temporary_name);
    rename.add("RNTO " + remote_name);
    const auto outcome = impl_->upload(file, *size, temporary_name, rename);
    if (outcome.code == CURLE_OK) return -1;

    // Some servers never let a rename replace a file: the old picture goes first, then the new
    // one takes its name. The web page misses it only for that moment.
    if (impl_->handle && outcome.code == CURLE_QUOTE_ERROR) {
        CommandList replace;
        replace.add("*DELE " + remote_name);
        replace.add("RNFR " + temporary_name);
        replace.add("RNTO " + remote_name);
        if (impl_->visit(impl_->directory, &replace).code == CURLE_OK) return -1;
    }

    // Data reached the server, or the rename failed: a partial or orphaned temporary file may
    // stand there. Remove it where the server still answers; a failure of this is not reported.
    // An upload given up may have left an empty one even before the first byte.
    if (impl_->handle && (outcome.sent > 0 || outcome.code == CURLE_QUOTE_ERROR ||
                          outcome.code == CURLE_ABORTED_BY_CALLBACK)) {
        CommandList remove;
        remove.add("*DELE " + temporary_name);
        impl_->visit(impl_->directory, &remove);
    }
    return impl_->refuse(outcome.error);
}

std::int16_t CurlFtpClient::disconnect() {
    if (!impl_->handle) return impl_->refuse(no_connection_error);
    impl_->close();
    return 1;
}

std::int32_t CurlFtpClient::last_error() { return impl_->last_error; }

void CurlFtpClient::watch_uploads(UploadWatch watch) { impl_->operator_watch = std::move(watch); }

}  // namespace kx
