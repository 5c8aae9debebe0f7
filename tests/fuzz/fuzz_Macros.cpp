// Feeds arbitrary texts, variable values and audio files to the macro
// expanders and checks what must hold for every input: no crash, no value
// climbing out of a folder template, texts without "%" left alone.
#include "GlobalMacros.h"
#include "GlobalMacrosAudio.h"
#include "GlobalMacrosParams.h"
#include "RtlTypes.h"
#include "ScriptVars.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

TDateTime FixedNow()
{
    return 45356.5;
}

[[noreturn]] void Fail(const char* what, const QString& in, const QString& out)
{
    fprintf(stderr, "%s\n in: %s\nout: %s\n", what, qPrintable(in), qPrintable(out));
    abort();
}

void CheckFolder(const QString& in, const QString& out)
{
    if (out.isEmpty()) return;
    if (!out.endsWith(u'/') || out.startsWith(u'/')) Fail("folder form", in, out);
    for (const QString& part : out.chopped(1).split(u'/'))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
            part.contains(QChar(0)))
            Fail("folder level", in, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static bool init = (SetMacroNowFunction(FixedNow), true);
    (void)init;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));

    if (mode & 0x80) {
        // Audio tags of an arbitrary file.
        const QString path = dir.path() + QStringLiteral("/f.mp3");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(bytes);
        f.close();
        for (const char* t : {"%MST", "%MAT", "%MLA", "%MAC", "%MYR", "%MSG", "%MTN"}) {
            QString v;
            ExpandMP3TagMacro(QString::fromLatin1(t), QStringLiteral("f.mp3"), dir.path(), v);
        }
        GenreFromContentType(QString::fromUtf8(bytes));
        return 0;
    }

    // Text, then variable values, separated by NUL.
    const QList<QByteArray> parts = bytes.split('\0');
    const QString text = QString::fromUtf8(parts.value(0));
    TDmPSCVar vars;
    for (int i = 0; i < 5; ++i) vars.SetVarString(i, QString::fromUtf8(parts.value(1 + i)));
    vars.FCA()->SetFileContents(QString::fromUtf8(parts.value(6)));
    vars.SetVarQuerySQLtxt(QString::fromUtf8(parts.value(7)));
    const QString name = QString::fromUtf8(parts.value(8, "report.txt"));
    const TDateTime fileTime = (mode & 0x40) ? 1e300 : 45000.25;
    try {
        switch (mode % 5) {
            case 0: {
                const QString out = ExpandVarMacros(text, &vars);
                if (!text.contains(u'%') && out != text) Fail("var changed plain text", text, out);
                break;
            }
            case 1: {
                const QString out =
                    ExpandMacros(text, name, "/in/", "/in/a/", "d.txt", "/out/", fileTime, "R", &vars, "ci");
                if (!text.contains(u'%') && out != text) Fail("cmd changed plain text", text, out);
                break;
            }
            case 2: {
                const QString out = ExpandDestMacros(text, "/in/", "/in/a/", name, "d.txt", fileTime, &vars);
                if (!text.contains(u'%') && out != text && !text.contains(u'.'))
                    Fail("dest changed plain text", text, out);
                bool templateDots = false;
                for (const QString& p : text.split(u'/'))
                    if (p.trimmed() == QLatin1String(".") || p.trimmed() == QLatin1String(".."))
                        templateDots = true;
                for (const QString& p : out.split(u'/'))
                    if (!templateDots &&
                        (p.trimmed() == QLatin1String(".") || p.trimmed() == QLatin1String("..")))
                        Fail("dest dot level", text, out);
                break;
            }
            case 3:
                CheckFolder(text, ExpandPathMacros(text, true, "/in/", "/in/" + name + "/", name, name,
                                                   fileTime, &vars));
                break;
            case 4: {
                QString v = QString::fromUtf8(parts.value(1));
                ApplyMacroCharRange(v, text);
                ApplyMacroLineRange(v, text);
                QString out;
                FormatMacroDate(text, fileTime, out);
                break;
            }
        }
    } catch (const EFileError&) {
        // Audio tags of a missing ".mp3" file: the documented error.
    }
    return 0;
}
