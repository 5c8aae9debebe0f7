/*
 * Creates the application object and returns RunDesktopProgram's result as exit code.
 */
#include "DesktopApp.h"

int main(int argc, char** argv)
{
    TDesktopApplication app(argc, argv);
    return RunDesktopProgram(app);
}
