/*
 * Implements the checked walk and the checks built on it. start validates the main header and
 * comment and leaves offset_ on the first entry. Each next then checks one entry header and its
 * name and moves past the stored bytes, so next must follow a successful start. Stored bytes are
 * read separately, through one reused buffer, for arch_check's digests and arch_hash_stored's
 * sink.
 */
#include "archive/format/archive_walker.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "vsha1.h"

namespace zelto {

int ArchiveWalker::start() {
    uint8_t raw[ARCH_MAIN_HEADER_SIZE];
    // Set first, so a failed start leaves the walk at 0.
    offset_ = 0;
    if (!src_.read(0, raw, sizeof raw)) return ARCH_ERR_MAGIC;
    if (int rc = arch_main_check(raw, sizeof raw)) return rc;
    arch_main_decode(raw, &main_);
    offset_ = ARCH_MAIN_HEADER_SIZE;

    comment_.clear();
    if (main_.memoLen) {
        // The length comes from the file: refuse it before allocating if it cannot fit.
        if (main_.memoLen > src_.size() - offset_) return ARCH_ERR_MEMO_CRC;
        comment_.resize(main_.memoLen);
        if (!src_.read(offset_, comment_.data(), comment_.size()) ||
            arch_crc32(comment_.data(), comment_.size()) != main_.memoCrc) {
            comment_.clear();
            return ARCH_ERR_MEMO_CRC;
        }
        offset_ += main_.memoLen;
    }
    return 0;
}

int ArchiveWalker::readEntryName(ArchiveEntry& e, uint16_t len, uint32_t crc, int crcCode) {
    // len was bounded by the header check, so the name and its terminator fit e.name. A short read
    // is reported as a bad name CRC.
    if (!src_.read(offset_, reinterpret_cast<uint8_t*>(e.name), len)) return crcCode;
    e.name[len] = '\0';
    offset_ += len;
    return arch_crc32(e.name, len) == crc ? 0 : crcCode;
}

int ArchiveWalker::next(ArchiveEntry& e, bool& done) {
    // A position at or past the end ends the walk with 0, so an archive with no entries walks as
    // empty.
    done = offset_ >= src_.size();
    if (done) return 0;
    e = ArchiveEntry{};
    e.headerOffset = offset_;

    uint8_t raw[ARCH_FILE_HEADER_SIZE];
    const bool headOk = src_.read(offset_, raw, ARCH_DIR_HEADER_SIZE);
    arch_dir_decode(raw, &e.dir);
    if (headOk && raw[4] == ARCH_ENTRY_DIR) {
        e.isDir = true;
        // offset_ moves before the checks, so after a bad header walkEnd lies past it.
        offset_ += ARCH_DIR_HEADER_SIZE;
        if (int rc = arch_dir_check(raw)) return rc;
        return readEntryName(e, e.dir.nameLen, e.dir.nameCrc, ARCH_ERR_DIR_NAME_CRC);
    }
    // A file header, or a header cut short by the end of the file (which fails its CRC).
    if (!headOk || !src_.read(offset_ + ARCH_DIR_HEADER_SIZE, raw + ARCH_DIR_HEADER_SIZE,
                              ARCH_FILE_HEADER_SIZE - ARCH_DIR_HEADER_SIZE))
        return ARCH_ERR_FILE_CRC;
    offset_ += ARCH_FILE_HEADER_SIZE;
    if (int rc = arch_file_check(raw)) return rc;
    arch_file_decode(raw, &e.file);
    if (int rc = readEntryName(e, e.file.nameLen, e.file.nameCrc, ARCH_ERR_FILE_NAME_CRC)) return rc;

    e.dataOffset = offset_;
    // Only type-1 entries with stored bytes face the range rule. Other types are skipped by their
    // stored size alone.
    if (e.file.type == ARCH_ENTRY_FILE && e.file.storedSize != 0) {
        if (int rc = arch_range_check(e.dataOffset, e.file.storedSize, main_.envLen, main_.signLen, src_.size()))
            return rc;
    }
    offset_ += e.file.storedSize;
    return 0;
}

int ArchiveWalker::readStoredPieces(const ArchiveEntry& e, int (*visit)(void*, const uint8_t*, size_t),
                                    void* ctx) {
    if (!buffer_) buffer_.reset(new uint8_t[ARCH_IO_BUFFER]);  // once per walker, not per entry
    uint8_t* const buffer = buffer_.get();
    uint64_t pos = e.dataOffset;
    uint64_t left = e.file.storedSize;
    while (left) {
        const size_t n = left < ARCH_IO_BUFFER ? static_cast<size_t>(left) : ARCH_IO_BUFFER;
        // end is this entry's data end, so a buffering source reads ahead no further. A storedSize
        // of 2.5 buffers takes three reads, the last one half a buffer.
        if (!src_.readUpTo(pos, buffer, n, e.dataOffset + e.file.storedSize)) return -1;
        if (int rc = visit(ctx, buffer, n)) return rc;
        pos += n;
        left -= n;
    }
    return 0;
}

bool ArchiveWalker::digestStored(const ArchiveEntry& e, uint8_t out[20]) {
    Sha1Ctx ctx;
    vsha1_init(&ctx);
    vsha1_reset(&ctx);
    const int rc = readStored(e, [&ctx](const uint8_t* p, size_t n) {
        vsha1_update(&ctx, p, n);
        return 0;
    });
    // Finalized even after a failed read, so out is always written.
    vsha1_final(&ctx, out);
    return rc == 0;
}

int arch_hash_entry(ArchiveWalker& walker, const ArchiveEntry& e, ArchiveHashSink& sink) {
    if (e.isDir || e.file.type != ARCH_ENTRY_FILE || e.file.storedSize == 0) return 0;
    const int rc = walker.readStored(e, [&sink](const uint8_t* p, size_t n) { return sink.update(p, n); });
    // A negative answer becomes ARCH_ERR_DATA_CRC; positive sink codes pass through.
    return rc < 0 ? ARCH_ERR_DATA_CRC : rc;
}

int arch_hash_stored(ArchiveSource& src, ArchiveHashSink& sink) {
    ArchiveWalker walker(src);
    if (int rc = walker.start()) return rc;
    ArchiveEntry e;
    for (bool done = false;;) {
        if (int rc = walker.next(e, done)) return rc;
        if (done) return 0;
        if (int rc = arch_hash_entry(walker, e, sink)) return rc;
    }
}

int arch_check_cms_block(ArchiveSource& src, uint64_t offset, uint32_t len, const uint8_t* digest, int code) {
    auto block = std::make_unique<uint8_t[]>(ARCH_IO_BUFFER);
    Sha1Ctx ctx;
    vsha1_init(&ctx);
    vsha1_reset(&ctx);
    for (uint64_t done = 0; done < len;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(len - done, ARCH_IO_BUFFER));
        if (!src.read(offset + done, block.get(), n)) return code;
        vsha1_update(&ctx, block.get(), n);
        done += n;
    }
    uint8_t actual[20];
    vsha1_final(&ctx, actual);
    return std::memcmp(actual, digest, 20) == 0 ? 0 : code;
}

