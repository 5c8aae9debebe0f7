// Making and freeing a rule's worker modules and option objects in their
// named slots. Modules of kinds whose subsystem registered no constructor
// are reported and leave the slot empty.

#include "EventOptions.h"
#include "LogDatabaseQueue.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "RuleObject.h"
#include "ScriptVars.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "UnitTypesRuleOptions.h"
#include "UnitTypesSmall.h"

namespace {

QString FlagText(bool create)
{
    return create ? QStringLiteral("True") : QStringLiteral("False");
}

struct TDestKind {
    const char* Tag;
    const char* ClassName;
    const char* Prefix;
};

// Kind tag of a destination entry, its module class and name prefix.
const TDestKind kDestKinds[] = {
    {"[FTP]", "TdmFTP", "DmFTPPut"},          {"[SFTP]", "TDmSFTP", "DmSFTPPut"},
    {"[SMTP]", "TDmSMTP", "DmSMTPPut"},       {"[AWSS3]", "TDmAWSS3", "DmAWSS3Put"},
    {"[WebDAV]", "TDmWebDAV", "DmWebDAVPut"}, {"[DRIVE]", "TDmDrive", "DmDrivePut"},
    {"[HTTP]", "TDmHTTP", "DmHTTPPut"},       {"[WIN]", "TDmWINPut", "DmWINPut"},
    {"[PS]", "TDmPSC", "DmPSCPut"},           {"[ZIP]", "TDmZIP", "DmZIPPut"},
};

// The bracketed tag after the destination id ("ID3[FTP]..." gives "[FTP]").
QString LeadingTag(const QString& text)
{
    const int open = text.indexOf(QLatin1Char('['));
    if (open < 0) return QString();
    const int close = text.indexOf(QLatin1Char(']'), open);
    if (close < 0) return QString();
    return text.mid(open, close - open + 1);
}

// A module object that is also a string-list object (what a destination entry holds).
class TModuleHolder : public TObject {
public:
    explicit TModuleHolder(QObject* module) : Module(module) {}
    ~TModuleHolder() override { delete Module; }
    QObject* Module;
};

}  // namespace

QObject* TDmRule::Slot(const QString& slotName) const
{
    std::lock_guard lock(FSlotLock);
    auto it = FSlots.find(slotName);
    return it == FSlots.end() ? nullptr : it->second;
}

void TDmRule::StoreSlot(const QString& slotName, QObject* module)
{
    std::lock_guard lock(FSlotLock);
    FSlots[slotName] = module;
}

bool TDmRule::FreeSlot(const QString& slotName)
{
    QObject* module = nullptr;
    {
        // Out of the slot first: no one finds it there any more, and a failing
        // destructor leaves no dangling pointer behind.
        std::lock_guard lock(FSlotLock);
        auto it = FSlots.find(slotName);
        if (it == FSlots.end()) return true;
        module = it->second;
        FSlots.erase(it);
    }
    try {
        RetireModule(module);
    } catch (...) {
        return false;
    }
    return true;
}

void TDmRule::ReplaceSlot(const QString& slotName, QObject* module)
{
    QObject* old = nullptr;
    {
        // The rule's lock too: the report reads the slots under it, from any thread.
        std::lock_guard rule(FCsMR);
        std::lock_guard lock(FSlotLock);
        auto it = FSlots.find(slotName);
        if (it != FSlots.end()) old = it->second;
        if (old == module) return;
        if (module)
            FSlots[slotName] = module;
        else if (it != FSlots.end())
            FSlots.erase(it);
    }
    RetireModule(old);
}

void TDmRule::RetireModule(QObject* module)
{
    if (!module) return;
    // Read after the object left its slot: a run that starts now finds the
    // slot's new content, a run on now may still hold this object.
    const quint64 source = SourceThread.CurrentRun();
    const quint64 destination = DestinationThread.CurrentRun();
    if (source == 0 && destination == 0) {
        std::lock_guard rule(FCsMR);
        delete module;
        return;
    }
    {
        std::lock_guard lock(FSlotLock);
        FRetired.push_back({module, source, destination});
    }
    UpdateLogging(0, 10, QStringLiteral("[RULE]"),
                  QStringLiteral("Module ") + module->objectName() +
                      QStringLiteral(" replaced while the rule runs, freed after the run"));
}

