#include "support/archive/archive_image.h"

#include <cstring>

#include "vsha1.h"

namespace zelto::test {

ArchiveImage::ArchiveImage(uint8_t type, uint32_t created) { arch_main_init(&main_, type, created); }

void ArchiveImage::setComment(const std::string& comment) { comment_.assign(comment.begin(), comment.end()); }

size_t ArchiveImage::addDir(const std::string& name, uint32_t mode) {
    entries_.push_back({true, name, {}, 0, mode});
    return entries_.size() - 1;
}

size_t ArchiveImage::addFile(const std::string& name, const std::vector<uint8_t>& stored, uint32_t originalSize) {
    entries_.push_back({false, name, stored, originalSize ? originalSize : uint32_t(stored.size()), 0100644});
    return entries_.size() - 1;
}

std::vector<uint8_t> ArchiveImage::digest(const std::vector<uint8_t>& data) {
    Sha1Ctx ctx;
    vsha1_init(&ctx);
    vsha1_reset(&ctx);
    vsha1_update(&ctx, data.data(), data.size());
    std::vector<uint8_t> out(20);
    vsha1_final(&ctx, out.data());
    return out;
}

void ArchiveImage::appendEntry(std::vector<uint8_t>& out, const Entry& e, uint8_t type) const {
    if (e.dir) {
        DIRHEADER h{};
        h.kind = ARCH_ENTRY_DIR;
        h.nameLen = static_cast<uint16_t>(e.name.size());
        h.nameCrc = arch_crc32(e.name.data(), e.name.size());
        h.mode = e.mode;
        h.mtime = h.atime = main_.created;
        arch_dir_seal(&h);
        uint8_t raw[ARCH_DIR_HEADER_SIZE];
        arch_dir_encode(&h, raw);
        out.insert(out.end(), raw, raw + sizeof raw);
    } else {
        FILEHEADER h{};
        h.type = type;
        h.compression = (type == ARCH_ENTRY_FILE && !e.stored.empty()) ? 1 : 0;
        h.nameLen = static_cast<uint16_t>(e.name.size());
        h.nameCrc = arch_crc32(e.name.data(), e.name.size());
        h.mode = type == ARCH_ENTRY_FILE ? e.mode : ARCH_CMS_MODE;
        h.mtime = h.atime = main_.created;
        h.storedSize = static_cast<uint32_t>(e.stored.size());
        h.originalSize = type == ARCH_ENTRY_FILE ? e.originalSize : h.storedSize;
        if (!e.stored.empty()) std::memcpy(h.digest, digest(e.stored).data(), 20);
        arch_file_seal(&h);
        uint8_t raw[ARCH_FILE_HEADER_SIZE];
        arch_file_encode(&h, raw);
        out.insert(out.end(), raw, raw + sizeof raw);
    }
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.stored.begin(), e.stored.end());
}

std::vector<uint8_t> ArchiveImage::bytes() const {
    MAINHEADER m = main_;
    m.memoLen = static_cast<uint32_t>(comment_.size());
    m.memoCrc = comment_.empty() ? 0 : arch_crc32(comment_.data(), comment_.size());
    m.envLen = static_cast<uint32_t>(envelope_.size());
    m.signLen = static_cast<uint32_t>(signature_.size());
    m.dirCount = m.fileCount = 0;
    for (const auto& e : entries_) (e.dir ? m.dirCount : m.fileCount)++;
    m.fileCount += (envelope_.empty() ? 0 : 1) + (signature_.empty() ? 0 : 1);
    arch_main_seal(&m);

    std::vector<uint8_t> out(ARCH_MAIN_HEADER_SIZE);
    arch_main_encode(&m, out.data());
    out.insert(out.end(), comment_.begin(), comment_.end());
    for (const auto& e : entries_) appendEntry(out, e, ARCH_ENTRY_FILE);
    if (!envelope_.empty()) appendEntry(out, {false, ARCH_ENVELOPE_NAME, envelope_, 0, 0}, ARCH_ENTRY_ENVELOPE);
    if (!signature_.empty()) appendEntry(out, {false, ARCH_SIGNATURE_NAME, signature_, 0, 0}, ARCH_ENTRY_SIGNATURE);
    return out;
}

size_t ArchiveImage::headerOffset(size_t i) const {
    size_t off = ARCH_MAIN_HEADER_SIZE + comment_.size();
    for (size_t k = 0; k < i; ++k) {
        const Entry& e = entries_[k];
        off += (e.dir ? ARCH_DIR_HEADER_SIZE : ARCH_FILE_HEADER_SIZE) + e.name.size() + e.stored.size();
    }
    return off;
}

size_t ArchiveImage::dataOffset(size_t i) const {
    const Entry& e = entries_[i];
    return headerOffset(i) + (e.dir ? ARCH_DIR_HEADER_SIZE : ARCH_FILE_HEADER_SIZE) + e.name.size();
}

std::string ArchiveImage::expectedReference() const {
    std::vector<uint8_t> all;
    for (const auto& e : entries_)
        if (!e.dir && !e.stored.empty()) {
            auto d = digest(e.stored);
            all.insert(all.end(), d.begin(), d.end());
        }
    char ref[ARCH_REFERENCE_LEN + 1];
    Hash2Ref(digest(all).data(), ref);
    return ref;
}

}  // namespace zelto::test
