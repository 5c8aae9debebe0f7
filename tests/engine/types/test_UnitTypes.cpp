/*
 * Checks the shared option classes through the Published walker, with one table of expected
 * properties driving both the defaults test and the round-trip test. A property added to a listed
 * class therefore needs a row in that table, at its place in the order. The later tests cover what
 * setters change, which list owns its objects and how a sub-object is copied, using a small module
 * class defined here. That class has Q_OBJECT in a source file, so the .moc include at the end
 * must stay.
 */
#include "UnitTypes.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <climits>
#include <memory>
#include <vector>

namespace {

// One expected property. For string lists the defaults test looks at the number of entries and
// does not read Default.
struct TPropRow {
    const char* Name;
    TPropKind Kind;
    QVariant Default;  // for string lists: the expected CommaText
};

// Meta points at a class's static meta-object, which lives as long as the program. Props must
// follow the published order, because the defaults test pairs the two by index.
struct TClassCase {
    const QMetaObject* Meta;
    std::vector<TPropRow> Props;
};

// Holds a QString rather than an invalid QVariant, so it has the type a string property returns. A
// null QString equals an empty one, so either passes.
const QVariant kEmpty = QString();

// Every class of the shared option unit with its published properties in
// order, their kinds and the defaults a fresh instance must hold.
const std::vector<TClassCase>& Classes()
{
    using K = TPropKind;
    // Built on the first call, from inside a running test, when kEmpty has already been
    // initialised.
    static const std::vector<TClassCase> classes = {
        {&TRuleOptions::staticMetaObject,
         {{"ScanTime", K::Integer, 5000},
          {"ScanTimeFunction", K::Integer, 0},
          {"UseScheduledEvents", K::Boolean, false},
          {"UseErrorCheck", K::Boolean, true},
          {"Source", K::String, QString("[WIN]")},
          {"Destinations", K::StringList, kEmpty},
          {"DestRuleFunction", K::Integer, 1},
          {"DestRuleFunctionEx", K::Integer, 0},
          {"Information", K::StringList, kEmpty},
          {"Priority", K::Integer, 3},
          {"MaxFilesAtOnce", K::Integer, 0},
          {"GroupName", K::String, QString("Default Group")},
          {"DisplayName", K::String, kEmpty},
          {"Active", K::Boolean, false},
          {"HoldState", K::Boolean, false},
          {"UseDebug", K::Boolean, false},
          {"RuleInfoSort", K::Integer, 0},
          {"DeleteType", K::Integer, 0},
          {"AddInfoToReport", K::Boolean, true}}},
        {&TDmHTTPUser::staticMetaObject,
         {{"ClearTimeRTLog", K::String, kEmpty},
          {"ClearTimeRTLogs", K::String, kEmpty},
          {"EnaClearRTLog", K::Boolean, true},
          {"EnaClearRTLogs", K::Boolean, false},
          {"EnaExecute", K::Boolean, true},
          {"EnaHold", K::Boolean, false},
          {"HideRule", K::Boolean, false},
          {"Password", K::String, kEmpty},
          {"Username", K::String, kEmpty}}},
        {&TDmVerify::staticMetaObject,
         {{"Active", K::Boolean, false},
          {"Algorithm", K::Integer, 0},
          {"LogCRC", K::Boolean, false},
          {"DeleteIfFail", K::Boolean, false},
          {"DestCRCFile", K::Boolean, false},
          {"DestCRCFileEOL", K::String, kEmpty},
          {"ReadCRCFile", K::Boolean, false},
          {"ReplaceFileExt", K::Boolean, false},
          {"UseLowerCaseCrc", K::Boolean, false}}},
        {&TDmDelete::staticMetaObject, {{"Retries", K::Integer, 0}, {"RetriesTime", K::Integer, 0}}},
        {&TDmDBConnection::staticMetaObject,
         {{"Server", K::String, QString("LOCALHOST\\SQLEXPRESS")},
          {"Database", K::String, kEmpty},
          {"Username", K::String, kEmpty},
          {"Password", K::String, kEmpty},
          {"AuthId", K::Integer, 0},
          {"DatabaseFile", K::String, kEmpty},
          {"DriverId", K::Integer, 1}}},
    };
    return classes;
}

// Instances are made the way the storage layer and the factories make them:
// through the class's own invokable constructor.
std::unique_ptr<QObject> Make(const QMetaObject* meta)
{
    // newInstance returns null when the class has no invokable constructor without arguments; the
    // defaults test asserts on that. The caller owns the object.
    return std::unique_ptr<QObject>(meta->newInstance());
}

// Gives property number i of obj a value unlike its default (and unlike
// every other property's), as the storage layer would set it.
void Mutate(QObject* obj, const TPropInfo& p, int i)
{
    // An ASSERT or FAIL in here leaves only this helper. The calling test records the failure and
    // carries on.
    switch (p.Kind) {
        case TPropKind::Boolean:
            ASSERT_TRUE(Published::Set(obj, p.Name, !Published::Get(obj, p.Name).toBool()));
            break;
        case TPropKind::Integer:
            // The step is at least 11, so the result differs from the default: ScanTime at index 0
            // goes from 5000 to 5011, Priority at index 9 from 3 to 113.
            ASSERT_TRUE(Published::Set(obj, p.Name, Published::Get(obj, p.Name).toInt() + 11 * (i + 1)));
            break;
        case TPropKind::String:
            // Quotes, a comma, "=" and letters outside ASCII are there to strain the text form. A
            // ";" is left out because DisplayName would store it as a comma.
            ASSERT_TRUE(Published::Set(obj, p.Name, QString("v%1 \"ä€\", x=y").arg(i)));
            break;
        case TPropKind::StringList: {
            TStringList* list = Published::StringList(obj, p.Name);
            ASSERT_NE(list, nullptr);
            // The comma and the quotes force CommaText to quote this entry; unquoted, it would be
            // read back in pieces.
            list->Add(QString("ID%1[FTP]host, \"dir\"").arg(i));
            // An empty entry in the middle must survive the text form; losing it would leave two
            // entries instead of three.
            list->Add(QString());
            list->Add(QString("second line %1").arg(i));
            break;
        }
        default:
            FAIL() << "unexpected kind of " << p.Name.toStdString();
    }
}

}  // namespace

