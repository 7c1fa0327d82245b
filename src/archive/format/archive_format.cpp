// Byte layouts, checksums and location rules of the archive file.
#include "archive_format.h"

#include <array>
#include <cstring>

#include "foundation/asn1/byte_reader.h"

using zelto::ByteReader;
using zelto::store_le16;
using zelto::store_le32;

// Each encoder and decoder below uses fixed byte offsets up to these sizes, so each struct must
// match its file layout exactly.
static_assert(sizeof(MAINHEADER) == ARCH_MAIN_HEADER_SIZE, "main header is 48 bytes");
static_assert(sizeof(DIRHEADER) == ARCH_DIR_HEADER_SIZE, "directory header is 24 bytes");
static_assert(sizeof(FILEHEADER) == ARCH_FILE_HEADER_SIZE, "file header is 64 bytes");
// sizeof counts the literal's terminating zero, hence the minus one.
static_assert(sizeof(ARCH_ENVELOPE_NAME) - 1 == ARCH_CMS_NAME_LEN, "CMS entry names are 15 bytes");
static_assert(sizeof(ARCH_SIGNATURE_NAME) - 1 == ARCH_CMS_NAME_LEN, "CMS entry names are 15 bytes");
static_assert(sizeof(ARCH_STREAM_HEAD) - 1 == ARCH_STREAM_HEAD_LEN, "stream head is 10 bytes");

namespace {

// Built at compile time: entry n is n run through eight right-shifting one-bit steps with the
// polynomial below, for a CRC taken one byte at a time.
constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// Reads the 24 bytes shared by DIRHEADER and the start of FILEHEADER.
void decode_entry_head(ByteReader& r, uint32_t& crc, uint8_t& kind, uint8_t& reserved, uint16_t& nameLen,
                       uint32_t& nameCrc, uint32_t& mode, uint32_t& mtime, uint32_t& atime) {
    r.u32le(crc);
    r.u8(kind);
    r.u8(reserved);
    r.u16le(nameLen);
    r.u32le(nameCrc);
    r.u32le(mode);
    r.u32le(mtime);
    r.u32le(atime);
}

// Writes the shared 24-byte head at p. The file encoder passes type and compression in the kind
// and reserved places, so byte 4 tells a directory from a file.
void encode_entry_head(uint8_t* p, uint32_t crc, uint8_t kind, uint8_t reserved, uint16_t nameLen,
                       uint32_t nameCrc, uint32_t mode, uint32_t mtime, uint32_t atime) {
    store_le32(p, crc);
    p[4] = kind;
    p[5] = reserved;
    store_le16(p + 6, nameLen);
    store_le32(p + 8, nameCrc);
    store_le32(p + 12, mode);
    store_le32(p + 16, mtime);
    store_le32(p + 20, atime);
}

uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Answers code for a name length of 0 or above ARCH_NAME_MAX, else 0. The walker relies on this
// before it reads a name into ARCH_NAME_MAX + 1 bytes.
int check_name_len(uint16_t len, int code) { return (len == 0 || len > ARCH_NAME_MAX) ? code : 0; }

}  // namespace

