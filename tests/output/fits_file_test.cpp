// FITS frames, read back with cfitsio itself: header keywords, and pixels equal to the frame.
#include "output/fits_file.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/errors.h"
#include "frames/frame_store.h"

namespace kx {
namespace {

// 2026-07-04 12:05:09.250 UTC
const std::chrono::system_clock::time_point exposure_start =
    std::chrono::system_clock::from_time_t(1783166709) + std::chrono::milliseconds(250);

// What cfitsio sees in a file: its image parameters, the keywords asked for, its pixels.
struct ReadBack {
    // cfitsio routines do nothing once status is nonzero, so this one value carries the first
    // failure through every later call, and a nonzero result at the end means some step failed.
    int status = 0;
    int bitpix = 0;
    int axis_count = 0;
    // Holds width then height: read_back asks cfitsio for at most two axes.
    long axes[2] = {0, 0};
    std::map<std::string, std::string> keys;  // keyword -> value text as stored; absent if none
    std::vector<std::int32_t> pixels;
};

// fits_open_diskfile takes the path literally, without cfitsio's extended file-name syntax, which
// is why the bracketed dark[1].fits further down opens as an ordinary file.
ReadBack read_back(const std::filesystem::path& path) {
    ReadBack file;
    fitsfile* fits = nullptr;
    fits_open_diskfile(&fits, path.c_str(), READONLY, &file.status);
    if (file.status != 0) return file;
    fits_get_img_param(fits, 2, &file.bitpix, &file.axis_count, file.axes, &file.status);
    // Each keyword gets its own status, so a missing one, such as CCD-TEMP on a dark, is only left
    // out of keys and does not fail the whole read.
    for (const char* name : {"BZERO", "BSCALE", "EXPTIME", "CCD-TEMP", "XBINNING", "YBINNING",
                             "DATE-OBS", "IMAGETYP", "INSTRUME", "ROWORDER"}) {
        char value[FLEN_VALUE] = {};
        int key_status = 0;
        fits_read_keyword(fits, name, value, nullptr, &key_status);
        if (key_status != 0) continue;
        // A string value stands in quotes, padded with blanks to eight characters.
        std::string text = value;
        // A quoted value loses its quotes and trailing blanks, so 'KX-S    ' becomes KX-S; numbers
        // such as 32768 have no quote and are kept as stored.
        if (text.size() >= 2 && text.front() == '\'') {
            text = text.substr(1, text.size() - 2);
            text.erase(text.find_last_not_of(' ') + 1);
        }
        file.keys[name] = text;
    }
    // Sized from the header's axes: 768 by 512 gives 393216 cells. After a failed header read the
    // axes stay 0 and nothing is read.
    file.pixels.resize(static_cast<std::size_t>(file.axes[0]) * file.axes[1]);
    int any_null = 0;
    // Reading as TINT lets cfitsio apply BZERO and BSCALE, so stored signed 16-bit values come
    // back as 0..65535.
    fits_read_img(fits, TINT, 1, static_cast<LONGLONG>(file.pixels.size()), nullptr,
                  file.pixels.data(), &any_null, &file.status);
    // The close gets its own status so that it cannot overwrite the read status the tests check.
    int close_status = 0;
    fits_close_file(fits, &close_status);
    return file;
}

// A frame in a full-size buffer: a ramp through the whole 16-bit range, the extremes in the
// corners, a pixel beyond 65535 (a dark subtraction's +100 on a saturated pixel) and the
// neighbouring buffer cells poisoned, so a wrong stride or a cut row shows.
struct BufferFrame {
    // Every cell starts at -7, which clamps to 0 in expected(). A writer that reads outside the
    // frame or uses the wrong stride then picks up values that differ from the ramp.
    std::vector<std::int32_t> buffer = std::vector<std::int32_t>(buffer_cells, -7);
    int width, height;

