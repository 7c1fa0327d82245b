// The reader's kept entry table: extracting every entry of a large archive reads the file a
// constant number of times, and a reader that answers from its table gives the same codes
// and bytes as a fresh reader for every operation, in any order, on damaged files too.
#include <cstring>
#include <functional>

#include "archive/format/archive_rw_fixture.h"
#include "fvnodes.h"

namespace zelto::test {
namespace {

// The archive store of a reader, counting what is read from the archive file.
class CountingNodes : public TFVNodes {
public:
    uint64_t bytesRead = 0;
    uint64_t calls = 0;  // reads and seeks
    int ReadBlock(unsigned char* buf, unsigned long len) override {
        bytesRead += len;
        ++calls;
        return TFVNodes::ReadBlock(buf, len);
    }
    int LseekNode(unsigned long offset) override {
        ++calls;
        return TFVNodes::LseekNode(offset);
    }
};

std::string entryName(int i) { return "dir" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".txt"; }

Bytes entryData(int i) {
    Bytes b = textBytes(200 + size_t(i % 13) * 97);
    b[0] = static_cast<uint8_t>(i);  // entries differ
    return b;
}

TEST(TDeArchiveTable, ExtractingEveryEntryReadsTheFileAConstantNumberOfTimes) {
    ScratchDir dir;
    const std::string arch = dir / "many.tbz";
    constexpr int kEntries = 2000;
    std::vector<MemEntry> entries;
    for (int d = 0; d < 7; ++d) entries.push_back({"dir" + std::to_string(d), {}, 040750});
    for (int i = 0; i < kEntries; ++i) entries.push_back({entryName(i), entryData(i)});
    ASSERT_EQ(writeArchive(arch, 0, entries), 0);
    const uint64_t fileSize = readFile(arch).size();

    TDeArchive r;
    auto* counting = new CountingNodes;
    delete r.store;
    r.store = counting;  // owned by the reader from here
    unsigned char type = 0;
    ASSERT_EQ(r.Open(const_cast<char*>(arch.c_str()), &type), 0);
    ASSERT_EQ(r.CheckMess(), 0);
    ArchListItem* items = nullptr;
    int n = 0;
    ASSERT_EQ(r.List(&items, &n), 0);
    ASSERT_EQ(n, kEntries + 7);
    std::vector<std::pair<std::string, uint32_t>> names;
    for (int i = 0; i < n; ++i) names.emplace_back(items[i].name, items[i].origSize);
    // Last to first: each lookup lies as far from the previous one as it can.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        Bytes out(it->second ? it->second : 1);
        ASSERT_EQ(r.ExtractMem(const_cast<char*>(it->first.c_str()), out.data()), 0) << it->first;
    }
    Bytes first(entryData(0).size());
    ASSERT_EQ(r.ExtractMem(const_cast<char*>(entryName(0).c_str()), first.data()), 0);
    EXPECT_EQ(first, entryData(0));

