/*
 * Runs posted closures one after another on a private thread, by queuing them as events for an
 * object that belongs to it.
 */
#include "ElBrowserWorker.h"

TElBrowserWorker::TElBrowserWorker() : FContext(new QObject)
{
    FThread.setObjectName(QStringLiteral("browser"));
    // A queued call runs in its receiver's thread, so the context must belong to FThread.
    FContext->moveToThread(&FThread);
    QObject::connect(&FThread, &QThread::finished, FContext, &QObject::deleteLater);
    FThread.start();
}

TElBrowserWorker::~TElBrowserWorker()
{
    // Queued after every job: the thread ends once they are done.
    QMetaObject::invokeMethod(FContext, [this] { FThread.quit(); }, Qt::QueuedConnection);
    FThread.wait();
}

void TElBrowserWorker::Post(std::function<void()> work)
{
    QMetaObject::invokeMethod(FContext, std::move(work), Qt::QueuedConnection);
}