void TDmRule::FreeRetiredModules()
{
    const quint64 sourceDone = SourceThread.FinishedRuns();
    const quint64 destinationDone = DestinationThread.FinishedRuns();
    std::vector<QObject*> free;
    {
        std::lock_guard lock(FSlotLock);
        auto keep = FRetired.begin();
        for (auto it = FRetired.begin(); it != FRetired.end(); ++it) {
            if ((it->SourceRun == 0 || sourceDone >= it->SourceRun) &&
                (it->DestinationRun == 0 || destinationDone >= it->DestinationRun))
                free.push_back(it->Module);
            else
                *keep++ = *it;
        }
        FRetired.erase(keep, FRetired.end());
    }
    std::lock_guard rule(FCsMR);
    for (QObject* module : free) {
        try {
            delete module;
        } catch (...) {
        }
    }
}

bool TDmRule::CreateModule(bool create, const QString& slotName, const QString& className,
                           const QString& logText, const QString& tag)
{
    if (!logText.isEmpty()) UpdateLogging(0, 10, tag, logText + FlagText(create) + QStringLiteral(" )"));
    if (!create) return FreeSlot(slotName);
    if (Slot(slotName)) return true;
    QObject* module = nullptr;
    try {
        if (className == QLatin1String("TDmEventOptions"))
            module = new TDmEventOptions(this);
        else if (className == QLatin1String("TDmCMDOptions"))
            module = new TDmCMDOptions(this);
        else if (className == QLatin1String("TDmPSCOptions"))
            module = new TDmPSCOptions(this);
        else if (className == QLatin1String("THotLogger"))
            module = new THotLogger(this);
        else if (className == QLatin1String("TRunTimeLogger"))
            module = new TRunTimeLogger(this);
        else if (className == QLatin1String("TDatabaseLogger"))
            module = new TDatabaseLogger(this);
        else if (className == QLatin1String("TDmHTTPUser"))
            module = new TDmHTTPUser(this);
        else if (className == QLatin1String("TDmDelete"))
            module = new TDmDelete(this);
        else if (TModuleConstructor ctor = TRuleModuleRegistry::Global().Find(className))
            // A subsystem's own constructor wins over the plain filters below.
            module = ctor(*this);
        else if (className == QLatin1String("TFileFilter"))
            module = new TFileFilter(this);
        else if (className == QLatin1String("TDmDirFilter"))
            module = new TDmDirFilter(this);
    } catch (...) {
        module = nullptr;
    }
    if (!module) {
        UpdateLogging(0, 1, tag.isEmpty() ? QStringLiteral("[RULE]") : tag,
                      QStringLiteral("Create ") + slotName + QStringLiteral(": module ") + className +
                          QStringLiteral(" not available"));
        return false;
    }
    if (module->objectName().isEmpty()) module->setObjectName(slotName);
    StoreSlot(slotName, module);
    return true;
}

bool TDmRule::CreateFTPGet(bool create)
{
    return CreateModule(create, QStringLiteral("DmFTPGet"), QStringLiteral("TdmFTP"),
                        QStringLiteral("CreateFTPGet( "), QStringLiteral("[FTPGET]"));
}

bool TDmRule::CreateSFTPGet(bool create)
{
    return CreateModule(create, QStringLiteral("DmSFTPGet"), QStringLiteral("TDmSFTP"),
                        QStringLiteral("CreateSFTPGet( "), QStringLiteral("[SFTPGET]"));
}

bool TDmRule::CreateSQLGet(bool create)
{
    return CreateModule(create, QStringLiteral("DmSQLGet"), QStringLiteral("TDmSQL"),
                        QStringLiteral("CreateSQL( "), QStringLiteral("[SQLGET]"));
}

bool TDmRule::CreateAWSS3Get(bool create)
{
    return CreateModule(create, QStringLiteral("DmAWSS3Get"), QStringLiteral("TDmAWSS3"),
                        QStringLiteral("CreateAWSS3( "), QStringLiteral("[AWSS3GET]"));
}

bool TDmRule::CreateDriveGet(bool create)
{
    return CreateModule(create, QStringLiteral("DmDriveGet"), QStringLiteral("TDmDrive"),
                        QStringLiteral("CreateDrive( "), QStringLiteral("[DRIVEGET]"));
}

bool TDmRule::CreateWebDAVGet(bool create)
{
    return CreateModule(create, QStringLiteral("DmWebDAVGet"), QStringLiteral("TDmWebDAV"),
                        QStringLiteral("CreateWebDAV( "), QStringLiteral("[WebDAVGET]"));
}

