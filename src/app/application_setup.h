#pragma once
// The application as the desktop sees it: its name, the desktop entry its windows belong to, the
// fonts of the Japanese window, Qt's own dialog texts in the system's language, and the folder a
// start from the desktop menu works in.
#include <QLocale>
#include <filesystem>
#include <string>

class QApplication;

namespace kx {

// The id of the desktop entry, the icon and the AppStream metainfo.
inline constexpr const char* desktop_id = "org.kxlive.kxlive";

// Name, desktop file name (which a Wayland compositor or a dock matches windows by), fonts.
void set_up_application(QApplication& app);

// Qt's own texts (OK, Cancel, Yes, No in message and input boxes) in the locale's language,
// from the translations Qt ships; the program's own texts are untouched. False when Qt has no
// translation for it (English, or the package missing).
bool install_qt_translations(QApplication& app, const QLocale& locale = QLocale::system());

// For a start from the desktop menu (--desktop): the folder that holds the settings file and the
// snapshots, ~/kxlive, or ~/kxlive/simulated for the simulated camera (its frames must never
// replace the real camera's snapshots), created when missing and made the current directory.
// Empty on success, otherwise the reason.
std::string enter_desktop_folder(bool simulated);
std::filesystem::path desktop_folder(bool simulated);

}  // namespace kx
