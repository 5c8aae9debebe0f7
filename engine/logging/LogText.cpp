#include "LogText.h"

#include "DateUtils.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

bool IsBlankOrBelow(QChar c)
{
    return c.unicode() <= u' ';
}

// Trim of the run-time library: characters up to the blank, nothing else.
QString TrimLow(const QString& s)
{
    int b = 0;
    int e = s.size();
    while (b < e && IsBlankOrBelow(s[b])) ++b;
    while (e > b && IsBlankOrBelow(s[e - 1])) --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

bool IsSchemeChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'+' ||
           u == u'-' || u == u'.';
}

bool IsAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool EndsAuthority(QChar c)
{
    const char16_t u = c.unicode();
    return u <= u' ' || u == u'/' || u == u'"' || u == u'\'' || u == u'<' || u == u'>';
}

const QString& MaskString()
{
    static const QString mask = QString::fromUtf16(LogMaskText);
    return mask;
}

// The stamp's format settings: the user's locale, taken once.
const TFormatSettings& StampSettings()
{
    static const TFormatSettings settings = TFormatSettings::Default();
    return settings;
}

std::mutex& SinkLock()
{
    static std::mutex lock;
    return lock;
}

TLogErrorSink& SinkSlot()
{
    static TLogErrorSink sink;
    return sink;
}

}  // namespace

bool LogIsControlChar(char16_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString LogCleanText(const QString& text)
{
    const int n = text.size();
    int first = 0;
    while (first < n && !LogIsControlChar(text[first].unicode())) ++first;
    if (first == n) return TrimLow(LogMaskUrlPasswords(text));
    QString out;
    out.reserve(n);
    out = text.left(first);
    for (int i = first; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' && i + 1 < n && text[i + 1].unicode() == u'\n') {
            out += QLatin1Char(' ');
            ++i;
        } else {
            out += LogIsControlChar(c) ? QChar(u' ') : text[i];
        }
    }
    return TrimLow(LogMaskUrlPasswords(out));
}

QString LogMaskUrlPasswords(const QString& text)
{
    int pos = text.indexOf(QLatin1String("://"));
    if (pos < 0) return text;
    QString out = text;
    while (pos >= 0) {
        int s = pos;
        while (s > 0 && IsSchemeChar(out[s - 1])) --s;
        while (s < pos && !IsAsciiLetter(out[s])) ++s;  // a scheme starts with a letter
        const int a = pos + 3;
        int next = a;
        if (s < pos) {
            int e = a;
            while (e < out.size() && !EndsAuthority(out[e])) ++e;
            const int at = e > a ? out.lastIndexOf(QLatin1Char('@'), e - 1) : -1;
            if (at >= a) {
                const int colon = out.indexOf(QLatin1Char(':'), a);
                if (colon >= a && colon + 1 < at) {
                    out.replace(colon + 1, at - colon - 1, MaskString());
                    e = colon + 1 + MaskString().size();
                }
            }
            next = e;
        }
        pos = out.indexOf(QLatin1String("://"), next);
    }
    return out;
}

QString LogMaskSecrets(const QString& text, const QStringList& secrets)
{
    QStringList sorted;
    for (const QString& s : secrets)
        if (!s.isEmpty()) sorted.append(s);
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString out = text;
    for (const QString& s : sorted) out.replace(s, MaskString());
    return LogMaskUrlPasswords(out);
}

QString LogMaskProtocolLine(const QString& line)
{
    struct Word {
        int Start, End;
    };
    QList<Word> words;
    for (int i = 0; i < line.size() && words.size() < 4;) {
        while (i < line.size() && line[i] == QLatin1Char(' ')) ++i;
        if (i >= line.size()) break;
        const int b = i;
        while (i < line.size() && line[i] != QLatin1Char(' ')) ++i;
        words.append({b, i});
    }
    auto word = [&](int k) { return line.mid(words[k].Start, words[k].End - words[k].Start).toUpper(); };
    auto maskFrom = [&](int k) { return line.left(words[k].Start) + MaskString(); };
    if (words.isEmpty()) return line;
    const QString w0 = word(0);
    if ((w0 == QLatin1String("PASS") || w0 == QLatin1String("ACCT")) && words.size() > 1) return maskFrom(1);
    if (w0 == QLatin1String("AUTH") && words.size() > 2) return maskFrom(2);
    if (w0 == QLatin1String("LOGIN") && words.size() > 2) return maskFrom(2);
    if (words.size() > 1) {
        const QString w1 = word(1);
        if (w1 == QLatin1String("LOGIN") && words.size() > 3) return maskFrom(3);
        if (w1 == QLatin1String("AUTHENTICATE") && words.size() > 3) return maskFrom(3);
    }
    if (w0 == QLatin1String("AUTHENTICATE") && words.size() > 2) return maskFrom(2);
    return line;
}

QString LogNormaliseFilter(const QString& filter)
{
    QString t = TrimLow(filter);
    if (t.isEmpty()) return t;
    t = t.toLower();
    int lead = 0;
    while (lead < t.size() && t[lead] == QLatin1Char(';')) ++lead;
    t.remove(0, lead);
    if (!t.endsWith(QLatin1Char(';'))) t += QLatin1Char(';');
    return t;
}

bool LogFilterPasses(const QString& normalisedFilter, const QString& line)
{
    if (normalisedFilter.isEmpty()) return true;
    const QString lower = line.toLower();
    bool anyWord = false;
    int start = 0;
    for (int sc = normalisedFilter.indexOf(QLatin1Char(';')); sc >= 0;
         start = sc + 1, sc = normalisedFilter.indexOf(QLatin1Char(';'), start)) {
        const QStringView piece = QStringView(normalisedFilter).mid(start, sc - start);
        if (TrimLow(piece.toString()).isEmpty()) continue;
        anyWord = true;
        if (lower.contains(piece)) return true;
    }
    return !anyWord;
}

QStringList LogTagLines(const QString& tagText)
{
    QString t = tagText;
    int lead = 0;
    while (lead < t.size() && t[lead] == QLatin1Char(';')) ++lead;
    t.remove(0, lead);
    QStringList lines;
    for (const QString& piece : t.split(QLatin1Char(';')))
        if (!TrimLow(piece).isEmpty()) lines.append(piece);
    return lines;
}

QString LogStamp(const QDateTime& when)
{
    QString text;
    if (!TryFormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), QDateTimeToDateTime(when),
                           StampSettings(), text))
        text = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    return text;
}

QString LogExpandTags(const QString& text, const QDateTime& when)
{
    static const QLatin1String tag("{now}");
    if (!text.contains(tag, Qt::CaseInsensitive)) return text;
    QString out = text;
    out.replace(tag, LogStamp(when), Qt::CaseInsensitive);
    return out;
}

void SetLogErrorSink(TLogErrorSink sink)
{
    std::lock_guard<std::mutex> g(SinkLock());
    SinkSlot() = std::move(sink);
}

void LogReportError(const QString& text)
{
    TLogErrorSink sink;
    {
        std::lock_guard<std::mutex> g(SinkLock());
        sink = SinkSlot();
    }
    try {
        if (sink) {
            sink(text);
            return;
        }
        const QByteArray line = text.toLocal8Bit();
        std::fprintf(stderr, "%s\n", line.constData());
    } catch (...) {
    }
}
