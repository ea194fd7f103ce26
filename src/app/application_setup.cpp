#include "app/application_setup.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdlib>
#include <system_error>

namespace kx {

void set_up_application(QApplication& app) {
    (void)app;
    QApplication::setApplicationName("kxlive");
    QApplication::setOrganizationName("kxlive");
    QGuiApplication::setDesktopFileName(desktop_id);
    // The window's design face; where it is missing the IPA proportional Gothic stands in, and
    // without that (fonts-ipafont-gothic) every Japanese menu is a row of boxes.
    QFont::insertSubstitution(QString::fromUtf8("ＭＳ Ｐゴシック"), "IPAPGothic");
    QFont font(QString::fromUtf8("ＭＳ Ｐゴシック"));
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

bool install_qt_translations(QApplication& app, const QLocale& locale) {
    auto* translator = new QTranslator(&app);  // lives as long as the application
    if (!translator->load(locale, "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

std::filesystem::path desktop_folder(bool simulated) {
    const char* home = std::getenv("HOME");
    const std::filesystem::path folder =
        std::filesystem::path(home && home[0] ? home : ".") / "kxlive";
    return simulated ? folder / "simulated" : folder;
}

std::string enter_desktop_folder(bool simulated) {
    const std::filesystem::path folder = desktop_folder(simulated);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return "cannot create " + folder.string() + ": " + error.message();
    std::filesystem::current_path(folder, error);
    if (error) return "cannot enter " + folder.string() + ": " + error.message();
    return {};
}

}  // namespace kx
