/*
 * Routes a browser's questions and errors to a handler or the question interface, with no as the
 * answer when neither is there.
 */
#include "ElOptions.h"

bool TElOptionsBehaviour::Confirm(const QString& messageText) const
{
    // The handler takes precedence; if it leaves confirm untouched, the answer is no.
    if (OnGetConfirmation) {
        bool confirm = false;
        OnGetConfirmation(Sender, messageText, confirm);
        return confirm;
    }
    if (!Question) return false;
    return Question->Ask(TQuestionKind::Confirmation, QStringLiteral("Confirm"), messageText, qbYes | qbNo, qbNo) ==
           qbYes;
}

int TElOptionsBehaviour::ConfirmAll(const QString& messageText) const
{
    // With nobody to ask, this counts as a closed question.
    if (!Question) return qbCancel;
    return Question->Ask(TQuestionKind::Confirmation, QStringLiteral("Confirm"), messageText,
                         qbYes | qbNo | qbNoToAll | qbYesToAll, qbNo);
}

void TElOptionsBehaviour::ShowError(const QString& messageText) const
{
    if (ShowErrorDialog && Question) Question->Inform(TQuestionKind::Error, QStringLiteral("Error"), messageText);
}
