#include <QCoreApplication>
#include <gtest/gtest.h>

// One QCoreApplication for every test binary: timers, queued invocations and
// QObject-based persistent objects need it.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
