#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// A plain read-only text window for help texts, in the system's
// fixed-pitch font. Its callers create it once and keep it; its position
// and size are kept in the program's form store.
class TfrmInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmInfo(QWidget* parent = nullptr);

    QPlainTextEdit* MemoInfo;
    QPushButton* btnClose;
    bool SaveInfo = true;

    // Caption, the memo emptied and filled from file (or the line
    // "<file> doesn't exists"), shown without waiting.
    void ShowFile(const QString& caption, const QString& file);
    void btnCloseClick();
    // Placed where it was last on its first showing; kept on each hiding.
    void setVisible(bool visible) override;

private:
    bool FPlaced = false;
};
