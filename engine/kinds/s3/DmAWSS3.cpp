/*
 * Turns the module's stored settings into an endpoint, HTTP options and bucket masks, keeps the
 * connection state, and sends signed S3 requests. InitAWSS3 and DoConnect both derive the endpoint
 * and options from the settings. A request enters through Call, which repeats it where allowed;
 * CallOnce builds its address, signs it, sends it over the shared session or the one given, and
 * follows one change of region. Secrets stay scrambled in their fields and are decoded where they
 * are needed.
 */
#include "DmAWSS3.h"

#include "Cipher.h"
#include "SigV4.h"

#include <QUrl>

#include <openssl/sha.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty stored value counts as success and gives an empty secret, so an unset password is no
// error.
bool Unscramble(const QString& stored, QString& plain)
{
    bool ok = true;
    plain = stored.isEmpty() ? QString() : DecodePassword(stored, ScramblerKey(), &ok);
    return ok;
}

bool Scramble(const QString& plain, QString& stored, QString* error)
{
    bool ok = true;
    const QString s = EncodePassword(plain, ScramblerKey(), &ok, error);
    // The stored value changes only on success; a failed encoding keeps the previous secret.
    if (ok) stored = s;
    return ok;
}

QString Dec(const QString& stored)
{
    QString p;
    Unscramble(stored, p);
    return p;
}

// us-east-1 has the host without a region in it; any other region is placed in the name, as in
// "s3." + "eu-west-1" + ".amazonaws.com".
QString AwsHost(const QString& region)
{
    return region == QLatin1String("us-east-1")
               ? QStringLiteral("s3.amazonaws.com")
               : QStringLiteral("s3.") + region + QStringLiteral(".amazonaws.com");
}

// A bucket name that can stand in a host name: lower-case letters, digits
// and "-"; dotted names break the wildcard certificate over TLS.
bool VirtualHostName(const QString& bucket, bool tls)
{
    // False is no error: CallOnce then puts the bucket into the path instead of the host.
    // "my.bucket" passes over plain HTTP and fails over TLS.
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    for (const QChar ch : bucket) {
        const ushort u = ch.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || (u == '.' && !tls);
        if (!ok) return false;
    }
    return !bucket.startsWith(QLatin1Char('-')) && !bucket.endsWith(QLatin1Char('-'));
}

// Hex SHA-256 of size bytes of fd from offset.
bool HashRange(int fd, qint64 offset, qint64 size, std::string& hex)
{
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    std::vector<char> buffer(1 << 20);
    qint64 done = 0;
    // pread leaves the descriptor's own position alone and may return less than asked, hence the
    // loop. A size of 0 skips it and yields the hash of no bytes.
    while (done < size) {
        const ssize_t got =
            ::pread(fd, buffer.data(), size_t(std::min<qint64>(qint64(buffer.size()), size - done)),
                    off_t(offset + done));
        // An end of file before size bytes fails too, so a hash of fewer bytes is never handed
        // out.
        if (got <= 0) return false;
        SHA256_Update(&ctx, buffer.data(), size_t(got));
        done += got;
    }
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256_Final(out, &ctx);
    static const char digits[] = "0123456789abcdef";
    hex.clear();
    for (unsigned char c : out) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return true;
}

}  // namespace

QString S3PresetRegion(int region, const QString& regionId)
{
    switch (region) {
        case 0:
            // A blank identifier falls back to us-east-1, because the signature needs some region
            // even for a custom endpoint.
            return regionId.trimmed().isEmpty() ? QStringLiteral("us-east-1") : regionId.trimmed();
        case 3:
            return QStringLiteral("us-west-2");
        case 4:
            return QStringLiteral("us-west-1");
        case 5:
            return QStringLiteral("eu-west-1");
        case 6:
            return QStringLiteral("eu-central-1");
        case 7:
            return QStringLiteral("ap-southeast-1");
        case 8:
            return QStringLiteral("ap-southeast-2");
        case 9:
            return QStringLiteral("ap-northeast-1");
        case 10:
            return QStringLiteral("sa-east-1");
        default:  // 1 default, 2 US standard, any other value
            return QStringLiteral("us-east-1");
    }
}

