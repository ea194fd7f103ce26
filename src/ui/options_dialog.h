#pragma once
// The options dialog: this program's own options, which KXHOSTPC.INI has no line for (the
// snapshot's picture format, FITS beside each snapshot, the dark frame kept across restarts).
// Modeless like the settings dialog; it edits a UserOptions record and hands it back on OK.
#include <QDialog>
#include <functional>

#include "settings/user_options.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kx {

inline constexpr const char* options_dialog_caption = "KX-S Live Camera ver 1.10 / オプション";

class OptionsDialog : public QDialog {
    Q_OBJECT
  public:
    // `apply` receives the edited record when OK is pressed; the dialog then closes.
    explicit OptionsDialog(std::function<void(const UserOptions&)> apply,
                           QWidget* parent = nullptr);

    // An open dialog only comes to the front and keeps what was chosen; a closed one is filled
    // from `current` and shown.
    void open_dialog(const UserOptions& current);

    // The record opened with, with the choices of the controls in place. Fields the dialog has no
    // control for pass through unchanged.
    UserOptions edited() const;

  private:
    void fill(const UserOptions& options);
    void update_quality_enabled();

    std::function<void(const UserOptions&)> apply_;
    UserOptions opened_with_;
    QRadioButton* format_bmp_ = nullptr;
    QRadioButton* format_png_ = nullptr;
    QRadioButton* format_jpeg_ = nullptr;
    QLabel* quality_label_ = nullptr;
    QSpinBox* jpeg_quality_ = nullptr;
    QCheckBox* fits_beside_snapshot_ = nullptr;
    QCheckBox* keep_dark_frame_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace kx
