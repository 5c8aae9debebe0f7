#pragma once

#include "UserQuestion.h"

#include <QFlags>
#include <QObject>
#include <QString>

#include <functional>

// How a browser's questions and errors reach the user. Asked on the main
// thread only.
class TElOptionsBehaviour {
public:
    // Called with Confirm preset to false; its answer is Confirm's result.
    using TElGetConfirmationEvent = std::function<void(QObject* sender, const QString& messageText, bool& confirm)>;
    TElGetConfirmationEvent OnGetConfirmation;
    bool ShowErrorDialog = false;
    bool ShowPasswordDialog = false;
    bool AutoVerifyFile = false;

    // Where questions go when no handler answers them (the program's message
    // boxes, a test's table); nullptr: nobody asked, every question is no.
    IUserQuestion* Question = nullptr;
    QObject* Sender = nullptr;  // the browser, for OnGetConfirmation

    QString Name() const { return QStringLiteral("FtpOptionsBehaviour"); }
    bool Confirm(const QString& messageText) const;
    // Yes, No, No to All and Yes to All: the button pressed (qbYes, qbNo,
    // qbNoToAll, qbYesToAll); qbCancel when the question was closed.
    int ConfirmAll(const QString& messageText) const;
    void ShowError(const QString& messageText) const;
};

enum TElVisibleColumn { vcSize = 1, vcDate = 2, vcType = 4 };
Q_DECLARE_FLAGS(TElVisibleColumns, TElVisibleColumn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TElVisibleColumns)

// The layout switches of a browser view.
class TElOptionsView {
public:
    QObject* ActionImages = nullptr;  // the view's image list, not owned
    bool AutoWidth = false;
    bool ShowLogWindow = true;
    bool ShowRemoteDirectory = true;
    TElVisibleColumns VisibleColumns = vcSize | vcDate | vcType;
    QString Name() const { return QStringLiteral("FtpOptionsView"); }
};

using TElSOptionsBehaviour = TElOptionsBehaviour;
using TElSGetConfirmationEvent = TElOptionsBehaviour::TElGetConfirmationEvent;
using TElSOptionsView = TElOptionsView;
using TElSVisibleColumn = TElVisibleColumn;
using TElSVisibleColumns = TElVisibleColumns;
