#pragma once

#include <QString>
#include <QWidget>

class QObject;
class TDmRule;
class TJvCustomAppStorage;

// Writes a template file: "Type" in section "Template", the module's
// settings below "Template\" + storage, without the properties its class
// lists as secret (they stay with the rule), and without "Name" when
// dropName (an imported destination keeps the name given to it). A new
// file each time, owner-only.
bool WriteTemplateFile(const QString& fileName, const QString& storage, const QObject& module, bool dropName,
                       QString& error);

// The rule's template folder with its trailing "/" (the data folder's
// "Template/" when the rule names none).
QString RuleTemplateFolder(const TDmRule& rule);

// After an export to fileName: a folder other than the rule's template
// folder becomes it, stored at once; the rule keeps its old folder when
// that cannot be stored.
void FollowTemplateFolder(TDmRule& rule, const QString& fileName, TJvCustomAppStorage* settings);

// "Please wait.." as the window's caption while it lives, the old caption
// back on every way out.
class TWaitCaption {
public:
    explicit TWaitCaption(QWidget* w) : FWidget(w), FCaption(w->windowTitle())
    {
        w->setWindowTitle(QStringLiteral("Please wait.."));
    }
    ~TWaitCaption() { FWidget->setWindowTitle(FCaption); }
    TWaitCaption(const TWaitCaption&) = delete;
    TWaitCaption& operator=(const TWaitCaption&) = delete;

private:
    QWidget* FWidget;
    QString FCaption;
};
