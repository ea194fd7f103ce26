/*
 * Builds the modeless options dialog in code and moves a UserOptions record between its controls
 * and the caller. The constructor lays out the format frame, the FITS frame and the button row,
 * then fills the controls from a default record. open_dialog refills them from the caller's record
 * only when the dialog is closed, so an open dialog keeps choices not yet confirmed. edited()
 * starts from the record last filled in and overwrites only the fields that have controls; OK
 * hides the dialog before handing that record to the apply callback, while Cancel only hides it.
 */
#include "ui/options_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kx {

namespace {

// Captions are UTF-8 literals, so fromUtf8 keeps the Japanese text intact.
QString q(const char* text) { return QString::fromUtf8(text); }

// Creates a captioned widget under `parent`, so Qt's parent ownership deletes it with the dialog,
// and names it so it can be found by object name.
template <typename Widget>
Widget* make(QWidget* parent, const char* name, const char* text) {
    auto* widget = new Widget(q(text), parent);
    widget->setObjectName(name);
    return widget;
}

}  // namespace

OptionsDialog::OptionsDialog(std::function<void(const UserOptions&)> apply, QWidget* parent)
    : QDialog(parent), apply_(std::move(apply)) {
    setObjectName("options_dialog");
    setWindowTitle(q(options_dialog_caption));
    // A tool window with only a title and a close button; the fixed-size hint keeps Windows from
    // offering a resize border.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(false);
    QFont font(q("ＭＳ Ｐゴシック"));
    font.setPointSizeF(8.25);
    setFont(font);

    auto* format_frame = make<QGroupBox>(this, "format_frame", "自動保存とFTPの画像形式");
    format_bmp_ = make<QRadioButton>(format_frame, "format_bmp", "BMP (標準)");
    format_png_ = make<QRadioButton>(format_frame, "format_png", "PNG");
    format_jpeg_ = make<QRadioButton>(format_frame, "format_jpeg", "JPEG");
    // The group makes the three formats exclusive, so checking one in fill() unchecks the other
    // two.
    auto* formats = new QButtonGroup(this);
    for (QRadioButton* option : {format_bmp_, format_png_, format_jpeg_})
        formats->addButton(option);
    quality_label_ = make<QLabel>(format_frame, "quality_label", "JPEG画質");
    jpeg_quality_ = new QSpinBox(format_frame);
    jpeg_quality_->setObjectName("jpeg_quality");
    // QSpinBox clamps any value fill() sets into this range.
    jpeg_quality_->setRange(lowest_jpeg_quality, highest_jpeg_quality);
    auto* format_layout = new QGridLayout(format_frame);
    format_layout->addWidget(format_bmp_, 0, 0);
    format_layout->addWidget(format_png_, 1, 0);
    format_layout->addWidget(format_jpeg_, 2, 0);
    format_layout->addWidget(quality_label_, 2, 1, Qt::AlignRight);
    format_layout->addWidget(jpeg_quality_, 2, 2);
    // Column 0 takes the spare width, which keeps the quality label and box pushed to the right on
    // the JPEG row.
    format_layout->setColumnStretch(0, 1);

    auto* fits_frame = make<QGroupBox>(this, "fits_frame", "FITS");
    fits_beside_snapshot_ =
        make<QCheckBox>(fits_frame, "fits_beside_snapshot", "連続撮影の画像をFITSでも保存");
    keep_dark_frame_ =
        make<QCheckBox>(fits_frame, "keep_dark_frame", "ダークフレームを残して次の起動でも使う");
    auto* fits_layout = new QVBoxLayout(fits_frame);
    fits_layout->addWidget(fits_beside_snapshot_);
    fits_layout->addWidget(keep_dark_frame_);

    // The buttons of the settings dialog, with the same words.
    ok_ = make<QPushButton>(this, "ok_button", "OK");
    cancel_ = make<QPushButton>(this, "cancel_button", "Cancel");
    for (QPushButton* button : {ok_, cancel_}) {
        // With neither button default, Enter in the spin box presses neither OK nor Cancel.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(format_frame);
    layout->addWidget(fits_frame);
    layout->addLayout(buttons);
    // The dialog takes exactly its layout's size hint, so the frame's minimum width below sets the
    // dialog's width: a caption 200 pixels wide in the dialog's font gives 200 * 3 / 2 + 100 =
    // 400.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Wide enough for the whole caption in the title bar, whose font is larger than the dialog's.
    format_frame->setMinimumWidth(
        QFontMetrics(font).horizontalAdvance(q(options_dialog_caption)) * 3 / 2 + 100);

    // One handler covers both directions, since choosing another format unchecks JPEG and emits
    // toggled too.
    connect(format_jpeg_, &QRadioButton::toggled, this, [this] { update_quality_enabled(); });
    connect(ok_, &QPushButton::clicked, this, [this] {
        // The record is read before hiding, and apply_ runs once the dialog is hidden, so a
        // callback that calls open_dialog finds it closed and refills it.
        const UserOptions options = edited();
        hide();
        if (apply_) apply_(options);
    });
    // The controls keep the discarded edits, but the next open_dialog refills them from the
    // caller's record.
    connect(cancel_, &QPushButton::clicked, this, [this] { hide(); });
    // Every control starts from a default-constructed record before the first open.
    fill(opened_with_);
}

void OptionsDialog::open_dialog(const UserOptions& current) {
    // An open dialog is left untouched, so edits in progress survive a second request to open it.
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    // fill() also stores `current` as opened_with_, the base edited() copies for fields without
    // controls.
    fill(current);
    show();
    activateWindow();
}

void OptionsDialog::fill(const UserOptions& options) {
    opened_with_ = options;
    switch (options.snapshot.format) {
        case SnapshotFormat::png:
            format_png_->setChecked(true);
            break;
        case SnapshotFormat::jpeg:
            format_jpeg_->setChecked(true);
            break;
        case SnapshotFormat::bmp:
            format_bmp_->setChecked(true);
            break;
    }
    jpeg_quality_->setValue(options.snapshot.jpeg_quality);
    fits_beside_snapshot_->setChecked(options.fits_beside_snapshot);
    keep_dark_frame_->setChecked(options.keep_dark_frame);
    // Called directly because toggled fires only when the JPEG button's state changes, so a fill
    // that leaves it unchanged would not update the enabled state.
    update_quality_enabled();
}

UserOptions OptionsDialog::edited() const {
    UserOptions options = opened_with_;
    // Anything not PNG or JPEG reads as BMP, including the case where no button is checked.
    options.snapshot.format = format_png_->isChecked()    ? SnapshotFormat::png
                              : format_jpeg_->isChecked() ? SnapshotFormat::jpeg
                                                          : SnapshotFormat::bmp;
    // The quality is kept even when the chosen format is not JPEG.
    options.snapshot.jpeg_quality = jpeg_quality_->value();
    options.fits_beside_snapshot = fits_beside_snapshot_->isChecked();
    options.keep_dark_frame = keep_dark_frame_->isChecked();
    return options;
}

void OptionsDialog::update_quality_enabled() {
    const bool jpeg = format_jpeg_->isChecked();
    quality_label_->setEnabled(jpeg);
    jpeg_quality_->setEnabled(jpeg);
}

}  // namespace kx
