// The hardware backends against fake system calls: which device an address reaches, the ioctl
// order the ppdev driver needs, and what the operator reads when the port is out of reach.
// Real-port checks run only when the environment names a port.
// The request numbers of linux/ppdev.h are built with the _IO macros of sys/ioctl.h.
#include "camera/port_backends.h"

#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/direct_port.h"
#include "camera/ppdev_port.h"
#include "camera/simulated_controller.h"
#include "common/errors.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// A kernel's parport listing in a temporary folder, and a driver that logs every call.
struct FakePpdev : PpdevSystem {
    // Log is shared with the test through a shared_ptr, because PpdevPort takes ownership of the
    // fake.
    struct Log {
        std::vector<std::string> calls;
        int open_error = 0;
        int claim_error = 0;
        int register_error = 0;  // every register call fails: the adapter was unplugged
        // The values register reads hand back.
        unsigned char status = 0x7F;
        unsigned char data = 0xA5;
        unsigned char control = 0x0C;
    };

    FakePpdev(fs::path root, std::shared_ptr<Log> log)
        : root(std::move(root)), log(std::move(log)) {}

    // Open fails with open_error in errno; otherwise it hands out descriptors 3, 4 and so on in
    // order.
    int open_device(const std::string& path) override {
        if (log->open_error != 0) {
            log->calls.push_back("open " + path + " refused");
            errno = log->open_error;
            return -1;
        }
        log->calls.push_back("open " + path);
        return next_fd++;
    }
    int io_control(int fd, unsigned long request, void* argument) override {
        const std::string on = " fd" + std::to_string(fd);
        // A register write passes its argument as one unsigned char; PPDATADIR passes an int
        // instead.
        auto byte = [&] { return std::to_string(*static_cast<unsigned char*>(argument)); };
        // register_error fails every call except claim and release, so a lost adapter can still be
        // released and closed.
        if (log->register_error != 0 && request != PPCLAIM && request != PPRELEASE) {
            log->calls.push_back("register call fails" + on);
            errno = log->register_error;
            return -1;
        }
        switch (request) {
            case PPCLAIM:
                log->calls.push_back("PPCLAIM" + on);
                // The claim is logged even when it fails, so the cases can see it was tried.
                if (log->claim_error != 0) {
                    errno = log->claim_error;
                    return -1;
                }
                return 0;
            case PPRELEASE:
                log->calls.push_back("PPRELEASE" + on);
                return 0;
            case PPWDATA:
                log->calls.push_back("PPWDATA " + byte() + on);
                return 0;
            case PPWCONTROL:
                log->calls.push_back("PPWCONTROL " + byte() + on);
                return 0;
            case PPDATADIR:
                log->calls.push_back("PPDATADIR " + std::to_string(*static_cast<int*>(argument)) +
                                     on);
                return 0;
            case PPRDATA:
                *static_cast<unsigned char*>(argument) = log->data;
                log->calls.push_back("PPRDATA" + on);
                return 0;
            case PPRSTATUS:
                *static_cast<unsigned char*>(argument) = log->status;
                log->calls.push_back("PPRSTATUS" + on);
                return 0;
            case PPRCONTROL:
                *static_cast<unsigned char*>(argument) = log->control;
                log->calls.push_back("PPRCONTROL" + on);
                return 0;
        }
        // Any other request is logged, so a test would see it in the call list.
        log->calls.push_back("unexpected ioctl");
        errno = EINVAL;
        return -1;
    }
    int close_device(int fd) override {
        log->calls.push_back("close fd" + std::to_string(fd));
        return 0;
    }
    // The port searches this folder for parport listings; here it is the temporary tree.
    std::string proc_root() const override { return root.string(); }

    fs::path root;
    std::shared_ptr<Log> log;
    int next_fd = 3;
};

struct PpdevTest : ::testing::Test {
    PpdevTest() {
        // The folder name includes the process id and the test name, so separate runs and tests
        // never share a tree.
        root = fs::temp_directory_path() /
               ("kx-parport-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // default has no base-addr file, so the base search must pass over it.
        fs::create_directories(root / "default");  // the driver's own settings, no port
        std::ofstream(root / "default" / "timeslice") << "200\n";
        // parport0's base 888 is 0x378 and parport1's 632 is 0x278; the second number on each line
        // is not a base.
        add_port("parport0", "888\t1912\n");
        add_port("parport1", "632\t-1\n");
    }
    ~PpdevTest() override { fs::remove_all(root); }

    void set_holder(const std::string& holder) {
        // devices/active holds what the kernel lists as holding parport0; the cases treat "none"
        // as free.
        fs::create_directories(root / "parport0" / "devices");
        std::ofstream(root / "parport0" / "devices" / "active") << holder;
    }
    void add_port(const std::string& name, const std::string& base) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "base-addr") << base;
    }
    std::unique_ptr<PpdevPort> make() {
        // Each port gets its own fake, but all of them write to the one shared log.
        return std::make_unique<PpdevPort>(std::make_unique<FakePpdev>(root, log));
    }
    std::vector<std::string> calls_since(std::size_t start) const {
        return {log->calls.begin() + static_cast<long>(start), log->calls.end()};
    }

    fs::path root;
    std::shared_ptr<FakePpdev::Log> log = std::make_shared<FakePpdev::Log>();
};