TS3Endpoint S3ResolveEndpoint(int region, const QString& baseUrl, const QString& regionId, bool useSSL,
                              bool useV4)
{
    TS3Endpoint e;
    e.Region = S3PresetRegion(region, regionId);
    e.Scheme = useSSL ? QStringLiteral("https") : QStringLiteral("http");
    if (region == 0) {
        QString host = baseUrl.trimmed();
        const int scheme = int(host.indexOf(QLatin1String("://")));
        if (scheme >= 0) host = host.mid(scheme + 3);
        const int slash = int(host.indexOf(QLatin1Char('/')));
        if (slash >= 0) host = host.left(slash);
        e.Host = host.toLower();
        e.SigV2 = !useV4;
    } else {
        // Presets ignore baseUrl and useV4: the host follows from the region, and SigV2 stays
        // false.
        e.Host = AwsHost(e.Region);
        e.Aws = true;
    }
    return e;
}

TDmAWSS3::TDmAWSS3(QObject* parent)
    : TDmRemoteFileDelivery(parent)
{
    setObjectName(QStringLiteral("DmAWSS3"));
    EmptyPathList.SetCaseSensitive(false);
    Http.OnTrace = [this](const std::string& line) {
        if (UseCtrlInfo) AddCtrlInfo(QString::fromStdString(line), false);
    };
    // A TLS failure of the session is always told.
    Http.OnTlsAlert = [this](int code, bool fatal, bool remote) { AddTlsAlert(QString(), code, fatal, remote, true); };
    // Both mask arrays are built here already, so BucketPasses has them before InitAWSS3 runs.
    UpdateBucketMasksAWSS3(0);
    UpdateBucketMasksAWSS3(1);
}

TDmAWSS3::~TDmAWSS3()
{
    // These callbacks can capture this module, and Http is destroyed only after this body has run;
    // clearing them keeps a late call from reaching a module that is half gone.
    Http.OnTrace = nullptr;
    Http.OnTlsAlert = nullptr;
    Http.OnProgress = nullptr;
    FreeMaskArray(BucketInclMasks);
    FreeMaskArray(BucketExclMasks);
}

// Without an OnLog sink the line is dropped, so the sink has to be set before InitAWSS3 for its
// lines to be seen.
void TDmAWSS3::Log(int level, const QString& text) const
{
    if (OnLog) OnLog(level, text);
}

QString TDmAWSS3::GetDecKeyID() const
{
    return Dec(KeyID);
}
bool TDmAWSS3::SetEncKeyID(const QString& plain, QString* error)
{
    return Scramble(plain, KeyID, error);
}
QString TDmAWSS3::GetDecAccessKey() const
{
    return Dec(AccessKey);
}
bool TDmAWSS3::SetEncAccessKey(const QString& plain, QString* error)
{
    return Scramble(plain, AccessKey, error);
}
QString TDmAWSS3::GetDecCertFilePassword() const
{
    return Dec(CertFilePassword);
}
bool TDmAWSS3::SetEncCertFilePassword(const QString& plain, QString* error)
{
    return Scramble(plain, CertFilePassword, error);
}
QString TDmAWSS3::GetDecPrivateKeyFilePassword() const
{
    return Dec(PrivateKeyFilePassword);
}
bool TDmAWSS3::SetEncPrivateKeyFilePassword(const QString& plain, QString* error)
{
    return Scramble(plain, PrivateKeyFilePassword, error);
}
bool TDmAWSS3::BuildOptions(THttpOptions& o, QString& error) const
{
    QString proxy;
    // Unscramble is used directly because its failure must stop the setup. The output options are
    // still untouched at this point.
    if (!Unscramble(HTTPProxyPassword, proxy)) {
        error = QStringLiteral("a stored password cannot be read");
        return false;
    }
    o = THttpOptions();
    o.SocketTimeoutMs = SocketTimeout;
    // The limits are in KiB per second. Widening comes before the multiplication: 3,000,000 * 1024
    // = 3,072,000,000 would not fit a 32-bit int.
    o.MaxRecvBytesPerSec = qint64(IncomingSpeedLimit) * 1024;
    o.MaxSendBytesPerSec = qint64(OutgoingSpeedLimit) * 1024;
    o.Compression = false;              // sizes and hashes are those of the stored bytes
    o.RecvBufferBytes = 256 * 1024;  // objects are mostly large: fewer reads and writes
    o.IPv6 = UseIPv6;
    o.SslVersions = SSLVersions;
    o.SessionResumption = UseSSLSessionResumption;
    // A delayed PUT sends its body only after the service's 100 Continue:
    // a refused upload costs no transfer.
    o.Expect100 = UseDelayedPut;
    o.UseProxy = UseHTTPProxy;
    o.ProxyHost = HTTPProxyHost.trimmed().toStdString();
    o.ProxyPort = HTTPProxyPort;
    o.ProxyAuth = HTTPProxyAuth;
    o.ProxyUser = HTTPProxyUsername.toStdString();
    o.ProxyPassword = proxy.toStdString();
    return true;
}

