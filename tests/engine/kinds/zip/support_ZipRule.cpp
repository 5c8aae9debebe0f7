#include "support_ZipRule.h"

#include "DestStage.h"
#include "LockedFiles.h"
#include "SourceFolder.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "UnitZIP.h"
#include "WINGet.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <zip.h>

#include <chrono>
#include <memory>

namespace {

void RegisterModules()
{
    RegisterFolderSources();
    TRuleModuleRegistry& registry = TRuleModuleRegistry::Global();
    registry.RegisterIfMissing(QStringLiteral("TFileFilter"), [](TDmRule&) -> QObject* { return new TFileFilter; });
    registry.RegisterIfMissing(QStringLiteral("TDmDirFilter"),
                               [](TDmRule&) -> QObject* { return new TDmDirFilter; });
}

}  // namespace

TZipRule::TZipRule(int id, const QString& base) : Folder(id, base)
{
    TRuleOptions& options = *Folder.Rule->DmRuleOptions;
    options.Destinations()->Clear();
    auto* zip = new TDmZIP;
    zip->SetPath(Folder.Dst);
    options.Destinations()->AddObject(QStringLiteral("ID1[ZIP]") + Folder.Dst, zip);
}

TDmZIP& TZipRule::Zip() const
{
    return *dynamic_cast<TDmZIP*>(Folder.Rule->DmRuleOptions->Destinations()->Objects(0));
}

bool TZipRule::RunCycle()
{
    RegisterModules();
    TDmRule& rule = *Folder.Rule;
    rule.DmRuleOptions->SetActive(true);
    rule.SetDestinationStage(Folder.Stage.get());
    rule.CreateFileFilter(true);
    rule.CreateDirFilter(true);
    rule.CreateSourceModule(QStringLiteral("DmWINGet"), true);
    qobject_cast<TDmDirFilter*>(rule.Slot(QStringLiteral("DmDF")))->SetIncSub(true);
    qobject_cast<TFileFilter*>(rule.Slot(QStringLiteral("DmFF")))->SetInclEmpty(true);
    auto* win = qobject_cast<TDmWINGet*>(rule.Slot(QStringLiteral("DmWINGet")));
    win->SetPath(Folder.Src);
    static TDmLockedFiles locked;
    win->SetLockedFiles(&locked);
    rule.RuleInitialised = true;
    if (!rule.StartSourceThread()) return false;
    using namespace std::chrono_literals;
    return rule.SourceThread.WaitFor(120s) && rule.DestinationThread.WaitFor(120s);
}

TRuleCycleCounts TZipRule::Counts() const
{
    return Folder.Rule->LastCycleCounts();
}

bool ReadArchive(const QString& archive, std::map<QByteArray, QByteArray>& entries, QString& why,
                 const QByteArray& password)
{
    entries.clear();
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        why = QStringLiteral("open error %1").arg(err);
        return false;
    }
    if (!password.isEmpty()) zip_set_default_password(za, password.constData());
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st);
        QByteArray name(st.name);
        if (name.endsWith('/')) continue;
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!f) {
            why = QString::fromLocal8Bit(zip_strerror(za));
            zip_discard(za);
            return false;
        }
        QByteArray data;
        char buf[65536];
        for (;;) {
            const zip_int64_t got = zip_fread(f, buf, sizeof buf);
            if (got < 0) {
                why = QString::fromLocal8Bit(zip_file_strerror(f));
                zip_fclose(f);
                zip_discard(za);
                return false;
            }
            if (got == 0) break;
            data.append(buf, qsizetype(got));
        }
        zip_fclose(f);
        entries[name] = data;
    }
    zip_discard(za);
    return true;
}

bool WriteRawArchive(const QString& archive, const std::map<QByteArray, QByteArray>& entries, int method)
{
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    for (const auto& [name, data] : entries) {
        // libzip keeps the buffer until the archive is closed: the map outlives that.
        zip_source_t* s = zip_source_buffer(za, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t i = zip_file_add(za, name.constData(), s, ZIP_FL_ENC_RAW);
        if (i < 0) {
            zip_source_free(s);
            zip_discard(za);
            return false;
        }
        zip_set_file_compression(za, zip_uint64_t(i), method, 9);
    }
    return zip_close(za) == 0;
}

int RunTool(const QString& program, const QStringList& args, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(30000)) return -1;
    p.waitForFinished(600000);
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool HaveTool(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}