TEST_F(PpdevTest, FindsThePortWhoseBaseIsTheDataAddress) {
    FakePpdev system(root, log);
    EXPECT_EQ(find_parport_named_by_base(system, 0x378), "parport0");
    EXPECT_EQ(find_parport_named_by_base(system, 0x278), "parport1");
    EXPECT_EQ(find_parport_named_by_base(system, 0x3BC), std::nullopt);
    // 1912 appears only as parport0's second number, so nothing matches.
    EXPECT_EQ(find_parport_named_by_base(system, 1912), std::nullopt) << "only the first number";
    FakePpdev nowhere(root / "missing", log);
    // A root with no listing finds nothing and does not throw.
    EXPECT_EQ(find_parport_named_by_base(nowhere, 0x378), std::nullopt);
}

// Each register access of the channel, and the driver calls it must turn into.
TEST_F(PpdevTest, RegisterAccessesBecomeTheDriversCallsInOrder) {
    auto port = make();
    struct Step {
        const char* name;
        std::function<void(PpdevPort&)> access;
        std::vector<std::string> calls;
    };
    // The first access opens and claims. Control 4 writes the lines, then PPDATADIR 0. Control 38
    // first sets PPDATADIR 1, then writes 6, that is 38 without the 0x20 bit. 39 becomes 7 with no
    // direction change. A control read adds 0x20 to the driver's 0x0C while in input. 0x27A
    // reaches parport1 on descriptor 4, and status writes are dropped.
    const std::vector<Step> steps = {
        {"first access, a status read, opens and claims the port at base 0x378",
         [](PpdevPort& p) { EXPECT_EQ(p.read(0x379), 0x7F); },
         {"open /dev/parport0", "PPCLAIM fd3", "PPRSTATUS fd3"}},
        {"data write", [](PpdevPort& p) { p.write(0x378, 0x55); }, {"PPWDATA 85 fd3"}},
        {"idle control: lines first, then data drivers on",
         [](PpdevPort& p) { p.write(0x37A, 4); },
         {"PPWCONTROL 4 fd3", "PPDATADIR 0 fd3"}},
        {"strobe: no direction change",
         [](PpdevPort& p) { p.write(0x37A, 5); },
         {"PPWCONTROL 5 fd3"}},
        {"read mode: data drivers off before the lines ask the controller to talk",
         [](PpdevPort& p) { p.write(0x37A, 38); },
         {"PPDATADIR 1 fd3", "PPWCONTROL 6 fd3"}},
        {"data read", [](PpdevPort& p) { EXPECT_EQ(p.read(0x378), 0xA5); }, {"PPRDATA fd3"}},
        {"byte taken, still input", [](PpdevPort& p) { p.write(0x37A, 39); }, {"PPWCONTROL 7 fd3"}},
        {"control read shows the direction bit",
         [](PpdevPort& p) { EXPECT_EQ(p.read(0x37A), 0x0C | 0x20); },
         {"PPRCONTROL fd3"}},
        {"back to output",
         [](PpdevPort& p) { p.write(0x37A, 4); },
         {"PPWCONTROL 4 fd3", "PPDATADIR 0 fd3"}},
        {"another port opens its own device",
         [](PpdevPort& p) { p.write(0x27A, 4); },
         {"open /dev/parport1", "PPCLAIM fd4", "PPWCONTROL 4 fd4", "PPDATADIR 0 fd4"}},
        {"status writes go nowhere", [](PpdevPort& p) { p.write(0x379, 1); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t start = log->calls.size();
        step.access(*port);
        EXPECT_EQ(calls_since(start), step.calls);
    }
    const std::size_t start = log->calls.size();
    // Destroying the port releases and closes each device, the newest first.
    port.reset();
    EXPECT_EQ(calls_since(start), (std::vector<std::string>{"PPRELEASE fd4", "close fd4",
                                                            "PPRELEASE fd3", "close fd3"}));
}

TEST_F(PpdevTest, PortOutOfReachIsReportedAndTriedAgainLater) {
    struct Case {
        const char* name;
        std::uint16_t address;
        int open_error, claim_error;
        const char* holder;  // what the kernel says holds the port
        std::string message;
        std::vector<std::string> calls;
    };
    // 0x3BE is the control register of the 0x3BC set, so the message names 0x3BC and nothing is
    // opened. A listed holder stops the attempt before any open, and EINTR and ENXIO from the
    // claim give different messages, each closing the descriptor.
    const std::vector<Case> cases = {
        {"no port at the address: named by its base",
         0x3BE,
         0,
         0,
         "none",
         " パラレルポート0x3BCが見つかりません（ppdevにこのアドレスのポートがありません・--ppdev=/"
         "dev/parportNで指定できます）",
         {}},
        {"no permission",
         0x37A,
         EACCES,
         0,
         "none",
         " /dev/parport0を開けません（権限がありません・利用者をlpグループに加えて下さい）",
         {"open /dev/parport0 refused"}},
        {"no driver",
         0x378,
         ENXIO,
         0,
         "none",
         " /dev/parport0を開けません（ppdevドライバが読み込まれていません）",
         {"open /dev/parport0 refused"}},
        // The kernel's claim would sleep until the holder lets go: never try it.
        {"held by another program",
         0x378,
         0,
         0,
         "ppdev1\n",
         " /dev/parport0は他のプログラムが使用中です（ppdev1）",
         {}},
        // Taken between the look and the claim: the claim is cut short.
        {"claim interrupted after its time",
         0x378,
         0,
         EINTR,
         "none",
         " /dev/parport0は他のプログラムが使用中です（1秒待っても空きません）",
         {"open /dev/parport0", "PPCLAIM fd3", "close fd3"}},
        {"registered exclusively by another program",
         0x378,
         0,
         ENXIO,
         "none\n",
         " /dev/parport0は他のプログラムが使用中です（排他的に登録されています）",
         {"open /dev/parport0", "PPCLAIM fd3", "close fd3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->calls.clear();
        log->open_error = c.open_error;
        log->claim_error = c.claim_error;
        set_holder(c.holder);
        auto port = make();
        try {
            port->write(c.address, 4);
            ADD_FAILURE() << "no PortUnavailable";
        } catch (const PortUnavailable& failure) {
            EXPECT_EQ(failure.what(), c.message);
        }
        EXPECT_EQ(log->calls, c.calls);
        // There is no port at 0x3BC to try again.
        if (c.address == 0x3BE) continue;

        // The operator fixes it (joins the group, loads the driver, ends the other program) and
        // tries again.
        log->open_error = log->claim_error = 0;
        set_holder("none\n");
        log->calls.clear();
        port->write(c.address, 4);
        EXPECT_EQ(log->calls.front(), "open /dev/parport0");
    }
}

TEST_F(PpdevTest, NamedDeviceServesEveryAddressSet) {
    // A card at an address the kernel lists as 53264 (0xD010): the operator names its device.
    add_port("parport2", "53264\t53248\n");
    // Naming the device skips the base search, so every address set uses /dev/parport2 whatever
    // the listed base.
    auto port =
        std::make_unique<PpdevPort>(std::make_unique<FakePpdev>(root, log), "/dev/parport2");
    port->write(0x37A, 4);
    port->write(0x378, 0x41);
    EXPECT_EQ(port->read(0x379), log->status);
    port->write(0x27A, 5);  // another address set: the same device, not a second claim
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"open /dev/parport2", "PPCLAIM fd3", "PPWCONTROL 4 fd3",
                                        "PPDATADIR 0 fd3", "PPWDATA 65 fd3", "PPRSTATUS fd3",
                                        "PPWCONTROL 5 fd3"}));
}

// A path the operator typed that does not exist is a wrong path, not a missing driver; a port the
// kernel lists without its device file is the driver's.
TEST_F(PpdevTest, MissingNamedDeviceIsCalledAWrongPath) {
    // ENOENT on a device the operator named means a wrong path.
    log->open_error = ENOENT;
    auto named =
        std::make_unique<PpdevPort>(std::make_unique<FakePpdev>(root, log), "/dev/parport9");
    try {
        named->write(0x37A, 4);
        ADD_FAILURE() << "no error";
    } catch (const PortUnavailable& failure) {
        EXPECT_EQ(
            std::string(failure.what()),
            " /dev/"
            "parport9を開けません（そのファイルはありません・--ppdev=のパスを確かめて下さい）");
    }
    auto found = make();
    try {
        // The same ENOENT on a device found through the listing is blamed on the driver instead.
        found->write(0x37A, 4);
        ADD_FAILURE() << "no error";
    } catch (const PortUnavailable& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  " /dev/parport0を開けません（ppdevドライバが読み込まれていません）");
    }
}

