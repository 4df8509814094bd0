/*
 * Builds a throwaway 3072-bit RSA pair and hands out its public half as a 411-byte blob (24-byte
 * header, 3-byte exponent, 384-byte modulus) and PKCS#1 v1.5 SHA-256 signatures of package names,
 * so tests can sign names for a key that the code under test parses from that blob.
 */
#pragma once

// A release-signing key pair made at test time with OpenSSL: the public half as the host's
// 411-byte RSA public-key blob, and signatures of package names made with the private half.

#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace halvex::testing {

class UpdateSigningKey {
 public:
  // EVP_RSA_gen uses the public exponent 65537 (0x010001), which is why three exponent bytes are
  // enough for the blob.
  UpdateSigningKey() : key_(EVP_RSA_gen(3072), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("cannot make an RSA key");
  }

  QByteArray publicBlob() const {
    BIGNUM* modulus = nullptr;
    BIGNUM* exponent = nullptr;
    EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N, &modulus);
    EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E, &exponent);
    QByteArray blob;
    // Appends a 32-bit value least significant byte first; six words make the 24-byte header.
    const auto word = [&blob](quint32 value) {
      for (int i = 0; i < 4; ++i) blob.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    word(0x31415352);  // "RSA1"
    word(3072);
    // The third and fourth words equal the byte counts of the exponent and modulus that follow in
    // the tail.
    word(3);
    word(384);
    word(0);
    word(0);
    QByteArray tail(387, '\0');
    // BN_bn2binpad writes big-endian, left-padded to exactly 3 and 384 bytes, so 24 + 387 gives
    // the 411-byte blob.
    BN_bn2binpad(exponent, reinterpret_cast<unsigned char*>(tail.data()), 3);
    BN_bn2binpad(modulus, reinterpret_cast<unsigned char*>(tail.data()) + 3, 384);
    BN_free(modulus);
    BN_free(exponent);
    return blob + tail;
  }

  // RSASSA-PKCS1-v1_5 with SHA-256 over the name's bytes.
  QByteArray sign(const QString& name) const {
    // Latin-1 bytes of the name; a character outside Latin-1 becomes '?', so such a name's
    // signature covers different bytes.
    const QByteArray message = name.toLatin1();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_PKEY_CTX* keyContext = nullptr;
    // 384 bytes is 3072 bits; EVP_DigestSign writes the real length back into length, and the
    // array is resized to it.
    QByteArray signature(384, '\0');
    size_t length = static_cast<size_t>(signature.size());
    if (EVP_DigestSignInit(context, &keyContext, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<size_t>(message.size())) != 1) {
      // The key context from EVP_DigestSignInit belongs to context, so freeing context alone
      // releases both.
      EVP_MD_CTX_free(context);
      throw std::runtime_error("cannot sign");
    }
    EVP_MD_CTX_free(context);
    signature.resize(static_cast<qsizetype>(length));
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace halvex::testing
