#pragma once

// What the browser tests share: a view that answers from fields, the log
// lines of a browser, and a run of one operation up to its Finished.

#include "ElBrowserOperations.h"
#include "TestSupport.h"
#include "UserQuestion.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

class TTestView : public IElBrowserView {
public:
    std::vector<TElExtraFileData> Selected;
    QString LocalFile, TargetFolder, NewFolderName, Password;
    bool NewFolderOk = true, PasswordOk = false;
    QString ShownFolder;
    std::vector<TElExtraFileData> Shown;
    int Listings = 0, PasswordAsked = 0;
    QStringList Renamed;
    bool Cleared = false;

    std::vector<TElExtraFileData> SelectedItems() override { return Selected; }
    QString GetLocalFile(const QString&) override { return LocalFile; }
    QString ChooseTargetFolder() override { return TargetFolder; }
    bool AskNewFolderName(QString& name) override
    {
        name = NewFolderName;
        return NewFolderOk;
    }
    bool AskPassword(const QString&, const QString&, QString& password) override
    {
        ++PasswordAsked;
        password = Password;
        return PasswordOk;
    }
    void ShowListing(const QString& folder, const std::vector<TElExtraFileData>& entries) override
    {
        ShownFolder = folder;
        Shown = entries;
        ++Listings;
    }
    void ItemRenamed(const QString& oldName, const TElExtraFileData& item) override
    {
        Renamed << oldName + QStringLiteral(" -> ") + item.LocalFileName;
    }
    void ClearView() override
    {
        Cleared = true;
        Shown.clear();
    }
    // Selects entries of the last listing by name; false when one is missing.
    bool Select(const QStringList& names);
    QStringList ShownNames() const;
};

// The log lines of a browser, as its log panel gets them.
class TLogLines : public QObject {
public:
    explicit TLogLines(TElLogger* logger);
    QStringList Lines;
    bool Has(const QString& part) const;
    int Count(const QString& part) const;
    QString Text() const { return Lines.join(QLatin1Char('\n')); }
};

// A progress indicator that keeps what it was told (any thread).
class TTestProgress : public IElProgressIndicator {
public:
    std::atomic<qint64> Current{0}, Maximum{0};
    std::atomic<int> Starts{0};
    std::function<void(qint64)> OnCurrent;  // called on the worker thread
    void SetCurrent(qint64 v) override
    {
        Current = v;
        if (OnCurrent) OnCurrent(v);
    }
    void SetMaximum(qint64 v) override { Maximum = v; }
    void Reset() override { Current = 0; }
    void Start() override { ++Starts; }
};

struct TOutcome {
    bool Done = false, Ok = false;
    QString Operation, Text;
};

// Starts an operation and waits for its Finished.
TOutcome RunOperation(TElBrowserOperations& ops, const std::function<void()>& start,
                      std::chrono::milliseconds timeout = std::chrono::seconds(90));

// A file or folder entry as the list view holds it.
TElExtraFileData Entry(const QString& name, bool folder, qint64 size = 0, bool link = false);

// Every file below a folder (relative paths, hidden ones included).
QStringList FilesBelow(const QString& folder);
