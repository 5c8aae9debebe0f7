/*
 * Supplies the parts of filter pages: bindings between widgets and object properties, a mask
 * editor and a group for file sizes. In the mask editor the text field is the master: list edits
 * are written into it, and its change signal refills the list, builds the masks and reruns the
 * test. The size group reads a dropped file at once but counts a folder on a worker thread, which
 * posts its result back to the GUI thread. A shared atomic flag is the way to cancel that count.
 */
#include "FilterParts.h"

#include "GlobalFilters.h"
#include "GlobalLists.h"
#include "StringList.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

// An index the combo does not list is kept in a property, so that loading and storing does not
// change it. With three items, index 7 shows as no selection, and StoredIndex still returns 7. A
// listed index clears the property, since setting an invalid QVariant removes it.
void SetStoredIndex(QComboBox* combo, int index)
{
    const QSignalBlocker block(combo);
    const bool listed = index >= 0 && index < combo->count();
    combo->setProperty("cxStoredIndex", listed ? QVariant() : QVariant(index));
    combo->setCurrentIndex(listed ? index : -1);
}

int StoredIndex(const QComboBox* combo)
{
    // A visible selection wins over the remembered index, so a later choice by the user takes
    // effect although the property is still there.
    if (combo->currentIndex() >= 0) return combo->currentIndex();
    const QVariant stored = combo->property("cxStoredIndex");
    return stored.isValid() ? stored.toInt() : 0;
}

void SetMatchColour(QWidget* field, bool matched)
{
    // The verdict is also kept as a number, 1 for matched and 2 for not matched, so it can be read
    // back without parsing the style sheet.
    field->setProperty("cxMatch", matched ? 1 : 2);
    field->setStyleSheet(matched ? QStringLiteral("QLineEdit { background: #c6efc6; }")
                                 : QStringLiteral("QLineEdit { background: #f6c6c6; }"));
}

int MatchColour(const QWidget* field)
{
    // A field that was never coloured has no such property and gives 0.
    return field->property("cxMatch").toInt();
}

void SetReason(QLabel* label, const QString& reason)
{
    // An empty reason hides the label, so it takes no room in the layout.
    label->setText(reason);
    label->setVisible(!reason.isEmpty());
}

void TPropertyBinding::Bind(QWidget* control, const char* property)
{
    // Each item has either a control or a group, never both; Load and Store choose their branch by
    // that.
    FItems.push_back({control, nullptr, property});
}

void TPropertyBinding::Bind(QButtonGroup* group, const char* property)
{
    FItems.push_back({nullptr, group, property});
}

void TPropertyBinding::Load(const QObject* from) const
{
    for (const TItem& item : FItems) {
        // A property the object does not have gives an invalid value, which turns into false, 0 or
        // an empty text below.
        const QVariant value = from->property(item.Property);
        if (item.Group) {
            // An id without a button leaves the present choice as it is.
            if (QAbstractButton* b = item.Group->button(value.toInt())) {
                // Holds back only the group's signals; the button's own signals still fire.
                const QSignalBlocker block(item.Group);
                b->setChecked(true);
            }
            continue;
        }
        // Filling the form must not look like an edit by the user, so the control's change signals
        // are held back while it is set.
        const QSignalBlocker block(item.Control);
        if (auto* c = qobject_cast<QCheckBox*>(item.Control))
            c->setChecked(value.toBool());
        else if (auto* s = qobject_cast<QSpinBox*>(item.Control))
            s->setValue(value.toInt());
        else if (auto* e = qobject_cast<QLineEdit*>(item.Control))
            e->setText(value.toString());
        else if (auto* m = qobject_cast<QComboBox*>(item.Control))
            SetStoredIndex(m, value.toInt());
    }
}

void TPropertyBinding::Store(QObject* to) const
{
    for (const TItem& item : FItems) {
        QVariant value;
        // checkedId() is -1 when no button is checked; it is stored as 0, the first choice.
        if (item.Group)
            value = item.Group->checkedId() < 0 ? 0 : item.Group->checkedId();
        else if (auto* c = qobject_cast<QCheckBox*>(item.Control))
            value = c->isChecked();
        else if (auto* s = qobject_cast<QSpinBox*>(item.Control))
            value = s->value();
        else if (auto* e = qobject_cast<QLineEdit*>(item.Control))
            value = e->text();
        else if (auto* m = qobject_cast<QComboBox*>(item.Control))
            value = StoredIndex(m);
        to->setProperty(item.Property, value);
    }
}

