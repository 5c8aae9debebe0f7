// The schedule editor's controls to a fresh schedule and back.

#include "TFrmScheduleEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

namespace {

// The order carries meaning: the first four texts stand for 1 to 4 by position, while "Last" at
// position 4 stands for -1 in the schedule.
const char* const kIndexValues[] = {"1st", "2nd", "3rd", "4th", "Last"};
// Milliseconds per item of the interval unit box: milliseconds, seconds, minutes, hours. The box's
// items must keep this order, since its index is used directly.
const int kUnits[] = {1, 1000, 60000, 3600000};

uint32_t MsOf(const QTime& t)
{
    return uint32_t(t.msecsSinceStartOfDay());
}

// The remainder keeps the value inside one day, as QTime is invalid beyond it; exactly
// MSecsPerDayInt shows as midnight.
QTime TimeOf(uint32_t ms)
{
    return QTime::fromMSecsSinceStartOfDay(int(ms % uint32_t(MSecsPerDayInt)));
}

TTimeStamp StampOf(const QDate& d, const QTime& t)
{
    return TTimeStamp{int32_t(MsOf(t)), StampDateOf(d.year(), d.month(), d.day())};
}

QDate DateOf(const TTimeStamp& s)
{
    int y = 0, m = 0, d = 0;
    // A date that cannot be decoded shows as today, so the date control gets a valid value.
    if (!DecodeStampDate(s.Date, y, m, d)) return QDate::currentDate();
    return QDate(y, m, d);
}

void SetIndexBox(QComboBox* box, int value)
{
    if (value >= 1 && value <= 4)
        box->setCurrentIndex(value - 1);
    else if (value == -1)
        box->setCurrentIndex(4);
    else {
        // A value with no item of its own is shown as typed text, so 7 appears as "7" and
        // IndexValueOf reads it back as 7.
        box->setCurrentIndex(-1);
        box->setEditText(QString::number(value));
    }
}

// The kind box's item of an index kind; false outside 1 to 10.
bool SetKindBox(QComboBox* box, int kind)
{
    // Item 0 is sikDay, whose value is 1, hence the shift by one; TMonthPart::Store adds it again.
    // sikNone is refused, as it means a fixed day and has no item.
    if (kind < sikDay || kind > sikSunday) return false;
    box->setCurrentIndex(kind - 1);
    return true;
}

}  // namespace

QString ScheduleTestLine(int triggerCount, int dayCount, const TTimeStamp& stamp)
{
    int y = 0, m = 0, d = 0;
    DecodeStampDate(stamp.Date, y, m, d);
    // A negative time prints as midnight. 3723004 ms prints as 01:02:03.004.
    const int t = stamp.Time < 0 ? 0 : stamp.Time;
    return QString::asprintf("%.5d (%.4d): %.2d-%.2d-%.4d@%.2d:%.2d:%.2d.%.3d", triggerCount, dayCount, d, m,
                             y, t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000);
}

// Reads what SetIndexBox shows: "2nd" gives 2, "last" in any case gives -1, and other text must be
// an integer. On false, value holds nothing usable.
bool IndexValueOf(const QString& text, int& value)
{
    const QString t = text.trimmed();
    for (int i = 0; i < 4; ++i)
        if (t.compare(QLatin1String(kIndexValues[i]), Qt::CaseInsensitive) == 0) {
            value = i + 1;
            return true;
        }
    if (t.compare(QLatin1String("Last"), Qt::CaseInsensitive) == 0) {
        value = -1;
        return true;
    }
    bool ok = false;
    value = t.toInt(&ok);
    return ok;
}

// The monthly and yearly groups are one design: a fixed day (yearly: and
// month) or an index, each with its own interval.
struct TFrmScheduleEditor::TMonthPart {
    QRadioButton* DayChoice;
    QSpinBox* Day;
    QComboBox* DayMonth;  // yearly only
    QSpinBox* DayInterval;
    QComboBox* IndexValue;
    QComboBox* IndexKind;
    QComboBox* IndexMonth;  // yearly only
    QSpinBox* IndexInterval;
    QRadioButton* IndexChoice;

