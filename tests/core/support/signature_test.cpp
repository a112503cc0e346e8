#include "core/support/signature.h"

#include <gtest/gtest.h>

#include "core/support/error.h"
#include "support/test_keys.h"

namespace qiv_start::core {
namespace {

using test::kTestPublicKeyA;
using test::kTestPublicKeyB;

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST(Base64, KnownTextsRoundTrip) {
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"},
                                                         {std::string("\0\xFF\xFE", 3), "AP/+"}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode_base64(bytes), text);
        EXPECT_EQ(decode_base64(text), bytes) << text;
    }
}

TEST(Base64, AnythingButCanonicalPaddedTextIsRefused) {
    for (const char* text : {"Zg", "Zg=", "Zm9vY", "Z===", "====", "Zg==Zg==", "Zm 9v", "Zm9v\n",
                             "Zm-_", "=Zm9", "Zh==", "Zm9="}) {
        EXPECT_EQ(decode_base64(text), std::nullopt) << text;
    }
    EXPECT_EQ(decode_base64(std::string_view("Zm9\0", 4)), std::nullopt);
}

// RFC 8032, section 7.1, test 1: the empty message.
TEST(Signature, MatchesTheStandardTestVector) {
    const TSigningKey key = TSigningKey::from_seed(
        from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    EXPECT_EQ(decode_base64(key.public_key()),
              from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    const std::string signature = key.sign("");
    EXPECT_EQ(
        decode_base64(signature),
        from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a3"
                 "3bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
    EXPECT_TRUE(is_signed_by("", signature, {key.public_key()}));
}

TEST(Signature, VerifiesOnlyTheExactBytesWithATrustedKey) {
    const std::string message = "<qiv_start>\r\n</qiv_start>\r\n";
    const std::string signature = test::test_key_a().sign(message);
    EXPECT_TRUE(is_signed_by(message, signature, {kTestPublicKeyA}));
    // As a tool writes it on a line of its own.
    EXPECT_TRUE(is_signed_by(message, signature + "\n", {kTestPublicKeyA}));
    EXPECT_TRUE(is_signed_by(message, " " + signature + "\r\n", {kTestPublicKeyA}));
    // A second key, as during a rotation, and a key that is not a key at all next to it.
    EXPECT_TRUE(
        is_signed_by(message, signature, {"bm90IGEga2V5", kTestPublicKeyB, kTestPublicKeyA}));

    EXPECT_FALSE(is_signed_by(message, signature, {}));
    EXPECT_FALSE(is_signed_by(message, signature, {kTestPublicKeyB}));
    EXPECT_FALSE(is_signed_by(message.substr(1), signature, {kTestPublicKeyA}));
    EXPECT_FALSE(is_signed_by(message + " ", signature, {kTestPublicKeyA}));
    EXPECT_FALSE(is_signed_by(message, test::test_key_b().sign(message), {kTestPublicKeyA}));
    EXPECT_FALSE(is_signed_by(message, "", {kTestPublicKeyA}));
    EXPECT_FALSE(is_signed_by(message, signature.substr(0, 84) + "AAA=", {kTestPublicKeyA}));
    EXPECT_FALSE(is_signed_by(message, signature.substr(4), {kTestPublicKeyA}));
    EXPECT_FALSE(is_signed_by(message, signature + signature, {kTestPublicKeyA}));
}

TEST(SigningKey, PemKeepsTheKeyAndAnythingElseIsRefused) {
    const TSigningKey key = TSigningKey::generate();
    const std::string pem = key.to_pem();
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pem;
    const TSigningKey again = TSigningKey::from_pem(pem);
    EXPECT_EQ(again.public_key(), key.public_key());
    EXPECT_TRUE(is_signed_by("abc", again.sign("abc"), {key.public_key()}));
    EXPECT_NE(TSigningKey::generate().public_key(), key.public_key());

    EXPECT_THROW(TSigningKey::from_pem(""), TError);
    EXPECT_THROW(TSigningKey::from_pem(pem.substr(0, pem.size() / 2)), TError);
    EXPECT_THROW(TSigningKey::from_seed("short"), TError);
}

}  // namespace
}  // namespace qiv_start::core
