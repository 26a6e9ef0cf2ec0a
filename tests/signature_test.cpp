#include "command/signature.h"

#include <gtest/gtest.h>

#include <string>

namespace autologin {
namespace {

TEST(Sha1Hex, KnownVectors) {
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1_hex(std::string("a\0b", 3)), "4a3dec2d1f8245280855c42db0ee4239f917fdb8")
        << "bytes after a NUL are hashed too";
}

// Digests of auth + time + the development secret, computed independently.
constexpr char kUserSig[] = "a26067d8ef5e6a604ded9166d1e84e4f83400bd5";   // "user42", "1700000000"
constexpr char kEmptySig[] = "9a4e1c244ef6395106d80546809aaf6d7a6055fd";  // "", ""
constexpr char kAbcSig[] = "40a07396521f06ca2b07cc26e4bfdc5eb469a8d1";    // "ab", "c"

struct SigCase {
    const char* label;
    std::string sig;
    bool accepted;
};

TEST(VerifySignature, ComparesHexDigitsInAnyCase) {
    const std::string good = kUserSig;
    const SigCase cases[] = {
        {"lower case", good, true},
        {"upper case", "A26067D8EF5E6A604DED9166D1E84E4F83400BD5", true},
        {"mixed case", "a26067D8ef5E6a604DED9166d1e84e4f83400Bd5", true},
        {"39 chars", good.substr(0, 39), false},
        {"41 chars", good + "0", false},
        {"non-hex char", "g" + good.substr(1), false},
        {"first digit wrong", "b" + good.substr(1), false},
        {"last digit wrong", good.substr(0, 39) + "4", false},
        {"empty", "", false},
        {"digest of the secret alone", kEmptySig, false},
    };
    for (const SigCase& c : cases) {
        EXPECT_EQ(verify_signature("user42", "1700000000", c.sig), c.accepted) << c.label;
    }
}

TEST(VerifySignature, SignsTheBareConcatenationOfAuthAndTime) {
    EXPECT_TRUE(verify_signature("", "", kEmptySig));
    EXPECT_TRUE(verify_signature("ab", "c", kAbcSig));
    EXPECT_TRUE(verify_signature("a", "bc", kAbcSig));
    EXPECT_TRUE(verify_signature("", "abc", kAbcSig));
    EXPECT_FALSE(verify_signature("c", "ab", kAbcSig));
    EXPECT_FALSE(verify_signature("1700000000", "user42", kUserSig));
}

}  // namespace
}  // namespace autologin
