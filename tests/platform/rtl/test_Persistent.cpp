/*
 * Checks the Published functions, which list, read, write, compare, copy and dump the Qt
 * properties of a TPersistent by name. The sample classes declare properties through Q_PROPERTY,
 * with a nested object and a string list among them, so the walk has to go below the top level.
 * Writes pass through the declared setters, and class info entries change how a property is
 * treated.
 */
#include "Persistent.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace {

class TSampleSub : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int Level READ Level WRITE SetLevel)
public:
    using TPersistent::TPersistent;
    int Level() const { return FLevel; }
    void SetLevel(int v) { FLevel = v; }

private:
    int FLevel = 3;
};

class TSample : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(bool UseIt READ UseIt WRITE SetUseIt)
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(TStringList* Lines READ Lines)
    Q_PROPERTY(TSampleSub* Sub READ Sub)
public:
    // The nested object is a child of this one, which frees it; FSub needs no delete.
    explicit TSample(QObject* parent = nullptr) : TPersistent(parent), FSub(new TSampleSub(this)) {}
    bool UseIt() const { return FUseIt; }
    void SetUseIt(bool v) { FUseIt = v; }
    QString Name() const { return FName; }
    // A setter rule: the walker must go through it.
    void SetName(const QString& v) { FName = QString(v).replace(QLatin1Char(';'), QLatin1Char(',')); }
    // There is no setter for the list, so Assign has to copy the entries into the list that the
    // target already holds.
    TStringList* Lines() { return &FLines; }
    TSampleSub* Sub() const { return FSub; }

private:
    bool FUseIt = true;
    QString FName = QStringLiteral("x");
    TStringList FLines;
    TSampleSub* FSub;
};

}  // namespace

TEST(Persistent, ListsPropertiesInDeclarationOrder)
{
    TSample s;
    QStringList names;
    for (const TPropInfo& p : Published::Properties(&s)) names << p.Name;
    EXPECT_EQ(names, (QStringList{"UseIt", "Name", "Lines", "Sub"}));
    EXPECT_EQ(Published::Properties(&s)[2].Kind, TPropKind::StringList);
    EXPECT_EQ(Published::Properties(&s)[3].Kind, TPropKind::Object);
}

TEST(Persistent, SetGoesThroughSetterAndConvertsText)
{
    TSample s;
    // The name is matched without regard to case, and the changed semicolon in the next check
    // proves that the setter ran.
    EXPECT_TRUE(Published::Set(&s, "name", "a;b"));
    EXPECT_EQ(s.Name(), "a,b");
    EXPECT_TRUE(Published::Set(&s, "UseIt", "False"));
    EXPECT_FALSE(s.UseIt());
    EXPECT_FALSE(Published::Set(&s, "UseIt", "maybe"));
    EXPECT_FALSE(Published::Set(&s, "NoSuch", 1));
    EXPECT_TRUE(Published::Set(Published::Object(&s, "Sub"), "Level", "42"));
    EXPECT_EQ(s.Sub()->Level(), 42);
    // Text that is a number only in part is refused as a whole.
    EXPECT_FALSE(Published::Set(s.Sub(), "Level", "4x"));
}

TEST(Persistent, AssignIsDeepAndEqualFindsDifferences)
{
    TSample a, b;
    a.SetName("n");
    a.Lines()->Add("one");
    a.Sub()->SetLevel(9);
    QString diff;
    EXPECT_FALSE(Published::Equal(&a, &b, &diff));
    b.Assign(a);
    EXPECT_TRUE(Published::Equal(&a, &b, &diff)) << diff.toStdString();
    // Changing the source after the copy shows that the lists are separate: b keeps its single
    // entry.
    a.Lines()->Add("two");
    EXPECT_EQ(b.Lines()->Count(), 1);
    EXPECT_FALSE(Published::Equal(&a, &b, &diff));
    EXPECT_EQ(diff, "Lines");
    b.Assign(a);
    b.Sub()->SetLevel(1);
    EXPECT_FALSE(Published::Equal(&a, &b, &diff));
    // A difference inside a nested object is reported as a path, with a dot between the levels.
    EXPECT_EQ(diff, "Sub.Level");
}

TEST(Persistent, AnOwningStringListFreesAPersistentObject)
{
    QObject owner;
    QPointer<TSampleSub> watch;
    {
        TStringList list(true);
        // The object has two owners at once, the list and its QObject parent. The list goes first,
        // at the end of the inner scope, and the QPointer turns null when the object is deleted.
        auto* sub = new TSampleSub(&owner);
        watch = sub;
        list.AddObject("one", sub);
        EXPECT_EQ(dynamic_cast<TSampleSub*>(list.Objects(0)), sub);
    }
    EXPECT_TRUE(watch.isNull());
    // The freed object left its parent, which must not free it again.
    EXPECT_TRUE(owner.children().isEmpty());
}

namespace {

// The class info names the properties whose values a dump must hide; reading and assigning still
// carry the real text.
class TSecretHolder : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("SecretProperties", "Token")
    Q_PROPERTY(QString User READ User WRITE SetUser)
    Q_PROPERTY(QString Token READ Token WRITE SetToken)
public:
    using TPersistent::TPersistent;
    QString User() const { return FUser; }
    void SetUser(const QString& v) { FUser = v; }
    QString Token() const { return FToken; }
    void SetToken(const QString& v) { FToken = v; }

private:
    QString FUser, FToken;
};

}  // namespace

TEST(Persistent, DumpMasksSecretsThatTheOtherOperationsCarry)
{
    TSecretHolder a, b;
    // An empty secret is dumped as empty, not masked, so the dump still tells a set value from an
    // unset one.
    EXPECT_EQ(Published::Dump(&a), (QStringList{"User=", "Token="}));
    a.SetUser("bob");
    a.SetToken("scrambled");
    EXPECT_EQ(Published::Dump(&a), (QStringList{"User=bob", "Token=***"}));
    TPropInfo info;
    ASSERT_TRUE(Published::Find(&a, "Token", info));
    EXPECT_TRUE(Published::IsSecret(info));
    ASSERT_TRUE(Published::Find(&a, "User", info));
    EXPECT_FALSE(Published::IsSecret(info));
    EXPECT_EQ(Published::Get(&a, "Token"), "scrambled");
    b.Assign(a);
    EXPECT_EQ(b.Token(), "scrambled");
}

#include "test_Persistent.moc"
