#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

#include <sys/types.h>

// A private temporary folder for one test, removed with everything below it.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const QString& Path() const { return FPath; }
    // Absolute path of a name below the folder.
    QString File(const QString& name) const;
    // Writes a file (creating parent folders) and returns its path.
    QString Write(const QString& name, const QByteArray& data) const;

private:
    QString FPath;
};

// Removes a folder and everything below it, by bytes, never following a link
// (names that are not valid UTF-8 and read-only folders included).
void RemoveTree(const QString& path);

QByteArray ReadAll(const QString& path);
// Reproducible bytes that do not compress (xorshift from the seed).
QByteArray TestBytes(qsizetype size, unsigned seed = 1);

// A self-signed RSA certificate for subject ("/CN=...") and its key, in PEM,
// made by openssl; with p12 set also both in a PKCS#12 file under password.
bool MakeTestCertificate(const QString& subject, const QString& certFile, const QString& keyFile,
                         const QString& p12 = QString(), const QString& password = QString());

// Waits until cond() holds or the deadline passes; runs the Qt event loop
// meanwhile so queued invocations and timers fire. Never sleeps blindly.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A TCP port nothing listens on now, for a server under test to open. Taken
// below the kernel's ephemeral range, so neither another test's port 0 nor an
// outgoing connection's local port can take it between the pick and the bind.
int FreeTcpPort();

// A pid that surely ran and is gone: a child that exited and was reaped.
pid_t DeadPid();

// Runs one test of this test binary again as another user (setpriv with the
// given uid and gid and no supplementary groups), with extra environment
// entries ("NAME=value"). Its exit code (0: passed), or -1 when it cannot be
// started (not root, no setpriv); output gets what it printed.
int RunTestAsUser(const QString& testName, uid_t uid, gid_t gid, const QStringList& environment,
                  QString* output = nullptr);
