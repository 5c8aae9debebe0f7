/*
 * Constructors of the shared delivery settings: each level hands its parent up to the next. The
 * encryption and verification settings are created as children of the object that holds them,
 * named after the properties they are stored under.
 */
#include "DeliverySettings.h"

TDmRenameSettings::TDmRenameSettings(QObject* parent) : TPersistent(parent) {}

TDmRenameSettings::~TDmRenameSettings() = default;

TDmDeliveryRename::TDmDeliveryRename(QObject* parent) : TDmRenameSettings(parent) {}

TDmDeliverySettings::TDmDeliverySettings(QObject* parent)
    : TDmDeliveryRename(parent), FCrypto(new TDmCrypto(this))
{
    FCrypto->setObjectName(QStringLiteral("Crypto"));
}

TDmTreeDelivery::TDmTreeDelivery(QObject* parent) : TDmDeliverySettings(parent), FVerify(new TDmVerify(this))
{
    FVerify->setObjectName(QStringLiteral("Verify"));
}

TDmRemoteDelivery::TDmRemoteDelivery(QObject* parent) : TDmTreeDelivery(parent) {}

TDmRemoteFileDelivery::TDmRemoteFileDelivery(QObject* parent) : TDmRemoteDelivery(parent) {}
