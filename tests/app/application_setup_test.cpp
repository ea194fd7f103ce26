// The application as the desktop sees it: the desktop entry its windows belong to, Qt's own
// buttons in Japanese where the system speaks Japanese, and the folder a menu start works in.
#include "app/application_setup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kx {
namespace {

TEST(ApplicationSetup, WindowsBelongToTheDesktopEntry) {
    // ASSERT_NE ends the test at once when the running instance is not a QApplication;
    // set_up_application needs the widget application itself.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    set_up_application(*app);
    // The desktop file name is what ties each window to the desktop entry; the application name is
    // checked next to it.
    EXPECT_EQ(QGuiApplication::desktopFileName(), QString("org.kxlive.kxlive"));
    EXPECT_EQ(QCoreApplication::applicationName(), QString("kxlive"));
}

TEST(ApplicationSetup, QtsOwnButtonsSpeakTheSystemsLanguage) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // A fresh box is built on each call, so the Cancel text reflects whatever translators are
    // installed at that moment.
    const auto cancel_text = [] {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        return box.button(QDialogButtonBox::Cancel)->text();
    };
    const QString english = cancel_text();
    // The locale is named outright, so the outcome does not depend on the language of the machine
    // running the test.
    ASSERT_TRUE(install_qt_translations(*app, QLocale(QLocale::Japanese, QLocale::Japan)));
    EXPECT_EQ(cancel_text(), QString::fromUtf8("キャンセル"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"),
              QString::fromUtf8("キャンセル"));
    // The program's own texts are no business of Qt's catalogue.
    EXPECT_EQ(QCoreApplication::translate("Form1", "Put bin OK"), QString("Put bin OK"));

    // Removing and deleting every translator parented to the application restores Qt's English
    // texts; this relies on install_qt_translations making its translators children of app.
    for (QTranslator* translator : app->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    EXPECT_EQ(cancel_text(), english);
    // A false return means no catalogue was found, and the texts stay English.
    EXPECT_FALSE(install_qt_translations(*app, QLocale(QLocale::Abkhazian)))
        << "a language Qt has no catalogue for leaves the English texts";
}

TEST(ApplicationSetup, DesktopStartWorksInItsOwnFolderInTheHome) {
    const std::filesystem::path start = std::filesystem::current_path();
    // The value is copied into a string at once, because a later setenv may invalidate the pointer
    // getenv returned.
    const char* saved_home = std::getenv("HOME");
    const std::string home_before = saved_home ? saved_home : "";
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    const std::filesystem::path base = home.path().toStdString();

    // An empty string means success; any other text is the message to show.
    EXPECT_EQ(enter_desktop_folder(false), "");
    EXPECT_EQ(std::filesystem::current_path(), base / "kxlive");
    // Called from inside base/kxlive, it still lands in base/kxlive/simulated, so the folder is
    // reached from HOME, not from the current folder.
    EXPECT_EQ(enter_desktop_folder(true), "");
    EXPECT_EQ(std::filesystem::current_path(), base / "kxlive" / "simulated")
        << "the simulated camera's snapshots never replace the real camera's";
    EXPECT_EQ(enter_desktop_folder(false), "") << "an existing folder is simply entered";

    // A file where the folder should be: said, not ignored.
    QTemporaryDir other;
    // The temporary stream is closed at the end of the statement, so the file exists before HOME
    // points at it.
    std::ofstream(other.path().toStdString() + "/kxlive") << "not a folder";
    setenv("HOME", other.path().toUtf8().constData(), 1);
    EXPECT_NE(enter_desktop_folder(false), "");

    // The starting folder is restored before the temporary homes are destroyed at scope end, so
    // the process is not left working inside a deleted folder.
    std::filesystem::current_path(start);
    if (saved_home) {
        setenv("HOME", home_before.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

}  // namespace
}  // namespace kx