TEST(UnitTypes, EveryClassPublishesItsPropertiesInOrderWithDefaults)
{
    for (const TClassCase& c : Classes()) {
        SCOPED_TRACE(c.Meta->className());
        std::unique_ptr<QObject> obj = Make(c.Meta);
        ASSERT_NE(obj, nullptr) << "no invokable default constructor";
        ASSERT_NE(qobject_cast<TPersistent*>(obj.get()), nullptr);
        const QList<TPropInfo> props = Published::Properties(obj.get());
        // The count has to agree before the loop, which uses the index of props to read c.Props.
        ASSERT_EQ(props.size(), int(c.Props.size()));
        for (int i = 0; i < props.size(); ++i) {
            const TPropRow& row = c.Props[size_t(i)];
            SCOPED_TRACE(row.Name);
            EXPECT_EQ(props[i].Name, QString(row.Name));
            EXPECT_EQ(props[i].Kind, row.Kind);
            if (row.Kind == TPropKind::StringList) {
                const TStringList* list = Published::StringList(obj.get(), row.Name);
                ASSERT_NE(list, nullptr);
                EXPECT_EQ(list->Count(), 0);
            } else {
                // Only the scalars must be writable; lists are filled through the pointer they
                // return.
                EXPECT_TRUE(props[i].Writable());
                EXPECT_EQ(Published::Get(obj.get(), row.Name), row.Default);
            }
        }
    }
}

TEST(UnitTypes, RuleOptionListsArePlainCaseInsensitiveAndDestinationsOwn)
{
    TRuleOptions o;
    for (TStringList* list : {o.Destinations(), o.Information()}) {
        EXPECT_FALSE(list->Sorted());
        EXPECT_FALSE(list->CaseSensitive());
    }
    EXPECT_TRUE(o.Destinations()->OwnsObjects());
    EXPECT_FALSE(o.Information()->OwnsObjects());
    // ID2 goes in before ID1, so a list that sorted itself would swap them and fail both checks
    // below.
    o.Destinations()->Add("ID2[WIN]/data/out");
    o.Destinations()->Add("ID1[WIN]/data/in");
    EXPECT_EQ(o.Destinations()->Get(0), "ID2[WIN]/data/out");  // kept as added
    EXPECT_EQ(o.Destinations()->IndexOf("id1[win]/DATA/IN"), 1);
}

