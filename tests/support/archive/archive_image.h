// Builds archive files in memory for tests and fuzz seeds: entries with chosen stored
// bytes, CMS blocks, and direct access to every header for corrupting it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_format.h"

namespace zelto::test {

class ArchiveImage {
public:
    explicit ArchiveImage(uint8_t type = 0, uint32_t created = 1700000000u);

    void setComment(const std::string& comment);
    void setPriority(uint8_t p) { main_.priority = p; }
    // Appends entries; the returned index names the entry for later corruption.
    size_t addDir(const std::string& name, uint32_t mode = 040755);
    // Stored bytes are taken as they are (a test decides whether they are a stream).
    size_t addFile(const std::string& name, const std::vector<uint8_t>& stored, uint32_t originalSize = 0);
    void setEnvelope(const std::vector<uint8_t>& cms) { envelope_ = cms; }
    void setSignature(const std::vector<uint8_t>& cms) { signature_ = cms; }

    // The finished file.
    std::vector<uint8_t> bytes() const;
    // Offsets in bytes() of entry i's header and of its stored data.
    size_t headerOffset(size_t i) const;
    size_t dataOffset(size_t i) const;
    MAINHEADER& main() { return main_; }

    // Reference expected for this image: zero-chaining SHA-1 of the digests of the non-empty
    // file entries, as text.
    std::string expectedReference() const;

    // Zero-chaining SHA-1 of a buffer.
    static std::vector<uint8_t> digest(const std::vector<uint8_t>& data);

private:
    struct Entry {
        bool dir;
        std::string name;
        std::vector<uint8_t> stored;
        uint32_t originalSize;
        uint32_t mode;
    };
    void appendEntry(std::vector<uint8_t>& out, const Entry& e, uint8_t type) const;

    MAINHEADER main_{};
    std::vector<uint8_t> comment_;
    std::vector<Entry> entries_;
    std::vector<uint8_t> envelope_, signature_;
};

}  // namespace zelto::test
