// Feeds arbitrary texts to the JSON reader, mapped onto a rule's options, its
// file filter and each IPC message, and checks what must hold for every
// input: no crash, hang or unbounded memory; a failed reading says why and
// leaves the object as it was; what was read writes as standard JSON that
// reads back to the same object and the same text.
#include "IPCMessages.h"
#include "JSON.h"
#include "Persistent.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

[[noreturn]] void Fail(const char* what, const QString& in, const QString& out)
{
    fprintf(stderr, "%s\n in: %s\nout: %s\n", what, qPrintable(in.left(2000)), qPrintable(out.left(2000)));
    abort();
}

std::unique_ptr<QObject> Make(int kind)
{
    switch (kind) {
    case 0:
        return std::make_unique<TRuleOptions>();
    case 1:
        return std::make_unique<TFileFilter>();
    case 2:
        return std::make_unique<TIPCAppInfo>();
    case 3:
        return std::make_unique<TIPCRuleInfo>();
    case 4:
        return std::make_unique<TIPCRuleStatus>();
    case 5:
        return std::make_unique<TIPCRuleStatusExt>();
    case 6:
        return std::make_unique<TIPCRuleLog>();
    case 7:
        return std::make_unique<TIPCRuleReport>();
    case 8:
        return std::make_unique<TIPCRuleAction>();
    default:
        return std::make_unique<TIPCRuleInformation>();
    }
}

bool HasLoneSurrogate(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1].unicode() >= 0xDC00 &&
            s[i + 1].unicode() <= 0xDFFF) {
            ++i;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) return true;
    }
    return false;
}

void CheckStandard(const QString& written, const QString& in)
{
    if (HasLoneSurrogate(written)) Fail("lone surrogate written", in, written);
    QJsonParseError err;
    QJsonDocument::fromJson(written.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) Fail("written text is no standard JSON", in, written);
}

constexpr qsizetype KMaxLength = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    // Bit 0: the rest is UTF-16 units as they are (lone surrogates, NULs and
    // all), else UTF-8. The other bits pick the class.
    QString text;
    if (mode & 1) {
        text.resize(qsizetype((size - 1) / 2));
        memcpy(text.data(), data + 1, size_t(text.size()) * 2);
    } else {
        text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    }
    const int kind = (mode >> 1) % 10;

    // The document on its own: what parsed writes as standard JSON and is a
    // fixpoint of reading and writing.
    TJSONVariantData doc;
    if (doc.FromJSON(text, KMaxLength)) {
        const QString j = doc.ToJSON();
        CheckStandard(j, text);
        TJSONVariantData again;
        if (!again.FromJSON(j, KMaxLength) || again.ToJSON() != j) Fail("document does not read back", text, j);
    }

    std::unique_ptr<QObject> obj = Make(kind);
    const std::unique_ptr<QObject> pristine = Make(kind);
    QString error;
    if (!ReadObjectFromJSON(obj.get(), text, &error, KMaxLength)) {
        if (error.isEmpty()) Fail("failed without a reason", text, QString());
        QString diff;
        if (!Published::Equal(obj.get(), pristine.get(), &diff)) Fail("failed reading changed the object", text, diff);
        return 0;
    }

    const QString written = WriteObjectAsJSON(obj.get(), false, &error);
    if (written.isEmpty()) Fail("what was read does not write", text, error);
    CheckStandard(written, text);

    std::unique_ptr<QObject> back = Make(kind);
    if (!ReadObjectFromJSON(back.get(), written, &error, KMaxLength)) Fail("written text does not read", written, error);
    const QString rewritten = WriteObjectAsJSON(back.get());
    if (rewritten != written) Fail("second writing differs", written, rewritten);
    // Date-times lose fractions of a second on the way: where both show the
    // same text they count as equal. Everything else is exact.
    for (const TPropInfo& p : Published::Properties(obj.get())) {
        if (p.Kind != TPropKind::DateTime) continue;
        const double a = p.Meta.read(obj.get()).toDouble();
        const double b = p.Meta.read(back.get()).toDouble();
        if (FormatIso8601DateTime(a) == FormatIso8601DateTime(b)) p.Meta.write(obj.get(), b);
    }
    QString diff;
    if (!Published::Equal(obj.get(), back.get(), &diff)) Fail("read back differs", written, diff);
    return 0;
}
