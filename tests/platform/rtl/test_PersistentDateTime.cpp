/*
 * Checks that class info can mark properties as date-times and that these still behave as numbers
 * in Set, Get, Assign and Equal. The mark changes the reported kind, while a property left out of
 * the list stays a float.
 */
#include "DateUtils.h"
#include "Persistent.h"

#include <gtest/gtest.h>

namespace {

// The entry lists names separated by a comma, and the blank before "Due" must not become part of
// the name.
class TDated : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("DateTimeProperties", "Stamp, Due")
    Q_PROPERTY(TDateTime Stamp READ Stamp WRITE SetStamp)
    Q_PROPERTY(double Ratio READ Ratio WRITE SetRatio)
    Q_PROPERTY(TDateTime Due READ Due WRITE SetDue)
public:
    using TPersistent::TPersistent;
    TDateTime Stamp() const { return FStamp; }
    void SetStamp(TDateTime v) { FStamp = v; }
    double Ratio() const { return FRatio; }
    void SetRatio(double v) { FRatio = v; }
    TDateTime Due() const { return FDue; }
    void SetDue(TDateTime v) { FDue = v; }

private:
    TDateTime FStamp = 0;
    double FRatio = 0;
    TDateTime FDue = 0;
};

}  // namespace

TEST(PersistentDateTime, ClassInfoMarksDateTimePropertiesApartFromFloats)
{
    TDated d;
    const QList<TPropInfo> props = Published::Properties(&d);
    ASSERT_EQ(props.size(), 3);
    EXPECT_EQ(props[0].Kind, TPropKind::DateTime);
    EXPECT_EQ(props[1].Kind, TPropKind::Float);
    EXPECT_EQ(props[2].Kind, TPropKind::DateTime);
}

TEST(PersistentDateTime, SetGetAssignAndCompareLikeNumbers)
{
    TDated a;
    EXPECT_TRUE(Published::Set(&a, "Stamp", "45000.25"));
    EXPECT_DOUBLE_EQ(a.Stamp(), 45000.25);
    EXPECT_DOUBLE_EQ(Published::Get(&a, "stamp").toDouble(), 45000.25);
    // Date-time text must be a number here, so other words are refused.
    EXPECT_FALSE(Published::Set(&a, "Due", "not a date"));
    TDated b;
    // b still has zero in Stamp, so the two differ until the assignment.
    EXPECT_FALSE(Published::Equal(&a, &b));
    Published::Assign(&b, &a);
    EXPECT_TRUE(Published::Equal(&a, &b));
}

#include "test_PersistentDateTime.moc"
