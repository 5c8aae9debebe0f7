/*
 * Compiles wildcard text into tokens and tests names against them. Build parses the text once,
 * then picks a shape; Matches answers the simple shapes by comparing one folded literal and walks
 * the tokens only for the General shape. Set tokens point into the shared range table by start and
 * count, so tokens and ranges must be cleared and filled together. Both sides are compared by
 * UTF-16 unit, and a mask must be built before it is matched.
 */
#include "UnitFiltersMasks.h"

namespace {

// Letters of every script match regardless of case (simple case folding of
// one UTF-16 unit); ASCII takes the short way.
inline char16_t Fold(char16_t c)
{
    // Adding 32 turns "A" (65) into "a" (97); other ASCII characters come back unchanged.
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return QChar(c).toCaseFolded().unicode();
}

}  // namespace

bool TMask::Build(const QString& text, QString* error)
{
    // All results of an earlier Build are dropped first, so one object can be built again with new
    // text.
    FText = text;
    FTokens.clear();
    FRanges.clear();
    FShape = TShape::General;
    FLiteral.clear();
    const int n = int(text.size());
    bool onlyStars = true;
    for (int i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        TToken t;
        if (c == u'*') {
            // Runs of stars are one star.
            if (!FTokens.empty() && FTokens.back().Kind == TKind::Star) continue;
            t.Kind = TKind::Star;
        } else if (c == u'?') {
            t.Kind = TKind::Any;
            onlyStars = false;
        } else if (c == u'[') {
            onlyStars = false;
            t.Kind = TKind::Set;
            int j = i + 1;
            // Only a "!" directly after "[" negates; later in the set it is an ordinary member.
            if (j < n && text[j] == u'!') {
                t.Negated = true;
                ++j;
            }
            t.SetStart = int(FRanges.size());
            bool closed = false;
            while (j < n) {
                const char16_t a = text[j].unicode();
                // The first "]" always closes, so a set cannot contain "]" and "[]" is reported as
                // empty.
                if (a == u']') {
                    closed = true;
                    break;
                }
                char16_t lo = a;
                char16_t hi = a;
                // A "-" makes a range only between two members. "[a-f]" gives one range, while in
                // "[a-]" the "-" stands for itself.
                if (j + 2 < n && text[j + 1] == u'-' && text[j + 2] != u']') {
                    hi = text[j + 2].unicode();
                    j += 2;
                }
                // A reversed range such as "z-a" works like "a-z".
                if (hi < lo) std::swap(lo, hi);
                // Kept as written: a range that spans letters and other
                // characters would lose the others if folded. Case is
                // matched by testing the name's character in each case.
                FRanges.push_back({lo, hi});
                ++j;
            }
            t.SetCount = int(FRanges.size()) - t.SetStart;
            if (!closed || t.SetCount == 0) {
                if (error)
                    *error = closed ? QStringLiteral("empty character set in mask \"%1\"").arg(text)
                                    : QStringLiteral("unclosed \"[\" in mask \"%1\"").arg(text);
                FTokens.clear();
                FRanges.clear();
                return false;
            }
            // Leaves i on the "]", which the loop's own ++i then steps over.
            i = j;
        } else {
            t.Kind = TKind::Literal;
            t.Ch = Fold(c);
            onlyStars = false;
        }
        FTokens.push_back(t);
    }
    // Classify the shape: literals with at most one star at either end.
    const size_t nt = FTokens.size();
    size_t stars = 0;
    bool plain = true;
    for (const TToken& t : FTokens) {
        if (t.Kind == TKind::Star)
            ++stars;
        else if (t.Kind != TKind::Literal)
            plain = false;
    }
    // Empty text has no tokens and falls through to Exact with an empty literal, which matches
    // only an empty name.
    if (onlyStars && nt > 0) {
        FShape = TShape::All;
    } else if (plain && stars <= 1) {
        const bool lead = nt > 0 && FTokens.front().Kind == TKind::Star;
        const bool trail = nt > 0 && FTokens.back().Kind == TKind::Star;
        // A single star in the middle, as in "a*b", fails this test and stays General.
        if (stars == 0 || lead || trail) {
            FShape = stars == 0 ? TShape::Exact : lead ? TShape::Suffix : TShape::Prefix;
            for (const TToken& t : FTokens)
                if (t.Kind == TKind::Literal) FLiteral.push_back(t.Ch);
        }
    }
    return true;
}

bool TMask::TokenMatches(const TToken& t, char16_t c) const
{
    switch (t.Kind) {
        case TKind::Literal:
            return Fold(c) == t.Ch;
        case TKind::Any:
            return true;
        case TKind::Set: {
            const auto inSet = [&](char16_t x) {
                for (int k = t.SetStart; k < t.SetStart + t.SetCount; ++k)
                    if (x >= FRanges[size_t(k)].Lo && x <= FRanges[size_t(k)].Hi) return true;
                return false;
            };
            // Tries the character as it is, then its lower and upper case: "B" is found in "[a-z]"
            // through "b".
            bool in = inSet(c);
            if (!in) {
                const QChar q(c);
                const char16_t lower = q.toLower().unicode(), upper = q.toUpper().unicode();
                in = (lower != c && inSet(lower)) || (upper != c && inSet(upper));
            }
            // Negation comes after all case variants, so "[!a]" refuses "A" as well.
            return in != t.Negated;
        }
        // Matches handles stars itself before it calls this method.
        case TKind::Star:
            break;
    }
    return false;
}

bool TMask::Matches(QStringView name) const
{
    const auto literalAt = [&](qsizetype from) {
        // Does no bounds check; the callers compare the sizes first.
        for (size_t i = 0; i < FLiteral.size(); ++i)
            if (Fold(name[from + qsizetype(i)].unicode()) != FLiteral[i]) return false;
        return true;
    };
    const qsizetype nl = qsizetype(FLiteral.size());
    switch (FShape) {
        case TShape::All:
            return true;
        case TShape::Exact:
            return name.size() == nl && literalAt(0);
        case TShape::Suffix:
            // Equal length is enough, as the star may stand for nothing: "*.txt" matches ".txt".
            return name.size() >= nl && literalAt(name.size() - nl);
        case TShape::Prefix:
            return name.size() >= nl && literalAt(0);
        case TShape::General:
            break;
    }
    // Greedy matching with a single backtrack point per star: linear for the
    // usual masks, never exponential.
    const size_t nt = FTokens.size();
    const qsizetype ns = name.size();
    size_t ti = 0;
    qsizetype si = 0;
    size_t starTok = size_t(-1);
    qsizetype starPos = 0;
    while (si < ns) {
        if (ti < nt && FTokens[ti].Kind == TKind::Star) {
            starTok = ti++;
            starPos = si;
        } else if (ti < nt && TokenMatches(FTokens[ti], name[si].unicode())) {
            ++ti;
            ++si;
        } else if (starTok != size_t(-1)) {
            // Lets the last star take one more character and retries after it. For "a*bc" and
            // "abbc", "c" fails on the second "b"; the star then takes the first "b" and "bc"
            // matches.
            ti = starTok + 1;
            si = ++starPos;
        } else {
            return false;
        }
    }
    while (ti < nt && FTokens[ti].Kind == TKind::Star) ++ti;
    // Tokens left over mean the name was too short, as with "a?" and "a".
    return ti == nt;
}

bool TMaskArray::AnyMatches(QStringView name) const
{
    // Stops at the first match; an empty list gives false.
    for (const TMask& m : FMasks)
        if (m.Matches(name)) return true;
    return false;
}