TEST_F(PpdevTest, AdapterLostMidUseIsReopenedOnTheNextAccess) {
    auto port = make();
    port->write(0x37A, 4);
    // ENODEV on every register call stands for an unplugged adapter.
    log->register_error = ENODEV;
    log->calls.clear();
    try {
        port->read(0x379);
        ADD_FAILURE() << "no PortUnavailable";
    } catch (const PortUnavailable& failure) {
        // The message names the call that failed.
        EXPECT_NE(std::string(failure.what()).find("PPRSTATUS"), std::string::npos);
    }
    // After the failed read the device is released and closed, not kept.
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"register call fails fd3", "PPRELEASE fd3", "close fd3"}));
    // Plugged in again: the next access opens and claims the device afresh.
    log->register_error = 0;
    log->calls.clear();
    port->read(0x379);
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"open /dev/parport0", "PPCLAIM fd4", "PPRSTATUS fd4"}));
}

// The bound on the kernel's claim, tried on a call that blocks the same way: a read of a pipe
// nobody writes.
TEST(InterruptibleWithin, CutsABlockedCallShortAndLeavesAQuickOneAlone) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    char byte = 0;
    const auto started = std::chrono::steady_clock::now();
    // Nothing writes to the pipe, so the read blocks until interruptible_within cuts it off after
    // 100 ms, returning -1 with errno EINTR.
    const int blocked = interruptible_within(std::chrono::milliseconds(100),
                                             [&] { return int(::read(ends[0], &byte, 1)); });
    // errno is copied at once, before the clock call or the checks can change it.
    const int error = errno;
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(blocked, -1);
    EXPECT_EQ(error, EINTR);
    EXPECT_GE(took, std::chrono::milliseconds(90));
    EXPECT_LT(took, std::chrono::seconds(2));

    // With a byte waiting, the read returns 1 at once and is not cut short.
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    EXPECT_EQ(interruptible_within(std::chrono::milliseconds(100),
                                   [&] { return int(::read(ends[0], &byte, 1)); }),
              1);
    ::close(ends[0]);
    ::close(ends[1]);
}

