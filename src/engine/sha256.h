// SHA-256 of an image, for the run record (no library needed).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace engine_hash {

class Sha256 {
public:
    Sha256();
    void Update(const std::uint8_t* data, std::size_t length);
    std::array<std::uint8_t, 32> Finish();

    // Lower-case hex digest of a whole buffer into `hex` (64 digits and a NUL).
    static void HexOf(const std::uint8_t* data, std::size_t length, char (&hex)[65]);

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingLength_ = 0;
    std::uint64_t totalLength_ = 0;
};

}  // namespace engine_hash