bool TDmRule::CreatePOP3(bool create)
{
    return CreateModule(create, QStringLiteral("DmPOP3"), QStringLiteral("TDmPOP3"),
                        QStringLiteral("CreatePOP3( "), QStringLiteral("[POP3]"));
}

bool TDmRule::CreateIMAP4(bool create)
{
    return CreateModule(create, QStringLiteral("DmIMAP4"), QStringLiteral("TDmIMAP4"),
                        QStringLiteral("CreateIMAP4( "), QStringLiteral("[IMAP4]"));
}

bool TDmRule::CreateHTTPGet(bool create)
{
    return CreateModule(create, QStringLiteral("DmHTTPGet"), QStringLiteral("TDmHTTP"),
                        QStringLiteral("CreateHTTPGet( "), QStringLiteral("[HTTPGET]"));
}

bool TDmRule::CreateWINGet(bool create)
{
    return CreateModule(create, QStringLiteral("DmWINGet"), QStringLiteral("TDmWINGet"),
                        QStringLiteral("CreateWINGet( "), QStringLiteral("[WINGET]"));
}

bool TDmRule::CreateAUTOGet(bool create)
{
    return CreateModule(create, QStringLiteral("DmAUTOGet"), QStringLiteral("TDmAUTOGet"),
                        QStringLiteral("CreateAUTOGet( "), QStringLiteral("[AUTOGET]"));
}

bool TDmRule::CreateFileFilter(bool create)
{
    return CreateModule(create, QStringLiteral("DmFF"), QStringLiteral("TFileFilter"),
                        QStringLiteral("CreateFileFilter( "), QStringLiteral("[FILEFILTER]"));
}

bool TDmRule::CreateDirFilter(bool create)
{
    return CreateModule(create, QStringLiteral("DmDF"), QStringLiteral("TDmDirFilter"),
                        QStringLiteral("CreateDirFilter( "), QStringLiteral("[DIRFILTER]"));
}

bool TDmRule::CreateDmEventOptions(bool create)
{
    return CreateModule(create, QStringLiteral("DmEvtOptions"), QStringLiteral("TDmEventOptions"),
                        QStringLiteral("CreateDmEventOptions( "), QStringLiteral("[EVENTS]"));
}

bool TDmRule::CreateDmPSCOptions(bool create)
{
    return CreateModule(create, QStringLiteral("DmPSCOptions"), QStringLiteral("TDmPSCOptions"),
                        QStringLiteral("CreateDmPSCOptions( "), QStringLiteral("[PSCRIPT]"));
}

bool TDmRule::CreateDmCMDOptions(bool create)
{
    return CreateModule(create, QStringLiteral("DmCMDOptions"), QStringLiteral("TDmCMDOptions"),
                        QStringLiteral("CreateDmCMDOptions( "), QStringLiteral("[COMMAND]"));
}

bool TDmRule::CreateDmHTTPUser(bool create)
{
    return CreateModule(create, QStringLiteral("DmHTTPUser"), QStringLiteral("TDmHTTPUser"),
                        QStringLiteral("CreateDmHTTPUser( "), QStringLiteral("[HTTP]"));
}

bool TDmRule::CreateLBI(bool create)
{
    return CreateModule(create, QStringLiteral("DmLBI"), QStringLiteral("TDmLBI"),
                        QStringLiteral("CreateLBI( "), QStringLiteral("[LBI]"));
}

bool TDmRule::CreateDestMem(bool create)
{
    return CreateModule(create, QStringLiteral("DmDestMem"), QStringLiteral("TDmDestMem"),
                        QStringLiteral("CreateDestMem( "), QStringLiteral("[DSTMEM]"));
}

bool TDmRule::CreateFileMem(bool create)
{
    return CreateModule(create, QStringLiteral("DmFileMem"), QStringLiteral("TDmFileMem"),
                        QStringLiteral("CreateFileMem( "), QStringLiteral("[FILEMEM]"));
}

bool TDmRule::CreatePrecondition(bool create)
{
    return CreateModule(create, QStringLiteral("DmPrecondition"), QStringLiteral("TDmPrecondition"),
                        QStringLiteral("CreatePrecondition( "), QStringLiteral("[PRECOND]"));
}

bool TDmRule::CreateBackup(bool create)
{
    return CreateModule(create, QStringLiteral("DmBackup"), QStringLiteral("TDmBackup"),
                        QStringLiteral("CreateBACKUP( "), QStringLiteral("[BACKUP]"));
}