int arch_check(ArchiveSource& src, ArchiveCheckResult* result) {
    ArchiveCheckResult local;
    ArchiveCheckResult& out = result ? *result : local;
    out = ArchiveCheckResult{};

    ArchiveWalker walker(src);
    if (int rc = walker.start()) return rc;
    out.main = walker.mainHeader();

    Sha1Ctx refCtx;
    vsha1_init(&refCtx);
    vsha1_reset(&refCtx);
    const uint8_t* envDigest = nullptr;
    const uint8_t* signDigest = nullptr;
    uint8_t envSaved[20], signSaved[20];

    ArchiveEntry e;
    for (bool done = false;;) {
        if (int rc = walker.next(e, done)) return rc;
        if (done) break;
        if (e.isDir) {
            ++out.dirEntries;
            continue;
        }
        if (e.file.storedSize == 0) {
            if (e.file.type == ARCH_ENTRY_FILE) ++out.fileEntries;
            continue;
        }
        if (e.file.type == ARCH_ENTRY_FILE) {
            ++out.fileEntries;
            uint8_t digest[20];
            if (!walker.digestStored(e, digest) || std::memcmp(digest, e.file.digest, 20) != 0)
                return ARCH_ERR_DATA_CRC;
            // The reference hashes the recorded digests of type-1 entries with stored bytes, in
            // file order.
            vsha1_update(&refCtx, e.file.digest, 20);
        } else if (out.main.envLen && std::strcmp(e.name, ARCH_ENVELOPE_NAME) == 0) {
            // Copied because the next call overwrites e. A later entry of the same name replaces
            // an earlier one.
            std::memcpy(envSaved, e.file.digest, 20);
            envDigest = envSaved;
        } else if (out.main.signLen && std::strcmp(e.name, ARCH_SIGNATURE_NAME) == 0) {
            std::memcpy(signSaved, e.file.digest, 20);
            signDigest = signSaved;
        }
    }

    uint8_t refHash[20];
    vsha1_final(&refCtx, refHash);
    Hash2Ref(refHash, out.reference);

    uint64_t at = 0;
    // Each CMS block is checked only if its entry was found, against that entry's recorded digest.
    if (envDigest) {
        if (int rc = arch_envelope_offset(src.size(), out.main.envLen, out.main.signLen, &at)) return rc;
        if (int rc = arch_check_cms_block(src, at, out.main.envLen, envDigest, ARCH_ERR_BAD_ENVELOPE)) return rc;
    }
    if (signDigest) {
        if (int rc = arch_signature_offset(src.size(), out.main.signLen, &at)) return rc;
        if (int rc = arch_check_cms_block(src, at, out.main.signLen, signDigest, ARCH_ERR_BAD_SIGNATURE)) return rc;
    }
    return 0;
}

}  // namespace zelto
