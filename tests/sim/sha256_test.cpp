/*
 * Checks the SHA-256 code against known digests in two ways: whole texts through the one-call
 * HexOf, and a million bytes through repeated Update calls closed by Finish. The second way also
 * covers data carried over between calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "sha256.h"

namespace {

std::string HexOfText(const std::string& text) {
    return sim::Sha256::HexOf(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(HexOfText(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(HexOfText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexOfText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 55 and 56 bytes straddle the length field's place in the last block.
    EXPECT_EQ(HexOfText(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(HexOfText(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

TEST(Sha256, MillionAFedInUnevenPieces) {
    // A size that is no multiple of the 64-byte hash block makes pieces end inside a block: 997 is
    // 15 blocks and 37 bytes. 1003 full pieces cover 999991 bytes, and the last Update gets the
    // remaining 9.
    std::string piece(997, 'a');
    sim::Sha256 hash;
    std::size_t left = 1000000;
    while (left > 0) {
        std::size_t n = left < piece.size() ? left : piece.size();
        hash.Update(reinterpret_cast<const std::uint8_t*>(piece.data()), n);
        left -= n;
    }
    auto digest = hash.Finish();
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : digest) text += {kDigits[byte >> 4], kDigits[byte & 15]};
    EXPECT_EQ(text, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