bool TDmRule::CreateChangeNotify(bool create)
{
    return CreateModule(create, QStringLiteral("DmChangeNotify"), QStringLiteral("TdmChangeNotify"),
                        QStringLiteral("CreateChangeNotify( "), QStringLiteral("[CNOTIFY]"));
}

bool TDmRule::CreateDatabaseLogger(bool create)
{
    return CreateModule(create, QStringLiteral("DatabaseLogger"), QStringLiteral("TDatabaseLogger"),
                        QString(), QStringLiteral("[DBLOG]"));
}

bool TDmRule::CreateRunTimeLogger(bool create)
{
    return CreateModule(create, QStringLiteral("RunTimeLogger"), QStringLiteral("TRunTimeLogger"), QString(),
                        QStringLiteral("[RTLOG]"));
}

bool TDmRule::CreateHotLogger(bool create)
{
    return CreateModule(create, QStringLiteral("HotLogger"), QStringLiteral("THotLogger"), QString(),
                        QStringLiteral("[HOTLOG]"));
}

bool TDmRule::CreateDmEvent(bool create, const QString& name)
{
    // An event lives in its kind's slot under its storage name, whichever
    // of the two spellings the caller used.
    const TDmEventKind* kind = FindDmEventKind(name);
    const QString slot = kind ? QString::fromLatin1(kind->Slot) : name;
    const bool ok = CreateModule(create, slot, QStringLiteral("TDmEvent"), QString(), QStringLiteral("[EVENTS]"));
    if (create && ok && kind)
        if (QObject* module = Slot(slot)) module->setObjectName(QString::fromLatin1(kind->StorageName));
    return ok;
}

bool TDmRule::CreateDmCommand(bool create, const QString& name)
{
    return CreateModule(create, name, QStringLiteral("TDmCommand"), QStringLiteral("CreateDmCommand( "),
                        QStringLiteral("[COMMAND]"));
}

bool TDmRule::CreateDmPSC(bool create, const QString& name)
{
    const bool ok = CreateModule(create, name, QStringLiteral("TDmPSC"), QStringLiteral("CreateDmPSC( "),
                                 QStringLiteral("[PSCRIPT]"));
    if (create && ok)
        if (QObject* module = Slot(name)) module->setObjectName(name);
    return ok;
}

bool TDmRule::FreeDmEvents()
{
    bool ok = true;
    for (const TDmEventKind& kind : kDmEventKinds) ok = CreateDmEvent(false, QString::fromLatin1(kind.Slot)) && ok;
    return ok;
}

bool TDmRule::CreateDestinationModule(int index)
{
    TStringList* dests = DmRuleOptions->Destinations();
    if (index < 0 || index >= dests->Count()) return false;
    const QString text = dests->Get(index);
    const QString tag = LeadingTag(text);
    const QString id = text.left(text.indexOf(QLatin1Char('[')));
    for (const TDestKind& kind : kDestKinds) {
        if (tag != QLatin1String(kind.Tag)) continue;
        if (dests->Objects(index)) return true;
        const QString name = QString::fromLatin1(kind.Prefix) + id;
        TModuleConstructor ctor = TRuleModuleRegistry::Global().Find(QString::fromLatin1(kind.ClassName));
        QObject* module = nullptr;
        try {
            if (ctor) module = ctor(*this);
        } catch (...) {
            module = nullptr;
        }
        if (!module) {
            UpdateLogging(0, 1, QStringLiteral("[RULE]"),
                          QStringLiteral("Create ") + name + QStringLiteral(": module ") +
                              QString::fromLatin1(kind.ClassName) + QStringLiteral(" not available"));
            return false;
        }
        module->setObjectName(name);
        // The entry owns its module; a module that is a string-list object
        // itself is held directly, any other through a holder.
        TObject* asObject = dynamic_cast<TObject*>(module);
        dests->PutObject(index, asObject ? asObject : new TModuleHolder(module));
        return true;
    }
    UpdateLogging(0, 1, QStringLiteral("[RULE]"), QStringLiteral("Unknown destination kind: ") + text);
    return false;
}

