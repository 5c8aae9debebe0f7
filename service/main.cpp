/*
 * Creates the application and the service, sends escaped exceptions to the service's log and
 * returns Main's exit code.
 */
#include "ServiceApp.h"

int main(int argc, char** argv)
{
    TServiceApplication app(argc, argv);
    TCorventaXService service;
    app.SetLogSink([&service](const QString& line) { service.LogEvent(1, line); });
    service.ServiceCreate(QCoreApplication::applicationFilePath());
    const int code = service.Main(QCoreApplication::arguments());
    // The sink refers to service, which is destroyed before app.
    app.SetLogSink(nullptr);
    return code;
}
