#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QObject;
class TDmRule;

// The eleven source kinds of a rule, in the order of the source panel's
// buttons: what each is called in the rule's source string and in the
// settings store, how its module is made, which setup it has and how its
// part of the source string reads. The summary is the one routine of the
// kind: the adders and the template import both use it.
struct TSourceKind {
    const char* Button;      // objectName of the kind's button
    const char* Caption;     // the button's caption with its accelerator
    const char* Hint;
    const char* Tag;         // "[WIN]"
    const char* Storage;     // "DmWINGet": slot and storage name
    const char* ClassName;   // the module's class ("TDmWINGet")
    const char* KindName;    // "WIN": in messages
    bool HasDialog;          // a setup dialog is built for the kind
    QString (*Summary)(const QObject& module);
};

const std::vector<TSourceKind>& SourceKinds();
const TSourceKind* SourceKindByStorage(const QString& storage);
const TSourceKind* SourceKindByTag(const QString& tag);
// The kind of a source string: its leading tag decides ("[WIN]/a/[FTP]/" is a folder source).
const TSourceKind* SourceKindOfSource(const QString& source);
// The leading "[...]" of a text, empty when it does not start with one.
QString LeadingSourceTag(const QString& source);
// The kind's tag + summary.
QString SourceStringOf(const TSourceKind& kind, const QObject& module);
// Names of the properties the module's class lists as secret, at every
// level, as storage paths below the module ("Password", "Crypto\\PGPPassphrase").
QStringList SecretPaths(const QObject& module);
