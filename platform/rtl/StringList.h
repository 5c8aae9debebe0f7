#pragma once

#include "RtlTypes.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

// A list of strings with attached objects, with the text forms the stored
// settings use (CommaText, DelimitedText, Names/Values). Not thread-safe: see
// TThreadStringList for the locked form.
class TStringList {
public:
    TStringList() = default;
    explicit TStringList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}
    TStringList(const TStringList& other);             // copies strings and object pointers, never ownership
    TStringList& operator=(const TStringList& other);  // same as Assign
    virtual ~TStringList();

    // Content
    int Count() const { return FItems.size(); }
    bool IsEmpty() const { return FItems.isEmpty(); }
    const QString& operator[](int index) const { return Get(index); }
    const QString& Get(int index) const;
    void Put(int index, const QString& s);
    TObject* Objects(int index) const;
    void PutObject(int index, TObject* obj);

    int Add(const QString& s);
    int AddObject(const QString& s, TObject* obj);
    void AddStrings(const TStringList& other);
    void AddStrings(const QStringList& other);
    void Insert(int index, const QString& s);
    void InsertObject(int index, const QString& s, TObject* obj);
    void Delete(int index);
    void Clear();
    void Exchange(int index1, int index2);
    void Move(int curIndex, int newIndex);
    // Removes the entry without freeing its object; returns the object.
    TObject* Extract(int index);
    // Removes every entry the predicate picks in one pass (freeing owned
    // objects), keeping the order of the rest; answers how many went.
    int DeleteIf(const std::function<bool(const QString& s, TObject* obj)>& pick);
    void Assign(const TStringList& other);

    int IndexOf(const QString& s) const;
    int IndexOfObject(const TObject* obj) const;
    int IndexOfName(const QString& name) const;
    // Binary search of a sorted list; false gives the insertion index.
    bool Find(const QString& s, int& index) const;
    void Sort();
    void CustomSort(int (*compare)(const TStringList& list, int index1, int index2));

    // Name/value pairs
    QString Names(int index) const;
    QString Values(const QString& name) const;
    void SetValue(const QString& name, const QString& value);
    QString ValueFromIndex(int index) const;
    void SetValueFromIndex(int index, const QString& value);

    // Text forms
    QString Text() const;
    void SetText(const QString& text);
    QString CommaText() const;
    void SetCommaText(const QString& text);
    QString DelimitedText() const;
    void SetDelimitedText(const QString& text);

    QStringList ToQStringList() const;
    static TStringList FromQStringList(const QStringList& list);

    // Files and streams: UTF-8 (a BOM is skipped on reading, UTF-16 BOMs are honoured).
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName) const;
    void LoadFromStream(QIODevice& stream);
    void SaveToStream(QIODevice& stream) const;

    // Settings
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool value) { FOwnsObjects = value; }
    QChar Delimiter() const { return FDelimiter; }
    void SetDelimiter(QChar c) { FDelimiter = c; }
    QChar QuoteChar() const { return FQuoteChar; }
    void SetQuoteChar(QChar c) { FQuoteChar = c; }
    bool StrictDelimiter() const { return FStrictDelimiter; }
    void SetStrictDelimiter(bool value) { FStrictDelimiter = value; }
    QChar NameValueSeparator() const { return FNameValueSeparator; }
    void SetNameValueSeparator(QChar c) { FNameValueSeparator = c; }
    QString LineBreak() const { return FLineBreak; }
    void SetLineBreak(const QString& lb) { FLineBreak = lb; }
    int Capacity() const { return int(FItems.capacity()); }
    void SetCapacity(int value) { FItems.reserve(value); }
    void BeginUpdate() {}
    void EndUpdate() {}

    // Comparison as the list's CaseSensitive setting says.
    int CompareStrings(const QString& a, const QString& b) const;

    bool operator==(const TStringList& other) const;  // strings only

private:
    struct Item {
        QString Str;
        TObject* Obj = nullptr;
    };
    void CheckIndex(int index) const;
    void FreeObject(TObject* obj);
    void InsertItem(int index, const QString& s, TObject* obj);

    QList<Item> FItems;
    bool FOwnsObjects = false;
    bool FCaseSensitive = false;
    bool FSorted = false;
    bool FStrictDelimiter = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
    QChar FDelimiter = QLatin1Char(',');
    QChar FQuoteChar = QLatin1Char('"');
    QChar FNameValueSeparator = QLatin1Char('=');
    QString FLineBreak = QStringLiteral("\n");
};

Q_DECLARE_METATYPE(TStringList*)
