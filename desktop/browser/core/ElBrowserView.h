#pragma once

#include "ElExtraFileData.h"

#include <QString>

#include <vector>

// What the operations need of a browser view: the widgets implement it, and
// so does a test's answer table. Called on the main thread only.
class IElBrowserView {
public:
    virtual ~IElBrowserView() = default;
    // The selected items of the list, in its order.
    virtual std::vector<TElExtraFileData> SelectedItems() = 0;
    // The local file a remote file is saved as (the host's OnGetLocalFile,
    // else a save dialog preset with the name); empty: cancelled.
    virtual QString GetLocalFile(const QString& remoteFileName) = 0;
    // The local folder a selection is downloaded into ("Choose"); empty:
    // cancelled.
    virtual QString ChooseTargetFolder() = 0;
    // "New folder" / "Folder name:"; false when cancelled.
    virtual bool AskNewFolderName(QString& name) = 0;
    // "Login to %s" / "Password for %s", masked; false when cancelled.
    virtual bool AskPassword(const QString& caption, const QString& label, QString& password) = 0;
    // The listing of folder, to be shown in place of the last one.
    virtual void ShowListing(const QString& folder, const std::vector<TElExtraFileData>& entries) = 0;
    // An item renamed in place; item carries its new name.
    virtual void ItemRenamed(const QString& oldName, const TElExtraFileData& item) = 0;
    // The connection is gone: no items, no folder history.
    virtual void ClearView() = 0;
    // The listing just shown is only the part received before text's failure.
    virtual void ListingIncomplete(const QString& text) { (void)text; }
};
