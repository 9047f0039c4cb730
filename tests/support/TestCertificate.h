/*
 * Generates a P-256 key, builds an X.509 certificate around it in memory, signs it with that same
 * key and carries both over to Qt's types as PEM text. make() returns nothing when OpenSSL gives
 * no key or certificate object, or when Qt cannot read either one back.
 */
#pragma once

#include <QSslCertificate>
#include <QSslKey>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <optional>

namespace tolvane::testing {

// A self-signed certificate for 127.0.0.1, made with OpenSSL for one test run.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    static std::optional<TestCertificate> make() {
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        if (!pkey || !cert)
            return std::nullopt;
        // Versions count from zero, so 2 means X.509 v3, which the extensions below need.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago until a day from now, 25 hours in all, so a slightly slow clock
        // still accepts it.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, pkey);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // Clients match an IP address against the subject alternative name; CA:TRUE lets the
        // certificate act as its own issuer.
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        // Signed last, because the signature covers the fields and extensions set above.
        X509_sign(cert, pkey, EVP_sha256());
        // The BIO owns the bytes data points to, so out copies them before the BIO is freed.
        auto pem = [](auto write) {
            BIO* bio = BIO_new(BIO_s_mem());
            write(bio);
            char* data = nullptr;
            long size = BIO_get_mem_data(bio, &data);
            QByteArray out(data, size);
            BIO_free(bio);
            return out;
        };
        TestCertificate made;
        made.certificate = QSslCertificate(pem([&](BIO* b) { PEM_write_bio_X509(b, cert); }), QSsl::Pem);
        made.key = QSslKey(
            pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, pkey, nullptr, nullptr, 0, nullptr, nullptr); }),
            QSsl::Ec, QSsl::Pem);
        X509_free(cert);
        EVP_PKEY_free(pkey);
        if (made.certificate.isNull() || made.key.isNull())
            return std::nullopt;
        return made;
    }
};

} // namespace tolvane::testing
