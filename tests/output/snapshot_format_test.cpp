// Snapshots for the web: PNG and JPEG through Qt's writers, decoded back with the caption overlay
// on them; names and the fixed remote name follow the format's extension.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <ostream>
#include <string>

#include "display/rendering.h"
#include "output/live.h"
#include "output/snapshot.h"
#include "support/recording_panel.h"

namespace kx {
namespace {

// The grey frame with the red caption stamped at (5, 5), as the capture saves it.
Picture stamped_picture(test::RecordingPanel& panel) {
    // The loops assume the image is 768 by 512.
    Picture picture;
    QImage& image = picture.image;
    for (int y = 0; y < 512; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // An 8-pixel checkerboard of greys 90 and 110. For example, at (404, 404), 50 + 50 is
        // even, so the pixel is 90, which the grey check relies on.
        for (int x = 0; x < 768; ++x) line[x] = grey_colour((x / 8 + y / 8) % 2 == 0 ? 90 : 110);
    }
    Settings settings;
    settings.screen_caption = "Tokyo";
    // The caption "Tokyo" is stamped with the panel's clock, at (5, 5) per the comment above.
    stamp_overlay(picture, settings, panel.now(), panel);
    return picture;
}

// Pixels that read as the caption's red, in a rectangle of the decoded picture.
int red_pixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The thresholds accept the caption red after lossy encoding while rejecting the
            // greys, whose channels are all equal.
            if (c.red() > 170 && c.green() < 100 && c.blue() < 100) ++count;
        }
    }
    return count;
}

struct FormatCase {
    const char* what;
    SnapshotEncoding encoding;
    const char* name;
    QByteArray signature;
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.what; }

class SnapshotFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SnapshotFormats, DecodesBackWithItsSizeAndTheCaption) {
    const FormatCase& c = GetParam();
    test::RecordingPanel panel;
    const Picture picture = stamped_picture(panel);
    QTemporaryDir dir;
    Settings settings;
    settings.save_folder = dir.path().toStdString() + "/";
    SnapshotState state;
    state.current_save_name = c.name;

    save_snapshot(state, settings, picture, c.encoding);