// A fake of the privileged calls for direct I/O.
struct FakeDirectIo : DirectIo {
    // Points into the test's vector, which outlives the port.
    std::vector<std::string>* calls;
    int refuse_with = 0;
    bool root = false;
    // Decides which message an EPERM refusal gets.
    bool running_as_root() const override { return root; }
    explicit FakeDirectIo(std::vector<std::string>* log) : calls(log) {}
    int grant(unsigned long from, unsigned long count) override {
        calls->push_back("ioperm " + std::to_string(from) + " " + std::to_string(count));
        if (refuse_with != 0) {
            errno = refuse_with;
            return -1;
        }
        return 0;
    }
    void out_byte(std::uint16_t address, std::uint8_t value) override {
        calls->push_back("outb " + std::to_string(address) + " " + std::to_string(value));
    }
    std::uint8_t in_byte(std::uint16_t address) override {
        calls->push_back("inb " + std::to_string(address));
        // Always 0x40, whatever the address.
        return 0x40;
    }
};

TEST(DirectPortTest, AsksOncePerPortForItsThreeRegisters) {
    std::vector<std::string> calls;
    DirectPort port(std::make_unique<FakeDirectIo>(&calls));
    port.write(0x37A, 4);
    EXPECT_EQ(port.read(0x379), 0x40);
    port.write(0x378, 0x41);
    port.read(0x3BD);
    // "ioperm 888 3" grants 0x378 to 0x37A once for three accesses. 0x3BD lies in the 0x3BC set,
    // so "ioperm 956 3" is asked for it. In decimal, 890 is 0x37A, 889 is 0x379 and 65 is 0x41.
    EXPECT_EQ(calls, (std::vector<std::string>{"ioperm 888 3", "outb 890 4", "inb 889",
                                               "outb 888 65", "ioperm 956 3", "inb 957"}));
}

