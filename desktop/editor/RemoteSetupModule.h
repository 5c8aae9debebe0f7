#pragma once

// The shared pages of the FTP and SFTP setups read from and written to their
// module (TdmFTP, TDmSFTP): the tunnels always, the destination pages only
// for a destination.

#include "ConnectionPages.h"
#include "CryptoPages.h"
#include "RemoteSetupPages.h"
#include "RenamePage.h"

#include <QLineEdit>

template <class M>
void LoadRemotePages(const TRemoteSharedPages& p, const M& m, bool destination)
{
    p.Socks->Load(&m, m.GetDecSocksPassword());
    p.WebTunnel->Load(&m, m.GetDecWebTunnelPassword());
    p.PortKnock->Load(&m, m.KnockKnock());
    if (!destination) return;
    p.FileDir->Load(&m);
    p.Rename->LoadSwitches(&m);
    p.Rename->Tables.LoadFrom(TRemoteRenameView<const M>(m));
    p.Crypto->LoadFrom(*m.Crypto());
}

template <class M>
void StoreRemotePages(const TRemoteSharedPages& p, M& m, bool destination)
{
    p.Socks->Store(&m);
    p.WebTunnel->Store(&m);
    p.PortKnock->Store(&m, m.KnockKnock());
    if (!destination) return;
    p.FileDir->Store(&m);
    TRemoteRenameView<M> view(m);
    p.Rename->Tables.SaveTo(view);
    p.Rename->SaveSwitches(&m);
    p.Crypto->SaveTo(*m.Crypto());
}

// The tunnels' passwords, stored encrypted; false with the reason.
template <class M>
bool StoreTunnelPasswords(const TRemoteSharedPages& p, M& m, QString& error)
{
    return m.SetEncSocksPassword(p.Socks->edtSFtpSocksPassword->text(), &error) &&
           m.SetEncWebTunnelPassword(p.WebTunnel->edtWebTunnelPassword->text(), &error);
}
