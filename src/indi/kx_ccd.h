#pragma once
// indi_kx_ccd: the KX camera as an INDI CCD. The standard properties map onto the camera commands
// of the shared core; the port work runs on a CameraWorker thread and its results come back to
// libindi's single-threaded loop through a Mailbox, so the driver answers every client while an
// exposure or a download is under way.
#include <indiccd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "indi/camera_worker.h"
#include "indi/mailbox.h"

namespace kx::indi {

class KxCcd : public INDI::CCD {
  public:
    KxCcd();
    ~KxCcd() override;

    const char* getDefaultName() override;
    bool initProperties() override;
    void ISGetProperties(const char* dev) override;
    bool updateProperties() override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[],
                     int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;

  protected:
    bool Connect() override;
    bool Disconnect() override;
    bool StartExposure(float duration) override;
    bool AbortExposure() override;
    int SetTemperature(double temperature) override;
    bool UpdateCCDBin(int hor, int ver) override;
    bool UpdateCCDFrame(int x, int y, int w, int h) override;
    void TimerHit() override;
    bool saveConfigItems(FILE* fp) override;

  private:
    using Clock = std::chrono::steady_clock;

    bool begin_exposure(float duration);
    LinkOptions link_options() const;
    bool kx_l_head() const;
    void apply_head_geometry();
    void mailbox_ready();
    void cooling_done(const Outcome& outcome, bool on);
    void temperature_done(const Outcome& outcome, double celsius);
    void exposure_started(unsigned long id);
    void exposure_ended(unsigned long id);
    void frame_done(unsigned long id, const Outcome& outcome, std::optional<Frame> frame);
    void note_link(const Outcome& outcome);
    bool refuse_while_connected(ISwitchVectorProperty& property);

    Mailbox mailbox_;
    int mailbox_callback_ = -1;
    std::thread::id loop_thread_;  // libindi's loop: the only thread that touches properties
    bool options_loaded_ = false;
    // Callbacks of an earlier connection carry an older session and are ignored.
    unsigned long session_ = 0;
    std::unique_ptr<CameraWorker> worker_;
    bool linked_ = false;

    // Driver options, kept in INDI's configuration file.
    ISwitch port_address_s_[3];
    ISwitchVectorProperty port_address_sp_;
    ISwitch access_s_[3];
    ISwitchVectorProperty access_sp_;
    IText ppdev_t_[1] = {};
    ITextVectorProperty ppdev_tp_;
    ISwitch head_s_[2];
    ISwitchVectorProperty head_sp_;
    ISwitch controller_s_[2];
    ISwitchVectorProperty controller_sp_;

    ISwitch cooler_s_[2];
    ISwitchVectorProperty cooler_sp_;
    double set_point_ = -10;

    ISwitch silence_s_[2];
    ISwitchVectorProperty silence_sp_;

    // The exposure under way. Callbacks of an earlier (aborted) one carry an older id.
    unsigned long exposure_id_ = 0;
    std::shared_ptr<std::atomic<bool>> exposure_cancelled_;
    bool exposure_running_ = false;
    bool exposure_counting_ = false;
    Clock::time_point exposure_start_;
    double exposure_seconds_ = 0;

    bool temperature_pending_ = false;
    Clock::time_point last_temperature_query_;
};

}  // namespace kx::indi