void TDmAWSS3::InitAWSS3()
{
    QString text;
    // The old session ends before the settings change under it. An error text from that is logged
    // and does not stop the initialisation.
    DisconnectAWSS3(text);
    if (!text.isEmpty()) Log(1, QStringLiteral("InitAWSS3 Exception: ") + text);
    ApplySettings();
    LoadProtection();
    Log(10, QStringLiteral("InitAWSS3 Successful"));
}

void TDmAWSS3::ApplySettings()
{
    Endpoint = S3ResolveEndpoint(Region, BaseUrl, RegionID, UseSSL, UseVersion4Signatures);
    THttpOptions o;
    QString error;
    // On failure the session keeps its former options. The error is not reported here; DoConnect
    // builds the options again and raises it.
    if (BuildOptions(o, error)) Http.SetOptions(o);
    UpdateBucketMasksAWSS3(0);
    UpdateBucketMasksAWSS3(1);
}

void TDmAWSS3::UpdateBucketMasksAWSS3(int maskId)
{
    // 0 rebuilds the include masks and 1 the exclude masks; another value changes nothing. Call it
    // after changing either name list, since BucketPasses reads only the built arrays.
    if (maskId == 0) BuildMaskArray(BucketInclName, QStringLiteral("*"), BucketInclMasks);
    if (maskId == 1) BuildMaskArray(BucketExclName, QString(), BucketExclMasks);
}

bool TDmAWSS3::BucketPasses(const QString& bucket) const
{
    return FileMatchesMasks(bucket, BucketInclMasks, BucketExclMasks);
}

// Failures leave as exceptions carrying the text. The endpoint and options are derived afresh, so
// settings changed since InitAWSS3 take effect with the next connect.
void TDmAWSS3::DoConnect()
{
    if (Protocol == 1)
        throw std::runtime_error("the SOAP interface of S3 is not available; use REST (Protocol 0)");
    THttpOptions o;
    QString error;
    if (!BuildOptions(o, error)) throw std::runtime_error(error.toStdString());
    Endpoint = S3ResolveEndpoint(Region, BaseUrl, RegionID, UseSSL, UseVersion4Signatures);
    if (Endpoint.Host.isEmpty()) throw std::runtime_error("no endpoint host");
    Http.SetOptions(o);
    FConnected = true;
    BucketLst.clear();
    // One configured bucket needs no request, so a successful connect does not show that the
    // service answers or that the bucket exists; BucketExists asks that.
    if (BucketId == 0) {
        BucketLst << BucketName;
        return;
    }
    if (BucketId != 1) throw std::runtime_error("");
    QStringList all;
    if (!ListBucketsAWSS3(all, error)) throw std::runtime_error(error.toStdString());
    // The list is taken as the service gave it; the include and exclude masks are not applied here
    // but through BucketPasses.
    BucketLst = all;
}

bool TDmAWSS3::DoDisconnect()
{
    // On the module's own thread: nothing is in flight, and a cancel (sticky)
    // is the owner's to clear.
    Http.Close();
    FConnected = false;
    // What was seen holds for one connection only; the next one has to ask again.
    FBucketsSeen.clear();
    return true;
}

bool TDmAWSS3::ConnectAWSS3(QString& resultStr)
{
    // Emptied first, so that a failed connect does not leave the buckets of an earlier one behind.
    BucketLst.clear();
    return Connect(resultStr);
}

bool TDmAWSS3::DisconnectAWSS3(QString& resultStr)
{
    return Disconnect(resultStr);
}

QString TDmAWSS3::DisconnectSession(const QString&, bool)
{
    QString text;
    DisconnectAWSS3(text);
    return text;
}

QString TDmAWSS3::AnswerError(const THttpResponse& r)
{
    TS3Error e;
    // A readable S3 error gives a text like "NoSuchKey: ... (HTTP 404)". Answers without such a
    // body, as those to HEAD, fall through to the bare status.
    if (ReadS3Error(QByteArray::fromStdString(r.Body), e))
        return ServerText(e.Code + QStringLiteral(": ") + e.Message) + QStringLiteral(" (HTTP ") +
               QString::number(r.Code) + QLatin1Char(')');
    return QStringLiteral("HTTP status ") + QString::number(r.Code);
}

// With UseUrlEncoding off, a stored "a%20b" is decoded to "a b" here, so the encoding done for the
// request yields "a%20b" again and not "a%2520b".
QString TDmAWSS3::RequestKey(const QString& key) const
{
    // Off: the key is given URL-encoded already, and is not encoded twice.
    return UseUrlEncoding ? key : QUrl::fromPercentEncoding(key.toUtf8());
}

