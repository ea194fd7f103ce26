/*
 * Writes a camera frame to a FITS file and reads such a file back. The writer clamps the pixels to
 * 16 bits, has cfitsio build the whole file in a malloc'd block, then hands only the padded FITS
 * length to QSaveFile. The reader opens the file with cfitsio, refuses anything but a
 * two-dimensional unsigned 16-bit image within the frame buffer's size, and copies the known
 * keywords into an ExposureRecord, leaving fields whose keyword is absent as they were.
 * instrument_name and image_type_value give the same text on both sides, so a written file reads
 * back with its head type and image type.
 */
#include "output/fits_file.h"

#include <fitsio.h>

#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "common/errors.h"
#include "frames/frame_store.h"

namespace kx {

namespace {

constexpr std::size_t fits_block = 2880;  // every FITS file is a whole number of these
// The largest unsigned 16-bit value; stored_pixels clamps every cell into 0..this.
constexpr std::int32_t largest_stored = 65535;

const char* image_type_value(ImageType type) {
    return type == ImageType::dark ? "Dark Frame" : "Light Frame";
}

std::string cfitsio_reason(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return text;
}

// "YYYY-MM-DDThh:mm:ss.sss", UTC.
std::string fits_date_text(std::chrono::system_clock::time_point when) {
    // Milliseconds are floored to whole seconds, not truncated, so a time before the epoch keeps a
    // fraction of 0..999: -1500 ms gives second -2 and 500 ms.
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
    const auto milliseconds = since_epoch.count() - std::int64_t{seconds} * 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[FLEN_VALUE] = {};
    int status = 0;
    fits_time2str(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec + static_cast<double>(milliseconds) / 1000.0, 3, text, &status);
    return text;
}

// Reads the broken-down date as UTC through timegm. A fraction that rounds to 1000 ms is simply
// added, carrying into the next second.
std::chrono::system_clock::time_point time_from_fits_date(char* text, int& status) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    fits_str2time(text, &year, &month, &day, &hour, &minute, &second, &status);
    if (status != 0) return {};
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    const double whole = std::floor(second);
    utc.tm_sec = static_cast<int>(whole);
    const auto milliseconds = std::llround((second - whole) * 1000.0);
    return std::chrono::system_clock::from_time_t(timegm(&utc)) +
           std::chrono::milliseconds(milliseconds);
}

// The frame's pixels as the file stores them: 0..65535, top row first.
std::vector<std::uint16_t> stored_pixels(const FitsFrame& frame) {
    // row_stride counts cells, not bytes, so a frame inside a wider buffer is copied row by row;
    // -3 becomes 0 and 65600 becomes 65535.
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(frame.width) * frame.height);
    auto out = pixels.begin();
    for (int row = 0; row < frame.height; ++row) {
        const std::int32_t* line =
            frame.cells + static_cast<std::ptrdiff_t>(row) * frame.row_stride;
        for (int column = 0; column < frame.width; ++column) {
            *out++ = static_cast<std::uint16_t>(std::clamp(line[column], 0, largest_stored));
        }
    }
    return pixels;
}

// cfitsio builds the file in a block of memory it grows with realloc; the block is ours to free.
struct MemoryFile {
    void* block = nullptr;
    std::size_t size = 0;
    ~MemoryFile() { std::free(block); }
};

}  // namespace

// Any other head type gets a generic name that read_fits_frame does not map back, so such a file
// reads with head_type left at its default.
std::string instrument_name(std::int16_t head_type) {
    if (head_type == 4) return "KX-S";
    if (head_type == 16) return "KX-L";
    return "KX head " + std::to_string(head_type);
}

std::filesystem::path fits_path_beside(const std::filesystem::path& snapshot_path) {
    // "a.png" gives "a.fits"; "a.fits" would equal itself, so it becomes "a.fits.fits".
    std::filesystem::path fits = snapshot_path;
    fits.replace_extension(".fits");
    // A snapshot already named ".fits" must not be overwritten by its own FITS twin.
    if (fits == snapshot_path) fits += ".fits";
    return fits;
}

