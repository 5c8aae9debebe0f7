#pragma once

#include <QString>

#include <memory>

// A Perl-compatible regular expression over PCRE2 (UTF-16) that keeps its
// pattern, options and subject between calls, as the filters and the rename
// tables use it: set the options and the pattern, set the subject, Match().
// Not thread-safe: an owner that shares one object between threads guards
// every use with its own lock. Errors never throw: Compile() and Match()
// answer false and ErrorMessage() tells why.
class TPerlRegEx {
public:
    // Option bits.
    enum : unsigned {
        preCaseLess = 1,
        preMultiLine = 2,
        preSingleLine = 4,
        preExtended = 8,
        preAnchored = 16,
        preUnGreedy = 32,
        preNoAutoCapture = 64,
    };

    TPerlRegEx();
    ~TPerlRegEx();
    TPerlRegEx(const TPerlRegEx&) = delete;
    TPerlRegEx& operator=(const TPerlRegEx&) = delete;

    const QString& RegEx() const { return FRegEx; }
    void SetRegEx(const QString& value);
    unsigned Options() const { return FOptions; }
    void SetOptions(unsigned value);
    const QString& Subject() const { return FSubject; }
    void SetSubject(const QString& value);

    // Compiles the pattern now; false with ErrorMessage() when it is invalid.
    bool Compile();
    bool Compiled() const;
    // Searches the subject from its start. False when nothing matched or on
    // an error (invalid pattern, match limit hit): then ErrorMessage() is set.
    bool Match();
    // Searches again after the previous match.
    bool MatchAgain();
    // Empty after a clean compile or match; the reason of the last failure otherwise.
    const QString& ErrorMessage() const { return FError; }

    // The last match: whole match is group 0.
    bool FoundMatch() const { return FFound; }
    int GroupCount() const;  // capturing groups of the pattern
    QString Groups(int index) const;
    int GroupOffsets(int index) const;  // 0-based offset into the subject, -1 when unset
    int GroupLengths(int index) const;
    QString MatchedText() const { return Groups(0); }
    int MatchedOffset() const { return GroupOffsets(0); }
    int MatchedLength() const { return GroupLengths(0); }

private:
    struct TImpl;
    bool DoMatch(int start);
    void ClearMatch();

    std::unique_ptr<TImpl> FImpl;
    QString FRegEx;
    QString FSubject;
    QString FError;
    unsigned FOptions = 0;
    bool FFound = false;
};