// Button ids are the positions in items, and TPropertyBinding stores those ids. Reordering the
// items therefore changes what a stored number means. The box owns the buttons and the group, and
// all go with the parent.
QButtonGroup* MakeRadioGroup(QWidget* parent, const QString& name, const QString& caption,
                             const QStringList& items, QGroupBox** box)
{
    auto* g = new QGroupBox(caption, parent);
    g->setObjectName(name);
    auto* l = new QVBoxLayout(g);
    auto* group = new QButtonGroup(g);
    group->setObjectName(name);
    for (int i = 0; i < items.size(); ++i) {
        auto* r = new QRadioButton(items[i], g);
        l->addWidget(r);
        group->addButton(r, i);
    }
    // The first choice is preset; with an empty list there is no button 0 and nothing is checked.
    if (QAbstractButton* first = group->button(0)) first->setChecked(true);
    if (box) *box = g;
    return group;
}

QSpinBox* MakeSpin(QWidget* parent, const QString& name, int low, int high)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(low, high);
    s->setMinimumWidth(90);
    return s;
}

// Object names are put together from the prefix, so two sides in one window need different
// prefixes to be told apart by name: "Src" would give "edtSrcFilter" and "lbxSrcFilter".
TMaskSide::TMaskSide(const QString& prefix, const QString& filterCaption, const QString& checkName,
                     const QString& checkCaption, const QString& defaultMask, QWidget* parent)
    : QWidget(parent), FDefaultMask(defaultMask)
{
    setObjectName(QStringLiteral("pnl") + prefix);
    auto* grid = new QGridLayout(this);
    edtFilter = new QLineEdit(this);
    edtFilter->setObjectName(QStringLiteral("edt") + prefix + QStringLiteral("Filter"));
    edtFilter->setToolTip(QStringLiteral(
        "Masks separated by \";\": \"*\" any run of characters, \"?\" one character, [a-z] one character of "
        "the set, [!a-z] one character not in it; case is ignored"));
    lbxFilter = new QListWidget(this);
    lbxFilter->setObjectName(QStringLiteral("lbx") + prefix + QStringLiteral("Filter"));
    lbxFilter->setContextMenuPolicy(Qt::CustomContextMenu);
    edtNewFilter = new QLineEdit(this);
    edtNewFilter->setObjectName(QStringLiteral("edt") + prefix + QStringLiteral("AddFilter"));
    edtNewFilter->setPlaceholderText(QStringLiteral("Enter new Filter here"));
    btnAdd = new QPushButton(QStringLiteral("Add Filter"), this);
    btnAdd->setObjectName(QStringLiteral("btn") + prefix + QStringLiteral("AddFilter"));
    btnUpd = new QPushButton(QStringLiteral("Upd Filter"), this);
    btnUpd->setObjectName(QStringLiteral("btn") + prefix + QStringLiteral("UpdFilter"));
    btnDel = new QPushButton(QStringLiteral("Del Filter"), this);
    btnDel->setObjectName(QStringLiteral("btn") + prefix + QStringLiteral("DelFilter"));
    btnReplOptions = new QPushButton(QStringLiteral("Params"), this);
    btnReplOptions->setObjectName(QStringLiteral("btn") + prefix + QStringLiteral("ReplOptions"));
    btnReplOptions->setToolTip(QStringLiteral("Replacement Parameters"));
    // Starts hidden and gets no click handler here; a page that wants it has to show and connect
    // it.
    btnReplOptions->setVisible(false);
    edtCheck = new QLineEdit(this);
    edtCheck->setObjectName(QStringLiteral("edt") + prefix + checkName);
    lblReason = new QLabel(this);
    lblReason->setObjectName(QStringLiteral("lbl") + prefix + QStringLiteral("Reason"));
    lblReason->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    lblReason->setWordWrap(true);
    lblReason->setVisible(false);

    grid->addWidget(new QLabel(filterCaption, this), 0, 0);
    grid->addWidget(edtFilter, 0, 1, 1, 4);
    grid->addWidget(lblReason, 1, 1, 1, 4);
    grid->addWidget(lbxFilter, 2, 0, 4, 2);
    grid->addWidget(edtNewFilter, 2, 2, 1, 3);
    grid->addWidget(btnAdd, 3, 2);
    grid->addWidget(btnUpd, 3, 3);
    grid->addWidget(btnDel, 3, 4);
    grid->addWidget(btnReplOptions, 4, 2);
    grid->addWidget(new QLabel(checkCaption, this), 6, 0);
    grid->addWidget(edtCheck, 6, 1, 1, 4);
    grid->setColumnStretch(1, 1);

    auto* menu = new QMenu(this);
    QAction* up = menu->addAction(QStringLiteral("Up"));
    QAction* down = menu->addAction(QStringLiteral("Down"));
    connect(lbxFilter, &QListWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& p) { menu->popup(lbxFilter->mapToGlobal(p)); });
    connect(up, &QAction::triggered, this, [this] { Move(-1); });
    connect(down, &QAction::triggered, this, [this] { Move(1); });
    // A click copies the mask to the entry field, where it can be changed and written back with
    // the update button.
    connect(lbxFilter, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { edtNewFilter->setText(item->text()); });
    // Typing and every list operation meet here, as setText() also emits textChanged when the text
    // differs. BeforeRebuild runs first, so what it prepares is in place when the masks are built.
    connect(edtFilter, &QLineEdit::textChanged, this, [this] {
        if (BeforeRebuild) BeforeRebuild(*this);
        Rebuild();
    });
    connect(edtCheck, &QLineEdit::textChanged, this, [this] { RunTest(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { AddClick(); });
    connect(btnUpd, &QPushButton::clicked, this, [this] { UpdClick(); });
    connect(btnDel, &QPushButton::clicked, this, [this] { DelClick(); });
}

void TMaskSide::Rebuild()
{
    TStringList items;
    SemicolonTextToStrings(edtFilter->text(), &items);
    // Clearing the list loses the current row, so its number is kept. The row number is restored,
    // not the mask, and only if the new list is long enough.
    const int row = lbxFilter->currentRow();
    lbxFilter->clear();
    for (int i = 0; i < items.Count(); ++i) lbxFilter->addItem(items[i]);
    if (row >= 0 && row < lbxFilter->count()) lbxFilter->setCurrentRow(row);
    QString error;
    // Expand, when set, changes only what the masks are built from; the list and the field keep
    // the text as typed.
    BuildMaskArray(Expand ? Expand(edtFilter->text()) : edtFilter->text(), FDefaultMask, Masks, &error);
    // An empty text means the masks were built without complaint; it hides the label and removes
    // the red border.
    FReason = error.trimmed();
    SetReason(lblReason, FReason);
    edtFilter->setStyleSheet(FReason.isEmpty() ? QString() : QStringLiteral("QLineEdit { border: 2px solid #c00000; }"));
    // The same check text may match differently under the new masks, so its colour is worked out
    // again.
    RunTest();
}

void TMaskSide::RunTest()
{
    // Without a Test function the field shows as not matched.
    SetMatchColour(edtCheck, Test ? Test(*this, edtCheck->text().trimmed()) : false);
}

void TMaskSide::TextFromList()
{
    TStringList items;
    for (int i = 0; i < lbxFilter->count(); ++i) items.Add(lbxFilter->item(i)->text());
    // Writing the field triggers Rebuild, which clears the list and creates new items. Item
    // pointers held by a caller are invalid after this.
    edtFilter->setText(StringsToSemicolonText(items));
}

void TMaskSide::AddClick()
{
    const QString text = edtNewFilter->text().trimmed();
    if (text.isEmpty()) return;
    // The comparison is exact, so "*.TXT" can be added beside "*.txt".
    for (int i = 0; i < lbxFilter->count(); ++i)
        if (lbxFilter->item(i)->text() == text) return;
    lbxFilter->addItem(text);
    TextFromList();
}

void TMaskSide::UpdClick()
{
    QListWidgetItem* item = lbxFilter->currentItem();
    if (edtNewFilter->text().trimmed().isEmpty() || !item) return;
    item->setText(edtNewFilter->text());
    TextFromList();
}

void TMaskSide::DelClick()
{
    // Deleting the item also takes it out of the list widget. With no current item the text is
    // just written again.
    if (QListWidgetItem* item = lbxFilter->currentItem()) delete item;
    TextFromList();
}

void TMaskSide::Move(int step)
{
    const int row = lbxFilter->currentRow();
    const int to = row + step;
    // Nothing happens without a selection or at the ends: row 0 with step -1 gives -1, and the
    // last row with step 1 gives count().
    if (row < 0 || to < 0 || to >= lbxFilter->count()) return;
    // takeItem() hands the item over to the caller and insertItem() gives it back to the list, so
    // it must not be deleted in between.
    QListWidgetItem* item = lbxFilter->takeItem(row);
    lbxFilter->insertItem(to, item);
    lbxFilter->setCurrentRow(to);
    TextFromList();
    // Set once more because TextFromList refilled the list, so that repeated moves carry the same
    // mask along.
    lbxFilter->setCurrentRow(to);
}

void TMaskSide::AppendToNew(const QString& shortName)
{
    // Names are joined without a separator: "abc" after "*" gives "*abc". An entry of blanks only
    // is replaced.
    edtNewFilter->setText(edtNewFilter->text().trimmed().isEmpty() ? shortName : edtNewFilter->text() + shortName);
}

bool FolderTreeSize(const QString& root, const std::atomic<bool>& cancel, qint64& size, QString& error)
{
    namespace fs = std::filesystem;
    // The sum grows during the walk, so after a false return it may hold part of the tree and must
    // not be used.
    size = 0;
    // Device and inode identify a file whatever its name, so a 10 MB file with two hard links in
    // the tree adds 10 MB, not 20.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::error_code ec;
    const fs::path start(root.toStdString());
    // With the error code no exception is thrown for a folder that cannot be opened, and option
    // none makes a denied subfolder an error instead of skipping it.
    fs::recursive_directory_iterator it(start, fs::directory_options::none, ec);
    if (ec) {
        error = QString::fromStdString(ec.message());
        return false;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            error = QString::fromStdString(ec.message());
            return false;
        }
        // Looked at once per entry, so a cancel takes effect at the next one.
        if (cancel.load()) {
            error = QStringLiteral("cancelled");
            return false;
        }
        struct stat st {};
        // lstat() describes a link itself, not its target, so links fail the regular-file test
        // below and add nothing.
        if (::lstat(it->path().c_str(), &st) != 0) {
            error = QStringLiteral("cannot read ") + QString::fromStdString(it->path().string());
            return false;
        }
        // Links are never followed: a link to a parent would never end.
        if (!S_ISREG(st.st_mode)) continue;
        if (seen.insert({st.st_dev, st.st_ino}).second) size += st.st_size;
    }
    // A failed increment sets the iterator to the end, which leaves the loop before its own check
    // can see the error. Without this test a broken walk would pass as a complete size.
    if (ec) {
        error = QString::fromStdString(ec.message());
        return false;
    }
    return true;
}

