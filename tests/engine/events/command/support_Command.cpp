/*
 * Supplies the parts a command test needs around a rule: a log collector, a rule with its command
 * module, a source that yields one file and a destination stage that only records. The source
 * fills the rule's file list as a scan would and then starts the delivery, which reaches the
 * recording stage if the rule was given one. Both collectors lock their data and hand out copies,
 * so a test can read them while rule threads write.
 */
#include "support_Command.h"

#include "RuleFileInfo.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFile>

QString Helper()
{
    return QStringLiteral(CX_COMMAND_HELPER);
}

void TLines::RuleLog(int, int level, const QString&, const QString& text)
{
    std::lock_guard g(FLock);
    FLines.push_back({level, text});
}

QStringList TLines::Lines(int maxLevel) const
{
    std::lock_guard g(FLock);
    QStringList out;
    for (const TLine& l : FLines)
        if (l.Level <= maxLevel) out << l.Text;
    return out;
}

bool TLines::Has(const QString& part, int maxLevel) const
{
    // Lines() takes the lock itself; holding it here as well would deadlock, as std::mutex is not
    // recursive.
    for (const QString& l : Lines(maxLevel))
        if (l.contains(part)) return true;
    return false;
}

TCommandRule::TCommandRule() : Rule(std::make_unique<TDmRule>(7))
{
    RuleEnv().TempFolder = Temp.File("tmp");
    Rule->SetExtraLogger(&Log);
    Rule->DmRuleOptions->SetDisplayName(QStringLiteral("Cmd rule"));
    Command.SetRule(Rule.get());
}

TCommandRule::~TCommandRule()
{
    // Threads go first, while the log, the variables and the command module still exist.
    Rule->StopThreads();
    Rule->SetExtraLogger(nullptr);
}

quint32 TCommandRule::Run(const QString& fileName, const QString& filePath)
{
    return Command.Execute(QStringLiteral("Cmd rule On Rule End: "), false, fileName, filePath, filePath,
                           fileName, QStringLiteral("/out/"), &Vars);
}

void TOneFileSource::operator()(TDmRule& rule)
{
    QDir().mkpath(Folder);
    const QString folder = Folder.endsWith('/') ? Folder : Folder + '/';
    const QString path = folder + Name;
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write("x");
    out.close();
    {
        // The inner block releases the list before the delivery starts, so a thread that needs it
        // is not held up.
        TLockedList list(rule.RuleSrcFiles);
        auto* info = static_cast<TRuleFileInfo*>(list->Objects(rule.GetRuleFileInfoId(path, *list)));
        info->FileName = Name;
        info->FileSize = 1;
        info->FileMTimeUTC = QDateTime::currentDateTimeUtc();
        info->FileMTime = info->FileMTimeUTC.toLocalTime();
        info->FileATime = info->FileMTime;
        info->FileCTime = info->FileMTime;
        info->FilePath = folder;
        info->FileBasePath = folder;
        info->FileFunction = 1;
        info->FileSourceType = 0;
        info->FileStatus = TRuleFileInfo::StatusTodo;
        info->FileSourceName = path;
    }
    rule.RuleInfoStartDSTThread();
}

bool TSpyStage::DeliverToDestinations(TDmRule& rule, const TDeliveryRequest& request)
{
    std::lock_guard g(FLock);
    // The list is copied now, as the rule may change it after the call.
    FCalls.push_back({request.UseExitCodeDestinations, rule.ExitCodeDestinationList.ToQStringList()});
    return true;
}

std::vector<TSpyStage::TCall> TSpyStage::Calls() const
{
    std::lock_guard g(FLock);
    return FCalls;
}
