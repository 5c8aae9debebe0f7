#pragma once

#include "ScheduleRecurrence.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class QTimer;

// " Schedule Editor": one scheduled event's recurrence and name. The editor
// never writes into the schedule it was given: Save fills a fresh schedule,
// checked by its own setters and IsValid, and hands it over only when whole
// (a rejected value shows the schedule's message and the editor stays
// open). The test lists the coming fire times in batches from a timer.
class TFrmScheduleEditor : public QDialog {
    Q_OBJECT
public:
    // Lines the test writes at most, and per timer tick.
    static constexpr int TestLimit = 10000;
    static constexpr int TestBatch = 200;

    explicit TFrmScheduleEditor(QWidget* parent = nullptr);
    ~TFrmScheduleEditor() override;

    IJclSchedulePtr Schedule() const { return FSchedule; }
    void SetSchedule(const IJclSchedulePtr& schedule);

    // The controls into a fresh schedule; null with the message when a value
    // is rejected.
    IJclSchedulePtr UIToSchedule(QString& error) const;
    // False with the message when the schedule holds what the controls cannot show.
    bool ScheduleToUI(const IJclSchedule& schedule, QString& error);
    // The enabled and visible states the selections call for.
    void AppEventsIdle();

    void btnSaveClick();
    void btnTestClick();
    bool Busy() const { return FBusy; }

    QLineEdit* edtName;
    QRadioButton *rbOneShot, *rbDaily, *rbWeekly, *rbMonthly, *rbYearly;
    QDateEdit* dtpStartDate;
    QTimeEdit* dtpStartTime;
    QGroupBox *gbDaily, *gbWeekly, *gbMonthly, *gbYearly, *gbDailyFreq, *gbEnd;
    QRadioButton *rbDailyEveryWeekDay, *rbDailyInterval;
    QSpinBox* edtDailyInterval;
    QSpinBox* edtWeeklyInterval;
    QCheckBox* cbxWeekDays[7];
    QRadioButton *rbMonthlyDay, *rbMonthlyIndex;
    QSpinBox *edtMonthlyDay, *edtMonthlyEveryMonth, *edtMonthlyIndexInterval;
    QComboBox *cmbMonthlyIndexValue, *cmbMonthlyIndexKind;
    QRadioButton *rbYearlyDate, *rbYearlyIndex;
    QSpinBox *edtYearlyDateDay, *edtYearlyDateInterval, *edtYearlyIndexInterval;
    QComboBox *cmbYearlyDateMonth, *cmbYearlyIndexValue, *cmbYearlyIndexKind, *cmbYearlyIndexMonth;
    QRadioButton *rbFreqOneshot, *rbFreqInterval;
    QTimeEdit *dtpFreqOneshot, *dtpFreqFrom, *dtpFreqTo;
    QSpinBox* edtFreqInterval;
    QComboBox* cmbFreqIntervalUnit;
    QRadioButton *rbInfinite, *rbDate, *rbTriggerCount, *rbDayCount;
    QDateEdit* dtpEndDate;
    QTimeEdit* dtpEndTime;
    QSpinBox *edtEventCount, *edtDayCount;
    QCheckBox *cbxStartToday, *cbxCountMissedEvents;
    QPushButton* btnTest;
    QPlainTextEdit* mmLog;
    QLabel* lblTestState;
    QPushButton* btnSave;
    QPushButton* btnClose;

private:
    struct TMonthPart;
    TMonthPart MonthlyPart() const;
    TMonthPart YearlyPart() const;
    void TestTick();
    void EndTest(const QString& why);
    IJclSchedulePtr FSchedule;
    IJclSchedulePtr FTestSchedule;
    TTimeStamp FTestNext;
    int FTestLines = 0;
    bool FBusy = false;
    QTimer* FTestTimer;
};

// The test's line for one fire time, "%.5d (%.4d): dd-mm-yyyy@hh:nn:ss.zzz".
QString ScheduleTestLine(int triggerCount, int dayCount, const TTimeStamp& stamp);
// The value an index box stands for: "1st".."4th" 1..4, "Last" -1, else the number typed.
bool IndexValueOf(const QString& text, int& value);
