#include <gtest/gtest.h>
#include <QApplication>
#include <QTemporaryDir>

#include <optional>

// Every test binary runs inside a Qt application so that timers, sockets and widgets work.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ZV_PROGRAM_DIR"))
        qputenv("ZV_PROGRAM_DIR", ZV_PROGRAM_DIR_DEFAULT);
    if (qEnvironmentVariableIsEmpty("ZV_SOURCE_DIR"))
        qputenv("ZV_SOURCE_DIR", ZV_SOURCE_DIR_DEFAULT);
    // A test without a machine of its own must not use the default one in the user's home.
    std::optional<QTemporaryDir> machine;
    if (qEnvironmentVariableIsEmpty("ZAVRO_SIM_ROOT")) {
        machine.emplace();
        qputenv("ZAVRO_SIM_ROOT", machine->path().toUtf8());
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
