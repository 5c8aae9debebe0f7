#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdexcept>

TTempDir::TTempDir()
{
    QByteArray base = qgetenv("CX_TEST_TMP");
    if (base.isEmpty()) base = QDir::tempPath().toLocal8Bit();
    QByteArray tmpl = base + "/cxtest-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = QString::fromLocal8Bit(tmpl);
}

TTempDir::~TTempDir()
{
    if (!FPath.isEmpty()) QDir(FPath).removeRecursively();
}

QString TTempDir::File(const QString& name) const
{
    return FPath + QLatin1Char('/') + name;
}

QString TTempDir::Write(const QString& name, const QByteArray& data) const
{
    const QString path = File(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write test file");
    f.write(data);
    return path;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!cond()) {
        if (deadline.hasExpired()) return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

pid_t DeadPid()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}
