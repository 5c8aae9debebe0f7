#pragma once

#include <QDialog>
#include <QSet>
#include <QStringList>

class QLabel;
class QPushButton;
class QTableWidget;

// " ExitCode = Destination Setup": which destinations a file goes to for
// each exit code of the "Before Move/Copy/Delete" command. Every cell must
// be a number and every destination one of the rule's (0: all of them); a
// refused cell turns red with its reason beside the grid and Save waits
// until every cell is right. New rows start empty.
class TfrmExitCodeDestination : public QDialog {
    Q_OBJECT
public:
    explicit TfrmExitCodeDestination(QWidget* parent = nullptr);

    bool ecdSaveSetup = false;
    // The numbers of the rule's destinations ("ID3" gives 3).
    QSet<qint64> DestinationIds;

    QTableWidget* vleExitCodeDestination;
    QLabel* lblFault;
    QPushButton* btnInsert;
    QPushButton* btnAdd;
    QPushButton* btnDelete;
    QPushButton* btnSave;
    QPushButton* btnClose;

    void SetLines(const QStringList& lines);
    QStringList Lines() const;
    // Why the cell cannot be saved, empty when it can.
    QString CellFault(int row, int column) const;
    // Marks every cell; the first reason (with its row), empty when all are right.
    QString Validate();

    void InsertZeroRow(int row);
    void btnInsertClick();
    void btnAddClick();
    void btnDeleteClick();
    void btnSaveClick();
};

// The destination numbers of a rule's destination entries.
QSet<qint64> RuleDestinationNumbers(const QStringList& entries);
