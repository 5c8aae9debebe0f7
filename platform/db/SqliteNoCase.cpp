// SQLite's NOCASE collation works on UTF-8: in a UTF-16 database every
// comparison through a NOCASE index first converts both texts (about half
// the time of writing the settings tables went there). This is the same
// collation for UTF-16 texts, giving the same order, so that an index
// written here is the index SQLite itself would write and reads back the
// same in any other program.
//
// The built-in one folds the ASCII letters of the UTF-8 bytes and compares
// the bytes, the byte lengths deciding a tie; UTF-8 bytes sort as code
// points. Code units outside the surrogates sort as code points too, so for
// texts of such units folding and comparing the units is the same. Texts
// holding a NUL (where the built-in one stops) or a surrogate (whose
// conversion is SQLite's own affair) are compared exactly as SQLite does:
// converted by SQLite, then its own comparison.

#include "SqliteDbInternal.h"

#include <sqlite3.h>

#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace {

bool Plain(char16_t unit)
{
    return unit != 0 && (unit < 0xD800 || unit > 0xDFFF);
}

// A connection of this thread that only converts texts to UTF-8.
struct TConverter {
    sqlite3* Db = nullptr;
    sqlite3_stmt* Both = nullptr;
    TConverter()
    {
        if (sqlite3_open_v2(":memory:", &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK)
            sqlite3_prepare_v2(Db, "SELECT ?1, ?2", -1, &Both, nullptr);
    }
    ~TConverter()
    {
        sqlite3_finalize(Both);
        sqlite3_close_v2(Db);
    }
};

int ViaUtf8(int n1, const void* p1, int n2, const void* p2, bool& done)
{
    thread_local TConverter converter;
    done = false;
    if (!converter.Both) return 0;
    sqlite3_stmt* st = converter.Both;
    int r = 0;
    if (sqlite3_bind_text16(st, 1, p1, n1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_bind_text16(st, 2, p2, n2, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        const char* a = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const int na = sqlite3_column_bytes(st, 0);
        const char* b = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        const int nb = sqlite3_column_bytes(st, 1);
        if (a && b) {
            r = sqlite3_strnicmp(a, b, std::min(na, nb));
            if (r == 0) r = na - nb;
            done = true;
        }
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return r;
}

// Whether one of the four units in v is 0.
bool AnyZeroUnit(quint64 v)
{
    return ((v - 0x0001000100010001ULL) & ~v & 0x8000800080008000ULL) != 0;
}

// Whether the four units in v are all plain (no NUL, no surrogate).
bool AllPlain(quint64 v)
{
    return !AnyZeroUnit(v) && !AnyZeroUnit((v & 0xF800F800F800F800ULL) ^ 0xD800D800D800D800ULL);
}

int NoCaseUtf16(void*, int n1, const void* p1, int n2, const void* p2)
{
    const auto* a = static_cast<const char16_t*>(p1);
    const auto* b = static_cast<const char16_t*>(p2);
    const int u1 = n1 / 2, u2 = n2 / 2, n = std::min(u1, u2);
    // Index keys share long beginnings ("Quillorex\RuleID..."): equal plain
    // units decide nothing, four at a time; the first four that are not goes
    // through the unit by unit comparison.
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 x = 0, y = 0;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y || !AllPlain(x)) break;
    }
    for (; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (!Plain(x) || !Plain(y)) {
            bool done = false;
            const int r = ViaUtf8(n1, p1, n2, p2, done);
            if (done) return r;
        }
        if (x >= u'A' && x <= u'Z') x += 32;
        if (y >= u'A' && y <= u'Z') y += 32;
        if (x != y) return int(x) - int(y);
    }
    // One is the start of the other: the shorter one, with fewer bytes, first.
    return u1 - u2;
}

}  // namespace

bool SqliteInternal::AddNoCaseUtf16(sqlite3* db)
{
    return sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF16, nullptr, &NoCaseUtf16, nullptr) == SQLITE_OK;
}
