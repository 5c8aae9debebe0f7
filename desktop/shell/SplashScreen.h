#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;

// The start-up splash, also the "please wait" box of long rule operations.
class TfrmSplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSplashScreen(QWidget* parent = nullptr);
    // Names the operation under way and paints at once.
    void SetOperation(const QString& text);
    QString Operation() const;

    QGroupBox* gbxTop;
    QLabel* lblCorventaX;
    QLabel* lblVersion;
    QLabel* lblLoadingConfig;
    QLabel* lblPleaseWait;
    QLabel* imgSearch;
};
