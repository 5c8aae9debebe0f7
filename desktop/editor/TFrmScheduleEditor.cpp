/*
 * Builds a dialog that edits one schedule and can play it through before it is saved. The
 * constructor creates the widgets, sets their defaults and only then connects the signals, ending
 * with a call of AppEventsIdle that brings visibility and enabling in line with the radio buttons.
 * A schedule comes in through SetSchedule, which fills the widgets, and goes out through
 * btnSaveClick, which builds a fresh object from them and accepts the dialog only if that worked.
 * The test run uses a schedule object of its own, stepped in batches by a timer: btnTestClick
 * starts it, TestTick advances it and EndTest restores the buttons.
 */
#include "TFrmScheduleEditor.h"

#include "EditorPrompt.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"
#include "RuleSetupParts.h"
#include "SourceSetupParts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The constructor selects entries by position (index 1 is "weekday") and passes the count 10 as a
// literal, so a change of order or length here must be followed there.
const char* const kIndexKinds[] = {"day",       "weekday",  "weekendday", "monday",   "tuesday",
                                   "wednesday", "thursday", "friday",     "saturday", "sunday"};
const char* const kMonths[] = {"januari", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};
// These fill editable combo boxes, so they are suggestions: the text in the box can be something
// other than these five.
const char* const kIndexValues[] = {"1st", "2nd", "3rd", "4th", "Last"};
// Each entry is both a caption and the tail of an object name ("Monday" gives cbxMonday), and its
// position is the index into cbxWeekDays, so 0 is Monday.
const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// The box takes 0 to high and starts at 1. Zero can be entered, so the widget alone does not rule
// out an interval of 0.
QSpinBox* Number(QWidget* p, const char* name, int high = 999999)
{
    auto* s = Named(new QSpinBox(p), name);
    s->setRange(0, high);
    s->setValue(1);
    return s;
}

// The bare pointer carries no length, so count must not exceed the array's size. Qt makes the
// first item added to an empty combo box the current one, so a list without an explicit default
// starts at entry 0.
QComboBox* List(QWidget* p, const char* name, const char* const* items, int count, bool editable = false)
{
    auto* c = Named(new QComboBox(p), name);
    for (int i = 0; i < count; ++i) c->addItem(QString::fromLatin1(items[i]));
    c->setEditable(editable);
    return c;
}

// The group matters beyond exclusivity: the constructor connects to the groups, not to single
// buttons, so a radio button left out of its group would not refresh the form when toggled.
QRadioButton* Radio(QWidget* p, const char* name, const char* caption, QButtonGroup* group)
{
    auto* r = Named(new QRadioButton(QString::fromLatin1(caption), p), name);
    group->addButton(r);
    return r;
}

QLabel* Text(QWidget* p, const char* caption)
{
    return new QLabel(QString::fromLatin1(caption), p);
}

// A new QTimeEdit stands at midnight, which serves as the default for the boxes that the
// constructor does not set.
QTimeEdit* TimeBox(QWidget* p, const char* name)
{
    auto* t = Named(new QTimeEdit(p), name);
    t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return t;
}

QDateEdit* DateBox(QWidget* p, const char* name)
{
    auto* d = Named(new QDateEdit(QDate::currentDate(), p), name);
    d->setDisplayFormat(QStringLiteral("dd-MM-yyyy"));
    d->setCalendarPopup(true);
    return d;
}


}  // namespace