extern "C" {

// The register starts at zero and the result is inverted, so a zero-length input gives 0xFFFFFFFF.
// Every CRC in this file is made and compared with this same function.
uint32_t arch_crc32(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t reg = 0;
    for (size_t i = 0; i < len; ++i) reg = (reg >> 8) ^ kCrcTable[(reg ^ p[i]) & 0xFF];
    return ~reg;
}

void arch_crc32_table(uint32_t table[256]) {
    for (size_t i = 0; i < kCrcTable.size(); ++i) table[i] = kCrcTable[i];
}

// Writes all 48 bytes little-endian whatever the host order. The crc field is written as it
// stands, so seal the header after changing it.
void arch_main_encode(const MAINHEADER* h, uint8_t* out) {
    std::memcpy(out, h->magic, 4);
    store_le32(out + 4, h->crc);
    store_le16(out + 8, h->mainHeaderSize);
    store_le16(out + 10, h->dirHeaderSize);
    store_le16(out + 12, h->fileHeaderSize);
    out[14] = h->version;
    out[15] = h->type;
    store_le32(out + 16, h->dirCount);
    store_le32(out + 20, h->fileCount);
    store_le32(out + 24, h->created);
    store_le32(out + 28, h->memoLen);
    store_le32(out + 32, h->memoCrc);
    store_le32(out + 36, h->envLen);
    store_le32(out + 40, h->signLen);
    out[44] = h->priority;
    out[45] = h->reserved1;
    store_le16(out + 46, h->reserved2);
}

void arch_main_decode(const uint8_t* in, MAINHEADER* h) {
    ByteReader r(in, ARCH_MAIN_HEADER_SIZE);
    r.copy(h->magic, 4);
    r.u32le(h->crc);
    r.u16le(h->mainHeaderSize);
    r.u16le(h->dirHeaderSize);
    r.u16le(h->fileHeaderSize);
    r.u8(h->version);
    r.u8(h->type);
    r.u32le(h->dirCount);
    r.u32le(h->fileCount);
    r.u32le(h->created);
    r.u32le(h->memoLen);
    r.u32le(h->memoCrc);
    r.u32le(h->envLen);
    r.u32le(h->signLen);
    r.u8(h->priority);
    r.u8(h->reserved1);
    r.u16le(h->reserved2);
}

void arch_dir_encode(const DIRHEADER* h, uint8_t* out) {
    encode_entry_head(out, h->crc, h->kind, h->reserved, h->nameLen, h->nameCrc, h->mode, h->mtime, h->atime);
}

void arch_dir_decode(const uint8_t* in, DIRHEADER* h) {
    ByteReader r(in, ARCH_DIR_HEADER_SIZE);
    decode_entry_head(r, h->crc, h->kind, h->reserved, h->nameLen, h->nameCrc, h->mode, h->mtime, h->atime);
}

// Bytes 24 to 63 follow the shared head: stored size, a reserved word, original size, a reserved
// word, the 20-byte digest at 40 and a last reserved word at 60.
void arch_file_encode(const FILEHEADER* h, uint8_t* out) {
    encode_entry_head(out, h->crc, h->type, h->compression, h->nameLen, h->nameCrc, h->mode, h->mtime, h->atime);
    store_le32(out + 24, h->storedSize);
    store_le32(out + 28, h->reserved1);
    store_le32(out + 32, h->originalSize);
    store_le32(out + 36, h->reserved2);
    std::memcpy(out + 40, h->digest, 20);
    store_le32(out + 60, h->reserved3);
}

void arch_file_decode(const uint8_t* in, FILEHEADER* h) {
    ByteReader r(in, ARCH_FILE_HEADER_SIZE);
    decode_entry_head(r, h->crc, h->type, h->compression, h->nameLen, h->nameCrc, h->mode, h->mtime, h->atime);
    r.u32le(h->storedSize);
    r.u32le(h->reserved1);
    r.u32le(h->originalSize);
    r.u32le(h->reserved2);
    r.copy(h->digest, 20);
    r.u32le(h->reserved3);
}

// Encodes to get the byte image, then takes the CRC of bytes 8 to 47. The magic and the crc field
// itself are left out, so the old crc cannot affect the new one.
void arch_main_seal(MAINHEADER* h) {
    uint8_t raw[ARCH_MAIN_HEADER_SIZE];
    arch_main_encode(h, raw);
    h->crc = arch_crc32(raw + 8, ARCH_MAIN_HEADER_SIZE - 8);
}

// Entry CRCs start at byte 4, right after the crc field: 20 bytes for a directory header, 60 for a
// file header.
void arch_dir_seal(DIRHEADER* h) {
    uint8_t raw[ARCH_DIR_HEADER_SIZE];
    arch_dir_encode(h, raw);
    h->crc = arch_crc32(raw + 4, ARCH_DIR_HEADER_SIZE - 4);
}

void arch_file_seal(FILEHEADER* h) {
    uint8_t raw[ARCH_FILE_HEADER_SIZE];
    arch_file_encode(h, raw);
    h->crc = arch_crc32(raw + 4, ARCH_FILE_HEADER_SIZE - 4);
}

// which picks the header: 0 main, 1 directory, any other value file. Only the matching pointer is
// used.
void arch_seal_header(int which, MAINHEADER* main, DIRHEADER* dir, FILEHEADER* file) {
    if (which == 0)
        arch_main_seal(main);
    else if (which == 1)
        arch_dir_seal(dir);
    else
        arch_file_seal(file);
}

// Zeroing leaves counts, lengths, CRCs and priority at 0. The crc is not computed here, so
// arch_main_seal is still needed after the fields are filled.
void arch_main_init(MAINHEADER* h, uint8_t type, uint32_t created) {
    std::memset(h, 0, sizeof *h);
    std::memcpy(h->magic, ARCH_MAGIC, 4);
    h->mainHeaderSize = ARCH_MAIN_HEADER_SIZE;
    h->dirHeaderSize = ARCH_DIR_HEADER_SIZE;
    h->fileHeaderSize = ARCH_FILE_HEADER_SIZE;
    h->version = ARCH_VERSION;
    h->type = type;
    h->created = created;
}

int arch_main_check(const uint8_t* raw, size_t len) {
    // A null or short buffer is reported with the same code as a wrong magic.
    if (!raw || len < ARCH_MAIN_HEADER_SIZE || std::memcmp(raw, ARCH_MAGIC, 4) != 0) return ARCH_ERR_MAGIC;
    if (load_le32(raw + 4) != arch_crc32(raw + 8, ARCH_MAIN_HEADER_SIZE - 8)) return ARCH_ERR_MAIN_CRC;
    return 0;
}

int arch_dir_check(const uint8_t* raw) {
    DIRHEADER h;
    arch_dir_decode(raw, &h);
    if (h.crc != arch_crc32(raw + 4, ARCH_DIR_HEADER_SIZE - 4)) return ARCH_ERR_DIR_CRC;
    return check_name_len(h.nameLen, ARCH_ERR_DIR_NAME_SIZE);
}

int arch_file_check(const uint8_t* raw) {
    FILEHEADER h;
    arch_file_decode(raw, &h);
    if (h.crc != arch_crc32(raw + 4, ARCH_FILE_HEADER_SIZE - 4)) return ARCH_ERR_FILE_CRC;
    return check_name_len(h.nameLen, ARCH_ERR_FILE_NAME_SIZE);
}

// The signature is the last signLen bytes: a 1000-byte file with signLen 100 puts it at 900. A
// zero length, or one longer than the file, is refused.
int arch_signature_offset(uint64_t fileSize, uint32_t signLen, uint64_t* offset) {
    if (signLen == 0 || signLen > fileSize) return ARCH_ERR_BAD_SIGNATURE;
    *offset = fileSize - signLen;
    return 0;
}

// The envelope ends where the signature entry's overhead begins. With fileSize 1000, envLen 200
// and signLen 100 it starts at 700 - ARCH_CMS_ENTRY_OVERHEAD; with no signature it is the last
// envLen bytes.
int arch_envelope_offset(uint64_t fileSize, uint32_t envLen, uint32_t signLen, uint64_t* offset) {
    if (envLen == 0) return ARCH_ERR_BAD_ENVELOPE;
    uint64_t tail = envLen;  // 64-bit sums: no 32-bit length can overflow them
    if (signLen != 0) tail += uint64_t(signLen) + ARCH_CMS_ENTRY_OVERHEAD;
    if (tail > fileSize) return ARCH_ERR_BAD_ENVELOPE;
    *offset = fileSize - tail;
    return 0;
}

// Stored bytes must leave room after them for each non-zero CMS block plus its entry overhead.
int arch_range_check(uint64_t dataOffset, uint32_t storedSize, uint32_t envLen, uint32_t signLen,
                     uint64_t fileSize) {
    if (dataOffset > fileSize) return ARCH_ERR_RANGE;
    uint64_t end = dataOffset + storedSize;
    if (envLen) end += uint64_t(envLen) + ARCH_CMS_ENTRY_OVERHEAD;
    if (signLen) end += uint64_t(signLen) + ARCH_CMS_ENTRY_OVERHEAD;
    return end > fileSize ? ARCH_ERR_RANGE : 0;
}

// 0 or a negative request gives 3, not 1; 9 gives 5; 1 to 5 pass unchanged.
uint8_t arch_priority_clamp(int requested) {
    if (requested < 1) return 3;
    if (requested > 5) return 5;
    return static_cast<uint8_t>(requested);
}

// A stored 0 or a value above 5 lists as 3. arch_priority_for_info passes values above 5 through,
// so a stored 7 shows as 7 there.
int arch_priority_for_listing(uint8_t stored) { return (stored == 0 || stored > 5) ? 3 : stored; }

int arch_priority_for_info(uint8_t stored) { return stored == 0 ? 3 : stored; }

// ref needs 33 bytes. Each byte adds 8 bits and every full 5 are emitted: the first byte gives one
// symbol and leaves 3 bits pending, and every 5 bytes end with exactly 8 symbols out and nothing
// pending.
void Hash2Ref(const unsigned char* hash, char* ref) {
    static const char kAlphabet[] = "0123456789ABCDEFGHJKMNPRSTUVWXYZ";
    // 160 bits, most significant first, in 32 groups of five.
    uint32_t acc = 0;
    int bits = 0, out = 0;
    for (int i = 0; i < 20; ++i) {
        acc = (acc << 8) | hash[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            ref[out++] = kAlphabet[(acc >> bits) & 31];
        }
    }
    ref[out] = '\0';
}

}  // extern "C"
