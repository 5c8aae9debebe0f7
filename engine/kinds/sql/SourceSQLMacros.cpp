/*
 * Walks the query text once from left to right, copying it to the output while tracking whether
 * the position lies in code, a literal, a quoted name or a comment. At a variable macro the token
 * is cut out and handed to the expander, and the state at that point decides how the value goes
 * in: doubled, checked, bound or refused. Inserted values are not scanned themselves, so they
 * cannot change the state. The query text and the list of bound values grow in step, and both
 * count only when the function returns true.
 */
#include "SourceSQLMacros.h"

#include "GlobalMacros.h"

namespace {

enum class TState { Code, Literal, Name, LineComment, BlockComment };

bool IsVarCode(QStringView code)
{
    // The caller passes what is left of the text, up to four characters, so near its end the view
    // is shorter and must not be indexed.
    if (code.size() != 4 || code[0] != u'%') return false;
    if (code == u"%TCD" || code == u"%QST" || code == u"%SFO") return true;
    const QStringView head = code.left(3);
    return (head == u"%VS" || head == u"%FC") && code[3] >= u'A' && code[3] <= u'E';
}

// Values that can come from outside the program.
bool IsOutsideValue(QStringView code)
{
    return code != u"%TCD" && code != u"%SFO";
}

// The token at pos as the macro expander cuts a variable macro: the code,
// and a parameter up to its closing colon (or the code and its colon when
// the parameter is open).
QString CutVarToken(const QString& text, qsizetype pos)
{
    const QStringView tail = QStringView(text).mid(pos);
    // "%FCA:x.txt:" is cut whole, "%FCA:x.txt" without the closing colon gives "%FCA:", and "%FCA"
    // gives itself.
    if (tail.size() >= 5 && tail[4] == u':') {
        const qsizetype close = tail.indexOf(u':', 5);
        return (close < 0 ? tail.left(5) : tail.left(close + 1)).toString();
    }
    return tail.left(4).toString();
}

bool IsNameChar(QChar c)
{
    // Plain ASCII ranges, since QChar::isLetter would also let letters such as "é" through.
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

bool OnlyNameChars(const QString& v)
{
    for (const QChar c : v)
        if (!IsNameChar(c)) return false;
    return true;
}

}  // namespace

bool ExpandSqlMacros(const QString& text, const TDmPSCVar* vars, bool nestedComments, TSqlQueryText& out,
                     QString& error)
{
    out = TSqlQueryText();
    error.clear();
    QString& sql = out.Sql;
    sql.reserve(text.size());
    TState state = TState::Code;
    QChar nameEnd;
    int depth = 0;
    bool ownMarkers = false;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        if (c == u'%' && IsVarCode(QStringView(text).mid(i, 4))) {
            const QString token = CutVarToken(text, i);
            const QString value = ExpandVarMacros(token, vars);
            // An unchanged token was not expanded; its "%" is then copied below like another
            // character and the scan goes on behind it.
            if (value != token) {
                const QString code = token.left(4);
                const qsizetype after = i + token.size();
                i = after;
                if (!IsOutsideValue(code)) {
                    sql += value;
                    continue;
                }
                switch (state) {
                    case TState::Literal:
                        if (value.contains(QChar(0))) {
                            error = QStringLiteral("The value of %1 holds a NUL character, which a text in the "
                                                   "query cannot carry; the query was not run")
                                        .arg(code);
                            return false;
                        }
                        // O'Brien goes in as O''Brien; the enclosing quotes are the query's own.
                        sql += QString(value).replace(u'\'', QLatin1String("''"));
                        continue;
                    case TState::Code: {
                        // Looks at the output on the left and the input on the right: with 7 as
                        // the value, log_%VSA gives log_7, while "id = %VSA" gives "id = ?" and
                        // binds 7. A macro directly behind counts as glued too, since its value
                        // may continue the name.
                        const bool glued = (!sql.isEmpty() && IsNameChar(sql.back())) ||
                                           (after < n && (IsNameChar(text[after]) ||
                                                          IsVarCode(QStringView(text).mid(after, 4))));
                        if (glued) {
                            if (!OnlyNameChars(value)) {
                                error = QStringLiteral("The value of %1 is part of a name in the query and may "
                                                       "hold only letters, digits and \"_\"; the query was not run")
                                            .arg(code);
                                return false;
                            }
                            sql += value;
                        } else {
                            sql += u'?';
                            out.Params.append(value);
                        }
                        continue;
                    }
                    default:
                        error = QStringLiteral("%1 stands in a comment or a quoted name of the query, where its "
                                               "value could change the query; the query was not run")
                                    .arg(code);
                        return false;
                }
            }
            // Left as written by the expander: plain text.
        }
        sql += c;
        ++i;
        switch (state) {
            case TState::Code:
                if (c == u'\'') {
                    state = TState::Literal;
                } else if (c == u'"' || c == u'[' || c == u'`') {
                    state = TState::Name;
                    nameEnd = c == u'[' ? QChar(u']') : c;
                } else if (c == u'-' && next == u'-') {
                    state = TState::LineComment;
                    sql += next;
                    ++i;
                } else if (c == u'/' && next == u'*') {
                    state = TState::BlockComment;
                    depth = 1;
                    sql += next;
                    ++i;
                } else if (c == u'?') {
                    // Noted in code only; a "?" in a literal, name or comment is no marker.
                    ownMarkers = true;
                }
                break;
            case TState::Literal:
                if (c == u'\'') {
                    if (next == u'\'') {
                        sql += next;
                        ++i;
                    } else {
                        state = TState::Code;
                    }
                }
                break;
            case TState::Name:
                if (c == nameEnd) {
                    if (next == nameEnd) {
                        sql += next;
                        ++i;
                    } else {
                        state = TState::Code;
                    }
                }
                break;
            case TState::LineComment:
                if (c == u'\n' || c == u'\r') state = TState::Code;
                break;
            case TState::BlockComment:
                if (c == u'*' && next == u'/') {
                    sql += next;
                    ++i;
                    if (--depth == 0) state = TState::Code;
                } else if (nestedComments && c == u'/' && next == u'*') {
                    sql += next;
                    ++i;
                    ++depth;
                }
                break;
        }
    }
    // Checked at the end because a marker may stand before or behind the macro. "a = ? AND b =
    // %VSA" would have two markers for one value.
    if (ownMarkers && !out.Params.isEmpty()) {
        error = QStringLiteral("The query holds \"?\" markers of its own beside macro values bound in their "
                               "place; the query was not run");
        return false;
    }
    return true;
}
