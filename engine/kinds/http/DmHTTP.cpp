/*
 * Carries out the HTTP requests of a source or destination: uploads by POST or PUT, web forms, and
 * downloads into a descriptor or as text. DoConnect turns the stored settings into options of the
 * one session, Http, which the requests then share. Uploads end in CheckResultCode, which applies
 * the configured success rule, while downloads accept 2xx only. Exceptions raised while a request
 * is built or performed are caught in the request method and become a log line or an error text
 * with a false result.
 */
#include "DmHTTP.h"

#include "HttpModuleOptions.h"
#include "FileNameBytes.h"

#include <QDateTime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open regular file, read from its start; -1 when there is none.
int OpenFile(const QString& name, qint64& size)
{
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    const int fd = ::open(NameToBytes(name).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the very file that will be read. It
    // is needed because a directory can also be opened read-only.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Set on success only. The caller owns the returned descriptor and has to close it.
    size = qint64(st.st_size);
    return fd;
}

}  // namespace

TDmHTTP::TDmHTTP(QObject* parent) : TDmRemoteDelivery(parent)
{
    SubDir = false;
    setObjectName(QStringLiteral("DmHTTP"));
    // UseCtrlInfo is read at each trace line, so a change of the setting works without setting the
    // handler again.
    Http.OnTrace = [this](const std::string& line) {
        if (UseCtrlInfo) AddCtrlInfo(QString::fromStdString(line), false);
    };
    // A TLS failure of the session is always told.
    Http.OnTlsAlert = [this](int code, bool fatal, bool remote) { AddTlsAlert(QString(), code, fatal, remote, true); };
}

TDmHTTP::~TDmHTTP()
{
    // Both handlers capture this. Http is a member and is destroyed after this body, when other
    // members are already gone, so it must not be able to call back by then.
    Http.OnTrace = nullptr;
    Http.OnTlsAlert = nullptr;
}

void TDmHTTP::Log(int level, const QString& text) const
{
    if (OnLog) OnLog(level, text);
}

void TDmHTTP::SetPath(const QString& path)
{
    // For example, " pub\in " becomes "/pub/in", and an empty path becomes "/".
    QString p = path.trimmed();
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!p.startsWith(QLatin1Char('/'))) p.prepend(QLatin1Char('/'));
    FPath = p;
}

QString TDmHTTP::GetDecUserPassword() const
{
    QString p;
    UnscrambleHttpSecret(Password, p);
    return p;
}
bool TDmHTTP::SetEncUserPassword(const QString& plain, QString* error)
{
    return ScrambleHttpSecret(plain, Password, error);
}
bool TDmHTTP::BuildOptions(THttpOptions& o, QString& error) const
{
    return BuildHttpModuleOptions(*this, o, error);
}

// No request is sent from here. Settings that cannot be turned into options raise an exception
// with the text from BuildOptions, and the session then keeps the options it had.
void TDmHTTP::DoConnect()
{
    THttpOptions o;
    QString error;
    if (!BuildOptions(o, error)) throw std::runtime_error(error.toStdString());
    Http.SetOptions(o);
}

bool TDmHTTP::DoDisconnect()
{
    // On the module's own thread: nothing is in flight, and a cancel (sticky)
    // is the owner's to clear.
    Http.Close();
    return true;
}

QString TDmHTTP::DisconnectHTTP()
{
    QString text;
    Disconnect(text);
    return text;
}

void TDmHTTP::FollowRedirects(THttpRequest& r)
{
    // Every redirect is followed, to other hosts too: the login goes to the
    // first host only, and https never turns into http.
    r.MaxRedirects = 10;
    r.AllowOtherHosts = true;
}

