/*
 * Trims text, parses integers strictly and describes exceptions for logs. TryStrToInt and
 * StrToIntDef build on TryStrToInt64, so the number syntax is decided in one place.
 */
#include "SysUtils.h"

#include "RtlTypes.h"

#include <cxxabi.h>
#include <cstdlib>

#include <limits>

QString Trim(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s[b].unicode() <= 0x20) ++b;
    while (e > b && s[e - 1].unicode() <= 0x20) --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

QString TrimLeft(const QString& s)
{
    qsizetype b = 0;
    while (b < s.size() && s[b].unicode() <= 0x20) ++b;
    return s.mid(b);
}

QString TrimRight(const QString& s)
{
    qsizetype e = s.size();
    while (e > 0 && s[e - 1].unicode() <= 0x20) --e;
    return s.left(e);
}

// value is written only on success.
bool TryStrToInt64(const QString& s, qint64& value)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s[i] == QLatin1Char(' ')) ++i;
    bool neg = false;
    if (i < n && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) {
        neg = s[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && s[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && s[i] == QLatin1Char('0') &&
               (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Refuses a sign or prefix without digits, such as "-" or "0x".
    if (i >= n) return false;
    // Accumulate as a negative number so that the minimum fits.
    const qint64 minV = std::numeric_limits<qint64>::min();
    qint64 acc = 0;
    for (; i < n; ++i) {
        const ushort c = s[i].unicode();
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // Tests before multiplying, since signed overflow is undefined. Division rounds toward
        // zero, which makes the limit exact: after 922337203685477580 a final 8 passes and a 9
        // fails. "$FFFFFFFFFFFFFFFF" fails too and does not wrap to -1.
        if (acc < (minV + d) / base) return false;
        acc = acc * base - d;
    }
    if (!neg) {
        // The minimum has no positive counterpart, so 9223372036854775808 needs its minus sign.
        if (acc == minV) return false;
        acc = -acc;
    }
    value = acc;
    return true;
}

bool TryStrToInt(const QString& s, int& value)
{
    qint64 v = 0;
    if (!TryStrToInt64(s, v)) return false;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    value = int(v);
    return true;
}

int StrToIntDef(const QString& s, int def)
{
    int v = 0;
    return TryStrToInt(s, v) ? v : def;
}

QString ClassNameOf(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    // The demangler allocates this buffer with malloc; freeing null does nothing.
    std::free(demangled);
    return name;
}

TExceptionText ExceptionText(std::exception_ptr e)
{
    try {
        // Rethrowing a null pointer is undefined, so null skips to the final return.
        if (e) std::rethrow_exception(e);
    } catch (const Exception& x) {
        // This handler must precede the std::exception one, which would also match. It keeps the
        // original QString, and typeid yields the derived class, such as EFileError.
        return {x.Message(), ClassNameOf(typeid(x))};
    } catch (const std::exception& x) {
        return {QString::fromLocal8Bit(x.what()), ClassNameOf(typeid(x))};
    } catch (...) {
    }
    return {QStringLiteral("unknown exception"), QStringLiteral("unknown")};
}
