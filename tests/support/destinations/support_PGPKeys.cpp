/*
 * Generates an OpenPGP key pair inside a fresh RNP context and writes its public and secret halves
 * to two files. MakePGPKeyPair describes the keys in JSON, lets RNP generate them and calls Save
 * once for each half. Because the context starts with no keys loaded, each file holds just the new
 * pair. GivePass answers RNP whenever it needs the passphrase.
 */
#include "support_PGPKeys.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <QFile>
#include <cstring>

namespace {

// ctx is the QByteArray that MakePGPKeyPair registered. The copy includes the terminating zero, so
// an 8-byte passphrase needs a buffer of at least 9. Returning false tells RNP that no passphrase
// is available.
bool GivePass(rnp_ffi_t, void* ctx, rnp_key_handle_t, const char*, char buf[], size_t len)
{
    const QByteArray* p = static_cast<const QByteArray*>(ctx);
    if (p->isEmpty() || size_t(p->size()) >= len) return false;
    memcpy(buf, p->constData(), size_t(p->size()) + 1);
    return true;
}

bool Save(rnp_ffi_t ffi, const QString& file, uint32_t flags, bool armored)
{
    rnp_output_t out = nullptr, arm = nullptr;
    if (rnp_output_to_path(&out, QFile::encodeName(file).constData()) != RNP_SUCCESS) return false;
    rnp_output_t target = out;
    if (armored) {
        rnp_output_to_armor(out, &arm, (flags & RNP_LOAD_SAVE_SECRET_KEYS) ? "secret key" : "public key");
        target = arm;
    }
    const bool ok = rnp_save_keys(ffi, "GPG", target, flags) == RNP_SUCCESS;
    // The armor layer writes into out, so it has to be finished first; its closing lines would
    // otherwise miss the file.
    if (arm) {
        rnp_output_finish(arm);
        rnp_output_destroy(arm);
    }
    rnp_output_finish(out);
    rnp_output_destroy(out);
    return ok;
}

}  // namespace

bool MakePGPKeyPair(const QString& publicFile, const QString& secretFile, const QString& userId,
                    const QString& passphrase, bool armored)
{
    rnp_ffi_t ffi = nullptr;
    if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS) return false;
    const QByteArray pass = passphrase.toUtf8();
    // RNP keeps the pointer to pass, not a copy, so pass must outlive the context. It does, since
    // ffi is destroyed before this function returns.
    rnp_ffi_set_pass_provider(ffi, GivePass, const_cast<QByteArray*>(&pass));
    // The fragment starts with a comma because it is appended after "usage" in both the primary
    // key and the subkey. When empty, it leaves the JSON valid and both keys unprotected.
    const QByteArray protection =
        pass.isEmpty() ? QByteArray() : QByteArray(R"(,"protection":{"cipher":"AES256","hash":"SHA256"})");
    const QByteArray json =
        R"({"primary":{"type":"EDDSA","userid":")" + userId.toUtf8() + R"(","usage":["sign"])" + protection +
        R"(},"sub":{"type":"ECDH","curve":"Curve25519","usage":["encrypt"])" + protection + "}}";
    char* results = nullptr;
    bool ok = rnp_generate_key_json(ffi, json.constData(), &results) == RNP_SUCCESS;
    rnp_buffer_destroy(results);
    // The first failure skips the later steps but still reaches the cleanup. If saving the secret
    // key fails, the public file already written stays on disk.
    ok = ok && Save(ffi, publicFile, RNP_LOAD_SAVE_PUBLIC_KEYS, armored);
    ok = ok && Save(ffi, secretFile, RNP_LOAD_SAVE_SECRET_KEYS, armored);
    rnp_ffi_destroy(ffi);
    return ok;
}
