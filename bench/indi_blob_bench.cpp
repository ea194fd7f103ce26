// From the end of an exposure to the FITS BLOB in a client's hands, for a 768 x 512 frame:
//
//   BM_KxCcdBlob          indi_kx_ccd with the simulated controller, which answers the exposure
//                         command when the exposure time is over; then the download over the
//                         register-level port, the FITS file and the transfer
//   BM_SimulatorCcdBlob   Debian's indi_simulator_ccd with its sensor set to 768 x 512 (it draws
//                         the frame when the exposure starts; at the end it bins, writes the FITS
//                         file and sends it)
//
// Each iteration asks for a 0.1 s exposure and times the BLOB's arrival; the reported time is
// that less the exposure itself: what the driver and indiserver add past the exposure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "support/indi_rig.h"

namespace {

using namespace std::chrono_literals;
using kx::test::Client;
using kx::test::IndiServer;
using Clock = std::chrono::steady_clock;

constexpr double exposure_seconds = 0.1;

void time_blobs(benchmark::State& state, const std::string& driver, const std::string& device,
                const std::vector<std::string>& setup) {
    IndiServer server({driver});
    Client client(server.port());
    if (!client.wait_until([&](const Client& c) { return c.find(device, "CONNECTION"); }, 10s)) {
        state.SkipWithError("the driver does not come up");
        return;
    }
    for (const auto& spec : setup) server.set(spec);
    server.set(device + ".CONNECTION.CONNECT=On");
    if (!client.wait_until([&](const Client& c) { return c.find(device, "CCD1"); }, 10s)) {
        state.SkipWithError("the driver does not connect");
        return;
    }
    auto exposure_idle = [&](const Client& c) {
        const auto* exposure = c.find(device, "CCD_EXPOSURE");
        return exposure && exposure->state != IPS_BUSY;
    };
    client.wait_until(exposure_idle, 5s);
    for (auto _ : state) {
        const std::size_t before = client.blobs().size();
        const auto asked = Clock::now();
        client.set_number(device, "CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", exposure_seconds);
        if (!client.wait_until([&](const Client& c) { return c.blob_count() > before; }, 30s)) {
            state.SkipWithError("no BLOB");
            return;
        }
        const auto arrived = client.blobs().back().at;
        state.SetIterationTime(std::chrono::duration<double>(arrived - asked).count() -
                               exposure_seconds);
        // The next request only once the driver has closed this exposure.
        client.wait_until(exposure_idle, 5s);
    }
    state.counters["blob_bytes"] = static_cast<double>(client.blobs().back().bytes.size());
}

void BM_KxCcdBlob(benchmark::State& state) {
    time_blobs(state, KX_INDI_DRIVER, "KX CCD", {"KX CCD.SIMULATION.ENABLE=On"});
}
BENCHMARK(BM_KxCcdBlob)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SimulatorCcdBlob(benchmark::State& state) {
    time_blobs(state, "indi_simulator_ccd", "CCD Simulator",
               {"CCD Simulator.SIMULATOR_SETTINGS.SIM_XRES;SIM_YRES=768;512"});
}
BENCHMARK(BM_SimulatorCcdBlob)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
