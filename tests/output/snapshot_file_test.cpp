// Snapshot files: the whole surface as a 24-bit BMP, whole or not at all.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstring>
#include <ostream>
#include <string>

#include "common/errors.h"
#include "output/snapshot.h"

namespace kx {
namespace {

// A surface a lazy writer would get wrong: grey ramp, red text-like marks, an odd width (773) so
// each BMP row needs padding, and a different colour in the last row and column.
Picture test_picture(QRgb corner = qRgb(0, 0, 255)) {
    Picture picture;
    QImage& image = picture.image;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // A diagonal ramp: for example x = 10, y = 100 gives (10 + 300) % 256 = 54.
            const int grey = (x + 3 * y) % 256;
            line[x] = qRgb(grey, grey, grey);
        }
    }
    // The painter is ended before setPixel and before the picture is returned, so its drawing is
    // finished on the image first.
    QPainter painter(&image);
    painter.setPen(Qt::red);
    painter.drawText(10, 20, "07-04-2026 21:05:09 Tokyo");
    painter.end();
    // Bottom-right takes the chosen colour and bottom-left green. A writer that flipped rows or
    // mishandled the last column or the row padding would move or lose them.
    image.setPixel(image.width() - 1, image.height() - 1, corner);
    image.setPixel(0, image.height() - 1, qRgb(0, 255, 0));
    return picture;
}

struct SnapshotFile : ::testing::Test {
    QTemporaryDir dir;
    Settings settings;
    SnapshotState state;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The trailing slash matters, because the save name is appended to this text as is (see
        // the prefix test).
        settings.save_folder = dir.path().toStdString() + "/";
    }
    QStringList entries() const {
        // Hidden entries are included, so a leftover temporary file starting with a dot would also
        // show.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QByteArray bytes_of(const QString& name) const {
        QFile file(dir.filePath(name));
        // An unopenable file yields an empty array, which compares unequal to any expected
        // content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(SnapshotFile, HoldsTheWholeSurfaceAs24BitBmp) {
    const Picture picture = test_picture();
    state.current_save_name = "kx-s_file0001.bmp";
    save_snapshot(state, settings, picture);

    EXPECT_EQ(entries(), QStringList{"kx-s_file0001.bmp"});  // no temporary file beside it
    const QByteArray bytes = bytes_of("kx-s_file0001.bmp");
    // 54 bytes is the BMP file header (14) plus the info header (40).
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), "BM");
    std::uint16_t bits_per_pixel = 0;
    // Starts at 1 so that only a real read of 0 can pass the check below.
    std::uint32_t compression = 1;
    // In a BMP with the 40-byte info header, bits per pixel sit at byte 28 and the compression
    // method at bytes 30 to 33.
    std::memcpy(&bits_per_pixel, bytes.constData() + 28, 2);
    std::memcpy(&compression, bytes.constData() + 30, 4);
    EXPECT_EQ(bits_per_pixel, 24);
    EXPECT_EQ(compression, 0u);

    QImage read;
    ASSERT_TRUE(read.loadFromData(bytes, "BMP"));
    ASSERT_EQ(read.size(), picture.image.size());
    // Converted to RGB32 so that the comparison checks every pixel against the source image.
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), picture.image);
}

TEST_F(SnapshotFile, FixedNameWithAnotherExtensionStillHoldsBmp) {
    state.current_save_name = "live.jpg";
    // With no encoding given, the content is BMP whatever the name's extension says.
    save_snapshot(state, settings, test_picture());
    const QByteArray bytes = bytes_of("live.jpg");
    EXPECT_EQ(bytes.left(2), "BM");
    QImage read;
    EXPECT_TRUE(read.loadFromData(bytes, "BMP"));
}

TEST_F(SnapshotFile, ReplacesAnExistingFile) {
    state.current_save_name = "live.bmp";
    save_snapshot(state, settings, test_picture(qRgb(0, 0, 255)));
    // The second save moves the corner from blue to yellow; reading yellow shows the file was
    // replaced, not kept.
    save_snapshot(state, settings, test_picture(qRgb(255, 255, 0)));

    EXPECT_EQ(entries(), QStringList{"live.bmp"});
    QImage read;
    ASSERT_TRUE(read.loadFromData(bytes_of("live.bmp"), "BMP"));
    EXPECT_EQ(read.pixel(read.width() - 1, read.height() - 1), qRgb(255, 255, 0));
}

TEST_F(SnapshotFile, FolderWithoutSeparatorPrefixesTheName) {
    // No trailing slash, so "img" becomes the front of the file name inside dir.
    settings.save_folder = dir.path().toStdString() + "/img";
    state.current_save_name = "kx-s_file0001.bmp";
    save_snapshot(state, settings, test_picture());
    EXPECT_EQ(entries(), QStringList{"imgkx-s_file0001.bmp"});
}

struct UnwritableCase {
    const char* what;
    std::string folder_inside;  // appended to the temporary folder
    std::string name;
};
void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.what; }

class UnwritableSnapshot : public SnapshotFile,
                           public ::testing::WithParamInterface<UnwritableCase> {};

// A folder and a file with known content are made first, to show a failed save touches neither.
TEST_P(UnwritableSnapshot, ThrowsWithPathAndLeavesNothing) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("a_folder"));
    QFile plain_file(dir.filePath("a_file"));
    ASSERT_TRUE(plain_file.open(QIODevice::WriteOnly));
    plain_file.write("keep");
    plain_file.close();
    const QStringList before = entries();

    settings.save_folder = dir.path().toStdString() + "/" + GetParam().folder_inside;
    state.current_save_name = GetParam().name;
    // The path the error message must quote: folder text plus name, joined as is.
    const std::string path = settings.save_folder + state.current_save_name;
    try {
        save_snapshot(state, settings, test_picture());
        // Reaching FAIL means save_snapshot returned without throwing.
        FAIL() << "no error for " << path;
    } catch (const FileWriteError& error) {
        const std::string text = error.what();
        // rfind at position 0 returning 0 means the text starts with this prefix. The message is
        // the prefix, the path, then a reason in parentheses, which the next two checks require to
        // be non-empty.
        EXPECT_EQ(text.rfind(" 保存できません: " + path + " (", 0), 0u) << text;
        EXPECT_EQ(text.back(), ')');
        EXPECT_GT(text.size(), (" 保存できません: " + path + " ()").size()) << "reason missing";
    }
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(QDir(dir.filePath("a_folder")).isEmpty());
    EXPECT_EQ(bytes_of("a_file"), "keep");
}

// Cases in order: a missing folder; a name that is an existing folder; a folder path through a
// regular file; and an empty name, which leaves the path as the folder itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableSnapshot,
    ::testing::Values(UnwritableCase{"missing_folder", "no_such_folder/", "kx-s_file0001.bmp"},
                      UnwritableCase{"name_is_a_folder", "", "a_folder"},
                      UnwritableCase{"folder_is_a_file", "a_file/", "kx-s_file0001.bmp"},
                      UnwritableCase{"no_name_yet", "a_folder/", ""}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kx
