#pragma once

#include "FilterParts.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

// The proxy and port-knock pages of the connection dialogs (mail, FTP,
// SFTP). Each binds its controls to the module's properties of the same
// names; the passwords are the dialog's to unscramble and scramble.

// "Socks": UseSocks, SocksHost, SocksPort, SocksVersion,
// SocksAuthentication, SocksUserCode, SocksUseResolveAddres, SocksUseIPv6.
class TSocksPage : public QWidget {
    Q_OBJECT
public:
    explicit TSocksPage(QWidget* parent = nullptr);
    QCheckBox* cbxSFtpUseSocks;
    QLineEdit* edtSFtpSocksHost;
    QSpinBox* edtSFtpSocksPort;
    QComboBox* cbxSFtpSocksVersion;
    QComboBox* cbxSFtpSocksAuthentication;
    QLineEdit* edtSFtpSocksUserCode;
    QLineEdit* edtSFtpSocksPassword;
    QCheckBox* cbxSFtpSocksUseResolveAddress;
    QCheckBox* cbxSFtpSocksUseIPv6;
    void Load(const QObject* module, const QString& plainPassword);
    void Store(QObject* module) const;

private:
    TPropertyBinding FBinding;
};

// "Web Tunnel": UseWebTunneling, WebTunnelAddress, WebTunnelPort,
// WebTunnelAuthentication, WebTunnelUserId, WebTunnelRequestHeaders.
class TWebTunnelPage : public QWidget {
    Q_OBJECT
public:
    explicit TWebTunnelPage(QWidget* parent = nullptr);
    QCheckBox* cbxUseWebTunnel;
    QLineEdit* edtWebTunnelHost;
    QSpinBox* edtWebTunnelPort;
    QComboBox* cmbWebTunnelAuthentication;
    QLineEdit* edtWebTunnelUsername;
    QLineEdit* edtWebTunnelPassword;
    QPlainTextEdit* mmWebTunnelRequestHeaders;
    void Load(const QObject* module, const QString& plainPassword);
    void Store(QObject* module) const;

private:
    TPropertyBinding FBinding;
};

// "Port Knock": the module's UsePortKnock and its knock object's Address,
// BeforeConnectRules, AfterDisconnectRules and UseIPv6.
class TPortKnockPage : public QWidget {
    Q_OBJECT
public:
    explicit TPortKnockPage(QWidget* parent = nullptr);
    QCheckBox* cbxUsePortKnock;
    QLineEdit* edtPortKnockHost;
    QLineEdit* edtPortKnockBCSequence;
    QLineEdit* edtPortKnockADSequence;
    QCheckBox* cbxPortKnockUseIPv6;
    QPlainTextEdit* mmPortKnockSyntax;
    void Load(const QObject* module, const QObject* knock);
    void Store(QObject* module, QObject* knock) const;
    // Why a sequence cannot be used while knocking is on; empty when both parse.
    QString Fault() const;

private:
    TPropertyBinding FBinding, FKnockBinding;
};