QString TDmAWSS3::OperationName(const TS3Call& c)
{
    const bool copy = std::any_of(c.Headers.begin(), c.Headers.end(),
                                  [](const auto& h) { return h.first == "x-amz-copy-source"; });
    if (c.Method == QLatin1String("HEAD")) return QStringLiteral("ReadInfo");
    if (c.Method == QLatin1String("DELETE")) return QStringLiteral("Delete");
    // A copy is a PUT as well, so this test has to come before the one for "Write". The header
    // name is compared exactly, in lower case.
    if (copy) return QStringLiteral("Copy");
    if (c.Method == QLatin1String("PUT") || c.Method == QLatin1String("POST")) return QStringLiteral("Write");
    if (c.Method == QLatin1String("GET")) return c.Key.isEmpty() ? QStringLiteral("List") : QStringLiteral("Read");
    return QStringLiteral("Other");
}

// Only these server-side statuses are worth another try; a 4xx answer would come back the same for
// the same request.
bool TDmAWSS3::Retryable(const THttpResponse& r)
{
    return r.Code == 500 || r.Code == 502 || r.Code == 503 || r.Code == 504;
}

// The result may carry any status: once the tries are used up, the last answer is returned as it
// is and the caller judges its code. An exception from the last try passes through.
THttpResponse TDmAWSS3::Call(const TS3Call& c)
{
    const QString operation = OperationName(c);
    if (UseCtrlInfo) Log(10, QStringLiteral("Operation Start: ") + operation);
    // Logging from a destructor writes the finish line on each way out, the returns inside the
    // loop and exceptions alike.
    struct TFinished {
        const TDmAWSS3& M;
        const QString& Operation;
        ~TFinished()
        {
            if (M.UseCtrlInfo) M.Log(10, QStringLiteral("Operation Finished: ") + Operation);
        }
    } finished{*this, operation};
    // A failure of the connection or of the service's side is tried again,
    // RetryCount times, unless a part of the answer was handed on already
    // or the transfer was cancelled.
    bool handedOn = false;
    // The wrapper goes into a copy, since the caller's call is const. It marks the moment data
    // reaches the caller's callback: a repeat from then on would deliver the same bytes twice.
    TS3Call call = c;
    if (c.OnBody)
        call.OnBody = [&handedOn, &c](const char* data, size_t n) {
            handedOn = true;
            return c.OnBody(data, n);
        };
    for (int attempt = 0;; ++attempt) {
        // RetryCount 2 allows attempts 0, 1 and 2, three requests in all; a negative value counts
        // as 0. There is no pause between them.
        const bool last = attempt >= std::max(RetryCount, 0) || handedOn;
        try {
            THttpResponse r = CallOnce(call);
            // handedOn is tested again because it can turn true during CallOnce, after last was
            // computed.
            if (last || !Retryable(r) || handedOn) return r;
            Log(10, QStringLiteral("Retry ") + QString::number(attempt + 1) + QStringLiteral(" of ") + operation +
                        QStringLiteral(": HTTP status ") + QString::number(r.Code));
        } catch (const EHttpError& e) {
            // Only transport failures and short answers are repeated. A local failure, such as a
            // file shorter than announced, goes straight to the caller.
            if (last || handedOn || (e.Kind != EHttpError::Transport && e.Kind != EHttpError::Short)) throw;
            Log(10, QStringLiteral("Retry ") + QString::number(attempt + 1) + QStringLiteral(" of ") + operation +
                        QStringLiteral(": ") + QString::fromLocal8Bit(e.what()).trimmed());
        }
    }
}

