/*
 * Builds the small controls and the button row that the setup dialogs share, and silences controls
 * while they are loaded. The widgets are created with a Qt parent, which owns them; the signal
 * blocks belong to the caller.
 */
#include "RuleSetupParts.h"

#include "SourceSetupParts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

QToolButton* MakeDots(QWidget* parent, const char* name, const char* hint)
{
    auto* b = Named(new QToolButton(parent), name);
    b->setText(QStringLiteral("..."));
    b->setToolTip(QString::fromLatin1(hint));
    return b;
}

QLabel* MakeFaultLabel(QWidget* parent, const char* name)
{
    auto* l = Named(new QLabel(parent), name);
    l->setStyleSheet(QStringLiteral("color: red"));
    l->setWordWrap(true);
    return l;
}

void AddSaveClose(QDialog* dialog, QVBoxLayout* layout, QPushButton*& save, QPushButton*& close,
                  const QString& saveCaption)
{
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    save = Named(new QPushButton(saveCaption, dialog), "btnSave");
    close = Named(new QPushButton(QStringLiteral(" &Close"), dialog), "btnClose");
    // Push buttons in a QDialog are auto-default, so without this Enter in a field could press
    // Save or Close.
    save->setAutoDefault(false);
    close->setAutoDefault(false);
    bottom->addWidget(save);
    bottom->addWidget(close);
    layout->addLayout(bottom);
}

// The signals stay blocked only as long as the returned list lives, so the caller must keep it
// until loading is done.
TSignalBlocks BlockSignals(const QList<QWidget*>& controls)
{
    TSignalBlocks blocks;
    for (QWidget* w : controls) blocks.push_back(std::make_unique<QSignalBlocker>(w));
    return blocks;
}
