#pragma once

#include "DateUtils.h"
#include "StringList.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// An application storage maps paths such as Quillorex\RuleID5\DmRuleOptions\ScanTime
// to stored texts: the section is the path without its last element, the key
// the last element. Typed reads and writes, string lists and whole persistent
// objects (through the published-property walker) share one stored format, so
// every store of the system reads what any other wrote.
//
// Every public operation takes the storage's lock (when one is set), so the
// main thread and request threads may use one storage at once. Writes return
// whether they succeeded; failures are also reported through OnError as
// "<Name> Exception: <message>". A multi-row write (string list, persistent
// object) is all or nothing.
class TJvCustomAppStorage {
public:
    TJvCustomAppStorage();
    virtual ~TJvCustomAppStorage();
    TJvCustomAppStorage(const TJvCustomAppStorage&) = delete;
    TJvCustomAppStorage& operator=(const TJvCustomAppStorage&) = delete;

    // --- settings
    QString Name() const { return FName; }
    void SetName(const QString& name) { FName = name; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    // Texts read as true / false, compared upper-cased; the first of each is written.
    void SetBooleanStringTrueValues(const QString& commaList);
    void SetBooleanStringFalseValues(const QString& commaList);
    using TErrorSink = std::function<void(const QString&)>;
    void SetOnError(TErrorSink sink);
    QString LastError() const;
    // Locks the storage for a sequence of calls that must not interleave with other threads.
    std::unique_lock<std::recursive_mutex> Lock() const;

    // --- paths
    // Joins with "\", drops empty and "." elements; ".." removes the element before it.
    static QString NormalisePath(const QString& path);
    static void SplitPath(const QString& path, QString& section, QString& key);

    // --- typed values (a missing or unreadable value gives the default)
    QString ReadString(const QString& path, const QString& def = QString());
    bool WriteString(const QString& path, const QString& value);
    int ReadInteger(const QString& path, int def = 0);
    bool WriteInteger(const QString& path, int value);
    bool ReadBoolean(const QString& path, bool def = false);
    bool WriteBoolean(const QString& path, bool value);
    TDateTime ReadDateTime(const QString& path, TDateTime def = 0);
    bool WriteDateTime(const QString& path, TDateTime value);
    double ReadFloat(const QString& path, double def = 0);
    // Floating-point values have no stored form: always fails with "Method not supported".
    bool WriteFloat(const QString& path, double value);

    // --- string lists: "Count" and "Item0".."ItemN-1" below the path
    // The stored count is not trusted: a list is never longer than its last
    // stored item, and a count beyond it is reported as damaged.
    int ReadStringList(const QString& path, TStringList& list, bool clearFirst = true,
                       const QString& itemName = QStringLiteral("Item"));
    bool WriteStringList(const QString& path, const TStringList& list,
                         const QString& itemName = QStringLiteral("Item"));

    // --- persistent objects: every published property below the path
    // Properties without a stored value keep their current value; string lists
    // are emptied first. False when a stored value could not be applied (the
    // other properties are still read). unreadable, when given, receives the
    // names of the Boolean and number properties whose stored text does not
    // read as their type (their default stays).
    bool ReadPersistent(const QString& path, QObject* obj, bool recursive = true, bool clearFirst = true,
                        const QStringList& ignoreProperties = {}, QStringList* unreadable = nullptr);
    // Writes every property, default or not; nothing is written when one fails.
    bool WritePersistent(const QString& path, const QObject* obj, bool recursive = true,
                         const QStringList& ignoreProperties = {});

    // --- tests and deletion
    bool ValueStored(const QString& path);
    bool PathExists(const QString& path);
    bool IsFolder(const QString& path);
    bool DeleteValue(const QString& path);
    // Names of the sections directly below path that hold values, found
    // with one query, each once (in the spelling first met).
    QStringList StoredChildSections(const QString& path);
    // Removes every value whose section begins with the path as given (no
    // normalisation), ignoring case; values stored at the path itself stay.
    bool DeleteSubTree(const QString& path);

    // --- the fixed text forms
    static QString DateTimeToStorageText(TDateTime value);
    static bool StorageTextToDateTime(const QString& text, TDateTime& value);
    // Lenient conversion: keeps digits, signs, exponent and the separator.
    static bool LenientStrToFloat(const QString& text, double& value);
    static bool StrictStrToInt(const QString& text, int& value);

    // Scoped multi-row write: commits on Commit(), rolls back otherwise.
    // Holds the storage's lock for its life. Nests.
    class TUpdate {
    public:
        explicit TUpdate(TJvCustomAppStorage& storage, bool write = true);
        ~TUpdate();
        TUpdate(const TUpdate&) = delete;
        TUpdate& operator=(const TUpdate&) = delete;
        bool Active() const { return FActive; }
        const QString& Error() const { return FError; }
        bool Commit();
        // The same; while the storage waits for its disk (the flush of a
        // large update), meanwhile is called on this thread every 50 ms or
        // so, so that a window can repaint. It must not use the storage.
        bool Commit(const std::function<void()>& meanwhile);

    private:
        TJvCustomAppStorage& FStorage;
        std::unique_lock<std::recursive_mutex> FLock;
        bool FActive = false;
        QString FError;
    };

    // Scoped read-ahead of one subtree (such as a rule's key root): its rows
    // are fetched at once and the reads at and below root are answered from
    // them until the scope ends, so loading a whole object tree costs one
    // query instead of one per value. Any write through the storage drops
    // them. Holds the storage's lock for its life; an inner one does nothing.
    class TReadAhead {
    public:
        TReadAhead(TJvCustomAppStorage& storage, const QString& root);
        ~TReadAhead();
        TReadAhead(const TReadAhead&) = delete;
        TReadAhead& operator=(const TReadAhead&) = delete;

    private:
        TJvCustomAppStorage& FStorage;
        std::unique_lock<std::recursive_mutex> FLock;
        bool FActive = false;
    };

protected:
    // The primitives of a concrete storage, called with the lock held.
    // A read gives no value when the row is missing; error is set on failure.
    virtual bool IsAvailable() const = 0;
    virtual std::optional<QString> DoReadValue(const QString& section, const QString& key,
                                               QString& error) = 0;
    virtual bool DoWriteValue(const QString& section, const QString& key, const QString& value,
                              QString& error) = 0;
    virtual bool DoDeleteValue(const QString& section, const QString& key, QString& error) = 0;
    // Every value stored directly in section, read with one query (keys as stored).
    virtual bool DoReadSection(const QString& section, QList<QPair<QString, QString>>& values,
                               QString& error) = 0;
    // Every section below section (at any depth), one query.
    virtual bool DoListSectionsBelow(const QString& section, QStringList& sections, QString& error) = 0;
    virtual bool DoDeleteSubTree(const QString& sectionPrefix, QString& error) = 0;
    virtual bool DoSectionExists(const QString& section, bool& exists, QString& error) = 0;
    virtual bool DoBeginUpdate(bool write, QString& error) = 0;
    virtual bool DoEndUpdate(bool commit, QString& error) = 0;
    // Set while a commit of TUpdate::Commit(meanwhile) runs.
    const std::function<void()>& CommitMeanwhile() const { return FCommitMeanwhile; }
    // The lock that guards the storage (normally its connection's); nullptr for none.
    virtual std::recursive_mutex* StorageMutex() const = 0;
    // One stored row, its section and key as stored.
    struct TStoredRow {
        QString Section;
        QString Key;
        QString Value;
    };
    // Every row whose section is root (normalised) or begins with root and
    // "", compared without regard to case, each value as a read would give
    // it. False when the storage cannot (reads then go to it one by one).
    virtual bool DoReadSubTree(const QString& root, std::vector<TStoredRow>& rows, QString& error)
    {
        (void)root;
        (void)rows;
        (void)error;
        return false;
    }

    void ReportError(const QString& message);

private:
    // Raw helpers on normalised paths, lock held.
    std::optional<QString> ReadRaw(const QString& path);
    bool WriteRaw(const QString& path, const QString& value);
    bool StoredRaw(const QString& path);
    bool DeleteRaw(const QString& path);
    bool ReadBoolText(const QString& text, bool& value) const;
    QString BoolText(bool value) const;
    int ReadListRaw(const QString& path, TStringList& list, bool clearFirst, const QString& itemName,
                    bool* damaged = nullptr);
    // The items stored below a list's path, by index (one query for the section).
    bool ReadListItems(const QString& path, const QString& itemName, QMap<int, QString>& items);
    bool WriteListRaw(const QString& path, const TStringList& list, const QString& itemName);
    bool ReadObjectRaw(const QString& path, QObject* obj, bool recursive, bool clearFirst,
                       const QStringList& ignore, QStringList* unreadable = nullptr);
    bool WriteObjectRaw(const QString& path, const QObject* obj, bool recursive, const QStringList& ignore);

    QString FName;
    bool FReadOnly = false;
    QStringList FTrueValues;
    QStringList FFalseValues;
    TErrorSink FOnError;
    QString FLastError;
    std::function<void()> FCommitMeanwhile;
    mutable std::recursive_mutex FOwnMutex;  // used when the storage has no lock of its own

    // Keys compared as the stores compare them: ASCII letters without regard to case.
    struct TNoCaseHash {
        size_t operator()(const QString& s) const;
    };
    struct TNoCaseEqual {
        bool operator()(const QString& a, const QString& b) const;
    };
    // The read-ahead: values by "section\key", the sections, lock held.
    bool AheadCoversValue(const QString& normalisedPath) const;
    bool AheadCoversSection(const QString& section) const;
    void DropReadAhead();
    int FReadAheadDepth = 0;
    bool FAheadActive = false;
    QString FAheadRoot;
    std::unordered_map<QString, QString, TNoCaseHash, TNoCaseEqual> FAheadValues;
    std::unordered_set<QString, TNoCaseHash, TNoCaseEqual> FAheadSections;
};