// Every property survives a copy through the walker and a trip through text
// (the storage layer writes and reads each value as text by name), and the
// walker's comparison tells each single property apart.
TEST(UnitTypes, EveryClassRoundTripsThroughTheWalker)
{
    for (const TClassCase& c : Classes()) {
        SCOPED_TRACE(c.Meta->className());
        std::unique_ptr<QObject> src = Make(c.Meta);
        // Taken from one instance and used for the others too, which works because they are all of
        // the same class.
        const QList<TPropInfo> props = Published::Properties(src.get());
        for (int i = 0; i < props.size(); ++i) Mutate(src.get(), props[i], i);

        std::unique_ptr<QObject> fresh = Make(c.Meta);
        for (const TPropInfo& p : props) {
            if (p.Kind == TPropKind::StringList) continue;
            // Confirms that Mutate really moved each scalar off its default. If it had not, a copy
            // that skipped the property would still compare equal.
            EXPECT_NE(Published::Get(src.get(), p.Name), Published::Get(fresh.get(), p.Name))
                << p.Name.toStdString();
        }

        std::unique_ptr<QObject> copy = Make(c.Meta);
        Published::Assign(copy.get(), src.get());
        QString diff;
        EXPECT_TRUE(Published::Equal(src.get(), copy.get(), &diff)) << diff.toStdString();

        // The second route sends each value through text: scalars by toString, lists by CommaText.
        // An encoding that loses something shows up in the comparison.
        std::unique_ptr<QObject> viaText = Make(c.Meta);
        for (const TPropInfo& p : props) {
            if (p.Kind == TPropKind::StringList)
                Published::StringList(viaText.get(), p.Name)
                    ->SetCommaText(Published::StringList(src.get(), p.Name)->CommaText());
            else
                EXPECT_TRUE(
                    Published::Set(viaText.get(), p.Name, Published::Get(src.get(), p.Name).toString()));
        }
        EXPECT_TRUE(Published::Equal(src.get(), viaText.get(), &diff)) << diff.toStdString();

        // For each property, a full copy gets just that one changed: a scalar goes back to its
        // default, a list loses the first of its three entries. The comparison must then fail and
        // name exactly that property.
        for (const TPropInfo& p : props) {
            std::unique_ptr<QObject> other = Make(c.Meta);
            Published::Assign(other.get(), src.get());
            if (p.Kind == TPropKind::StringList)
                Published::StringList(other.get(), p.Name)->Delete(0);
            else
                Published::Set(other.get(), p.Name, Published::Get(fresh.get(), p.Name));
            EXPECT_FALSE(Published::Equal(src.get(), other.get(), &diff)) << p.Name.toStdString();
            EXPECT_EQ(diff, p.Name);
        }
    }
}

