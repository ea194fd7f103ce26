#pragma once
// A frame as a 16-bit FITS file (BITPIX 16, BZERO 32768: unsigned 0..65535, the camera's own
// range) with the header an observer's software looks for: EXPTIME, CCD-TEMP, XBINNING/YBINNING,
// DATE-OBS, IMAGETYP, INSTRUME. Rows go out in the order the controller sends them (top row
// first), as ROWORDER = 'TOP-DOWN' says.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "frames/exposure_record.h"

namespace kx {

enum class ImageType { light, dark };

struct FitsFrame {
    const std::int32_t* cells;  // the frame's top-left pixel; rows lie `row_stride` apart
    int width;
    int height;
    int row_stride;
    ImageType type;
    ExposureRecord exposure;
};

// Whole or not at all: the file is built in memory and replaces the old one by a rename. Values
// outside 0..65535 (a dark subtraction's +100 on a saturated pixel) are stored as the nearest end.
// Throws FileWriteError whose what() is the status-line text naming the path and the reason.
void write_fits_frame(const std::filesystem::path& path, const FitsFrame& frame);

struct FitsFrameFile {
    int width = 0;
    int height = 0;
    std::vector<std::int32_t> pixels;  // width x height, top row first
    ImageType type = ImageType::light;
    ExposureRecord exposure;  // head_type 0 when INSTRUME names no known head
};

// Reads a file written by write_fits_frame. Throws FileReadError for a missing, damaged or
// foreign file (not a two-dimensional 16-bit image).
FitsFrameFile read_fits_frame(const std::filesystem::path& path);

// "KX-S" for head type 4, "KX-L" for 16.
std::string instrument_name(std::int16_t head_type);

// The FITS file beside a snapshot: the same name with ".fits" in place of its extension.
std::filesystem::path fits_path_beside(const std::filesystem::path& snapshot_path);

}  // namespace kx
