#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// One compiled wildcard mask. A mask matches a whole name: "*" any run of
// characters (also none), "?" exactly one character, "[...]" one character of
// a set ("a-z" ranges, "!" right after "[" negates); every other character
// matches itself. Letters match regardless of case, in every script ("Ü"
// and "ü" alike); all other characters must match exactly. This is the one
// mask matcher of the engine: the folder helpers use it too.
class TMask {
public:
    // Builds the mask; false (error set, mask unusable) when it cannot be
    // parsed, such as an unclosed or empty bracket.
    bool Build(const QString& text, QString* error = nullptr);
    bool Matches(const QString& name) const { return Matches(QStringView(name)); }
    bool Matches(QStringView name) const;
    const QString& Text() const { return FText; }

private:
    enum class TKind : unsigned char { Literal, Any, Star, Set };
    struct TToken {
        TKind Kind = TKind::Literal;
        bool Negated = false;
        char16_t Ch = 0;   // Literal, already folded
        int SetStart = 0;  // Set: index into FRanges
        int SetCount = 0;
    };
    struct TRange {
        char16_t Lo, Hi;  // as written
    };
    bool TokenMatches(const TToken& t, char16_t c) const;

    QString FText;
    std::vector<TToken> FTokens;
    std::vector<TRange> FRanges;
    // Shapes that need no backtracking: "*", "*.ext", "name*", "name".
    enum class TShape : unsigned char { General, All, Suffix, Prefix, Exact };
    TShape FShape = TShape::General;
    std::u16string FLiteral;  // folded literal part of Suffix, Prefix and Exact
};

// The compiled masks of one mask list, owned by their holder and always
// rebuilt whole. Items that could not be built are remembered by text:
// an exclude list with such an item excludes every name, an include list
// simply lacks it, so a broken rule takes nothing instead of everything.
class TMaskArray {
public:
    int Count() const { return int(FMasks.size()); }
    bool IsEmpty() const { return FMasks.empty(); }
    const TMask& operator[](int index) const { return FMasks[size_t(index)]; }
    std::vector<TMask>::const_iterator begin() const { return FMasks.begin(); }
    std::vector<TMask>::const_iterator end() const { return FMasks.end(); }

    void Add(const TMask& mask) { FMasks.push_back(mask); }
    void AddInvalid(const QString& text) { FInvalid.append(text); }
    const QStringList& InvalidMasks() const { return FInvalid; }
    bool HasInvalid() const { return !FInvalid.isEmpty(); }
    void Clear()
    {
        FMasks.clear();
        FInvalid.clear();
    }

    // True when any built mask matches the name.
    bool AnyMatches(QStringView name) const;

private:
    std::vector<TMask> FMasks;
    QStringList FInvalid;
};