TEST(DirectPortTest, RefusalIsReportedAndNothingIsAccessed) {
    struct Case {
        int error;
        bool root;
        const char* message;
    };
    // EPERM without root asks for root, EPERM as root blames kernel lockdown, and ENOSYS means
    // this machine has no direct I/O.
    for (const Case& c :
         {Case{EPERM, false,
               " ポート0x378を直接使えません（root権限が要ります・ppdevならlpグループで使えます）"},
          Case{
              EPERM, true,
              " ポート0x378を直接使えません（カーネルのロックダウン（セキュアブート）で禁じられてい"
              "ます・ppdevを使って下さい）"},
          Case{ENOSYS, false,
               " ポート0x378を直接使えません（この計算機では直接入出力ができません・ppdevを使って下"
               "さい）"}}) {
        std::vector<std::string> calls;
        auto io = std::make_unique<FakeDirectIo>(&calls);
        FakeDirectIo* fake = io.get();
        fake->refuse_with = c.error;
        fake->root = c.root;
        DirectPort port(std::move(io));
        try {
            port.read(0x379);
            ADD_FAILURE() << "no PortUnavailable";
        } catch (const PortUnavailable& failure) {
            EXPECT_STREQ(failure.what(), c.message);
        }
        // The refusal is not remembered: the next access asks ioperm again, and the refused read
        // made no inb.
        fake->refuse_with = 0;
        port.write(0x37A, 4);
        EXPECT_EQ(calls, (std::vector<std::string>{"ioperm 888 3", "ioperm 888 3", "outb 890 4"}));
    }
}

TEST(PortBackendFactory, NamesTheThreeBackends) {
    EXPECT_NE(dynamic_cast<SimulatedController*>(make_port_backend("simulate").get()), nullptr);
    EXPECT_NE(dynamic_cast<PpdevPort*>(make_port_backend("ppdev").get()), nullptr);
    EXPECT_NE(dynamic_cast<DirectPort*>(make_port_backend("direct").get()), nullptr);
    // An unknown backend name gives nullptr.
    EXPECT_EQ(make_port_backend("lpt1"), nullptr);

    SimulatorOptions options;
    options.data_port = 0x278;
    auto sim = make_port_backend("simulate", options);
    // A simulator placed at 0x278 shows Ack high at 0x279, while 0x379 reads 0xFF.
    EXPECT_EQ(sim->read(0x279) & 0x40, 0x40) << "answers at the chosen address";
    EXPECT_EQ(sim->read(0x379), 0xFF) << "and nowhere else";
}

// On a machine with a real port (and nothing on it): the data latch reads back in output mode
// and the control lines hold what was written. KX_TEST_PARPORT=/dev/parport0 enables it.
TEST(RealPort, PpdevDataLatchAndControlLinesReadBack) {
    const char* device = std::getenv("KX_TEST_PARPORT");
    // Skipped unless the environment names a device.
    if (device == nullptr || *device == '\0') GTEST_SKIP() << "KX_TEST_PARPORT names no port";
    const std::string name = fs::path(device).filename().string();
    // The base comes from the kernel's listing for that device, reading the first number only.
    std::ifstream base_file(fs::path("/proc/sys/dev/parport") / name / "base-addr");
    long base = 0;
    ASSERT_TRUE(base_file >> base) << "no base address listed for " << name;
    // No device is named, so the port must reach the device through this base address.
    PpdevPort port;
    const auto data = static_cast<std::uint16_t>(base);
    // Control 4 keeps the data lines in output, so the latch reads back what was written.
    port.write(data + 2, 4);
    for (std::uint8_t value : {0x55, 0xAA}) {
        port.write(data, value);
        EXPECT_EQ(port.read(data), value);
    }
    // Only the low four bits of the control register are compared.
    EXPECT_EQ(port.read(data + 2) & 0x0F, 4);
}

// The same by direct I/O, as root: KX_TEST_DIRECT_PORT=0x378 enables it.
TEST(RealPort, DirectDataLatchAndControlLinesReadBack) {
    const char* address = std::getenv("KX_TEST_DIRECT_PORT");
    if (address == nullptr || *address == '\0') GTEST_SKIP() << "KX_TEST_DIRECT_PORT names no port";
    // strtol with base 0 accepts 0x378 in hex as well as a decimal address.
    const auto data = static_cast<std::uint16_t>(std::strtol(address, nullptr, 0));
    DirectPort port;
    port.write(data + 2, 4);
    for (std::uint8_t value : {0x55, 0xAA}) {
        port.write(data, value);
        EXPECT_EQ(port.read(data), value);
    }
    EXPECT_EQ(port.read(data + 2) & 0x0F, 4);
}

}  // namespace
}  // namespace kx
