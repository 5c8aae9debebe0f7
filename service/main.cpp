#include "ServiceApp.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TCorventaXService service;
    service.ServiceCreate(QCoreApplication::applicationFilePath());
    return service.Main(QCoreApplication::arguments());
}
