// Bounded reading of untrusted bytes. Every parser of the library reads its input through
// ByteReader instead of doing pointer arithmetic itself: each read either succeeds in full
// or fails without moving, so a parser can never step past the end of its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelto {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, size_t len)
        : data_(static_cast<const uint8_t*>(data)), len_(data ? len : 0) {}

    size_t size() const { return len_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return len_ - pos_; }
    bool empty() const { return pos_ == len_; }
    // The bytes not yet read (valid while the underlying buffer lives).
    const uint8_t* here() const { return data_ + pos_; }

    bool skip(size_t n) {
        if (n > remaining()) return false;
        pos_ += n;
        return true;
    }
    // Moves to an absolute position inside the buffer.
    bool seek(size_t pos) {
        if (pos > len_) return false;
        pos_ = pos;
        return true;
    }
    bool peek_u8(uint8_t& out) const {
        if (empty()) return false;
        out = data_[pos_];
        return true;
    }
    bool u8(uint8_t& out) {
        if (!peek_u8(out)) return false;
        ++pos_;
        return true;
    }
    bool u16le(uint16_t& out) { return fixed(out, 2, false); }
    bool u32le(uint32_t& out) { return fixed(out, 4, false); }
    bool u16be(uint16_t& out) { return fixed(out, 2, true); }
    bool u32be(uint32_t& out) { return fixed(out, 4, true); }

    // A view of the next n bytes; the reader moves past them.
    bool bytes(size_t n, const uint8_t*& out) {
        if (n > remaining()) return false;
        out = data_ + pos_;
        pos_ += n;
        return true;
    }
    bool copy(void* dst, size_t n) {
        const uint8_t* p = nullptr;
        if (!bytes(n, p)) return false;
        if (n) std::memcpy(dst, p, n);
        return true;
    }
    // A reader over the next n bytes only; this reader moves past them.
    bool sub(size_t n, ByteReader& out) {
        const uint8_t* p = nullptr;
        if (!bytes(n, p)) return false;
        out = ByteReader(p, n);
        return true;
    }

    // One ASN.1 header with a one-octet tag: the tag octet, then a short-form length, a
    // long form of one to four octets (leading zero octets allowed) or the indefinite
    // marker 0x80 (len 0, indefinite true). The length is not compared with what remains:
    // the caller decides what the element may cover. Fails without moving on a truncated
    // header or a length field of five octets or more.
    bool asn1_header(uint8_t& tag, uint64_t& len, bool& indefinite) {
        if (remaining() < 2) return false;
        const uint8_t first = data_[pos_ + 1];
        size_t size = 2;
        uint64_t v = 0;
        indefinite = false;
        if (first == 0x80) {
            indefinite = true;
        } else if (first < 0x80) {
            v = first;
        } else {
            const size_t n = first & 0x7Fu;
            if (n > 4 || remaining() < 2 + n) return false;
            for (size_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + 2 + i];
            size += n;
        }
        tag = data_[pos_];
        len = v;
        pos_ += size;
        return true;
    }

private:
    template <typename T>
    bool fixed(T& out, size_t width, bool big_endian) {
        if (width > remaining()) return false;
        T v = 0;
        for (size_t i = 0; i < width; ++i) {
            size_t k = big_endian ? i : width - 1 - i;
            v = static_cast<T>((v << 8) | data_[pos_ + k]);
        }
        out = v;
        pos_ += width;
        return true;
    }

    const uint8_t* data_ = nullptr;
    size_t len_ = 0;
    size_t pos_ = 0;
};

// One definite-length DER element with a one-octet tag (any tag when want is 0) that fits in
// what remains of r: its tag, and its content in body; r moves past it. Fails without
// moving otherwise.
inline bool der_element(ByteReader& r, uint8_t want, uint8_t& tag, ByteReader& body) {
    uint64_t len = 0;
    bool indefinite = false;
    ByteReader probe = r;
    if (!probe.asn1_header(tag, len, indefinite) || indefinite || (want && tag != want)) return false;
    if ((tag & 0x1F) == 0x1F || len > probe.remaining()) return false;
    if (!probe.sub(static_cast<size_t>(len), body)) return false;
    r = probe;
    return true;
}

// Little-endian stores for fixed layouts written by the library.
inline void store_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace zelto
