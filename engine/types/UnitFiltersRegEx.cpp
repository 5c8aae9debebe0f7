/*
 * Wraps a PCRE2 pattern in 16-bit form and its match state behind QString calls. Changing the
 * pattern or the options drops the compiled code, and the next match compiles it again on demand.
 * A successful match copies its offsets out of PCRE2, and the group accessors use them to cut text
 * from the stored subject, so a new subject drops the match too.
 */
#include "UnitFiltersRegEx.h"

// Must come before pcre2.h, which uses it to map the unsuffixed names to their 16-bit versions,
// matching QString's UTF-16 units.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <vector>

namespace {

// Backtracking bound per match: a pathological pattern from a rule ends with
// an error instead of stalling a source thread.
constexpr uint32_t KMatchLimit = 1000000;

QString PcreErrorText(int code)
{
    PCRE2_UCHAR16 buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof(buffer) / sizeof(buffer[0]));
    if (n < 0) return QStringLiteral("PCRE2 error %1").arg(code);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), n);
}

}  // namespace

struct TPerlRegEx::TImpl {
    pcre2_code* Code = nullptr;
    pcre2_match_data* Data = nullptr;
    pcre2_match_context* Context = nullptr;
    int Groups = 0;
    int MatchCount = 0;  // rc of the last successful match
    std::vector<PCRE2_SIZE> Offsets;

    ~TImpl()
    {
        Reset();
        if (Context) pcre2_match_context_free(Context);
    }
    // Context stays, as it holds only the match limit and serves the next pattern as well.
    void Reset()
    {
        if (Data) pcre2_match_data_free(Data);
        if (Code) pcre2_code_free(Code);
        Data = nullptr;
        Code = nullptr;
        Groups = 0;
        MatchCount = 0;
        Offsets.clear();
    }
};

TPerlRegEx::TPerlRegEx() : FImpl(std::make_unique<TImpl>()) {}

TPerlRegEx::~TPerlRegEx() = default;

void TPerlRegEx::SetRegEx(const QString& value)
{
    // An equal pattern keeps both the compiled code and the last match.
    if (value == FRegEx && FImpl->Code) return;
    FRegEx = value;
    FImpl->Reset();
    ClearMatch();
}

void TPerlRegEx::SetOptions(unsigned value)
{
    if (value == FOptions) return;
    FOptions = value;
    FImpl->Reset();
    ClearMatch();
}

void TPerlRegEx::SetSubject(const QString& value)
{
    FSubject = value;
    ClearMatch();
}

void TPerlRegEx::ClearMatch()
{
    FFound = false;
    FImpl->MatchCount = 0;
    FImpl->Offsets.clear();
}

bool TPerlRegEx::Compiled() const
{
    return FImpl->Code != nullptr;
}

bool TPerlRegEx::Compile()
{
    FImpl->Reset();
    ClearMatch();
    FError.clear();
    // A QString may hold unpaired surrogates; PCRE2_MATCH_INVALID_UTF lets such a subject be
    // searched instead of failing the match.
    uint32_t opts = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (FOptions & preCaseLess) opts |= PCRE2_CASELESS;
    if (FOptions & preMultiLine) opts |= PCRE2_MULTILINE;
    if (FOptions & preSingleLine) opts |= PCRE2_DOTALL;
    if (FOptions & preExtended) opts |= PCRE2_EXTENDED;
    if (FOptions & preAnchored) opts |= PCRE2_ANCHORED;
    if (FOptions & preUnGreedy) opts |= PCRE2_UNGREEDY;
    if (FOptions & preNoAutoCapture) opts |= PCRE2_NO_AUTO_CAPTURE;
    int code = 0;
    PCRE2_SIZE offset = 0;
    FImpl->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(FRegEx.utf16()), PCRE2_SIZE(FRegEx.size()), opts,
                                &code, &offset, nullptr);
    if (!FImpl->Code) {
        FError = PcreErrorText(code) + QStringLiteral(" at offset %1").arg(qulonglong(offset));
        return false;
    }
    uint32_t count = 0;
    pcre2_pattern_info(FImpl->Code, PCRE2_INFO_CAPTURECOUNT, &count);
    FImpl->Groups = int(count);
    FImpl->Data = pcre2_match_data_create_from_pattern(FImpl->Code, nullptr);
    // Created once and kept across patterns. If it cannot be created, matching runs with a null
    // context and PCRE2's default limits.
    if (!FImpl->Context) {
        FImpl->Context = pcre2_match_context_create(nullptr);
        if (FImpl->Context) pcre2_set_match_limit(FImpl->Context, KMatchLimit);
    }
    if (!FImpl->Data) {
        FImpl->Reset();
        FError = QStringLiteral("out of memory");
        return false;
    }
    return true;
}

bool TPerlRegEx::Match()
{
    return DoMatch(0);
}

bool TPerlRegEx::MatchAgain()
{
    if (!FFound) return false;
    // A match at offset 2 of length 3 continues at 5; an empty match at 5 continues at 6.
    int start = MatchedOffset() + MatchedLength();
    if (MatchedLength() == 0) {
        // An empty match would repeat forever; step over one character.
        if (start >= FSubject.size()) return false;
        ++start;
    }
    return DoMatch(start);
}

bool TPerlRegEx::DoMatch(int start)
{
    // MatchAgain() has already worked out start from the old offsets, so they can go now.
    ClearMatch();
    // After a failed compile Code stays null, so each further call compiles again and sets FError
    // anew.
    if (!FImpl->Code && !Compile()) return false;
    FError.clear();
    const int rc =
        pcre2_match(FImpl->Code, reinterpret_cast<PCRE2_SPTR>(FSubject.utf16()), PCRE2_SIZE(FSubject.size()),
                    PCRE2_SIZE(start), 0, FImpl->Data, FImpl->Context);
    // FError stays empty here, which lets a caller tell "no match" from a failure.
    if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return false;
    if (rc < 0) {
        FError = PcreErrorText(rc);
        return false;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(FImpl->Data);
    const int pairs = FImpl->Groups + 1;
    // With 3 groups there are 4 pairs. If rc is 2, group 1 was the highest one set, so pairs 2 and
    // 3 are marked unset.
    FImpl->Offsets.assign(ov, ov + 2 * pairs);
    // Groups beyond rc did not take part in the match.
    for (int i = rc; i < pairs; ++i) FImpl->Offsets[2 * i] = FImpl->Offsets[2 * i + 1] = PCRE2_UNSET;
    FImpl->MatchCount = rc;
    FFound = true;
    return true;
}

int TPerlRegEx::GroupCount() const
{
    return FImpl->Groups;
}

int TPerlRegEx::GroupOffsets(int index) const
{
    // FFound implies that Offsets holds a pair for every group, so these checks cover the indexing
    // below.
    if (!FFound || index < 0 || index > FImpl->Groups) return -1;
    const PCRE2_SIZE s = FImpl->Offsets[2 * index];
    return s == PCRE2_UNSET ? -1 : int(s);
}

int TPerlRegEx::GroupLengths(int index) const
{
    if (GroupOffsets(index) < 0) return 0;
    return int(FImpl->Offsets[2 * index + 1] - FImpl->Offsets[2 * index]);
}

QString TPerlRegEx::Groups(int index) const
{
    const int s = GroupOffsets(index);
    // An unset group and one that matched nothing both give empty text; only GroupOffsets() tells
    // them apart.
    if (s < 0) return {};
    return FSubject.mid(s, GroupLengths(index));
}
