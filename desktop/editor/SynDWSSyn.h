#pragma once

// The colours of the script editors: a scanner of the scripts' Object
// Pascal dialect that hands out one token per call of Next, carrying a
// range state from the end of one line to the start of the next, and an
// adapter that draws its tokens into a QTextDocument.

#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class TSynDWSSyn {
public:
    enum TTokenKind {
        tkAsm,
        tkComment,
        tkIdentifier,
        tkKey,
        tkNull,
        tkNumber,
        tkSpace,
        tkString,
        tkSymbol,
        tkUnknown,
        tkFloat,
        tkHex,
        tkDirec,
        tkChar,
    };
    // Carried between lines; rsUnknown is the plain start state.
    enum TRangeState {
        rsANil,
        rsAnsi,
        rsAnsiAsm,
        rsAsm,
        rsBor,
        rsBorAsm,
        rsProperty,
        rsExports,
        rsDirective,
        rsDirectiveAsm,
        rsHereDocSingle,
        rsHereDocDouble,
        rsUnknown,
    };

    TSynDWSSyn();

    static QString LanguageName() { return QStringLiteral("ObjectPascal"); }
    static QString FriendlyLanguageName() { return QStringLiteral("Object Pascal"); }

    // The line to scan (without its line end); the text must outlive the scan.
    void SetLine(const QChar* text, int length);
    void SetLine(const QString& line) { SetLine(line.constData(), int(line.size())); }
    // The state at the end of the line scanned so far, as one int for the
    // document's block state: the range, and the flags that must survive a
    // comment inside a property declaration or a "/*" comment.
    int Range() const;
    void SetRange(int state);
    void ResetRange() { SetRange(rsUnknown); }
    TRangeState RangeState() const { return FRange; }
    bool InProperty() const { return FInProperty; }

    // Scans the next token; at the end of the line the token is tkNull of length 0.
    void Next();
    bool GetEol() const { return FTokenKind == tkNull; }
    TTokenKind TokenKind() const { return FTokenKind; }
    int TokenPos() const { return FTokenPos; }
    int TokenLen() const { return FRun - FTokenPos; }
    QString Token() const { return QString(FLine + FTokenPos, TokenLen()); }

    // The attributes, one per kind (tkUnknown shares the symbol's).
    QTextCharFormat AsmAttri, CommentAttri, IdentifierAttri, KeyAttri, NumberAttri, SpaceAttri, StringAttri,
        SymbolAttri, FloatAttri, HexAttri, DirecAttri, CharAttri;
    const QTextCharFormat& Attribute(TTokenKind kind) const;
    // Storage and display names of a kind's attribute ("ReservedWord", "Reserved Word").
    static QString AttributeName(TTokenKind kind);
    static QString AttributeFriendlyName(TTokenKind kind);

    // Whether text is one of the 95 keywords, or (property) of the five
    // property keywords, matched with ASCII letters folded only.
    static bool IsKeyword(const QString& text, bool property = false);
    // The 389-slot hash of an identifier (ASCII letters folded).
    static quint32 HashKey(const QChar* text, int length);

private:
    QChar At(int i) const { return i < FLength ? FLine[i] : QChar(); }
    bool IsLineEnd(int i) const;
    // Identifier character at i (a surrogate pair counts as one); its width in units, 0 when none.
    int IdentWidth(int i) const;
    void ContinueComment(bool brace, bool directive);
    void ContinueString(QChar quote);
    void IdentProc();
    void NumberProc();
    bool InAsmRange() const { return FRange == rsAsm || FRange == rsAnsiAsm || FRange == rsBorAsm || FRange == rsDirectiveAsm; }

    const QChar* FLine = nullptr;
    int FLength = 0;
    int FRun = 0;
    int FTokenPos = 0;
    TTokenKind FTokenKind = tkNull;
    TRangeState FRange = rsUnknown;
    bool FInProperty = false;
    bool FSlashComment = false;  // the open ANSI range is a "/*" comment, closed by "*/"
    bool FAsmStart = false;
};

// Draws a TSynDWSSyn's tokens into a document, one block per line, keeping
// the range in the block state so that a change re-scans only as far as
// the end states differ.
class TSynDWSHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    TSynDWSHighlighter(TSynDWSSyn& syn, QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;

private:
    TSynDWSSyn& FSyn;
};