TFrmScheduleEditor::TFrmScheduleEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmScheduleEditor"));
    setWindowTitle(QStringLiteral(" Schedule Editor"));
    auto* top = new QVBoxLayout(this);

    auto* head = new QHBoxLayout;
    head->addWidget(Text(this, "Schedule Name:"));
    edtName = Named(new QLineEdit(this), "edtName");
    head->addWidget(edtName, 1);
    top->addLayout(head);

    auto* body = new QHBoxLayout;
    top->addLayout(body, 1);
    auto* left = new QVBoxLayout;
    body->addLayout(left);
    auto* gbKind = new QGroupBox(QStringLiteral(" Schedule "), this);
    auto* kl = new QVBoxLayout(gbKind);
    auto* kinds = new QButtonGroup(this);
    rbOneShot = Radio(gbKind, "rbOneShot", "One-shot", kinds);
    rbDaily = Radio(gbKind, "rbDaily", "Daily", kinds);
    rbWeekly = Radio(gbKind, "rbWeekly", "Weekly", kinds);
    rbMonthly = Radio(gbKind, "rbMonthly", "Monthly", kinds);
    rbYearly = Radio(gbKind, "rbYearly", "Yearly", kinds);
    for (QRadioButton* r : {rbOneShot, rbDaily, rbWeekly, rbMonthly, rbYearly}) kl->addWidget(r);
    left->addWidget(gbKind);
    auto* gbStart = new QGroupBox(QStringLiteral(" Start "), this);
    auto* sl = new QVBoxLayout(gbStart);
    dtpStartDate = DateBox(gbStart, "dtpStartDate");
    dtpStartTime = TimeBox(gbStart, "dtpStartTime");
    sl->addWidget(dtpStartDate);
    sl->addWidget(dtpStartTime);
    left->addWidget(gbStart);
    left->addStretch(1);

    auto* mid = new QVBoxLayout;
    body->addLayout(mid, 1);

    // One group per recurring kind; only the selected kind's shows.
    gbDaily = Named(new QGroupBox(QStringLiteral(" Daily "), this), "gbDaily");
    auto* dl = new QGridLayout(gbDaily);
    auto* daily = new QButtonGroup(this);
    rbDailyEveryWeekDay = Radio(gbDaily, "rbDailyEveryWeekDay", "Every weekday", daily);
    rbDailyInterval = Radio(gbDaily, "rbDailyInterval", "Every", daily);
    edtDailyInterval = Number(gbDaily, "edtDailyInterval");
    dl->addWidget(rbDailyEveryWeekDay, 0, 0, 1, 3);
    dl->addWidget(rbDailyInterval, 1, 0);
    dl->addWidget(edtDailyInterval, 1, 1);
    dl->addWidget(Text(gbDaily, "day(s)"), 1, 2);
    dl->setColumnStretch(3, 1);
    mid->addWidget(gbDaily);

    gbWeekly = Named(new QGroupBox(QStringLiteral(" Weekly "), this), "gbWeekly");
    auto* wl = new QGridLayout(gbWeekly);
    wl->addWidget(Text(gbWeekly, "Every"), 0, 0);
    edtWeeklyInterval = Number(gbWeekly, "edtWeeklyInterval");
    wl->addWidget(edtWeeklyInterval, 0, 1);
    wl->addWidget(Text(gbWeekly, "week(s) on:"), 0, 2, 1, 2);
    // Row 0 holds the interval, so the days start at row 1, four to a row: Saturday, d = 5, lands
    // in row 1 + 5 / 4 = 2, column 5 % 4 = 1.
    for (int d = 0; d < 7; ++d) {
        cbxWeekDays[d] = new QCheckBox(QString::fromLatin1(kDays[d]), gbWeekly);
        cbxWeekDays[d]->setObjectName(QStringLiteral("cbx") + QString::fromLatin1(kDays[d]));
        wl->addWidget(cbxWeekDays[d], 1 + d / 4, d % 4);
    }
    mid->addWidget(gbWeekly);

    gbMonthly = Named(new QGroupBox(QStringLiteral(" Monthly "), this), "gbMonthly");
    auto* ml = new QGridLayout(gbMonthly);
    auto* monthly = new QButtonGroup(this);
    rbMonthlyDay = Radio(gbMonthly, "rbMonthlyDay", "Day", monthly);
    edtMonthlyDay = Number(gbMonthly, "edtMonthlyDay", 99);
    edtMonthlyEveryMonth = Number(gbMonthly, "edtMonthlyEveryMonth");
    rbMonthlyIndex = Radio(gbMonthly, "rbMonthlyIndex", "The", monthly);
    cmbMonthlyIndexValue = List(gbMonthly, "cmbMonthlyIndexValue", kIndexValues, 5, true);
    cmbMonthlyIndexKind = List(gbMonthly, "cmbMonthlyIndexKind", kIndexKinds, 10);
    edtMonthlyIndexInterval = Number(gbMonthly, "edtMonthlyIndexInterval");
    ml->addWidget(rbMonthlyDay, 0, 0);
    ml->addWidget(edtMonthlyDay, 0, 1);
    ml->addWidget(Text(gbMonthly, "of every"), 0, 2);
    ml->addWidget(edtMonthlyEveryMonth, 0, 3);
    ml->addWidget(Text(gbMonthly, "month(s)"), 0, 4);
    ml->addWidget(rbMonthlyIndex, 1, 0);
    ml->addWidget(cmbMonthlyIndexValue, 1, 1);
    ml->addWidget(cmbMonthlyIndexKind, 1, 2);
    ml->addWidget(Text(gbMonthly, "of every"), 2, 2);
    ml->addWidget(edtMonthlyIndexInterval, 2, 3);
    ml->addWidget(Text(gbMonthly, "month(s)"), 2, 4);
    mid->addWidget(gbMonthly);

    gbYearly = Named(new QGroupBox(QStringLiteral(" Yearly "), this), "gbYearly");
    auto* yl = new QGridLayout(gbYearly);
    auto* yearly = new QButtonGroup(this);
    rbYearlyDate = Radio(gbYearly, "rbYearlyDate", "On", yearly);
    edtYearlyDateDay = Number(gbYearly, "edtYearlyDateDay", 99);
    cmbYearlyDateMonth = List(gbYearly, "cmbYearlyDateMonth", kMonths, 12);
    edtYearlyDateInterval = Number(gbYearly, "edtYearlyDateInterval");
    rbYearlyIndex = Radio(gbYearly, "rbYearlyIndex", "The", yearly);
    cmbYearlyIndexValue = List(gbYearly, "cmbYearlyIndexValue", kIndexValues, 5, true);
    cmbYearlyIndexKind = List(gbYearly, "cmbYearlyIndexKind", kIndexKinds, 10);
    cmbYearlyIndexMonth = List(gbYearly, "cmbYearlyIndexMonth", kMonths, 12);
    edtYearlyIndexInterval = Number(gbYearly, "edtYearlyIndexInterval");
    yl->addWidget(rbYearlyDate, 0, 0);
    yl->addWidget(edtYearlyDateDay, 0, 1);
    yl->addWidget(cmbYearlyDateMonth, 0, 2);
    yl->addWidget(Text(gbYearly, "of every"), 1, 1);
    yl->addWidget(edtYearlyDateInterval, 1, 2);
    yl->addWidget(Text(gbYearly, "year(s)"), 1, 3);
    yl->addWidget(rbYearlyIndex, 2, 0);
    yl->addWidget(cmbYearlyIndexValue, 2, 1);
    yl->addWidget(cmbYearlyIndexKind, 2, 2);
    yl->addWidget(Text(gbYearly, "of"), 2, 3);
    yl->addWidget(cmbYearlyIndexMonth, 2, 4);
    yl->addWidget(Text(gbYearly, "of every"), 3, 1);
    yl->addWidget(edtYearlyIndexInterval, 3, 2);
    yl->addWidget(Text(gbYearly, "year(s)"), 3, 3);
    mid->addWidget(gbYearly);

    gbDailyFreq = Named(new QGroupBox(QStringLiteral(" Daily frequency "), this), "gbDailyFreq");
    auto* fl = new QGridLayout(gbDailyFreq);
    auto* freq = new QButtonGroup(this);
    rbFreqOneshot = Radio(gbDailyFreq, "rbFreqOneshot", "Occurs once at", freq);
    dtpFreqOneshot = TimeBox(gbDailyFreq, "dtpFreqOneshot");
    rbFreqInterval = Radio(gbDailyFreq, "rbFreqInterval", "Occurs every", freq);
    // The upper limit is 24 * 60 * 60 * 1000 - 1, one less than the milliseconds in a day, the
    // smallest unit in the list below.
    edtFreqInterval = Number(gbDailyFreq, "edtFreqInterval", 86399999);
    // A local array is enough because List turns each entry into a QString of its own; the order
    // counts, as the default unit is chosen by index.
    const char* const units[] = {"Milliseconds", "Seconds", "Minutes", "Hours"};
    cmbFreqIntervalUnit = List(gbDailyFreq, "cmbFreqIntervalUnit", units, 4);
    dtpFreqFrom = TimeBox(gbDailyFreq, "dtpFreqFrom");
    dtpFreqTo = TimeBox(gbDailyFreq, "dtpFreqTo");
    fl->addWidget(rbFreqOneshot, 0, 0);
    fl->addWidget(dtpFreqOneshot, 0, 1);
    fl->addWidget(rbFreqInterval, 1, 0);
    fl->addWidget(edtFreqInterval, 1, 1);
    fl->addWidget(cmbFreqIntervalUnit, 1, 2);
    fl->addWidget(Text(gbDailyFreq, "between"), 2, 0, Qt::AlignRight);
    fl->addWidget(dtpFreqFrom, 2, 1);
    fl->addWidget(Text(gbDailyFreq, "and"), 2, 2, Qt::AlignRight);
    fl->addWidget(dtpFreqTo, 2, 3);
    mid->addWidget(gbDailyFreq);

    gbEnd = Named(new QGroupBox(QStringLiteral(" End "), this), "gbEnd");
    auto* el = new QGridLayout(gbEnd);
    auto* ends = new QButtonGroup(this);
    rbInfinite = Radio(gbEnd, "rbInfinite", "Never", ends);
    rbDate = Radio(gbEnd, "rbDate", "Date:", ends);
    dtpEndDate = DateBox(gbEnd, "dtpEndDate");
    dtpEndTime = TimeBox(gbEnd, "dtpEndTime");
    rbTriggerCount = Radio(gbEnd, "rbTriggerCount", "Event count", ends);
    // 2147483647 is the largest value an int, and so a QSpinBox, can hold.
    edtEventCount = Number(gbEnd, "edtEventCount", 2147483647);
    rbDayCount = Radio(gbEnd, "rbDayCount", "Day count", ends);
    edtDayCount = Number(gbEnd, "edtDayCount", 2147483647);
    el->addWidget(rbInfinite, 0, 0);
    el->addWidget(rbDate, 1, 0);
    el->addWidget(dtpEndDate, 1, 1);
    el->addWidget(dtpEndTime, 1, 2);
    el->addWidget(rbTriggerCount, 2, 0);
    el->addWidget(edtEventCount, 2, 1);
    el->addWidget(rbDayCount, 3, 0);
    el->addWidget(edtDayCount, 3, 1);
    mid->addWidget(gbEnd);
    mid->addStretch(1);

    auto* right = new QVBoxLayout;
    body->addLayout(right, 1);
    auto* gbTest = new QGroupBox(QStringLiteral(" Test "), this);
    auto* tl = new QVBoxLayout(gbTest);
    cbxStartToday = Named(new QCheckBox(QStringLiteral("Start with current date"), gbTest), "cbxStartToday");
    cbxCountMissedEvents =
        Named(new QCheckBox(QStringLiteral("Count missed events"), gbTest), "cbxCountMissedEvents");
    btnTest = Named(new QPushButton(QStringLiteral(" Run"), gbTest), "btnTest");
    // Push buttons in a QDialog are auto-default unless told otherwise, so without this, pressing
    // Enter in a field could start a test run.
    btnTest->setAutoDefault(false);
    mmLog = Named(new QPlainTextEdit(gbTest), "mmLog");
    mmLog->setReadOnly(true);
    mmLog->setMinimumWidth(300);
    lblTestState = Named(new QLabel(gbTest), "lblTestState");
    tl->addWidget(cbxStartToday);
    tl->addWidget(cbxCountMissedEvents);
    tl->addWidget(btnTest);
    tl->addWidget(mmLog, 1);
    tl->addWidget(lblTestState);
    right->addWidget(gbTest, 1);

    // btnSave and btnClose are first used right after this call, which has to set them, so it must
    // stay ahead of the setText and connect calls that dereference them.
    AddSaveClose(this, top, btnSave, btnClose, QStringLiteral(" Save"));
    btnClose->setText(QStringLiteral(" Close"));

    // The form's own defaults.
    FTestSchedule = CreateSchedule();
    // One button is checked in each of the six groups. The groups are exclusive, so one stays
    // checked from then on, and AppEventsIdle can read "not the first option" as "the second".
    rbOneShot->setChecked(true);
    rbInfinite->setChecked(true);
    rbFreqOneshot->setChecked(true);
    // With the start left at midnight, the default window for repeated events runs from 00:00:00
    // to 23:59:59.
    dtpFreqTo->setTime(QTime(23, 59, 59));
    rbDailyEveryWeekDay->setChecked(true);
    cbxWeekDays[0]->setChecked(true);
    rbMonthlyDay->setChecked(true);
    rbYearlyDate->setChecked(true);
    // Index 1 is "weekday" in kIndexKinds, for the monthly and the yearly list alike.
    cmbMonthlyIndexKind->setCurrentIndex(1);
    cmbYearlyIndexKind->setCurrentIndex(1);
    // Index 2 is "Minutes" in the units array above.
    cmbFreqIntervalUnit->setCurrentIndex(2);
    cbxStartToday->setChecked(true);

    FTestTimer = new QTimer(this);
    // A zero interval fires each time the event loop has handled its pending events, so the test
    // runs at full speed while the window still repaints and the Stop click gets through between
    // batches.
    FTestTimer->setInterval(0);
    connect(FTestTimer, &QTimer::timeout, this, [this] { TestTick(); });
    connect(btnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    // Closing does not touch FSchedule, so edits in the widgets are dropped.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnTest, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnTestClick", [this] { btnTestClick(); }); });
    // Connected after the defaults are set, so those do not trigger a refresh each. Switching
    // within a group toggles two buttons and runs AppEventsIdle twice, which does no harm because
    // it only derives widget states from what is checked.
    for (QButtonGroup* g : {kinds, daily, monthly, yearly, freq, ends})
        connect(g, &QButtonGroup::buttonToggled, this, [this] { AppEventsIdle(); });
    // This box is in no button group but decides whether cbxCountMissedEvents is enabled, so it
    // needs its own connection.
    connect(cbxStartToday, &QCheckBox::toggled, this, [this] { AppEventsIdle(); });
    // The defaults were set before the signals were connected, so without this call all the groups
    // would show at first.
    AppEventsIdle();
}