    // y is the same schedule seen as yearly, or null for a monthly one. The month boxes are
    // touched only when y is set, so a part with null month boxes must go with a null y.
    void Store(IJclMonthlySchedule& m, IJclYearlySchedule* y) const
    {
        if (DayChoice->isChecked()) {
            m.SetIndexKind(sikNone);
            m.SetDay(uint32_t(Day->value()));
            // Months count from 1 in the schedule and from 0 in the box, so item 0 is stored as 1.
            if (y) y->SetMonth(uint32_t(DayMonth->currentIndex() + 1));
            m.SetInterval(uint32_t(DayInterval->value()));
            return;
        }
        m.SetIndexKind(TScheduleIndexKind(IndexKind->currentIndex() + 1));
        int value = 0;
        // The index box takes free text, so it is parsed here; the thrown message becomes the
        // error text of UIToSchedule.
        if (!IndexValueOf(IndexValue->currentText(), value))
            throw EJclScheduleError(QStringLiteral("'") + IndexValue->currentText() +
                                    QStringLiteral("' is not a valid integer value"));
        m.SetIndexValue(value);
        if (y) y->SetMonth(uint32_t(IndexMonth->currentIndex() + 1));
        m.SetInterval(uint32_t(IndexInterval->value()));
    }
    // The reverse of Store. The index kind decides which of the two groups is filled; the controls
    // of the other group keep what they showed.
    void Load(IJclMonthlySchedule& m, IJclYearlySchedule* y) const
    {
        if (m.IndexKind() == sikNone) {
            DayChoice->setChecked(true);
            Day->setValue(int(m.Day()));
            if (y) DayMonth->setCurrentIndex(int(y->Month()) - 1);
            DayInterval->setValue(int(m.Interval()));
            return;
        }
        IndexChoice->setChecked(true);
        // A kind without an item ends the load here, and ScheduleToUI returns false with this
        // text.
        if (!SetKindBox(IndexKind, m.IndexKind()))
            throw EJclScheduleError(QStringLiteral("Invalid schedule settings found."));
        SetIndexBox(IndexValue, m.IndexValue());
        if (y) IndexMonth->setCurrentIndex(int(y->Month()) - 1);
        IndexInterval->setValue(int(m.Interval()));
    }
};

// The values follow the member order of TMonthPart. Several members share a type, so two swapped
// entries would still compile and read the wrong control.
TFrmScheduleEditor::TMonthPart TFrmScheduleEditor::MonthlyPart() const
{
    return {rbMonthlyDay,         edtMonthlyDay,       nullptr, edtMonthlyEveryMonth,
            cmbMonthlyIndexValue, cmbMonthlyIndexKind, nullptr, edtMonthlyIndexInterval,
            rbMonthlyIndex};
}

TFrmScheduleEditor::TMonthPart TFrmScheduleEditor::YearlyPart() const
{
    return {rbYearlyDate,          edtYearlyDateDay,       cmbYearlyDateMonth,
            edtYearlyDateInterval, cmbYearlyIndexValue,    cmbYearlyIndexKind,
            cmbYearlyIndexMonth,   edtYearlyIndexInterval, rbYearlyIndex};
}