    // The stored bytes are read twice per extraction (digest, then decompression), the
    // headers once: a walk per lookup would read about n/2 times the file.
    EXPECT_LE(counting->bytesRead, 4 * fileSize);
    EXPECT_LE(counting->calls, uint64_t(6 * n));
}

// Operations as a caller issues them, each giving a code and the bytes it produced.
struct Outcome {
    int code;
    Bytes bytes;
    bool operator==(const Outcome& o) const { return code == o.code && bytes == o.bytes; }
};
using Op = std::function<Outcome(TDeArchive&)>;

Outcome listOp(TDeArchive& r) {
    ArchListItem* items = nullptr;
    int n = 0;
    const int rc = r.List(&items, &n);
    Bytes names;
    for (int i = 0; i < n; ++i) names.insert(names.end(), items[i].name, items[i].name + std::strlen(items[i].name) + 1);
    return {rc, names};
}

Outcome referenceOp(TDeArchive& r) {
    char ref[ARCH_REFERENCE_LEN + 1] = {};
    const int rc = r.GetReferens(ref);
    return {rc, Bytes(ref, ref + ARCH_REFERENCE_LEN)};
}

Op extractOp(const std::string& name, size_t room) {
    return [name, room](TDeArchive& r) {
        Bytes out(room ? room : 1);
        const int rc = r.ExtractMem(const_cast<char*>(name.c_str()), out.data());
        return Outcome{rc, rc == 0 ? out : Bytes{}};
    };
}

TEST(TDeArchiveTable, KeptTableAnswersAsAFreshReadDoes) {
    const Bytes a = textBytes(3000), c = textBytes(40);
    Bytes b = textBytes(700);
    b[5] = 'X';  // not a prefix of a
    const Bytes sa = storedStream(a), sb = storedStream(b), sc = storedStream(c);
    struct Damage {
        const char* what;
        std::function<void(ArchiveImage&, Bytes&)> apply;
    };
    const std::vector<Damage> damages = {
        {"intact", [](ArchiveImage&, Bytes&) {}},
        {"bad directory header in the middle", [](ArchiveImage& i, Bytes& f) { f[i.headerOffset(3) + 12] ^= 1; }},
        {"bad file name in the middle", [](ArchiveImage& i, Bytes& f) { f[i.headerOffset(4) + ARCH_FILE_HEADER_SIZE] ^= 1; }},
        {"data running into the envelope",
         [](ArchiveImage&, Bytes& f) {
             MAINHEADER m;
             arch_main_decode(f.data(), &m);
             m.envLen += 4096;
             arch_main_seal(&m);
             arch_main_encode(&m, f.data());
         }},
        {"cut inside the fourth entry", [](ArchiveImage& i, Bytes& f) { f.resize(i.headerOffset(4) + 30); }},
        {"damaged stored byte", [](ArchiveImage& i, Bytes& f) { f[i.dataOffset(2) + 5] ^= 1; }},
    };
    const std::vector<std::pair<std::string, size_t>> lookups = {
        {"a", a.size()}, {"dup", b.size()}, {"d", 0}, {"d2", 0}, {"c", c.size()}, {"missing", 0}};
    std::vector<Op> ops = {listOp, referenceOp, [](TDeArchive& r) { return Outcome{r.CheckMess(), {}}; }};
    for (const auto& l : lookups) ops.push_back(extractOp(l.first, l.second));

    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        ArchiveImage img;
        img.addFile("a", sa, uint32_t(a.size()));   // entry 0
        img.addFile("dup", sb, uint32_t(b.size()));  // 1: the first of two entries of that name
        img.addFile("dup", sa, uint32_t(a.size()));  // 2
        img.addDir("d");                             // 3
        img.addFile("c", sc, uint32_t(c.size()));    // 4
        img.addDir("d2");                            // 5
        img.setEnvelope(randomBytes(60, 9));
        Bytes file = img.bytes();
        d.apply(img, file);
        ScratchDir dir;
        const std::string arch = dir / "in.tbz";
        writeFile(arch, file);
        auto open = [&](TDeArchive& r) {
            unsigned char t;
            return r.Open(const_cast<char*>(arch.c_str()), &t);
        };

        std::vector<Outcome> fresh;
        for (const auto& op : ops) {
            TDeArchive r;
            ASSERT_EQ(open(r), 0);
            fresh.push_back(op(r));
        }
        if (std::strcmp(d.what, "intact") == 0) {
            EXPECT_EQ(fresh[3 + 1].code, 0);
            EXPECT_EQ(fresh[3 + 1].bytes, b) << "the first entry of a name is the one extracted";
        }
        // One reader, operations forwards, then backwards, then each twice in a row.
        TDeArchive r;
        ASSERT_EQ(open(r), 0);
        for (size_t i = 0; i < ops.size(); ++i) EXPECT_TRUE(ops[i](r) == fresh[i]) << "forwards, op " << i;
        for (size_t i = ops.size(); i-- > 0;) EXPECT_TRUE(ops[i](r) == fresh[i]) << "backwards, op " << i;
        for (size_t i = 0; i < ops.size(); ++i) {
            TDeArchive again;
            ASSERT_EQ(open(again), 0);
            EXPECT_TRUE(ops[i](again) == fresh[i]) << "first of two, op " << i;
            EXPECT_TRUE(ops[i](again) == fresh[i]) << "second of two, op " << i;
        }
    }
}

// A replaced signature changes the file under the table: later operations see the new one.
TEST(TDeArchiveTable, ReplacingTheSignatureRenewsTheTable) {
    ScratchDir dir;
    const std::string arch = dir / "s.tbz";
    const Bytes sig = randomBytes(400, 2), longer = randomBytes(900, 4);
    ASSERT_EQ(writeArchive(arch, 0, {{"f", textBytes(5000)}, {"g", textBytes(100)}}, nullptr, {}, sig), 0);
    TDeArchive r;
    unsigned char t;
    ASSERT_EQ(r.Open(const_cast<char*>(arch.c_str()), &t), 0);
    ASSERT_EQ(r.CheckMess(), 0);
    ASSERT_EQ(r.ReplCMS(3, const_cast<uint8_t*>(longer.data()), int(longer.size())), 0);
    Bytes got(longer.size());
    ASSERT_EQ(r.GetCMS(3, got.data()), 0);
    EXPECT_EQ(got, longer);
    EXPECT_EQ(r.CheckMess(), 0);
    EXPECT_EQ(extractOp("g", 100)(r).bytes, textBytes(100));
    EXPECT_EQ(extractOp(ARCH_SIGNATURE_NAME, longer.size())(r).bytes, longer);
}

}  // namespace
}  // namespace zelto::test