TEST(UnitTypes, SetterRules)
{
    // Value is what the setter is given, Stored what the getter must return afterwards.
    struct Row {
        const QMetaObject* Meta;
        const char* Name;
        QVariant Value;
        QVariant Stored;
    };
    const Row rows[] = {
        // A negative limit means no limit.
        {&TRuleOptions::staticMetaObject, "MaxFilesAtOnce", -5, 0},
        {&TRuleOptions::staticMetaObject, "MaxFilesAtOnce", -1, 0},
        {&TRuleOptions::staticMetaObject, "MaxFilesAtOnce", INT_MIN, 0},
        {&TRuleOptions::staticMetaObject, "MaxFilesAtOnce", 0, 0},
        {&TRuleOptions::staticMetaObject, "MaxFilesAtOnce", 7, 7},
        {&TRuleOptions::staticMetaObject, "MaxFilesAtOnce", INT_MAX, INT_MAX},
        // A rule's name never holds a ";".
        {&TRuleOptions::staticMetaObject, "DisplayName", QString("Copy;to;NAS"), QString("Copy,to,NAS")},
        {&TRuleOptions::staticMetaObject, "DisplayName", QString(";;"), QString(",,")},
        {&TRuleOptions::staticMetaObject, "DisplayName", QString("Plain, name"), QString("Plain, name")},
        {&TRuleOptions::staticMetaObject, "DisplayName", QString(), QString()},
        // Everything else is stored as given: range checks and fallbacks
        // belong to whoever applies or loads the value.
        {&TRuleOptions::staticMetaObject, "Priority", 9, 9},
        {&TRuleOptions::staticMetaObject, "Priority", -1, -1},
        {&TRuleOptions::staticMetaObject, "ScanTime", -1, -1},
        {&TRuleOptions::staticMetaObject, "ScanTimeFunction", 7, 7},
        {&TRuleOptions::staticMetaObject, "GroupName", QString(), QString()},
        {&TRuleOptions::staticMetaObject, "Source", QString("a;b"), QString("a;b")},
        {&TDmHTTPUser::staticMetaObject, "Username", QString("u;v"), QString("u;v")},
        {&TDmVerify::staticMetaObject, "Algorithm", 42, 42},
        {&TDmVerify::staticMetaObject, "DestCRCFileEOL", QString(" *%DFN"), QString(" *%DFN")},
        {&TDmDelete::staticMetaObject, "Retries", -3, -3},
        {&TDmDBConnection::staticMetaObject, "Server", QString(), QString()},
        {&TDmDBConnection::staticMetaObject, "DriverId", 5, 5},
    };
    // Every row runs twice on new instances, once with the typed value and once with its text. The
    // text "-5" for MaxFilesAtOnce must therefore end up as 0 as well.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.Meta->className()) + "." + r.Name + " = " +
                     r.Value.toString().toStdString());
        std::unique_ptr<QObject> direct = Make(r.Meta);
        ASSERT_TRUE(Published::Set(direct.get(), r.Name, r.Value));
        EXPECT_EQ(Published::Get(direct.get(), r.Name), r.Stored);
        std::unique_ptr<QObject> fromText = Make(r.Meta);
        ASSERT_TRUE(Published::Set(fromText.get(), r.Name, r.Value.toString()));
        EXPECT_EQ(Published::Get(fromText.get(), r.Name), r.Stored);
    }
}

namespace {

// Stands in for a destination worker module: a transfer module owns its
// verification options as a sub-object.
class TFakeModule : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Host READ Host WRITE SetHost)
    Q_PROPERTY(TDmVerify* Verify READ Verify)
public:
    // The verification object gets the module as its parent, and no destructor here deletes it.
    explicit TFakeModule(QObject* parent = nullptr) : TPersistent(parent), FVerify(new TDmVerify(this)) {}
    QString Host() const { return FHost; }
    void SetHost(const QString& v) { FHost = v; }
    TDmVerify* Verify() const { return FVerify; }

private:
    QString FHost;
    // Set once in the constructor and never replaced. The Verify property has no WRITE, so a copy
    // has to go into this object value by value.
    TDmVerify* FVerify;
};

// Watches modules without owning them: a QPointer turns null when its object is destroyed, so
// Alive() can count the survivors after a list has freed some.
struct TModules {
    std::vector<QPointer<TFakeModule>> Items;
    void AddTo(TRuleOptions& o, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto* m = new TFakeModule;
            Items.emplace_back(m);
            // The size is read after the module was added, so names start at ID1 and keep counting
            // over later calls: after three modules the next is ID4. From here on the list owns
            // the module.
            o.Destinations()->AddObject(QString("ID%1[FTP]host").arg(Items.size()), m);
        }
    }
    int Alive() const
    {
        int n = 0;
        for (const auto& p : Items) n += p ? 1 : 0;
        return n;
    }
};

}  // namespace

