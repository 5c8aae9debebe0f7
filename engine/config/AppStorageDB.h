#pragma once

#include "AppStorage.h"

#include <functional>
#include <memory>
#include <vector>

class TSqliteDb;
class TSqliteTransaction;

// Application storage over a table of Section/Key/Value rows in an SQLite
// database (the settings and run-time tables of the configuration database,
// the export table of a settings export file). Lookups ignore the case of
// letters; a write that would not change the stored text writes nothing;
// an empty text is stored as NULL and reads back as an empty text.
// Until the connection is set and open, reads give their defaults and writes
// do nothing. The storage shares its connection's lock.
class TJvAppDBStorage : public TJvCustomAppStorage {
public:
    TJvAppDBStorage();
    ~TJvAppDBStorage() override;

    // The connection must outlive the storage, or be unset first.
    void SetDatabase(TSqliteDb* db);
    TSqliteDb* Database() const { return FDb; }
    QString TableName() const { return FTable; }
    void SetTableName(const QString& table) { FTable = table; FSql.reset(); }
    QString SectionField() const { return FSectionField; }
    void SetSectionField(const QString& name) { FSectionField = name; FSql.reset(); }
    QString KeyField() const { return FKeyField; }
    void SetKeyField(const QString& name) { FKeyField = name; FSql.reset(); }
    QString ValueField() const { return FValueField; }
    void SetValueField(const QString& name) { FValueField = name; FSql.reset(); }

    // May change the text read; called for every value found.
    using TReadEvent = std::function<void(const QString& section, const QString& key, QString& value)>;
    // Called after a row was added or changed.
    using TWriteEvent = std::function<void(const QString& section, const QString& key, const QString& value)>;
    void SetOnRead(TReadEvent handler) { FOnRead = std::move(handler); }
    void SetOnWrite(TWriteEvent handler) { FOnWrite = std::move(handler); }

    // Creates the table (and its case-insensitive lookup index) when missing.
    static bool CreateTable(TSqliteDb& db, const QString& table, QString* error = nullptr);
    // Double-quoted SQL identifier.
    static QString QuoteIdent(const QString& name);
    // Case folding of the lookups (ASCII letters, as SQLite's NOCASE).
    static QString FoldCase(const QString& text);

protected:
    bool IsAvailable() const override;
    std::optional<QString> DoReadValue(const QString& section, const QString& key, QString& error) override;
    bool DoWriteValue(const QString& section, const QString& key, const QString& value,
                      QString& error) override;
    bool DoDeleteValue(const QString& section, const QString& key, QString& error) override;
    bool DoReadSection(const QString& section, QList<QPair<QString, QString>>& values,
                       QString& error) override;
    bool DoListSectionsBelow(const QString& section, QStringList& sections, QString& error) override;
    bool DoDeleteSubTree(const QString& sectionPrefix, QString& error) override;
    bool DoSectionExists(const QString& section, bool& exists, QString& error) override;
    bool DoBeginUpdate(bool write, QString& error) override;
    bool DoEndUpdate(bool commit, QString& error) override;
    std::recursive_mutex* StorageMutex() const override;
    bool DoReadSubTree(const QString& root, std::vector<TStoredRow>& rows, QString& error) override;

private:
    // The statements that run per value, made once for the table and field
    // names; the connection keeps them prepared (TSqliteDb::Cached).
    struct TSql {
        QString Read, Find, Update, Insert, Delete, ReadSection, SectionExists, TreeOwn, TreeBelow;
    };
    const TSql& Sql();

    TSqliteDb* FDb = nullptr;
    QString FTable;
    QString FSectionField = QStringLiteral("Section");
    QString FKeyField = QStringLiteral("Key");
    QString FValueField = QStringLiteral("Value");
    TReadEvent FOnRead;
    TWriteEvent FOnWrite;
    std::vector<std::unique_ptr<TSqliteTransaction>> FUpdates;
    std::unique_ptr<TSql> FSql;
};
