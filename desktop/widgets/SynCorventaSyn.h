#pragma once

#include <QColor>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <cstdint>

// The colours of one token class of the run-time log.
struct TSynHighlighterAttributes {
    QString StorageName;
    QString Name;
    QColor Foreground;  // invalid: the view's own colour
    bool Bold = false;
    QTextCharFormat Format() const;
};

enum TtkTokenKind { tkComment, tkErrors, tkIdentifier, tkKey, tkNull, tkSpace, tkString, tkUnknown };
enum TRangeState { rsUnKnown, rsBraceComment, rsString };

// Colours a rule's run-time log: bracketed tags ("[FTPGET]") navy, quoted
// text blue, error and exception bold red, copied, deleted and moved green.
// A hand-made scanner walks each line token by token; the range (an open
// tag goes on in the next line) is kept as the block's state.
class TSynCorventaSyn : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit TSynCorventaSyn(QObject* parent = nullptr);
    explicit TSynCorventaSyn(QTextDocument* document);

    // --- the scanner, usable without a document
    void SetLine(const QString& line);
    void Next();
    bool GetEol() const { return FRun > FLine.size(); }
    TtkTokenKind GetTokenKind() const { return FTokenID; }
    TtkTokenKind GetTokenID() const { return FTokenID; }
    int GetTokenPos() const { return FTokenPos; }
    QString GetToken() const { return FLine.mid(FTokenPos, FRun - FTokenPos); }
    const TSynHighlighterAttributes* GetTokenAttribute() const;
    // 0 comment, 1 identifier, 2 keyword, 3 string, 4 whitespace; else none.
    const TSynHighlighterAttributes* GetDefaultAttribute(int index) const;
    int GetRange() const { return FRange; }
    void SetRange(int range) { FRange = range >= rsUnKnown && range <= rsString ? TRangeState(range) : rsUnKnown; }
    void ResetRange() { FRange = rsUnKnown; }
    static bool IsIdentChar(QChar c);
    static QString GetKeyWords() { return QStringLiteral("Copied,Deleted,Error,Exception,Moved"); }
    // The keyword lookup's hash: lower-case codes, times 33, unsigned 32 bits.
    static std::uint32_t KeyHash(const QString& word);

    TSynHighlighterAttributes fCommentAttri, fErrorsAttri, fIdentifierAttri, fKeyAttri, fSpaceAttri,
        fStringAttri;

protected:
    void highlightBlock(const QString& text) override;

private:
    void Init();
    QChar At(qsizetype i) const { return i < FLine.size() ? FLine[i] : QChar(0); }
    TtkTokenKind IdentKind(qsizetype start, qsizetype length) const;
    void BraceCommentProc();
    void LineEndProc(QChar c);
    QString FLine;
    qsizetype FRun = 0;
    qsizetype FTokenPos = 0;
    TtkTokenKind FTokenID = tkNull;
    TRangeState FRange = rsUnKnown;
    QTextCharFormat FFormats[tkUnknown + 1];
};
