/*
 * Sets a light or dark frame's recorded width and height from the settings; once set, those
 * nonzero dimensions mark that frame as taken.
 */
#include "frames/frame_store.h"

#include "settings/camera_kinds.h"

namespace kx {

FrameSize frame_size_for(const Settings& settings) {
    FrameSize size = settings.binning == 1 ? FrameSize{768, 512} : FrameSize{384, 256};
    // The KX-L head ignores binning: it gets 768 x 512 whatever the binning setting.
    if (holds(settings.head_type, HeadType::kx_l)) size = FrameSize{768, 512};
    return size;
}

void set_light_frame_size(FrameStore& store, const Settings& settings) {
    const FrameSize size = frame_size_for(settings);
    store.light_width = size.width;
    store.light_height = size.height;
}

void set_dark_frame_size(FrameStore& store, const Settings& settings) {
    const FrameSize size = frame_size_for(settings);
    store.dark_width = size.width;
    store.dark_height = size.height;
}

}  // namespace kx
