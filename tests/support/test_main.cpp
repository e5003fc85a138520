#include <QApplication>
#include <gtest/gtest.h>

// Every test binary runs inside a Qt application so that timers, sockets and widgets work.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ZV_PROGRAM_DIR")) qputenv("ZV_PROGRAM_DIR", ZV_PROGRAM_DIR_DEFAULT);
    if (qEnvironmentVariableIsEmpty("ZV_SOURCE_DIR")) qputenv("ZV_SOURCE_DIR", ZV_SOURCE_DIR_DEFAULT);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