TSizeGroup::TSizeGroup(const QString& prefix, const QString& caption, bool folders, QWidget* parent)
    : QGroupBox(parent), FFolders(folders)
{
    setObjectName(QStringLiteral("dd") + prefix);
    setAcceptDrops(true);
    auto* grid = new QGridLayout(this);
    cbxOn = new QCheckBox(caption, this);
    cbxOn->setObjectName(QStringLiteral("cbx") + prefix);
    edtMB = MakeSpin(this, QStringLiteral("edt") + prefix + QStringLiteral("MB"), 0, 2147483647);
    edtKB = MakeSpin(this, QStringLiteral("edt") + prefix + QStringLiteral("KB"), 0, 2147483647);
    edtB = MakeSpin(this, QStringLiteral("edt") + prefix + QStringLiteral("B"), 0, 2147483647);
    lblNote = new QLabel(this);
    lblNote->setObjectName(QStringLiteral("lbl") + prefix + QStringLiteral("Note"));
    lblNote->setWordWrap(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btn") + prefix + QStringLiteral("Cancel"));
    btnCancel->setVisible(false);
    grid->addWidget(cbxOn, 0, 0, 1, 3);
    grid->addWidget(edtMB, 1, 0);
    grid->addWidget(edtKB, 1, 1);
    grid->addWidget(edtB, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("MByte"), this), 2, 0);
    grid->addWidget(new QLabel(QStringLiteral("KByte"), this), 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Byte"), this), 2, 2);
    grid->addWidget(lblNote, 3, 0, 1, 2);
    grid->addWidget(btnCancel, 3, 2);
    setToolTip(folders ? QStringLiteral("Drop a folder here to take the size of its tree")
                       : QStringLiteral("Drop a file here to take its size"));
    connect(btnCancel, &QPushButton::clicked, this, [this] { CancelCount(); });
}

TSizeGroup::~TSizeGroup()
{
    // The worker must have ended before the members go. This can block until the walk reaches its
    // next entry.
    StopWorker();
}

void TSizeGroup::SetSize(qint64 size)
{
    // Splits the bytes over three fields: 3500000 gives 3 MB, 345 KB and 992 bytes. The MB part is
    // capped at the largest int.
    edtMB->setValue(int(qMin<qint64>(size / 1048576, 2147483647)));
    edtKB->setValue(int((size % 1048576) / 1024));
    edtB->setValue(int(size % 1024));
}

void TSizeGroup::DropNames(const QStringList& names)
{
    // Only the first name counts, and a drop during a running count is ignored, so there is one
    // worker at most.
    if (names.isEmpty() || FWorker) return;
    const QString name = names.first();
    lblNote->clear();
    if (!FFolders) {
        const QFileInfo info(name);
        // A size that cannot be read is no size: the fields go to 0 and say why.
        if (!info.isFile() || !info.isReadable()) {
            SetSize(0);
            lblNote->setText(QStringLiteral("The size of ") + name + QStringLiteral(" cannot be read"));
            return;
        }
        SetSize(info.size());
        setToolTip(QStringLiteral("Size = ") + QString::number(info.size()));
        return;
    }
    // A new flag for each count, as the old one stays true once its worker was stopped. The worker
    // holds its own reference to it.
    FCancel = std::make_shared<std::atomic<bool>>(false);
    auto cancel = FCancel;
    // The result may arrive after the group is gone; this pointer is then null, and the posted
    // call does nothing.
    QPointer<TSizeGroup> self(this);
    lblNote->setText(QStringLiteral("Counting ") + name + QStringLiteral(" .."));
    btnCancel->setVisible(true);
    FWorker = QThread::create([self, cancel, name] {
        qint64 size = 0;
        QString error;
        const bool ok = FolderTreeSize(name, *cancel, size, error);
        const bool cancelled = cancel->load();
        // Posted to the application object, which outlives the group, and queued so that Counted
        // runs on the GUI thread and not in the worker.
        QMetaObject::invokeMethod(
            qApp, [self, ok, size, error, cancelled] {
                // -1 marks a failure, because 0 is a valid size for an empty folder.
                if (self) self->Counted(ok ? size : -1, error, cancelled);
            },
            Qt::QueuedConnection);
    });
    FWorker->start();
}

void TSizeGroup::Counted(qint64 size, const QString& error, bool cancelled)
{
    // Frees the finished thread so that the next drop is accepted. It also sets the cancel flag,
    // which is why the outcome comes in as a parameter and is not read from FCancel here.
    StopWorker();
    btnCancel->setVisible(false);
    // A cancelled count leaves the three fields as they were, while a failed one sets them to 0.
    if (cancelled) {
        lblNote->setText(QStringLiteral("Counting cancelled"));
        return;
    }
    if (size < 0) {
        SetSize(0);
        lblNote->setText(QStringLiteral("The size cannot be computed: ") + error);
        return;
    }
    SetSize(size);
    lblNote->clear();
    setToolTip(QStringLiteral("Size = ") + QString::number(size));
}

void TSizeGroup::CancelCount()
{
    // Only asks the worker to stop; the note and the button change when Counted runs.
    if (FCancel) FCancel->store(true);
}

void TSizeGroup::StopWorker()
{
    if (!FWorker) return;
    // The order matters: the flag makes the walk end early, wait() lets the thread finish, and
    // only then may it be deleted, since destroying a running QThread ends the program.
    CancelCount();
    FWorker->wait();
    delete FWorker;
    FWorker = nullptr;
}

void TSizeGroup::dragEnterEvent(QDragEnterEvent* event)
{
    // Takes anything with URLs; the drop itself sorts out those that are not local.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TSizeGroup::dropEvent(QDropEvent* event)
{
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) names << url.toLocalFile();
    // If no URL was local the list is empty, and DropNames leaves the fields and the note
    // unchanged.
    DropNames(names);
    event->acceptProposedAction();
}
