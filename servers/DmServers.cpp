/*
 * Switches a host's built-in servers on and off through the single holder GDmServers. Start makes
 * a module, reads its stored settings, then initialises and opens it; stopping a server simply
 * destroys its module. The HTTP module comes from a maker that must be registered beforehand,
 * while the FTP module is built directly. GMakerLock guards only that maker; the holder and its
 * modules have no lock here.
 */
#include "DmServers.h"

#include "AppStorage.h"
#include "Cipher.h"
#include "DmFTPSrv.h"

#include <exception>
#include <mutex>

namespace {

std::mutex GMakerLock;
TDmServerMaker GHTTPMaker;
TDmServers* GDmServers = nullptr;

}  // namespace

void RegisterDmHTTPSrvMaker(TDmServerMaker maker)
{
    std::lock_guard<std::mutex> lock(GMakerLock);
    GHTTPMaker = std::move(maker);
}

TDmServers::TDmServers(QObject* parent) : TPersistent(parent) {}

TDmServers::~TDmServers()
{
    StopAll();
}

bool TDmServers::CreateDmHTTPSrv(bool create)
{
    try {
        if (!create) {
            auto gone = std::move(FDmHTTPSrv);  // the field is clear before the module goes
            gone.reset();
            return true;
        }
        if (!FDmHTTPSrv) {
            TDmServerMaker maker;
            {
                std::lock_guard<std::mutex> lock(GMakerLock);
                // The maker is copied and run outside the lock, so it may itself call
                // RegisterDmHTTPSrvMaker without blocking. A maker that returns null makes this
                // call return false.
                maker = GHTTPMaker;
            }
            if (!maker) return false;
            FDmHTTPSrv = maker();
        }
        return FDmHTTPSrv != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

bool TDmServers::CreateDmFTPSrv(bool create)
{
    try {
        if (!create) {
            auto gone = std::move(FDmFTPSrv);
            gone.reset();
            return true;
        }
        if (!FDmFTPSrv) FDmFTPSrv = std::make_unique<TDmFTPSrv>();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TDmServers::Start(bool use, std::unique_ptr<TDmServerModule>& module, bool (TDmServers::*create)(bool),
                       const QString& section)
{
    if (!use) {
        (this->*create)(false);
        return;
    }
    // module refers to the holder's own slot, which may still be empty when it is passed in;
    // create fills it, so the second test sees the new module.
    if (!(this->*create)(true) || !module) return;
    if (FStore) FStore->ReadPersistent(section, module.get());
    // A module that does not init stays closed; its own debug lines say why.
    if (module->InitServer()) module->OpenServer();
}

void TDmServers::StartDmHTTPSrv()
{
    Start(FUseHTTPSrv, FDmHTTPSrv, &TDmServers::CreateDmHTTPSrv, QStringLiteral("Quillorex\\DmHTTPSrv"));
}

void TDmServers::StartDmFTPSrv()
{
    Start(FUseFTPSrv, FDmFTPSrv, &TDmServers::CreateDmFTPSrv, QStringLiteral("Quillorex\\DmFTPSrv"));
}

void TDmServers::StartAll()
{
    StartDmHTTPSrv();
    StartDmFTPSrv();
}

void TDmServers::StopAll()
{
    CreateDmHTTPSrv(false);
    CreateDmFTPSrv(false);
}

QString TDmTCPClient::GetDecUserPassword() const
{
    return DecodePassword(FPassword, ScramblerKey());
}

bool TDmTCPClient::SetEncUserPassword(const QString& plain, QString* error)
{
    bool ok = false;
    const QString enc = EncodePassword(plain, ScramblerKey(), &ok, error);
    // A failed encoding leaves the old password in place.
    if (ok) FPassword = enc;
    return ok;
}

bool CreateDmServers(bool create, TJvCustomAppStorage* store)
{
    try {
        if (!create) {
            TDmServers* gone = GDmServers;
            // The global is cleared first, so DmServers() already returns null while the
            // destructor stops the modules.
            GDmServers = nullptr;
            delete gone;
            return true;
        }
        if (!GDmServers) GDmServers = new TDmServers;
        // A null store keeps the one set earlier.
        if (store) GDmServers->SetStore(store);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadDmServers()
{
    if (!GDmServers) return false;
    if (!GDmServers->Store()) return true;
    GDmServers->Store()->ReadPersistent(QStringLiteral("Quillorex\\DmServers"), GDmServers);
    return true;
}

TDmServers* DmServers()
{
    return GDmServers;
}