// Writes the controls into a new schedule, so the one loaded before is not touched. The result is
// null, with the reason in error, when a value is refused on the way or the finished schedule is
// not valid.
IJclSchedulePtr TFrmScheduleEditor::UIToSchedule(QString& error) const
{
    IJclSchedulePtr fresh = CreateSchedule();
    IJclSchedule& s = *fresh;
    try {
        // One-shot is the kind left when none of the other four buttons is checked; the end kind
        // below falls back on sekNone in the same way.
        TScheduleRecurringKind kind = srkOneShot;
        if (rbDaily->isChecked()) kind = srkDaily;
        if (rbWeekly->isChecked()) kind = srkWeekly;
        if (rbMonthly->isChecked()) kind = srkMonthly;
        if (rbYearly->isChecked()) kind = srkYearly;
        s.SetRecurringType(kind);
        s.SetStartDate(StampOf(dtpStartDate->date(), dtpStartTime->time()));
        TScheduleEndKind end = sekNone;
        if (rbDate->isChecked()) end = sekDate;
        if (rbTriggerCount->isChecked()) end = sekTriggerCount;
        if (rbDayCount->isChecked()) end = sekDayCount;
        s.SetEndType(end);
        if (kind != srkOneShot) {
            switch (kind) {
                case srkDaily:
                    if (rbDailyEveryWeekDay->isChecked())
                        s.Daily().SetEveryWeekDay(true);
                    else
                        s.Daily().SetInterval(uint32_t(edtDailyInterval->value()));
                    break;
                case srkWeekly: {
                    TScheduleWeekDays days = 0;
                    // The check boxes must stand in the order of TScheduleWeekDay. ScheduleToUI
                    // reads bit d back into box d.
                    for (int d = 0; d < 7; ++d)
                        if (cbxWeekDays[d]->isChecked()) days |= WeekDayBit(TScheduleWeekDay(d));
                    s.Weekly().SetDaysOfWeek(days);
                    s.Weekly().SetInterval(uint32_t(edtWeeklyInterval->value()));
                    break;
                }
                case srkMonthly:
                    MonthlyPart().Store(s.Monthly(), nullptr);
                    break;
                case srkYearly:
                    // The yearly part carries the monthly settings too, so the same object is
                    // passed in both roles and Store adds the month.
                    YearlyPart().Store(s.Yearly(), &s.Yearly());
                    break;
                default:
                    break;
            }
            IJclScheduleDayFrequency& f = s.DayFrequency();
            if (rbFreqOneshot->isChecked()) {
                f.SetStartTime(MsOf(dtpFreqOneshot->time()));
                // Equal start and end times mean one run a day; ScheduleToUI recognises the case
                // by that equality.
                f.SetEndTime(f.StartTime());
                f.SetInterval(1);
            } else {
                f.SetStartTime(MsOf(dtpFreqFrom->time()));
                f.SetEndTime(MsOf(dtpFreqTo->time()));
                // Multiplied in 64 bits, because 1000 hours are 3600000000 ms, more than a 32-bit
                // int holds. The limits below are checked before the value is narrowed.
                const qint64 ms =
                    qint64(edtFreqInterval->value()) * kUnits[cmbFreqIntervalUnit->currentIndex()];
                if (ms <= 0) throw EJclScheduleError(QStringLiteral("Interval should be larger than 0"));
                if (ms >= MSecsPerDayInt)
                    throw EJclScheduleError(QStringLiteral("Invalid time specification"));
                f.SetInterval(uint32_t(ms));
            }
            // Only the value that belongs to the chosen end kind is stored; the other end controls
            // are ignored.
            if (end == sekDate) s.SetEndDate(StampOf(dtpEndDate->date(), dtpEndTime->time()));
            if (end == sekTriggerCount) s.SetEndCount(edtEventCount->value());
            if (end == sekDayCount) s.SetEndCount(edtDayCount->value());
        } else {
            // A one-shot replaces whatever end was chosen by an end date equal to its start, and
            // its daily window shrinks to that same moment. The start date must therefore be set
            // already, as it is above.
            s.SetEndType(sekDate);
            s.SetEndDate(s.StartDate());
            IJclScheduleDayFrequency& f = s.DayFrequency();
            f.SetStartTime(uint32_t(s.StartDate().Time));
            f.SetEndTime(uint32_t(s.EndDate().Time));
            f.SetInterval(1);
        }
        s.ClearRunState();
    } catch (const Exception& e) {
        error = e.Message();
        return nullptr;
    }
    // The setters see one value at a time; this asks the finished schedule as a whole and lets it
    // fill in the reason.
    if (!s.IsValid(&error)) return nullptr;
    return fresh;
}