THttpResponse TDmAWSS3::CallOnce(const TS3Call& c)
{
    TSigV4Credentials k;
    k.AccessKeyId = GetDecKeyID().toStdString();
    k.SecretKey = GetDecAccessKey().toStdString();
    // A copy, so a region found below applies to this request only; the next one starts from
    // Endpoint again. If no endpoint was resolved yet, it is worked out here without being stored.
    TS3Endpoint ep = Endpoint;
    if (ep.Host.isEmpty()) ep = S3ResolveEndpoint(Region, BaseUrl, RegionID, UseSSL, UseVersion4Signatures);
    for (int hop = 0;; ++hop) {
        TSigV4Request r;
        r.Method = c.Method.toStdString();
        r.Scheme = ep.Scheme.toStdString();
        const bool tls = ep.Scheme == QLatin1String("https");
        // Three address forms: no bucket means the service itself; an AWS host with a fitting name
        // carries the bucket in front, so key "a/b" has the path "/a/b"; otherwise bucket "logs"
        // goes into the path, as "/logs/a/b".
        if (c.Bucket.isEmpty()) {
            r.Host = ep.Host.toStdString();
            r.Path = "/";
        } else if (ep.Aws && VirtualHostName(c.Bucket, tls)) {
            r.Host = (c.Bucket + QLatin1Char('.') + ep.Host).toStdString();
            r.Path = "/" + RequestKey(c.Key).toStdString();
        } else {
            r.Host = ep.Host.toStdString();
            r.Path = "/" + c.Bucket.toStdString() +
                     (c.Key.isEmpty() ? std::string() : "/" + RequestKey(c.Key).toStdString());
        }
        r.Query = c.Query;
        r.Headers = c.Headers;
        if (c.BodyFd >= 0) {
            // A file shorter than announced is never begun: a service may keep
            // what arrived of a cut request.
            struct stat st {};
            if (::fstat(c.BodyFd, &st) != 0 || qint64(st.st_size) < c.BodyOffset + c.BodySize)
                throw EHttpError(EHttpError::Local, "the file to send is shorter than announced");
            // (SigV2 signs no payload hash: the file is not read twice.)
            if (tls || ep.SigV2) {
                r.PayloadHash = "UNSIGNED-PAYLOAD";
            } else if (!HashRange(c.BodyFd, c.BodyOffset, c.BodySize, r.PayloadHash)) {
                throw EHttpError(EHttpError::Local, "cannot read the file to send");
            }
        } else {
            r.PayloadHash = c.Body.empty() ? std::string(kEmptySha256) : Sha256Hex(c.Body);
        }
        // Set inside the loop because the version 4 signature covers the region: the second pass
        // must sign for the new one.
        k.Region = ep.Region.toStdString();
        THttpRequest h;
        h.Method = r.Method;
        h.Url = SigV4Url(r);
        // Signing comes after method, host, path, query, headers and payload hash are set; a later
        // change to one of them would not match the signature.
        h.Headers = ep.SigV2 ? SigV2Sign(r, k) : SigV4Sign(r, k);
        h.Body = c.Body;
        if (c.BodyFd >= 0) {
            // Done on each pass: an earlier hop or try may have moved the descriptor while sending
            // the body.
            if (::lseek(c.BodyFd, off_t(c.BodyOffset), SEEK_SET) < 0)
                throw EHttpError(EHttpError::Local, "cannot seek in the file to send");
            h.BodyFd = c.BodyFd;
            h.BodySize = c.BodySize;
            h.OnBodyRead = c.OnBodyRead;
        }
        h.OnBody = c.OnBody;
        h.MaxBody = c.MaxBody;
        THttpResponse a = (c.Session ? *c.Session : Http).Perform(h);
        // The bucket lives in another region: once, to where the service
        // points, signed again.
        if (hop == 0 && (a.Code == 301 || a.Code == 307 || a.Code == 400)) {
            QString region = QString::fromStdString(a.Header("x-amz-bucket-region"));
            TS3Error e;
            // The header is preferred; the error body is read only when the header is missing.
            if (region.isEmpty() && ReadS3Error(QByteArray::fromStdString(a.Body), e)) region = e.Region;
            region = region.trimmed();
            // The value becomes part of a host name, so one with "/" or ":" or of 40 characters
            // and more is refused. The region just used is refused too, as it would only repeat
            // the same answer.
            if (!region.isEmpty() && region != ep.Region && !region.contains(QLatin1Char('/')) &&
                !region.contains(QLatin1Char(':')) && region.size() < 40) {
                Log(10, QStringLiteral("Bucket ") + c.Bucket + QStringLiteral(" is in region ") +
                            ServerText(region));
                ep.Region = region;
                // Only an AWS host is rebuilt from the region. A custom endpoint keeps its host
                // and is merely signed for the new region.
                if (ep.Aws) ep.Host = AwsHost(region);
                continue;
            }
        }
        return a;
    }
}

void TDmAWSS3::LoadCdsFileRegexFromData()
{
    // FRegExFileData has to point at the rename data before this is called; the directory table
    // below needs FRegExDirData in the same way.
    cdsRegexFile.LoadFromStrings(*FRegExFileData);
}
void TDmAWSS3::CloseCdsFileRegEx()
{
    cdsRegexFile.SetActive(false);
}
void TDmAWSS3::LoadCdsDirRegexFromData()
{
    cdsRegexDir.LoadFromStrings(*FRegExDirData);
}
void TDmAWSS3::CloseCdsDirRegEx()
{
    cdsRegexDir.SetActive(false);
}
