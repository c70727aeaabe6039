// GoogleTest on top of a QApplication: the IP tools window needs widgets, the
// update check an event loop.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Never a real display, also when the test list is gathered at build time.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