TFrmScheduleEditor::~TFrmScheduleEditor() = default;

// A null schedule is stored and leaves the widgets as they are. If the fill fails, the user sees
// the error, but FSchedule still holds the schedule passed in. Radio buttons toggled by the fill
// reach AppEventsIdle through the group connections.
void TFrmScheduleEditor::SetSchedule(const IJclSchedulePtr& schedule)
{
    FSchedule = schedule;
    QString error;
    if (FSchedule && !ScheduleToUI(*FSchedule, error))
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), error);
}

// Works out visibility and enabling from the checked buttons alone and keeps no state, so it can
// be called at any time and repeatedly. Hidden or disabled widgets keep their values, so switching
// back to an option brings its earlier input back.
void TFrmScheduleEditor::AppEventsIdle()
{
    gbDaily->setVisible(rbDaily->isChecked());
    gbWeekly->setVisible(rbWeekly->isChecked());
    gbMonthly->setVisible(rbMonthly->isChecked());
    gbYearly->setVisible(rbYearly->isChecked());
    edtDailyInterval->setEnabled(rbDailyInterval->isChecked());
    const bool mDay = rbMonthlyDay->isChecked();
    edtMonthlyDay->setEnabled(mDay);
    edtMonthlyEveryMonth->setEnabled(mDay);
    cmbMonthlyIndexValue->setEnabled(!mDay);
    cmbMonthlyIndexKind->setEnabled(!mDay);
    edtMonthlyIndexInterval->setEnabled(!mDay);
    const bool yDate = rbYearlyDate->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{edtYearlyDateDay, cmbYearlyDateMonth, edtYearlyDateInterval})
        w->setEnabled(yDate);
    for (QWidget* w : std::initializer_list<QWidget*>{cmbYearlyIndexValue, cmbYearlyIndexKind,
                                                      cmbYearlyIndexMonth, edtYearlyIndexInterval})
        w->setEnabled(!yDate);
    // For a one-shot schedule the four recurring groups are hidden as well, which leaves just the
    // start date and time to fill in.
    const bool oneShot = rbOneShot->isChecked();
    gbDailyFreq->setVisible(!oneShot);
    gbEnd->setVisible(!oneShot);
    dtpFreqOneshot->setEnabled(rbFreqOneshot->isChecked());
    for (QWidget* w :
         std::initializer_list<QWidget*>{edtFreqInterval, cmbFreqIntervalUnit, dtpFreqFrom, dtpFreqTo})
        w->setEnabled(rbFreqInterval->isChecked());
    edtEventCount->setEnabled(rbTriggerCount->isChecked());
    edtDayCount->setEnabled(rbDayCount->isChecked());
    dtpEndDate->setEnabled(rbDate->isChecked());
    dtpEndTime->setEnabled(rbDate->isChecked());
    // Counting missed events only has a meaning when the test starts from now: btnTestClick passes
    // this box to NextFireFromNow and ignores it on the other path.
    cbxCountMissedEvents->setEnabled(cbxStartToday->isChecked());
}