// Fills the controls from a schedule, choosing the radio buttons first and then the values under
// them. When it returns false, controls set before the failure keep their new values, so the
// display may be a mix of old and new.
bool TFrmScheduleEditor::ScheduleToUI(const IJclSchedule& constSchedule, QString& error)
{
    // The part accessors are not const; nothing below changes the schedule.
    auto& s = const_cast<IJclSchedule&>(constSchedule);
    try {
        dtpStartDate->setDate(DateOf(s.StartDate()));
        // Clamped before the cast, as -1 would turn into a huge unsigned number and show an
        // arbitrary time.
        dtpStartTime->setTime(TimeOf(uint32_t(std::max(0, s.StartDate().Time))));
        const TScheduleRecurringKind kind = s.RecurringType();
        // The buttons stand in the order of TScheduleRecurringKind, whose value is the index; a
        // kind outside the range selects the one-shot button.
        QRadioButton* kinds[] = {rbOneShot, rbDaily, rbWeekly, rbMonthly, rbYearly};
        kinds[kind >= srkOneShot && kind <= srkYearly ? kind : 0]->setChecked(true);
        switch (kind) {
            case srkDaily:
                if (s.Daily().EveryWeekDay())
                    rbDailyEveryWeekDay->setChecked(true);
                else {
                    rbDailyInterval->setChecked(true);
                    edtDailyInterval->setValue(int(s.Daily().Interval()));
                }
                break;
            case srkWeekly:
                for (int d = 0; d < 7; ++d) cbxWeekDays[d]->setChecked((s.Weekly().DaysOfWeek() >> d) & 1);
                edtWeeklyInterval->setValue(int(s.Weekly().Interval()));
                break;
            case srkMonthly:
                MonthlyPart().Load(s.Monthly(), nullptr);
                break;
            case srkYearly:
                YearlyPart().Load(s.Yearly(), &s.Yearly());
                break;
            default:
                break;
        }
        // Indexed by TScheduleEndKind in the same way, with no end as the choice for an unknown
        // value.
        QRadioButton* ends[] = {rbInfinite, rbDate, rbTriggerCount, rbDayCount};
        const TScheduleEndKind end = s.EndType();
        ends[end >= sekNone && end <= sekDayCount ? end : 0]->setChecked(true);
        if (end == sekDate) {
            dtpEndDate->setDate(DateOf(s.EndDate()));
            dtpEndTime->setTime(TimeOf(uint32_t(std::max(0, s.EndDate().Time))));
        }
        if (end == sekTriggerCount) edtEventCount->setValue(s.EndCount());
        if (end == sekDayCount) edtDayCount->setValue(s.EndCount());
        // A one-shot has its time in the start date, so the daily frequency controls are left as
        // they are.
        if (kind != srkOneShot) {
            IJclScheduleDayFrequency& f = s.DayFrequency();
            if (f.StartTime() == f.EndTime()) {
                rbFreqOneshot->setChecked(true);
                dtpFreqOneshot->setTime(TimeOf(f.StartTime()));
            } else {
                rbFreqInterval->setChecked(true);
                dtpFreqFrom->setTime(TimeOf(f.StartTime()));
                dtpFreqTo->setTime(TimeOf(f.EndTime()));
                const uint32_t ms = f.Interval();
                // Picks the largest unit that divides the interval without a remainder: 5400000 ms
                // shows as 90 minutes, 90000 ms as 90 seconds and 1500 ms as 1500 milliseconds.
                // Seconds is the starting value and stays when only 1000 divides it.
                int unit = 1;
                if (ms % 3600000 == 0)
                    unit = 3;
                else if (ms % 60000 == 0)
                    unit = 2;
                else if (ms % 1000 != 0)
                    unit = 0;
                cmbFreqIntervalUnit->setCurrentIndex(unit);
                edtFreqInterval->setValue(int(ms / uint32_t(kUnits[unit])));
            }
        }
    } catch (const Exception& e) {
        error = e.Message();
        AppEventsIdle();
        return false;
    }
    AppEventsIdle();
    return true;
}