    QFile file(dir.filePath(c.name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith(c.signature));
    QImage decoded;
    // No format is named, so Qt detects it from the bytes.
    ASSERT_TRUE(decoded.loadFromData(bytes));
    EXPECT_EQ(decoded.size(), picture.image.size());
    // More than 40 red pixels in the caption strip, and none in an area away from it, shows the
    // overlay survived and did not smear.
    const int caption_red = red_pixels(decoded, QRect(5, 5, 200, 16));
    EXPECT_GT(caption_red, 40) << "caption overlay missing";
    EXPECT_EQ(red_pixels(decoded, QRect(300, 200, 200, 100)), 0);
    // The frame's greys survive within what the format loses.
    const QColor grey = decoded.pixelColor(404, 404);
    // Within 6 of 90 leaves room for the JPEG loss at quality 85.
    EXPECT_NEAR(grey.red(), 90, 6);
    EXPECT_NEAR(grey.green(), 90, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotFormats,
    ::testing::Values(FormatCase{"bmp", {SnapshotFormat::bmp, 85}, "kx-s_file0001.bmp", "BM"},
                      FormatCase{"png", {SnapshotFormat::png, 85}, "kx-s_file0001.png", "\x89PNG"},
                      FormatCase{
                          "jpeg", {SnapshotFormat::jpeg, 85}, "kx-s_file0001.jpg", "\xFF\xD8\xFF"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(SnapshotFormat, JpegQualityIsTheOneChosen) {
    test::RecordingPanel panel;
    const Picture picture = stamped_picture(panel);
    QTemporaryDir dir;
    Settings settings;
    settings.save_folder = dir.path().toStdString() + "/";
    SnapshotState state;
    // Each quality writes its own file name, so the second call cannot overwrite the first before
    // its size is read.
    auto size_at = [&](int quality) {
        state.current_save_name = "q" + std::to_string(quality) + ".jpg";
        save_snapshot(state, settings, picture, {SnapshotFormat::jpeg, quality});
        return QFile(dir.filePath(QString::fromStdString(state.current_save_name))).size();
    };
    const qint64 rough = size_at(10);
    const qint64 fine = size_at(95);
    // Quality 95 must be more than a quarter larger. For example, a rough size of 20000 requires
    // fine to exceed 25000.
    EXPECT_LT(rough * 5 / 4, fine);
}

struct NameCase {
    const char* what;
    std::string base_name;
    std::int16_t naming_mode;
    SnapshotFormat format;
    std::string expected;
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

class FormatNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FormatNames, NameFollowsTheExtension) {
    const NameCase& c = GetParam();
    Settings settings;
    settings.save_file_name = c.base_name;
    settings.naming_mode = c.naming_mode;
    SnapshotState state;
    // The clock is 13:05:09. Mode 1 numbers from the counter, mode 2 uses the time, and mode 0
    // keeps the fixed name, whose extension follows the format unless it already matches the
    // format or the format is BMP.
    make_snapshot_name(state, settings, LocalTime{2026, 7, 4, 13, 5, 9, 0}, {c.format, 85});
    EXPECT_EQ(state.current_save_name, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatNames,
    ::testing::Values(
        NameCase{"numbered_png", "kx-s_file.bmp", 1, SnapshotFormat::png, "kx-s_file0001.png"},
        NameCase{"timed_jpeg", "kx-s_file.bmp", 2, SnapshotFormat::jpeg, "kx-s_file130509.jpg"},
        NameCase{"fixed_png", "kx-s_file.bmp", 0, SnapshotFormat::png, "kx-s_file.png"},
        NameCase{"fixed_jpeg_keeps_jpeg", "live.JPEG", 0, SnapshotFormat::jpeg, "live.JPEG"},
        NameCase{"fixed_without_extension", "live", 0, SnapshotFormat::jpeg, "live.jpg"},
        NameCase{"dot_in_folder_only", "web.d/live", 0, SnapshotFormat::png, "web.d/live.png"},
        NameCase{"fixed_bmp_as_typed", "live.jpg", 0, SnapshotFormat::bmp, "live.jpg"}),
    [](const auto& info) { return std::string(info.param.what); });

// Makes no connection: every call reports success, and put_bin only records the remote name it was
// given.
class RemoteNames : public FtpClient {
  public:
    std::string remote_name;
    std::int16_t connect(const std::string&, const std::string&, const std::string&) override {
        return 1;
    }
    std::int16_t set_cd(const std::string&) override { return 1; }
    std::int16_t put_bin(const std::string&, const std::string& remote) override {
        remote_name = remote;
        return -1;
    }
    std::int16_t disconnect() override { return 1; }
    std::int32_t last_error() override { return 0; }
};

TEST(SnapshotFormat, FixedRemoteNameFollowsTheExtension) {
    RemoteNames ftp;
    test::RecordingPanel panel;
    Settings settings;
    settings.naming_mode = 1;
    settings.ftp_fixed_name = 1;
    settings.save_file_name = "kx-s_file.bmp";
    SnapshotState state;
    // Mode 1 gives a numbered local name, yet with ftp_fixed_name the remote name is the base name
    // with the format's extension.
    make_snapshot_name(state, settings, panel.now(), {SnapshotFormat::png, 85});
    upload_snapshot(ftp, panel, settings, state, {SnapshotFormat::png, 85});
    EXPECT_EQ(ftp.remote_name, "kx-s_file.png");
    // With no encoding argument, the default gives .bmp, so the remote name follows the encoding
    // of each call, not the earlier one.
    upload_snapshot(ftp, panel, settings, state);
    EXPECT_EQ(ftp.remote_name, "kx-s_file.bmp");
}

}  // namespace
}  // namespace kx