void write_fits_frame(const std::filesystem::path& path, const FitsFrame& frame) {
    auto failed = [&path](const std::string& reason) {
        return FileWriteError(" 保存できません: " + path.string() + " (" + reason + ")");
    };
    if (frame.width <= 0 || frame.height <= 0) throw failed("no frame");

    const std::vector<std::uint16_t> pixels = stored_pixels(frame);
    MemoryFile memory;
    // One block more than the header needs plus the data rounded up to blocks, so cfitsio rarely
    // has to realloc: a 100 x 100 frame has 20000 data bytes, 7 rounded blocks plus 2, 25920
    // bytes.
    memory.size = fits_block * (2 + (pixels.size() * 2 + fits_block - 1) / fits_block);
    memory.block = std::malloc(memory.size);
    if (memory.block == nullptr) throw failed("out of memory");

    int status = 0;
    fitsfile* file = nullptr;
    // cfitsio may realloc and move the block, updating memory.block and memory.size, so MemoryFile
    // still frees the right pointer; it grows in steps of 16 blocks.
    fits_create_memfile(&file, &memory.block, &memory.size, fits_block * 16, std::realloc, &status);
    if (status != 0) throw failed(cfitsio_reason(status));

    long axes[2] = {frame.width, frame.height};
    // cfitsio functions do nothing once status is nonzero, so every call below shares one status
    // and a single check after the flush reports the first failure.
    fits_create_img(file, USHORT_IMG, 2, axes, &status);
    const ExposureRecord& exposure = frame.exposure;
    // A default time point means no start time was recorded; DATE-OBS is then left out rather than
    // written as the epoch.
    if (exposure.start != std::chrono::system_clock::time_point{}) {
        const std::string date = fits_date_text(exposure.start);
        fits_write_key_str(file, "DATE-OBS", date.c_str(), "UTC start of exposure", &status);
    }
    fits_write_key_fixdbl(file, "EXPTIME", exposure.exposure_ms / 1000.0, 3, "[s] exposure time",
                          &status);
    if (exposure.ccd_celsius) {
        fits_write_key_fixdbl(file, "CCD-TEMP", *exposure.ccd_celsius, 1,
                              "[C] last sensor temperature reading", &status);
    }
    long binning = exposure.binning;
    // Binning is square, so one value goes to both axes; the reader takes only XBINNING.
    fits_write_key_lng(file, "XBINNING", binning, "binning factor in width", &status);
    fits_write_key_lng(file, "YBINNING", binning, "binning factor in height", &status);
    fits_write_key_str(file, "IMAGETYP", image_type_value(frame.type), "type of image", &status);
    const std::string instrument = instrument_name(exposure.head_type);
    fits_write_key_str(file, "INSTRUME", instrument.c_str(), "camera head", &status);
    fits_write_key_str(file, "ROWORDER", "TOP-DOWN", "first row is the top of the picture",
                       &status);
    fits_write_key_str(file, "SWCREATE", "kxlive", "software that wrote this file", &status);
    fits_write_date(file, &status);
    fits_write_img(file, TUSHORT, 1, static_cast<LONGLONG>(pixels.size()),
                   const_cast<std::uint16_t*>(pixels.data()), &status);

    LONGLONG header_start = 0, data_start = 0, data_end = 0;
    fits_flush_file(file, &status);
    // data_end is the offset just past the pixel data, before padding to a whole block.
    fits_get_hduaddrll(file, &header_start, &data_start, &data_end, &status);
    const int write_status = status;
    int close_status = 0;
    // Closed with its own status so the fitsfile is released even when writing failed, then the
    // write error is reported first.
    fits_close_file(file, &close_status);
    if (write_status != 0) throw failed(cfitsio_reason(write_status));
    if (close_status != 0) throw failed(cfitsio_reason(close_status));

    // The data unit is padded to a whole block; the memory block may have grown beyond that.
    const auto file_size =
        std::min<std::size_t>(memory.size, (static_cast<std::size_t>(data_end) + fits_block - 1) /
                                               fits_block * fits_block);

    // Beside the target, then renamed over it: a reader of the folder sees the old file or the
    // new one, never half of one.
    QSaveFile out(QString::fromStdString(path.string()));
    // QSaveFile writes beside the target; cancelWriting discards that copy, leaving any existing
    // file untouched, and commit renames it into place.
    if (!out.open(QIODevice::WriteOnly)) throw failed(out.errorString().toStdString());
    if (out.write(static_cast<const char*>(memory.block), static_cast<qint64>(file_size)) !=
        static_cast<qint64>(file_size)) {
        const std::string reason = out.errorString().toStdString();
        out.cancelWriting();
        throw failed(reason);
    }
    if (!out.commit()) throw failed(out.errorString().toStdString());
}

