/*
 * Keeps one table row per source kind and finds rows by storage name or by the bracketed tag that
 * opens a source string. Each row points to a summary routine that reads the module's published
 * properties by name, so the code here works on plain QObjects. A source string is the row's tag
 * followed by that summary; going back from string to kind uses the leading tag alone. A separate
 * recursive walk over the same published properties gathers the paths of the secret ones.
 */
#include "SourceKinds.h"

#include "Persistent.h"
#include "RuleObject.h"

#include <QObject>

namespace {

QString Text(const QObject& m, const char* name)
{
    return Published::Get(&m, QString::fromLatin1(name)).toString();
}

QString Port(const QObject& m)
{
    // Goes through a number, so a value that does not convert prints as "0" rather than as an
    // empty text.
    return QString::number(Published::Get(&m, QStringLiteral("Port")).toLongLong());
}

QString UserAtHost(const QObject& m)
{
    return Text(m, "Username") + QLatin1Char('@') + Text(m, "Address") + QLatin1Char(':') + Port(m);
}

QString SumWIN(const QObject& m) { return Text(m, "Path"); }
QString SumHost(const QObject& m) { return UserAtHost(m); }
QString SumAUTO(const QObject&) { return QStringLiteral("%ADT:Removable"); }
QString SumIMAP4(const QObject& m) { return Text(m, "MailBox") + QLatin1Char('#') + UserAtHost(m); }
QString SumHTTP(const QObject& m)
{
    // With this id the summary is a fixed text; address, port and path are left out.
    if (Published::Get(&m, QStringLiteral("GetId")).toInt() == 1)
        return QStringLiteral("URLs: Setup Method 2");
    QString path = Text(m, "Path");
    // The meta-object is asked first, so a module without an invokable GetPath() keeps its
    // published Path. The cast is needed because invokeMethod takes a non-const object.
    if (const QMetaObject* meta = m.metaObject(); meta->indexOfMethod("GetPath()") >= 0) {
        QMetaObject::invokeMethod(const_cast<QObject*>(&m), "GetPath", Q_RETURN_ARG(QString, path));
    }
    return Text(m, "Address") + QLatin1Char(':') + Port(m) + path;
}
QString SumAWSS3(const QObject& m) { return Text(m, "BucketName") + QLatin1Char('@') + Text(m, "BaseUrl"); }
// Never the client id: it is one of the connection's secrets.
QString SumDrive(const QObject& m) { return Text(m, "Directory") + QLatin1Char('@') + Text(m, "RootURL"); }
QString SumWebDAV(const QObject& m) { return Text(m, "Username") + QLatin1Char('@') + Text(m, "BaseUrl"); }
QString SumSQL(const QObject& m)
{
    // Database and server sit in a nested object. Without it the summary is empty and the source
    // string shrinks to the bare "[SQL]".
    const QObject* c = Published::Object(&m, QStringLiteral("DBC"));
    if (!c) return QString();
    return Text(*c, "Database") + QLatin1Char('@') + Text(*c, "Server");
}

}  // namespace

const std::vector<TSourceKind>& SourceKinds()
{
    // Built on the first call and constant afterwards, so the row pointers that the lookups hand
    // out stay valid until the program ends.
    static const std::vector<TSourceKind> kinds = {
        {"btnAddSourceWin", "&WIN", "Select Windows Directory as Source", "[WIN]", "DmWINGet", "TDmWINGet",
         "WIN", true, &SumWIN},
        {"btnAddSourceFtp", "&FTP", "Select Ftp Directory as Source", "[FTP]", "DmFTPGet", "TdmFTP", "FTP",
         true, &SumHost},
        {"btnAddSourcePop3", " &POP3", "Select POP3 Account as Source", "[POP3]", "DmPOP3", "TDmPOP3", "POP3",
         true, &SumHost},
        {"btnAddSourceIMAP4", " &IMAP4", "Select IMAP4 Account as Source", "[IMAP4]", "DmIMAP4", "TDmIMAP4",
         "IMAP4", true, &SumIMAP4},
        {"btnAddSourceHttp", " &HTTP", "Select Http Address as Source", "[HTTP]", "DmHTTPGet", "TDmHTTP",
         "HTTP", true, &SumHTTP},
        {"btnAddSourceSFtp", " &SFTP", "Select SFtp Directory as Source", "[SFTP]", "DmSFTPGet", "TDmSFTP",
         "SFTP", true, &SumHost},
        {"btnAddSourceAuto", " &AUTO", "Select Auto Detect as Source", "[AUTO]", "DmAUTOGet", "TDmAUTOGet",
         "AUTO", true, &SumAUTO},
        {"btnAddSourceAWSS3", "&AWSS3", "Select AWSS3 Data Storage as Source", "[AWSS3]", "DmAWSS3Get",
         "TDmAWSS3", "AWSS3", true, &SumAWSS3},
        {"btnAddSourceDrive", "G &Drive", "Select Google Drive Storage as Source", "[DRIVE]", "DmDriveGet",
         "TDmDrive", "DRIVE", true, &SumDrive},
        {"btnAddSourceWebDAV", "WebDAV", "Select WebDAV Data Storage as Source", "[WebDAV]", "DmWebDAVGet",
         "TDmWebDAV", "WebDAV", true, &SumWebDAV},
        {"btnAddSourceSQL", "S&QL", "Select SQL statement as Source", "[SQL]", "DmSQLGet", "TDmSQL", "SQL",
         true, &SumSQL},
    };
    return kinds;
}

const TSourceKind* SourceKindByStorage(const QString& storage)
{
    // Storage names match in any case, tags only exactly: "dmwinget" finds its row here, while
    // "[win]" finds none by tag.
    for (const TSourceKind& k : SourceKinds())
        if (storage.compare(QLatin1String(k.Storage), Qt::CaseInsensitive) == 0) return &k;
    return nullptr;
}

const TSourceKind* SourceKindByTag(const QString& tag)
{
    for (const TSourceKind& k : SourceKinds())
        if (tag == QLatin1String(k.Tag)) return &k;
    return nullptr;
}

QString LeadingSourceTag(const QString& source)
{
    if (!source.startsWith(QLatin1Char('['))) return QString();
    // The first closing bracket counts: in "[WIN]/a/[FTP]/" it is at index 4, so the five
    // characters "[WIN]" are returned. Without a closing bracket the result is empty, which
    // matches no tag.
    const int close = source.indexOf(QLatin1Char(']'));
    return close < 0 ? QString() : source.left(close + 1);
}

const TSourceKind* SourceKindOfSource(const QString& source)
{
    return SourceKindByTag(LeadingSourceTag(source));
}

QString SourceStringOf(const TSourceKind& kind, const QObject& module)
{
    return QString::fromLatin1(kind.Tag) + kind.Summary(module);
}

namespace {
// Walks depth first, lengthening the prefix by the property's name and a backslash at each level.
// An object property is never listed itself, only the secrets found inside it, and one that holds
// no object is passed over.
void CollectSecrets(const QObject& obj, const QString& prefix, QStringList& out)
{
    for (const TPropInfo& p : Published::Properties(&obj)) {
        if (p.Kind == TPropKind::Object) {
            if (const QObject* child = Published::Object(&obj, p.Name))
                CollectSecrets(*child, prefix + p.Name + QLatin1Char('\\'), out);
        } else if (Published::IsSecret(p)) {
            out << prefix + p.Name;
        }
    }
}
}  // namespace

QStringList SecretPaths(const QObject& module)
{
    QStringList out;
    CollectSecrets(module, QString(), out);
    return out;
}