bool TDmHTTP::CheckResultCode(long code)
{
    bool ok = false;
    if (SuccessCodeType == 0) {
        ok = code >= 200 && code <= 299;
    } else if (SuccessCodeType == 1) {
        // Commas and semicolons both separate: "200, 204;302" gives three items. They are compared
        // as text, so "0200" does not match 200, and an empty list accepts nothing. A
        // SuccessCodeType other than 0 or 1 leaves ok false.
        QString codes = SuccessCode;
        codes.replace(QLatin1Char(','), QLatin1Char(';'));
        for (const QString& item : codes.split(QLatin1Char(';')))
            if (!item.trimmed().isEmpty() && item.trimmed() == QString::number(code)) ok = true;
    }
    // Send passes -1 when there was no HTTP answer to judge, so no result line is logged for it.
    if (code != -1)
        Log(1, QStringLiteral("Check Result Code: ") + QString::number(code) + QStringLiteral(", ") +
                   (ok ? QStringLiteral("True") : QStringLiteral("False")));
    return ok;
}

// Shared by PostHTTP and PutHTTP; word is only the prefix of the log lines. With ContentType 1 the
// body is read from contentFile, otherwise contentText is sent as UTF-8.
bool TDmHTTP::Send(const char* word, const QString& method, const QString& url, const QString& contentText,
                   const QString& contentFile)
{
    try {
        THttpRequest r;
        r.Method = method.toStdString();
        r.Url = url.trimmed().toStdString();
        FollowRedirects(r);
        int fd = -1;
        if (ContentType == 1) {
            qint64 size = 0;
            const QString name = contentFile.trimmed();
            fd = name.isEmpty() ? -1 : OpenFile(name, size);
            if (fd < 0) {
                Log(1, QString::fromLatin1(word) + QStringLiteral("Exception Error: the file to send is missing: ") + name);
                return CheckResultCode(-1);
            }
            // The request only borrows the descriptor; the guard below closes it.
            r.BodyFd = fd;
            r.BodySize = size;
        } else {
            r.Body = contentText.toStdString();
            // A PUT names its type even when the text is empty, while an empty POST goes out
            // without the header.
            if (method == QLatin1String("PUT") || !r.Body.empty())
                r.Headers.push_back("Content-Type: text/plain; charset=utf-8");
        }
        // Closes the file when the try block is left, by return or by exception, and so not before
        // Perform has finished. With a text body Fd is -1 and nothing is closed.
        struct TFd {
            int Fd;
            ~TFd()
            {
                if (Fd >= 0) ::close(Fd);
            }
        } guard{fd};
        const THttpResponse answer = Http.Perform(r);
        return CheckResultCode(answer.Code);
    } catch (const std::exception& e) {
        Log(1, QString::fromLatin1(word) + QStringLiteral("Exception Error: ") + ServerText(QByteArray(e.what()).trimmed()));
        return false;
    }
}

bool TDmHTTP::PostHTTP(const QString& url, const QString& contentText, const QString& contentFile)
{
    return Send("Post ", QStringLiteral("POST"), url, contentText, contentFile);
}

bool TDmHTTP::PutHTTP(const QString& url, const QString& contentText, const QString& contentFile)
{
    return Send("Put ", QStringLiteral("PUT"), url, contentText, contentFile);
}

bool TDmHTTP::PostHTTPWebFrm(const QString& url, const QStringList& fields, const QString& fileField,
                             const QString& fileName, const QString& file, const QString& contentType)
{
    qint64 size = 0;
    // No file named: a form of fields only. A named file that is missing
    // sends nothing, as the form would be reported delivered without it.
    const bool withFile = !file.trimmed().isEmpty();
    const int fd = withFile ? OpenFile(file.trimmed(), size) : -1;
    if (withFile && fd < 0) {
        Log(1, QStringLiteral("Post Exception Error: the file of the form is missing: ") + file.trimmed());
        return false;
    }
    // Declared outside the try block, so the file stays open until the method returns, whichever
    // way the request ends.
    struct TFd {
        int Fd;
        ~TFd()
        {
            if (Fd >= 0) ::close(Fd);
        }
    } guard{fd};
    try {
        THttpRequest r;
        r.Method = "POST";
        r.Url = url.trimmed().toStdString();
        FollowRedirects(r);
        for (const QString& line : fields) {
            // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c". Lines
            // without "=" or with nothing before it are skipped.
            const int eq = int(line.indexOf(QLatin1Char('=')));
            if (eq <= 0) continue;
            THttpFormPart p;
            p.Name = line.left(eq).toStdString();
            p.Value = line.mid(eq + 1).toStdString();
            r.Form.push_back(p);
        }
        if (withFile) {
            // The file goes after the fields as the last part, and is read from the descriptor
            // checked above, not opened again by name.
            THttpFormPart p;
            p.Name = fileField.toStdString();
            p.Fd = fd;
            p.Size = size;
            p.FileName = fileName.toStdString();
            p.ContentType = contentType.trimmed().toStdString();
            r.Form.push_back(p);
        }
        const THttpResponse answer = Http.Perform(r);
        return CheckResultCode(answer.Code);
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("Post Exception Error: ") + ServerText(QByteArray(e.what()).trimmed()));
        return false;
    }
}

