#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

// One QApplication for the window tests. gtest_discover_tests runs the binary
// without CTest's environment, so the platform is chosen here when unset.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
