/*
 * Builds the application object and returns RunRemoteConsole's result as the exit code.
 */
#include "RmtApplication.h"

int main(int argc, char** argv)
{
    TRmtApplication app(argc, argv);
    return RunRemoteConsole(app);
}
