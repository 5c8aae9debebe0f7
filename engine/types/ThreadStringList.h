#pragma once

#include "StringList.h"

#include <QString>

#include <mutex>

class QIODevice;

// A string list with objects behind one re-entrant lock: the hand-over list
// between a rule's threads, the run-time log store and the database-log queue.
// Every operation locks; multi-step work takes LockList()/UnlockList() (or the
// TLockedList guard) and works on the inner list directly.
class TThreadStringList {
public:
    TThreadStringList();
    ~TThreadStringList();
    TThreadStringList(const TThreadStringList&) = delete;
    TThreadStringList& operator=(const TThreadStringList&) = delete;

    TStringList* LockList();
    void UnlockList();

    int Add(const QString& s);
    int AddObject(const QString& s, TObject* obj);
    int AddIncTime(const QString& s);
    void AddStrings(const TStringList& strings);
    void Delete(int index);
    void Clear();
    void Exchange(int index1, int index2);
    bool Find(const QString& s, int& index);
    void Insert(int index, const QString& s);
    QString InsertIncTime(int index, const QString& s);
    int IndexOf(const QString& s);
    int IndexOfName(const QString& name);
    void Sort();
    QString GetText();
    void LoadFromFile(const QString& fileName);
    void LoadFromStream(QIODevice& stream);
    void SaveToFile(const QString& fileName);
    void SaveToStream(QIODevice& stream);

    bool CaseSensitive();
    void SetCaseSensitive(bool value);
    TDuplicates Duplicates();
    void SetDuplicates(TDuplicates value);
    int Capacity();
    void SetCapacity(int value);
    QString CommaText();
    void SetCommaText(const QString& value);
    int Count();
    QChar Delimiter();
    void SetDelimiter(QChar value);
    QString DelimitedText();
    void SetDelimitedText(const QString& value);
    QString Text();
    void SetText(const QString& value);
    QString Names(int index);
    QString Values(const QString& name);
    void SetValue(const QString& name, const QString& value);
    QString Strings(int index);
    void SetStrings(int index, const QString& value);
    // Copy of the lines, taken under the lock (for readers on other threads).
    QStringList Snapshot();

    // The stamp of AddIncTime: the general date-time form of the creating
    // thread's locale, time part left out at exactly midnight.
    QString StampLine(const QString& s) const;

private:
    std::recursive_mutex FLock;
    TStringList FStringList;
    QString FShortDateFormat;
    QString FLongTimeFormat;
    // The stamp of the last second stamped: lines of one second share it
    // (the local time and its formatting cost more than the line).
    mutable std::mutex FStampLock;
    mutable qint64 FStampSecond = -1;
    mutable QString FStamp;
};

// Scoped LockList/UnlockList.
class TLockedList {
public:
    explicit TLockedList(TThreadStringList& list) : FOwner(list), FList(list.LockList()) {}
    ~TLockedList() { FOwner.UnlockList(); }
    TLockedList(const TLockedList&) = delete;
    TLockedList& operator=(const TLockedList&) = delete;
    TStringList* operator->() const { return FList; }
    TStringList& operator*() const { return *FList; }

private:
    TThreadStringList& FOwner;
    TStringList* FList;
};
