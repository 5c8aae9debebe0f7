#include "DeliverySettings.h"

TDmDeliveryRename::TDmDeliveryRename(QObject* parent) : TPersistent(parent) {}

TDmDeliveryRename::~TDmDeliveryRename() = default;

TDmDeliverySettings::TDmDeliverySettings(QObject* parent)
    : TDmDeliveryRename(parent), FCrypto(new TDmCrypto(this))
{
    FCrypto->setObjectName(QStringLiteral("Crypto"));
}

TDmRemoteDelivery::TDmRemoteDelivery(QObject* parent)
    : TDmDeliverySettings(parent), FVerify(new TDmVerify(this))
{
    FVerify->setObjectName(QStringLiteral("Verify"));
}

TDmRemoteFileDelivery::TDmRemoteFileDelivery(QObject* parent) : TDmRemoteDelivery(parent) {}