QStringList TDmRule::SourceSlotsForSource(const QString& source)
{
    struct TKind {
        const char* Tag;
        const char* Slot;
    };
    static const TKind kinds[] = {
        {"[FTP]", "DmFTPGet"},     {"[SFTP]", "DmSFTPGet"},   {"[SQL]", "DmSQLGet"},
        {"[AWSS3]", "DmAWSS3Get"}, {"[DRIVE]", "DmDriveGet"}, {"[WebDAV]", "DmWebDAVGet"},
        {"[POP3]", "DmPOP3"},      {"[IMAP4]", "DmIMAP4"},    {"[HTTP]", "DmHTTPGet"},
        {"[WIN]", "DmWINGet"},     {"[AUTO]", "DmAUTOGet"},
    };
    const QString tag = LeadingTag(source);
    for (const TKind& k : kinds)
        if (tag == QLatin1String(k.Tag)) {
            // A removable-drive source also gets the folder module.
            if (tag == QLatin1String("[AUTO]"))
                return {QStringLiteral("DmAUTOGet"), QStringLiteral("DmWINGet")};
            return {QString::fromLatin1(k.Slot)};
        }
    return {};
}

TDmEventOptions* TDmRule::DmEvtOptions() const
{
    return qobject_cast<TDmEventOptions*>(Slot(QStringLiteral("DmEvtOptions")));
}

TDmPSCVar* TDmRule::PSCVar() const
{
    if (auto* vars = qobject_cast<TDmPSCVar*>(Slot(QStringLiteral("DmPSCVar")))) return vars;
    TDmPSCOptions* psc = DmPSCOptions();
    return psc ? psc->DmPSCVar() : nullptr;
}

TDmCMDOptions* TDmRule::DmCMDOptions() const
{
    return qobject_cast<TDmCMDOptions*>(Slot(QStringLiteral("DmCMDOptions")));
}

TDmPSCOptions* TDmRule::DmPSCOptions() const
{
    return qobject_cast<TDmPSCOptions*>(Slot(QStringLiteral("DmPSCOptions")));
}

void TDmRule::FreeAllModules()
{
    // Source modules, then backup, precondition, memories, load balancing,
    // event options and events, change notification, scripts, commands,
    // filters, loggers (the order of the rule's destruction).
    CreateAUTOGet(false);
    CreateAWSS3Get(false);
    CreateDriveGet(false);
    CreateFTPGet(false);
    CreateHTTPGet(false);
    CreateIMAP4(false);
    CreatePOP3(false);
    CreateSFTPGet(false);
    CreateSQLGet(false);
    CreateWebDAVGet(false);
    CreateWINGet(false);
    CreateBackup(false);
    CreatePrecondition(false);
    CreateFileMem(false);
    CreateDestMem(false);
    CreateLBI(false);
    CreateDmEventOptions(false);
    FreeDmEvents();
    CreateChangeNotify(false);
    CreateDmPSCOptions(false);
    for (const char* name : {"DmPSCOnScan", "DmPSCAfterScan", "DmPSCOnBackup", "DmPSCOnCommand",
                             "DmPSCOnDestination", "DmPSCOnDestinations", "DmPSCOnFTPGet", "DmPSCOnTempFile"})
        CreateDmPSC(false, QString::fromLatin1(name));
    CreateDmCMDOptions(false);
    for (const char* name : {"DmCMDOnScan", "DmCMDNoFileAvailable", "DmCMDFileExists", "DmCMDFileInUse",
                             "DmCMDBefore", "DmCMDAfterError", "DmCMDAfterSuccess", "DmCMDBeforeBkp",
                             "DmCMDAfterBkpError", "DmCMDAfterBkpSuccess", "DmCMDAfterScan"})
        CreateDmCommand(false, QString::fromLatin1(name));
    CreateDmHTTPUser(false);
    FreeSlot(QStringLiteral("DmDelete"));
    CreateFileFilter(false);
    CreateDirFilter(false);
    // Loggers last but one, so the frees above are still logged.
    CreateDatabaseLogger(false);
    CreateRunTimeLogger(false);
    CreateHotLogger(false);
    // The rule's claim on the shared database log goes after its own logger:
    // no line of this rule can reach the shared module any more.
    FreeSlot(QStringLiteral("DmDBLoggingUser"));
    // Whatever else a subsystem put into a slot.
    std::map<QString, QObject*> rest;
    {
        std::lock_guard lock(FSlotLock);
        rest.swap(FSlots);
    }
    for (auto& entry : rest) delete entry.second;
    // The threads have ended: nothing holds a replaced object any more.
    FreeRetiredModules();
    // The destination modules go with the options (children of the rule).
    DmRuleOptions->Destinations()->Clear();
}
