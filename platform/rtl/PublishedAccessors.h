#pragma once

// Getter and setter pairs of published settings kept in a private member
// F<name>, for the modules whose settings are read through calls:
//   CX_PUBLISHED(int, Retries)   int Retries() const; void SetRetries(int)
//   CX_PUBLISHED_TEXT(Path)      QString Path() const; void SetPath(const QString&)

#define CX_PUBLISHED(type, name)      \
    type name() const                 \
    {                                 \
        return F##name;               \
    }                                 \
    void Set##name(type value)        \
    {                                 \
        F##name = value;              \
    }

#define CX_PUBLISHED_TEXT(name)          \
    QString name() const                 \
    {                                    \
        return F##name;                  \
    }                                    \
    void Set##name(const QString& value) \
    {                                    \
        F##name = value;                 \
    }
