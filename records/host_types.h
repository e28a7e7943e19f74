// Scalar and string forms of the host's record fields.
//
// The host writes little-endian integers at any byte offset, so every multi-byte field is held as
// its raw bytes and decoded explicitly. All of these types have alignment 1: a record built from
// them has no padding and the same layout on every machine, whatever its byte order.
#pragma once

#include <cstddef>
#include <cstdint>

struct u16le {
    uint8_t b[2];
    constexpr operator uint16_t() const { return uint16_t(b[0] | (b[1] << 8)); }
    constexpr u16le& operator=(uint16_t v) {
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
        return *this;
    }
};

struct s16le {
    uint8_t b[2];
    // The conversion to a narrower signed type is modular in C++20, so this is two's complement.
    constexpr operator int16_t() const { return int16_t(uint16_t(b[0] | (b[1] << 8))); }
    constexpr s16le& operator=(int16_t v) {
        b[0] = uint8_t(v);
        b[1] = uint8_t(uint16_t(v) >> 8);
        return *this;
    }
};

struct s32le {
    uint8_t b[4];
    constexpr operator int32_t() const {
        return int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                       (uint32_t(b[3]) << 24));
    }
    constexpr s32le& operator=(int32_t v) {
        const auto u = uint32_t(v);
        b[0] = uint8_t(u);
        b[1] = uint8_t(u >> 8);
        b[2] = uint8_t(u >> 16);
        b[3] = uint8_t(u >> 24);
        return *this;
    }
};

// A text field of capacity N: a length byte, then N character bytes with no terminating zero.
template <std::size_t N>
struct host_string {
    static constexpr std::size_t capacity = N;
    uint8_t len;
    uint8_t ch[N];
};

static_assert(sizeof(u16le) == 2 && alignof(u16le) == 1);
static_assert(sizeof(s16le) == 2 && alignof(s16le) == 1);
static_assert(sizeof(s32le) == 4 && alignof(s32le) == 1);
static_assert(sizeof(host_string<40>) == 41 && alignof(host_string<40>) == 1);
