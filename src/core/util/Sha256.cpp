// libcrypto, opened the first time a digest is taken. Linked into the
// executable, it was loaded and relocated at every start of the window,
// which takes none until a skill, a checkpoint or a review needs one.
#include "core/util/Sha256.h"

#include "core/util/OnDemandLibrary.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace corvel {

namespace {

struct CryptoEntryPoints
{
    decltype(&::EVP_MD_CTX_new) contextNew = nullptr;
    decltype(&::EVP_MD_CTX_free) contextFree = nullptr;
    decltype(&::EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&::EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&::EVP_DigestFinal_ex) digestFinal = nullptr;
    decltype(&::EVP_Digest) digest = nullptr;
    const EVP_MD *sha256 = nullptr;
};

const CryptoEntryPoints &cryptoLibrary()
{
    using OnDemandLibrary::resolve;
    static const CryptoEntryPoints entries = [] {
        constexpr const char *soname = "libcrypto.so.3";
        CryptoEntryPoints e;
        void *library = OnDemandLibrary::open(soname);
        if (!library)
            return e;
        bool complete = true;
        decltype(&::OPENSSL_init_crypto) initCrypto = nullptr;
        decltype(&::OPENSSL_thread_stop) threadStop = nullptr;
        decltype(&::EVP_sha256) sha256 = nullptr;
        resolve(library, "OPENSSL_init_crypto", initCrypto, complete);
        resolve(library, "OPENSSL_thread_stop", threadStop, complete);
        resolve(library, "EVP_sha256", sha256, complete);
        resolve(library, "EVP_MD_CTX_new", e.contextNew, complete);
        resolve(library, "EVP_MD_CTX_free", e.contextFree, complete);
        resolve(library, "EVP_DigestInit_ex", e.digestInit, complete);
        resolve(library, "EVP_DigestUpdate", e.digestUpdate, complete);
        resolve(library, "EVP_DigestFinal_ex", e.digestFinal, complete);
        resolve(library, "EVP_Digest", e.digest, complete);
        if (!complete) {
            OnDemandLibrary::reportIncomplete(soname);
            return CryptoEntryPoints{};
        }
        if (initCrypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1)
            return CryptoEntryPoints{};
        // Reading the configuration leaves the reading thread with state of
        // its own, which OpenSSL frees only if that thread ends before
        // OpenSSL's exit handler runs: a pool thread still alive at exit, or
        // joined after the handler, never does. Digests do not need it.
        threadStop();
        e.sha256 = sha256();
        return e;
    }();
    return entries;
}

const CryptoEntryPoints &availableLibrary()
{
    const CryptoEntryPoints &crypto = cryptoLibrary();
    if (!crypto.sha256)
        throw std::runtime_error("SHA-256 is not available");
    return crypto;
}

} // namespace

struct Sha256::Context
{
    const CryptoEntryPoints &crypto = availableLibrary();
    EVP_MD_CTX *ctx = crypto.contextNew();
    ~Context() { crypto.contextFree(ctx); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    if (!m_context->ctx || m_context->crypto.digestInit(m_context->ctx, m_context->crypto.sha256, nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes)
{
    m_context->crypto.digestUpdate(m_context->ctx, bytes.data(), size_t(bytes.size()));
}

QByteArray Sha256::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    m_context->crypto.digestFinal(m_context->ctx, digest, &length);
    return QByteArray(reinterpret_cast<const char *>(digest), qsizetype(length));
}

QByteArray Sha256::hash(QByteArrayView bytes)
{
    const CryptoEntryPoints &crypto = availableLibrary();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (crypto.digest(bytes.data(), size_t(bytes.size()), digest, &length, crypto.sha256, nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    return QByteArray(reinterpret_cast<const char *>(digest), qsizetype(length));
}

QString Sha256::hex(QByteArrayView bytes)
{
    return QString::fromLatin1(hash(bytes).toHex());
}

} // namespace corvel
