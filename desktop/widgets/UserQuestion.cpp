/*
 * Routes questions to the interface set by SetUserQuestion, or else to message boxes. The box
 * version translates between the program's button bits and Qt's buttons in both directions; the
 * table version answers without any window.
 */
#include "UserQuestion.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

// Not owned: it must be set back to nullptr before the object it points to goes away.
IUserQuestion* gQuestion = nullptr;

bool NobodySees()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace

int TMessageBoxQuestion::Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
                             int defaultButton)
{
    if (NobodySees()) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
        return defaultButton;
    }
    QMessageBox box;
    box.setWindowTitle(caption);
    box.setText(text);
    switch (kind) {
        case TQuestionKind::Information: box.setIcon(QMessageBox::Information); break;
        case TQuestionKind::Warning: box.setIcon(QMessageBox::Warning); break;
        case TQuestionKind::Error: box.setIcon(QMessageBox::Critical); break;
        case TQuestionKind::Confirmation: box.setIcon(QMessageBox::Question); break;
    }
    // One table serves three steps: the buttons offered, the default button and the answer. A new
    // button bit needs a row here, or it is neither shown nor returned.
    const QPair<int, QMessageBox::StandardButton> map[] = {
        {qbOK, QMessageBox::Ok},         {qbYes, QMessageBox::Yes},           {qbNo, QMessageBox::No},
        {qbCancel, QMessageBox::Cancel}, {qbYesToAll, QMessageBox::YesToAll}, {qbNoToAll, QMessageBox::NoToAll}};
    QMessageBox::StandardButtons standard;
    // The bits combine: 6 is qbYes and qbNo, which offers Yes and No.
    for (const auto& m : map)
        if (buttons & m.first) standard |= m.second;
    box.setStandardButtons(standard);
    for (const auto& m : map)
        if (defaultButton == m.first) box.setDefaultButton(m.second);
    const int pressed = box.exec();
    for (const auto& m : map)
        if (pressed == m.second) return m.first;
    // Closed by the window's close box: the safe answer.
    return (buttons & qbCancel) ? qbCancel : (buttons & qbNo) ? qbNo : defaultButton;
}

int TTableQuestion::Ask(TQuestionKind, const QString&, const QString& text, int, int defaultButton)
{
    // Noted before the lookup, so texts that no entry answers are kept too.
    Asked << text;
    // The order of the entries matters: a narrow key must stand before a wider one that also
    // occurs in its text.
    for (const auto& a : Answers)
        if (text.contains(a.first)) return a.second;
    return defaultButton;
}

IUserQuestion& UserQuestion()
{
    static TMessageBoxQuestion boxes;
    return gQuestion ? *gQuestion : boxes;
}

void SetUserQuestion(IUserQuestion* question)
{
    gQuestion = question;
}