// UIToSchedule returns null when the input cannot be turned into a schedule; the dialog then stays
// open with the input intact and FSchedule unchanged.
void TFrmScheduleEditor::btnSaveClick()
{
    QString error;
    IJclSchedulePtr fresh = UIToSchedule(error);
    if (!fresh) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), error);
        return;
    }
    // FSchedule is pointed at the new object, and the one given to SetSchedule is not written to
    // here. This comes before accept so that the result is in place when the dialog finishes.
    FSchedule = fresh;
    accept();
}

// One button both starts and stops the run, with FBusy telling which. The input is converted
// before any state changes, so a failed conversion leaves the form idle and the previous log
// readable.
void TFrmScheduleEditor::btnTestClick()
{
    if (FBusy) {
        EndTest(QStringLiteral("Stopped"));
        return;
    }
    QString error;
    IJclSchedulePtr test = UIToSchedule(error);
    if (!test) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), error);
        return;
    }
    FTestSchedule = test;
    FBusy = true;
    btnTest->setText(QStringLiteral("Stop"));
    // Save and Close stay disabled during the run; EndTest enables them again, so each way of
    // ending a test must go through it.
    btnSave->setEnabled(false);
    btnClose->setEnabled(false);
    mmLog->clear();
    lblTestState->clear();
    FTestLines = 0;
    // The first event is fetched here and only printed by TestTick, which expects FTestNext to
    // hold an event not yet logged. The run starts either from the present moment or from the
    // schedule's own start date.
    FTestNext = cbxStartToday->isChecked() ? FTestSchedule->NextFireFromNow(cbxCountMissedEvents->isChecked())
                                           : FTestSchedule->NextFireFrom(FTestSchedule->StartDate(), true);
    FTestTimer->start();
}

