// The source sub-folders a scan met, made on the folder, FTP and SFTP
// destinations after the cycle's deliveries (empty folders mirrored).

#include "DateUtils.h"
#include "DestFolders.h"
#include "DestStage.h"
#include "FtpSession.h"
#include "Permissions.h"
#include "RuleObject.h"
#include "SftpModule.h"
#include "UnitFTP.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"

#include <QDateTime>

#include <memory>
#include <vector>

namespace {

class TSftpSubDirs : public ISubDirRemote {
public:
    TSftpSubDirs(TDmRule& rule, TDmSFTP& module) : FRule(rule), FModule(module)
    {
        // The delivery's own logger ended with its call.
        TDmRule* r = &rule;
        FModule.OnLog = [r](int level, const QString& text) {
            r->UpdateLogging(0, level, QStringLiteral("[SFTP]"), text);
        };
    }
    bool CheckConnection(QString& errorText) override { return FModule.CheckSFTPConnected(errorText); }
    QString RootPath() const override { return FModule.RootPath; }
    bool ChangeDir(const QString& path) override { return FModule.SFTPChangePath(path); }
    bool CreatePath(const QString& path) override
    {
        QString error;
        if (FModule.SFTPMakeDir(path, error)) return true;
        FRule.UpdateLogging(0, 1, QStringLiteral("[SFTPPUT]"), error);
        return false;
    }

private:
    TDmRule& FRule;
    TDmSFTP& FModule;
};

class TFtpSubDirs : public ISubDirRemote {
public:
    TFtpSubDirs(TDmRule& rule, TdmFTP& module)
        : FModule(module), FPrefix(rule.DisplayName() + QStringLiteral(" [FTPPUT] ")), FDebug(rule.UseDebug())
    {
        TDmRule* r = &rule;
        FModule.OnLog = [r](int level, const QString& text) {
            r->UpdateLogging(0, level, QStringLiteral("[FTP]"), text);
        };
    }
    bool CheckConnection(QString& errorText) override
    {
        return FModule.CheckConnected(FPrefix, FDebug, true, errorText);
    }
    QString RootPath() const override { return FModule.RootPath; }
    bool ChangeDir(const QString& path) override
    {
        return FTPChangePath(FPrefix, FDebug, FModule.ElFTPS, path);
    }
    bool CreatePath(const QString& path) override
    {
        return FTPMakeDir(FPrefix, FDebug, FModule.ElFTPS, path, FModule.LoginPath);
    }

private:
    TdmFTP& FModule;
    QString FPrefix;
    bool FDebug;
};

// The sub-folder setup of an FTP or SFTP module (the same fields in both).
template <class TModule>
void Remote(TSubDirDestination& d, TModule& m, ISubDirRemote* session)
{
    d.SubDir = m.SubDir;
    d.DestDirSetup = m.DestDirSetup;
    d.RegExDir = m.RegExDir;
    d.RegExDirIfExist = m.RegExDirIfExist;
    d.RegexDir = &m.cdsRegexDir;
    d.Remote = session;
}

}  // namespace

void TDestStage::MakeSubFolder(TDmRule& rule, const QString& readPath, const QString& readSubPath)
{
    TStringList* dests = rule.DmRuleOptions->Destinations();
    std::vector<std::unique_ptr<ISubDirRemote>> remotes;
    QList<TSubDirDestination> list;
    for (int i = 0; i < dests->Count(); ++i) {
        TSubDirDestination d;
        d.Entry = dests->Get(i);
        d.DisplayName = rule.DisplayName();
        QObject* module = dynamic_cast<QObject*>(dests->Objects(i));
        if (auto* w = qobject_cast<TDmWINPut*>(module)) {
            d.IsFolderModule = true;
            d.Path = w->Path();
            d.SubDir = w->SubDir();
            d.DestDirSetup = w->DestDirSetup();
            d.RegExDir = w->RegExDir();
            d.RegExDirIfExist = w->RegExDirIfExist();
            d.RegexDir = &w->cdsRegexDir;
            d.SubDirNTFSSec = w->SubDirNTFSSec();
            d.SubDirAttr = w->SubDirAttr();
        } else if (auto* s = qobject_cast<TDmSFTP*>(module)) {
            remotes.push_back(std::make_unique<TSftpSubDirs>(rule, *s));
            Remote(d, *s, remotes.back().get());
        } else if (auto* f = qobject_cast<TdmFTP*>(module)) {
            remotes.push_back(std::make_unique<TFtpSubDirs>(rule, *f));
            Remote(d, *f, remotes.back().get());
        }
        list.push_back(d);
    }
    TSubDirContext context;
    context.ReadPath = readPath;
    context.ReadSubPath = readSubPath;
    context.InputFileDateTime = QDateTimeToDateTime(QDateTime::currentDateTime());
    context.PSCVar = rule.PSCVar();
    context.Debug = rule.UseDebug();
    context.Log = [&rule](int level, const QString& tag, const QString& text) {
        rule.UpdateLogging(0, level, tag, text);
    };
    context.CopyPermissions = [](const QString& from, const QString& to, QString& errorText) {
        return CopyDirNTFSSecurity(from, to, errorText);
    };
    CreateSubDir(context, list);
}