FitsFrameFile read_fits_frame(const std::filesystem::path& path) {
    auto failed = [&path](const std::string& reason) {
        return FileReadError(path.string() + " (" + reason + ")");
    };
    int status = 0;
    fitsfile* file = nullptr;
    // The disk-file call takes the name literally: no cfitsio filter syntax in brackets.
    fits_open_diskfile(&file, path.string().c_str(), READONLY, &status);
    if (status != 0) throw failed(cfitsio_reason(status));
    struct Closer {
        fitsfile* file;
        ~Closer() {
            int ignored = 0;
            fits_close_file(file, &ignored);
        }
    } closer{file};

    int bitpix = 0, axis_count = 0, equivalent = 0;
    long axes[3] = {0, 0, 0};
    // Asking for up to three axes lets a three-dimensional image be counted and refused instead of
    // read as its first plane.
    fits_get_img_param(file, 3, &bitpix, &axis_count, axes, &status);
    // The equivalent type accounts for BZERO, so BITPIX 16 with BZERO 32768 reports USHORT_IMG,
    // while a signed 16-bit image is refused.
    fits_get_img_equivtype(file, &equivalent, &status);
    if (status != 0) throw failed(cfitsio_reason(status));
    if (axis_count != 2 || equivalent != USHORT_IMG) throw failed("not a 16-bit frame");
    // The size must fit the frame buffer, so a foreign file cannot ask for more rows or columns
    // than the rest of the program holds.
    if (axes[0] < 1 || axes[0] > buffer_columns || axes[1] < 1 || axes[1] > buffer_rows) {
        throw failed("frame size " + std::to_string(axes[0]) + " x " + std::to_string(axes[1]));
    }

    FitsFrameFile frame;
    frame.width = static_cast<int>(axes[0]);
    frame.height = static_cast<int>(axes[1]);
    frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
    int any_null = 0;
    fits_read_img(file, TINT, 1, static_cast<LONGLONG>(frame.pixels.size()), nullptr,
                  frame.pixels.data(), &any_null, &status);
    if (status != 0) throw failed(cfitsio_reason(status));

    // A keyword that is absent leaves its field as it was.
    auto optional_key = [&](int type, const char* name, void* value) {
        // Its own status keeps an absent keyword from poisoning later calls; any error other than
        // a missing keyword still throws.
        int key_status = 0;
        fits_read_key(file, type, name, value, nullptr, &key_status);
        if (key_status == 0) return true;
        if (key_status == KEY_NO_EXIST) return false;
        throw failed(std::string(name) + ": " + cfitsio_reason(key_status));
    };
    char text[FLEN_VALUE] = {};
    if (optional_key(TSTRING, "IMAGETYP", text)) {
        // Only the exact dark text means dark; any other value reads as light.
        frame.type = std::string(text) == image_type_value(ImageType::dark) ? ImageType::dark
                                                                            : ImageType::light;
    }
    if (optional_key(TSTRING, "INSTRUME", text)) {
        // Only the two known names map back to a head type; the generic "KX head N" text leaves
        // head_type unchanged.
        for (const std::int16_t head : {std::int16_t{4}, std::int16_t{16}}) {
            if (instrument_name(head) == text) frame.exposure.head_type = head;
        }
    }
    long binning = 0;
    if (optional_key(TLONG, "XBINNING", &binning)) {
        // Clamped into int16_t range, negatives to 0, so a hostile value cannot wrap.
        frame.exposure.binning = static_cast<std::int16_t>(std::clamp(binning, 0L, 32767L));
    }
    double seconds = 0;
    if (optional_key(TDOUBLE, "EXPTIME", &seconds) && std::isfinite(seconds)) {
        // 1.5 s gives 1500 ms; non-finite values are skipped and the result is clamped into
        // int32_t range.
        frame.exposure.exposure_ms = static_cast<std::int32_t>(
            std::clamp(std::llround(seconds * 1000.0), 0LL, 2147483647LL));
    }
    double celsius = 0;
    if (optional_key(TDOUBLE, "CCD-TEMP", &celsius) && std::isfinite(celsius)) {
        frame.exposure.ccd_celsius = celsius;
    }
    if (optional_key(TSTRING, "DATE-OBS", text)) {
        int date_status = 0;
        const auto start = time_from_fits_date(text, date_status);
        // A malformed date leaves start unset instead of failing the whole read.
        if (date_status == 0) frame.exposure.start = start;
    }
    return frame;
}

}  // namespace kx