// fd belongs to the caller and is left open on success and on failure.
bool TDmHTTP::GetToFd(const QString& url, int fd, qint64& got, QString& error)
{
    got = 0;
    try {
        THttpRequest r;
        r.Url = url.toStdString();
        r.SinkFd = fd;
        FollowRedirects(r);
        const THttpResponse answer = Http.Perform(r);
        // Taken before the status check, so got is filled in for a refused answer too.
        got = answer.Received;
        // Thrown to the handler below, so a bad status and a failed connection both reach the
        // caller through error.
        if (answer.Code < 200 || answer.Code > 299)
            throw std::runtime_error("HTTP status " + std::to_string(answer.Code));
        // The copy takes the server's time of the file where it tells one, so
        // that a file unchanged there keeps its time from fetch to fetch (the
        // file memory compares it); else it keeps the time of its download.
        QString stamp = QString::fromStdString(answer.Header("last-modified")).trimmed();
        // Qt's RFC 2822 parser wants a numeric offset, while HTTP dates end in "GMT": "Tue, 15 Nov
        // 1994 08:12:31 GMT" becomes "Tue, 15 Nov 1994 08:12:31 +0000".
        if (stamp.endsWith(QLatin1String(" GMT"))) stamp = stamp.chopped(4) + QStringLiteral(" +0000");
        const QDateTime modified = QDateTime::fromString(stamp, Qt::RFC2822Date);
        if (modified.isValid()) {
            // The first entry is the access time, which UTIME_OMIT leaves alone; the second sets
            // the modification time in whole seconds. The result is not checked, so a time that
            // cannot be set does not fail the download.
            const timespec times[2] = {{0, UTIME_OMIT}, {time_t(modified.toSecsSinceEpoch()), 0}};
            ::futimens(fd, times);
        }
        return true;
    } catch (const std::exception& e) {
        error = ServerText(QByteArray(e.what()).trimmed());
        return false;
    }
}

bool TDmHTTP::GetText(const QString& url, QString& text, QString& error, qint64 maxText)
{
    try {
        THttpRequest r;
        r.Url = url.toStdString();
        FollowRedirects(r);
        // The limit is handed to the session with the request, not applied to the text afterwards.
        r.MaxBody = maxText;
        const THttpResponse answer = Http.Perform(r);
        if (answer.Code < 200 || answer.Code > 299)
            throw std::runtime_error("HTTP status " + std::to_string(answer.Code));
        // The body is read as UTF-8 whatever charset the answer names. On failure text keeps its
        // former value and only error is set.
        text = QString::fromUtf8(answer.Body);
        return true;
    } catch (const std::exception& e) {
        error = ServerText(QByteArray(e.what()).trimmed());
        return false;
    }
}

void TDmHTTP::LoadCdsFileRegexFromData()
{
    // FRegExFileData must point to a list before this call, as it is dereferenced directly.
    cdsRegexFile.LoadFromStrings(*FRegExFileData);
}
void TDmHTTP::CloseCdsFileRegEx()
{
    cdsRegexFile.SetActive(false);
}
void TDmHTTP::LoadCdsDirRegexFromData()
{
    // The same holds for FRegExDirData. The directory table is separate from the file table, so
    // each is loaded and closed by its own pair of methods.
    cdsRegexDir.LoadFromStrings(*FRegExDirData);
}
void TDmHTTP::CloseCdsDirRegEx()
{
    cdsRegexDir.SetActive(false);
}
