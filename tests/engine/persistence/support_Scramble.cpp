/*
 * Varies an object's published properties in place by their kind, going down into sub-objects by
 * recursion. Each new value depends only on the old value, the name and the depth, so two equal
 * objects stay equal after one pass each.
 */
#include "support_Scramble.h"

#include "Persistent.h"

void Scramble(QObject* obj, int depth)
{
    for (const TPropInfo& p : Published::Properties(obj)) {
        switch (p.Kind) {
            case TPropKind::Boolean:
                Published::Set(obj, p.Name, !Published::Get(obj, p.Name).toBool());
                break;
            case TPropKind::Integer:
            case TPropKind::Cardinal:
            case TPropKind::Int64:
                // Relative to the current value: 0 becomes 3, and -1 becomes 2.
                Published::Set(obj, p.Name, Published::Get(obj, p.Name).toLongLong() + 3);
                break;
            case TPropKind::String:
                // Path at the top level becomes "vPath0"; the depth keeps a sub-object's property
                // of the same name distinct.
                Published::Set(obj, p.Name, QStringLiteral("v") + p.Name + QString::number(depth));
                break;
            case TPropKind::StringList:
                if (TStringList* list = Published::StringList(obj, p.Name)) {
                    // Holds separators inside one item, so a storage form that splits on them
                    // without quoting is noticed.
                    list->Add(QStringLiteral("a,b;c"));
                    list->Add(QStringLiteral("second"));
                }
                break;
            case TPropKind::Object:
                if (QObject* sub = Published::Object(obj, p.Name)) Scramble(sub, depth + 1);
                break;
            default:
                break;  // floats and dates have their own stored forms; not varied here
        }
    }
}