    BufferFrame(int width, int height) : width(width), height(height) {
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                // Ramp value, for example row 2, column 3: 2*131 + 3*17 = 313.
                buffer[cell(column, row)] = (row * 131 + column * 17) % 65536;
            }
        }
        buffer[cell(0, 0)] = 0;
        buffer[cell(width - 1, 0)] = 65535;
        // Above 16 bits, so the writer must clip it: expected() and the check on the last row's
        // first pixel both want 65535.
        buffer[cell(0, height - 1)] = 65635;
        buffer[cell(width - 1, height - 1)] = 1;
    }
    // What the file should hold for a cell: the buffer value clamped to 0..65535, e.g. 65635
    // becomes 65535 and -7 becomes 0.
    std::int32_t expected(int column, int row) const {
        return std::clamp(buffer[cell(column, row)], 0, 65535);
    }
};

// head_type and binning go into the ExposureRecord; instrument is the INSTRUME text expected back
// for that head.
struct HeadCase {
    const char* what;
    std::int16_t head_type;
    std::int16_t binning;
    int width, height;
    const char* instrument;
};
// Lets gtest print a case by its what text instead of its raw bytes.
void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.what; }

class FitsHeads : public ::testing::TestWithParam<HeadCase> {};

TEST_P(FitsHeads, HeadersAndPixelsReadBackWithCfitsio) {
    const HeadCase& c = GetParam();
    QTemporaryDir dir;
    const BufferFrame frame(c.width, c.height);
    // The 2500 here is expected to read back as EXPTIME "2.500", and -9.5 as CCD-TEMP "-9.5".
    ExposureRecord exposure{c.head_type, c.binning, 2500, -9.5, exposure_start};
    const std::filesystem::path path = dir.filePath("frame.fits").toStdString();

    // The row stride is buffer_columns, not the width, so a 384-wide binned frame still has to
    // skip the rest of each buffer row.
    write_fits_frame(path, FitsFrame{frame.buffer.data(), c.width, c.height, buffer_columns,
                                     ImageType::light, exposure});

    const ReadBack file = read_back(path);
    ASSERT_EQ(file.status, 0);
    EXPECT_EQ(file.bitpix, 16);
    EXPECT_EQ(file.axis_count, 2);
    EXPECT_EQ(file.axes[0], c.width);
    EXPECT_EQ(file.axes[1], c.height);
    // The FITS standard stores files in whole 2880-byte blocks.
    EXPECT_EQ(std::filesystem::file_size(path) % 2880, 0u);
    // BZERO 32768 with BSCALE 1 is the FITS way to keep unsigned 16-bit pixels in BITPIX 16.
    const std::map<std::string, std::string> expected_keys{
        {"BZERO", "32768"},
        {"BSCALE", "1"},
        {"EXPTIME", "2.500"},
        {"CCD-TEMP", "-9.5"},
        {"XBINNING", std::to_string(c.binning)},
        {"YBINNING", std::to_string(c.binning)},
        {"DATE-OBS", "2026-07-04T12:05:09.250"},
        {"IMAGETYP", "Light Frame"},
        {"INSTRUME", c.instrument},
        {"ROWORDER", "TOP-DOWN"},
    };
    EXPECT_EQ(file.keys, expected_keys);

    std::size_t mismatches = 0;
    for (int row = 0; row < c.height; ++row) {
        for (int column = 0; column < c.width; ++column) {
            // The file's pixels are packed at the frame width, row after row, while the buffer
            // uses its own stride.
            if (file.pixels[std::size_t(row) * c.width + column] != frame.expected(column, row))
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // Spot checks on three corners: first pixel, end of the first row, start of the last row. With
    // ROWORDER TOP-DOWN, buffer row 0 comes first.
    EXPECT_EQ(file.pixels.front(), 0);
    EXPECT_EQ(file.pixels[std::size_t(c.width) - 1], 65535);
    EXPECT_EQ(file.pixels[std::size_t(c.height - 1) * c.width], 65535);  // 65635 clipped
}

// The last argument names each instance after its what text, e.g.
// Cases/FitsHeads.HeadersAndPixelsReadBackWithCfitsio/kx_l.
INSTANTIATE_TEST_SUITE_P(Cases, FitsHeads,
                         ::testing::Values(HeadCase{"kx_s", 4, 1, 768, 512, "KX-S"},
                                           HeadCase{"kx_l", 16, 2, 768, 512, "KX-L"},
                                           HeadCase{"kx_s_binning_2x2", 4, 2, 384, 256, "KX-S"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(FitsFile, DarkWithoutTemperatureReadingLeavesCcdTempOut) {
    QTemporaryDir dir;
    const BufferFrame frame(384, 256);
    // Brackets would be cfitsio's filter syntax in an ordinary file name: this one is literal.
    const std::filesystem::path path = dir.filePath("dark[1].fits").toStdString();
    write_fits_frame(path, FitsFrame{frame.buffer.data(), 384, 256, buffer_columns, ImageType::dark,
                                     ExposureRecord{4, 2, 10, {}, exposure_start}});
    const ReadBack file = read_back(path);
    ASSERT_EQ(file.status, 0);
    EXPECT_EQ(file.keys.count("CCD-TEMP"), 0u);
    EXPECT_EQ(file.keys.at("IMAGETYP"), "Dark Frame");
    // Exactly one file, under its literal bracketed name: no temporary or renamed file is left in
    // the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"dark[1].fits"});

    // Our own reader gives back what went in, for the kept dark frame.
    const FitsFrameFile kept = read_fits_frame(path);
    EXPECT_EQ(kept.type, ImageType::dark);
    EXPECT_EQ(kept.exposure, (ExposureRecord{4, 2, 10, {}, exposure_start}));
    ASSERT_EQ(kept.pixels.size(), 384u * 256u);
    // Index 1 is row 0, column 1, and the last index is row 255, column 383.
    EXPECT_EQ(kept.pixels[1], frame.expected(1, 0));
    EXPECT_EQ(kept.pixels.back(), frame.expected(383, 255));
}

TEST(FitsFile, FailedWriteThrowsWithThePathAndKeepsTheOldFile) {
    QTemporaryDir dir;
    const BufferFrame frame(384, 256);
    const FitsFrame fits{frame.buffer.data(), 384, 256, buffer_columns, ImageType::light, {}};
    const std::filesystem::path missing = dir.filePath("no_such_folder/a.fits").toStdString();
    try {
        write_fits_frame(missing, fits);
        FAIL() << "no error";
    } catch (const FileWriteError& error) {
        // The message must start with the fixed prefix and the full path, followed by " (" where
        // the reason begins.
        EXPECT_EQ(std::string(error.what()).rfind(" 保存できません: " + missing.string() + " (", 0),
                  0u)
            << error.what();
    }
    // A folder in the way of the name: nothing replaces it, nothing is left beside it.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.fits"));
    // The hidden entries are listed as well, so any temporary file left beside the folder would
    // make the list longer than one.
    EXPECT_THROW(write_fits_frame(dir.filePath("taken.fits").toStdString(), fits), FileWriteError);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"taken.fits"});
}

TEST(FitsFile, ForeignOrDamagedFilesAreRefusedOnReading) {
    QTemporaryDir dir;
    const std::filesystem::path truncated = dir.filePath("truncated.fits").toStdString();
    const BufferFrame frame(384, 256);
    write_fits_frame(truncated,
                     FitsFrame{frame.buffer.data(), 384, 256, buffer_columns, ImageType::dark, {}});
    // Three 2880-byte blocks cannot hold 384*256*2 = 196608 bytes of data, so the data part is cut
    // short.
    std::filesystem::resize_file(truncated, 2880 * 3);
    const std::filesystem::path text = dir.filePath("text.fits").toStdString();
    std::ofstream(text) << "not a FITS file";

    // Three refusals: a cut data part, a file that is not FITS at all, and a path that does not
    // exist.
    for (const auto& path :
         {truncated, text, std::filesystem::path(dir.filePath("none.fits").toStdString())}) {
        EXPECT_THROW(read_fits_frame(path), FileReadError) << path;
    }
}

TEST(FitsFile, PathBesideTheSnapshotTakesFitsForItsExtension) {
    // The extension is replaced by .fits, a name without one gets .fits added, and a name already
    // ending in .fits gets a second one.
    const std::map<std::string, std::string> cases{
        {"/data/kx-s_file0001.bmp", "/data/kx-s_file0001.fits"},
        {"/data/live.jpg", "/data/live.fits"},
        {"/data/image", "/data/image.fits"},
        {"/data/frame.fits", "/data/frame.fits.fits"},  // never over the snapshot itself
    };
    for (const auto& [snapshot, fits] : cases) EXPECT_EQ(fits_path_beside(snapshot).string(), fits);
}

}  // namespace
}  // namespace kx