TEST(UnitTypes, DestinationsOwnTheirModules)
{
    // Declared outside the block so that it can still be asked after the options are gone.
    TModules mods;
    {
        TRuleOptions o;
        mods.AddTo(o, 4);
        EXPECT_EQ(dynamic_cast<TFakeModule*>(o.Destinations()->Objects(1)), mods.Items[1].data());

        // Four modules were added; deleting entry 1 frees its module at once and leaves three.
        // Entry 0 keeps its place for the extraction below.
        o.Destinations()->Delete(1);
        EXPECT_TRUE(mods.Items[1].isNull());
        EXPECT_EQ(mods.Alive(), 3);

        // Taking an entry out hands its module to the caller.
        std::unique_ptr<TObject> taken(o.Destinations()->Extract(0));
        EXPECT_EQ(taken.get(), static_cast<TObject*>(mods.Items[0].data()));
        EXPECT_FALSE(mods.Items[0].isNull());
        // The module is freed here through a TObject pointer, by the caller and not by the list,
        // which takes the count from three to two.
        taken.reset();
        EXPECT_EQ(mods.Alive(), 2);
    }
    // Destroying the options frees what is left.
    EXPECT_EQ(mods.Alive(), 0);

    TModules more;
    TRuleOptions o;
    more.AddTo(o, 3);
    o.Destinations()->Clear();
    EXPECT_EQ(more.Alive(), 0);

    // Replacing an entry's object frees the one it held.
    more.AddTo(o, 1);
    auto* replacement = new TFakeModule;
    // The replacement was not added through AddTo, so Alive() does not count it and it needs its
    // own watcher.
    QPointer<TFakeModule> watch(replacement);
    o.Destinations()->PutObject(0, replacement);
    EXPECT_EQ(more.Alive(), 0);
    EXPECT_FALSE(watch.isNull());
}

// A copy through the walker takes the entry strings only: the modules stay
// with their list (two lists freeing one module would be a double free), and
// the target's own modules go with its cleared entries.
TEST(UnitTypes, CopyingOptionsNeverSharesModules)
{
    // The target starts with more modules than the source has entries, three against two, so
    // leftovers would be noticed too.
    TModules srcMods, dstMods;
    auto src = std::make_unique<TRuleOptions>();
    auto dst = std::make_unique<TRuleOptions>();
    srcMods.AddTo(*src, 2);
    dstMods.AddTo(*dst, 3);

    dst->Assign(*src);
    EXPECT_EQ(dst->Destinations()->ToQStringList(), src->Destinations()->ToQStringList());
    // The copied entries carry null objects although their strings match.
    EXPECT_EQ(dst->Destinations()->Objects(0), nullptr);
    EXPECT_EQ(dst->Destinations()->Objects(1), nullptr);
    EXPECT_EQ(dstMods.Alive(), 0);
    EXPECT_EQ(srcMods.Alive(), 2);

    // The target goes first: had it taken over the source's modules, they would die here and the
    // count of two would fail.
    dst.reset();
    EXPECT_EQ(srcMods.Alive(), 2);
    src.reset();
    EXPECT_EQ(srcMods.Alive(), 0);
}

TEST(UnitTypes, VerifyTravelsAsAModuleSubObject)
{
    TFakeModule a, b;
    // The walker must return the module's own object, not a copy, or the two Set calls below would
    // not reach a.
    QObject* verify = Published::Object(&a, "Verify");
    ASSERT_EQ(verify, a.Verify());
    // The number is given as text and must arrive as the integer 9.
    ASSERT_TRUE(Published::Set(verify, "Algorithm", "9"));
    ASSERT_TRUE(Published::Set(verify, "DestCRCFileEOL", " *%DFN"));
    EXPECT_TRUE(Published::Dump(&a).contains("Verify.Algorithm=9"));

    b.Assign(a);
    // Each module keeps its own verification object; only the values are copied across.
    EXPECT_NE(b.Verify(), a.Verify());
    EXPECT_EQ(b.Verify()->Algorithm(), 9);
    EXPECT_EQ(b.Verify()->DestCRCFileEOL(), " *%DFN");
    // One flag now differs inside the sub-object, and the walker reports it by its dotted path.
    b.Verify()->SetActive(true);
    QString diff;
    EXPECT_FALSE(Published::Equal(&a, &b, &diff));
    EXPECT_EQ(diff, "Verify.Active");
}

#include "test_UnitTypes.moc"