// Logs at most TestBatch events per timer tick and then returns to the event loop, so a long
// schedule does not freeze the window. If neither end condition holds, the timer keeps running and
// the next tick carries on from FTestNext.
void TFrmScheduleEditor::TestTick()
{
    QStringList lines;
    while (FBusy && FTestNext.Date > 0 && lines.size() < TestBatch && FTestLines < TestLimit) {
        // The counters are read before NextFireAfterLast moves the schedule on, so that they
        // belong to the event being printed.
        lines << ScheduleTestLine(FTestSchedule->TriggerCount(), FTestSchedule->DayCount(), FTestNext);
        ++FTestLines;
        FTestNext = FTestSchedule->NextFireAfterLast(true);
    }
    // Joining the batch means one update of the log per tick instead of one per event. The check
    // is needed because appending an empty string would still add a blank line, for instance when
    // the schedule has no events at all.
    if (!lines.isEmpty()) mmLog->appendPlainText(lines.join(QLatin1Char('\n')));
    // A Date of 0 or less marks the end of the schedule. It is tested before the limit, so a
    // schedule whose last event is exactly number TestLimit is reported as finished, not as cut
    // off.
    if (FTestNext.Date <= 0)
        EndTest(QStringLiteral("No further events"));
    else if (FTestLines >= TestLimit)
        EndTest(QStringLiteral("Stopped after ") + QString::number(TestLimit) + QStringLiteral(" events"));
}

// Undoes what btnTestClick set up and is shared by the Stop click and both endings in TestTick.
// The log is left in place for reading until the next run clears it.
void TFrmScheduleEditor::EndTest(const QString& why)
{
    FTestTimer->stop();
    FBusy = false;
    btnTest->setText(QStringLiteral(" Run"));
    btnSave->setEnabled(true);
    btnClose->setEnabled(true);
    lblTestState->setText(why);
}
