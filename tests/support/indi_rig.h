#pragma once
// What the INDI tests and the benchmark share: an indiserver of their own on a free loopback
// port (its own HOME, so the drivers' configuration files stay in a scratch folder), the
// command-line tools run with a time limit, and a small libindiclient client that keeps a copy of
// every property, message and BLOB it receives.
#include <baseclient.h>
#include <basedevice.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kx::test {

// Output and exit status of a program run with a time limit; nullopt when it had to be killed.
struct ToolResult {
    int status = -1;
    std::string output;
};
std::optional<ToolResult> run_tool(const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds limit);

class IndiServer {
  public:
    // Starts indiserver with the drivers (paths or names on PATH) and waits until it listens.
    // `home` keeps the drivers' configuration between servers; empty: a fresh scratch folder.
    explicit IndiServer(const std::vector<std::string>& drivers, std::filesystem::path home = {});
    ~IndiServer();
    IndiServer(const IndiServer&) = delete;
    IndiServer& operator=(const IndiServer&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& home() const { return home_; }
    std::string log() const;  // indiserver's and the drivers' stderr

    // indi_setprop / indi_getprop against this server. setprop returns whether it was accepted.
    bool set(const std::string& spec) const;
    std::optional<std::string> get(const std::string& spec,
                                   std::chrono::milliseconds limit = std::chrono::seconds(3)) const;

  private:
    std::filesystem::path home_;
    bool own_home_ = false;
    int port_ = 0;
    int pid_ = -1;
};

class Client : public INDI::BaseClient {
  public:
    using Clock = std::chrono::steady_clock;
    struct Property {
        IPState state = IPS_IDLE;
        std::map<std::string, double> numbers;
        std::map<std::string, bool> switches;
        std::map<std::string, std::string> texts;
        int updates = 0;  // definitions and updates received
        Clock::time_point at;
    };
    struct Blob {
        std::string device;
        std::string format;
        std::vector<char> bytes;
        Clock::time_point at;
    };
    struct Message {
        std::string device;
        std::string text;
        Clock::time_point at;
    };

    // Connects to the server and asks for BLOBs of every device alongside the other properties.
    explicit Client(int port);
    ~Client() override;

    // Waits until `ready` holds (it runs under the client's lock with the client's records).
    bool wait_until(const std::function<bool(const Client&)>& ready,
                    std::chrono::milliseconds limit);
    // Copies, taken under the lock.
    std::optional<Property> property(const std::string& device, const std::string& name);
    std::set<std::string> property_names(const std::string& device);
    std::vector<Blob> blobs();
    std::vector<Message> messages();

    void set_number(const std::string& device, const std::string& property,
                    const std::string& element, double value);
    void set_switch(const std::string& device, const std::string& property,
                    const std::string& element);

    // Read under the lock only (inside wait_until).
    const Property* find(const std::string& device, const std::string& name) const;
    std::size_t blob_count() const { return blobs_.size(); }
    const std::vector<Message>& message_log() const { return messages_; }

  protected:
    void newDevice(INDI::BaseDevice device) override;
    void newProperty(INDI::Property property) override;
    void updateProperty(INDI::Property property) override;
    void newMessage(INDI::BaseDevice device, int id) override;

  private:
    void record(INDI::Property property);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Property> properties_;  // "device.name"
    std::vector<Blob> blobs_;
    std::vector<Message> messages_;
};

}  // namespace kx::test
