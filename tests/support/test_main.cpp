// Tests run under a real QApplication on the offscreen platform, so the font machinery and the
// widgets behave as in the program, with no display needed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QFont::insertSubstitution(QString::fromUtf8("ＭＳ Ｐゴシック"), "IPAPGothic");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
