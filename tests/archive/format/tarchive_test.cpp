// The archive writer: the bytes it stores against the bzip2 tool, header contents, the
// listing and adding rules, CMS copies, the reference string and refused sizes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "archive/format/archive_source.h"
#include "archive/format/archive_walker.h"
#include "archive/format/archive_rw_fixture.h"
#include "fvnodes.h"

namespace zelto::test {
namespace {

// dir is declared before arch, so it is constructed first and arch can be a path inside it.
class TArchiveTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string arch = dir / "out.tbz";
};

TEST_F(TArchiveTest, StoredBytesAreTheBzip2StreamWithoutItsHead) {
    const Bytes src = textBytes(300000);
    const std::string srcDir = dir / "src";
    ASSERT_EQ(::mkdir(srcDir.c_str(), 0700), 0);
    writeFile(srcDir + "/doc.txt", src);

    TArchive w(0);
    ASSERT_EQ(w.Create(const_cast<char*>(arch.c_str()), nullptr, 0), 0);
    ArchListItem* items = nullptr;
    int n = -1;
    // A directory path with a trailing slash is accepted by the listing.
    ASSERT_EQ(w.ListDir(const_cast<char*>((srcDir + "/").c_str()), false, &items, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(items[0].name, "doc.txt");
    EXPECT_EQ(items[0].kind, 1u);
    // AddFile takes a name from the latest listing, not a path.
    ASSERT_EQ(w.AddFile(const_cast<char*>("doc.txt")), 0);
    ASSERT_EQ(w.Close(), 0);

    const Bytes file = readFile(arch);
    FILEHEADER h{};
    // storedOffset fills h for file entry 0 and returns where its stored bytes start; 0 means the
    // entry was not found.
    const size_t at = storedOffset(file, 0, &h);
    ASSERT_NE(at, 0u);
    const Bytes stored(file.begin() + long(at), file.begin() + long(at + h.storedSize));
    EXPECT_EQ(h.originalSize, src.size());
    EXPECT_EQ(h.compression, 1);
    // The 20-byte digest covers the stored bytes, not the original file.
    EXPECT_EQ(Bytes(h.digest, h.digest + 20), ArchiveImage::digest(stored));

    const std::string tool = dir / "tool.bin";
    // tail -c +11 drops the 10-byte head from the tool's output, so equality means the archive
    // holds the tool's level-9 stream byte for byte.
    ASSERT_EQ(std::system(("bzip2 -9 -c " + srcDir + "/doc.txt | tail -c +11 > " + tool).c_str()), 0);
    EXPECT_EQ(stored, readFile(tool));

    // Putting ARCH_STREAM_HEAD back in front gives the tool a complete stream to decompress.
    Bytes restored(ARCH_STREAM_HEAD, ARCH_STREAM_HEAD + ARCH_STREAM_HEAD_LEN);
    restored.insert(restored.end(), stored.begin(), stored.end());
    writeFile(dir / "restored.bz2", restored);
    ASSERT_EQ(std::system(("bzip2 -dc " + (dir / "restored.bz2") + " > " + (dir / "back.txt")).c_str()), 0);
    EXPECT_EQ(readFile(dir / "back.txt"), src);
}

// Streams of one writer follow each other in the same compressor memory: every entry is
// still stored exactly as the tool compresses it, whatever came before.
TEST_F(TArchiveTest, EachEntryOfOneWriterIsStoredAsTheToolCompressesIt) {
    const std::string srcDir = dir / "src";
    ASSERT_EQ(::mkdir(srcDir.c_str(), 0700), 0);
    // 1,300,000 bytes need more than one block at level 9, as the entry name says.
    Bytes twoBlocks = textBytes(1300000);
    // Rewriting every 4099th byte with a value taken from its position keeps the text from
    // repeating exactly.
    for (size_t i = 0; i < twoBlocks.size(); i += 4099) twoBlocks[i] = static_cast<uint8_t>(i >> 7);
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"a-two-blocks.txt", twoBlocks}, {"b-tiny.txt", textBytes(10)}, {"c-random.bin", randomBytes(40000, 3)},
        {"d-text.txt", textBytes(20000)}, {"e-one.bin", randomBytes(1, 4)}};
    for (const auto& f : files) writeFile(srcDir + "/" + f.first, f.second);

    TArchive w(0);
    ASSERT_EQ(w.Create(const_cast<char*>(arch.c_str()), nullptr, 0), 0);
    ArchListItem* items = nullptr;
    int n = -1;
    ASSERT_EQ(w.ListDir(const_cast<char*>(srcDir.c_str()), false, &items, &n), 0);
    // Entries are added in list order, so file entry i below corresponds to files[i].
    for (const auto& f : files) ASSERT_EQ(w.AddFile(const_cast<char*>(f.first.c_str())), 0) << f.first;
    ASSERT_EQ(w.Close(), 0);

    const Bytes file = readFile(arch);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        FILEHEADER h{};
        const size_t at = storedOffset(file, int(i), &h);
        ASSERT_NE(at, 0u);
        const std::string tool = dir / "tool.bin";
        ASSERT_EQ(std::system(("bzip2 -9 -c " + srcDir + "/" + files[i].first + " | tail -c +11 > " + tool).c_str()), 0);
        EXPECT_EQ(Bytes(file.begin() + long(at), file.begin() + long(at + h.storedSize)), readFile(tool));
    }
}

// AddFile finds names in the latest listing only, also one made through the source store.
TEST_F(TArchiveTest, AddingGoesByTheLatestListing) {
    const std::string one = dir / "one", two = dir / "two";
    ASSERT_EQ(::mkdir(one.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(two.c_str(), 0700), 0);
    writeFile(one + "/a.txt", textBytes(10));
    writeFile(one + "/b.txt", textBytes(20));
    writeFile(two + "/c.txt", textBytes(30));
    TArchive w(0);
    ASSERT_EQ(w.Create(const_cast<char*>(arch.c_str()), nullptr, 0), 0);
    ArchListItem* items = nullptr;
    int n = 0;
    ASSERT_EQ(w.ListDir(const_cast<char*>(one.c_str()), false, &items, &n), 0);
    // a.txt is found in the listing of one.
    EXPECT_EQ(w.AddFile(const_cast<char*>("a.txt")), 0);
    ASSERT_EQ(w.ListDir(const_cast<char*>(two.c_str()), false, &items, &n), 0);
    // b.txt exists on disk, but the listing of two replaced the listing of one.
    EXPECT_EQ(w.AddFile(const_cast<char*>("b.txt")), ARCH_ERR_NO_OBJECT);
    EXPECT_EQ(w.AddFile(const_cast<char*>("c.txt")), 0);
    ASSERT_EQ(w.srcStore->Connect(const_cast<char*>(one.c_str())), 0);
    // Listing through the source store also replaces the listing, so names resolve in one again.
    ASSERT_EQ(w.srcStore->List(1), 0);
    EXPECT_EQ(w.AddFile(const_cast<char*>("c.txt")), ARCH_ERR_NO_OBJECT);
    EXPECT_EQ(w.AddFile(const_cast<char*>("b.txt")), 0);
    ASSERT_EQ(w.Close(), 0);
}

TEST_F(TArchiveTest, HeadersCountsAndCmsEntriesOfAFinishedFile) {
    const Bytes env = randomBytes(700, 1), sig = randomBytes(300, 2);
    std::string ref;
    ASSERT_EQ(writeArchive(arch, 0x10, {{"d", {}, 040750}, {"d/a", textBytes(5000)}, {"empty", {}}}, nullptr, env, sig,
                           &ref),
              0);
    const Bytes file = readFile(arch);
    MAINHEADER m;
    ASSERT_EQ(arch_main_check(file.data(), file.size()), 0);
    arch_main_decode(file.data(), &m);
    EXPECT_EQ(m.type, 0x10);
    EXPECT_EQ(m.dirCount, 1u);
    EXPECT_EQ(m.fileCount, 4u);  // two files and both CMS entries
    EXPECT_EQ(m.envLen, env.size());
    EXPECT_EQ(m.signLen, sig.size());
    EXPECT_EQ(m.priority, 0);
    // The file ends with the envelope entry, then the signature entry.
    ASSERT_GT(file.size(), env.size() + sig.size() + 2 * ARCH_CMS_ENTRY_OVERHEAD);
    EXPECT_TRUE(std::equal(sig.begin(), sig.end(), file.end() - long(sig.size())));
    // Example: with a 300-byte signature and a 700-byte envelope, the envelope starts 300 +
    // ARCH_CMS_ENTRY_OVERHEAD + 700 bytes before the end of the file.
    const size_t envAt = file.size() - sig.size() - ARCH_CMS_ENTRY_OVERHEAD - env.size();
    EXPECT_TRUE(std::equal(env.begin(), env.end(), file.begin() + long(envAt)));

    // The empty file: no stream, no digest, nothing stored.
    FILEHEADER h{};
    // The second file entry is "empty", the one with no content.
    storedOffset(file, 1, &h);
    EXPECT_EQ(h.storedSize, 0u);
    EXPECT_EQ(h.originalSize, 0u);
    EXPECT_EQ(h.compression, 0);
    EXPECT_EQ(Bytes(h.digest, h.digest + 20), Bytes(20, 0));
    EXPECT_EQ(h.atime, 1600000100u);
    EXPECT_EQ(h.mtime, 1600000000u);

    // The independent checker agrees with everything, the reference included.
    MemoryArchiveSource src(file.data(), file.size());
    ArchiveCheckResult r;
    ASSERT_EQ(arch_check(src, &r), 0);
    EXPECT_EQ(r.dirEntries, 1u);
    // The checker counts two file entries, while the header's fileCount of 4 also includes both
    // CMS entries.
    EXPECT_EQ(r.fileEntries, 2u);
    EXPECT_EQ(ref, r.reference);
}

TEST_F(TArchiveTest, EmptyArchiveIs48BytesAndSizesAtPieceBoundaries) {
    ASSERT_EQ(writeArchive(arch, 0, {}), 0);
    // With no entries and no CMS data, the file is only the main header.
    EXPECT_EQ(readFile(arch).size(), size_t(ARCH_MAIN_HEADER_SIZE));

    // The sizes sit around the 16384-byte pieces in which progress is reported.
    for (size_t size : {16383u, 16384u, 16385u, 32768u}) {
        std::vector<unsigned> seen;
        TArchive w(0);
        ASSERT_EQ(w.Create(const_cast<char*>(arch.c_str()), nullptr, 0), 0);
        // The callback records only done; every call must report a nonzero total.
        w.RegProgress(&seen, [](void* ctx, char*, unsigned total, unsigned done) {
            static_cast<std::vector<unsigned>*>(ctx)->push_back(done);
            EXPECT_GT(total, 0u);
        });
        const Bytes data = randomBytes(size, unsigned(size));
        // A regular-file item of kind 1 with mode 0100600, whose size must match the buffer passed
        // to AddMem.
        ArchListItem it{1, const_cast<char*>("x"), uint32_t(size), 0, 0100600, 1, 2, 0};
        ASSERT_EQ(w.AddMem(&it, const_cast<uint8_t*>(data.data())), 0);
        ASSERT_EQ(w.Close(), 0);
        // Example: 16385 gives {0, 16384, 16385}, and 32768 gives {0, 16384, 32768}.
        std::vector<unsigned> expect{0};
        for (size_t done = 0; done < size;) {
            done += std::min<size_t>(16384, size - done);
            expect.push_back(unsigned(done));
        }
        EXPECT_EQ(seen, expect) << size;
    }
}

TEST_F(TArchiveTest, ListingAndAddingRules) {
    const std::string srcDir = dir / "src";
    ASSERT_EQ(::mkdir(srcDir.c_str(), 0700), 0);
    TArchive w(0);
    ASSERT_EQ(w.Create(const_cast<char*>(arch.c_str()), nullptr, 0), 0);
    // A non-null dummy value shows that an empty listing writes null back.
    ArchListItem* items = reinterpret_cast<ArchListItem*>(1);
    int n = -1;
    EXPECT_EQ(w.AddFile(const_cast<char*>("a")), ARCH_ERR_NO_OBJECT);  // nothing listed yet
    ASSERT_EQ(w.ListDir(const_cast<char*>(srcDir.c_str()), true, &items, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(items, nullptr);

    ASSERT_EQ(::mkdir((srcDir + "/sub").c_str(), 0700), 0);
    writeFile(srcDir + "/sub/b.txt", textBytes(100));
    writeFile(srcDir + "/a.txt", {});
    ASSERT_EQ(w.ListDir(const_cast<char*>(srcDir.c_str()), true, &items, &n), 0);
    // The recursive listing holds sub, sub/b.txt and a.txt.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(w.ListDir(const_cast<char*>(srcDir.c_str()), false, &items, &n), 0);
    EXPECT_EQ(n, 2);  // not recursive
    // The recursive listing is made again so that items and n cover all three names for the adds
    // below.
    ASSERT_EQ(w.ListDir(const_cast<char*>(srcDir.c_str()), true, &items, &n), 0);
    EXPECT_EQ(w.AddFile(nullptr), ARCH_ERR_PARAMS);
    EXPECT_EQ(w.AddFile(const_cast<char*>("")), ARCH_ERR_PARAMS);
    EXPECT_EQ(w.AddFile(const_cast<char*>("missing")), ARCH_ERR_NO_OBJECT);
    for (int i = 0; i < n; ++i) ASSERT_EQ(w.AddFile(items[i].name), 0) << items[i].name;

    // A directory-mode item is a directory entry whatever its kind says.
    ArchListItem d{1, const_cast<char*>("mem-dir"), 0, 0, 040700, 5, 6, 0};
    // A directory entry needs no data, so the data pointer may be null.
    EXPECT_EQ(w.AddMem(&d, nullptr), 0);
    EXPECT_EQ(w.AddCMS(2, reinterpret_cast<unsigned char*>(const_cast<char*>("env")), 3), 0);
    // A zero-length envelope is refused, and so is CMS type 4.
    EXPECT_EQ(w.AddCMS(2, reinterpret_cast<unsigned char*>(const_cast<char*>("xx")), 0), ARCH_ERR_PARAMS);
    EXPECT_EQ(w.AddCMS(4, reinterpret_cast<unsigned char*>(const_cast<char*>("xx")), 2), ARCH_ERR_MSG_TYPE);
    char ref1[33], ref2[33];
    w.GetReferens(ref1);
    const Bytes more = textBytes(1000);
    ArchListItem late{1, const_cast<char*>("late"), 1000, 0, 0100600, 5, 6, 0};
    ASSERT_EQ(w.AddMem(&late, const_cast<uint8_t*>(more.data())), 0);
    w.GetReferens(ref2);
    EXPECT_STREQ(ref1, ref2);  // fixed at the first query
    w.SetPriority(9);
    ASSERT_EQ(w.Close(), 0);

    const Bytes file = readFile(arch);
    MemoryArchiveSource src(file.data(), file.size());
    ArchiveCheckResult r;
    ASSERT_EQ(arch_check(src, &r), 0);
    // The two directories are sub and mem-dir.
    EXPECT_EQ(r.main.dirCount, 2u);
    EXPECT_EQ(r.main.fileCount, 4u);  // a.txt, sub/b.txt, late, the envelope
    EXPECT_EQ(r.main.envLen, 3u);     // the first copy stayed
    EXPECT_EQ(r.main.priority, 5);
    EXPECT_STRNE(r.reference, ref1);  // the checker also counts "late"
}

TEST_F(TArchiveTest, CreateReplacesOnlyTheExactFile) {
    // An archive named "*" replaces that one file; the other files of the folder stay.
    writeFile(dir / "keep.txt", textBytes(10));
    // The file named "*" already exists and must be replaced as that single file.
    writeFile(dir / "*", textBytes(10));
    const std::string star = dir / "*";
    ASSERT_EQ(writeArchive(star, 0, {}), 0);
    EXPECT_EQ(readFile(star).size(), size_t(ARCH_MAIN_HEADER_SIZE));
    EXPECT_TRUE(pathExists(dir / "keep.txt"));

    // A dangling link in the archive's place is never followed.
    const std::string link = dir / "link.tbz";
    // The link's target does not exist yet.
    ASSERT_EQ(::symlink((dir / "target").c_str(), link.c_str()), 0);
    TArchive w(0);
    EXPECT_EQ(w.Create(const_cast<char*>(link.c_str()), nullptr, 0), VN_ERR_EXISTS);
    EXPECT_FALSE(pathExists(dir / "target"));
    // A parent directory that is missing gives VN_ERR_CONNECT.
    EXPECT_EQ(w.Create(const_cast<char*>((dir / "no/such/dir/a.tbz").c_str()), nullptr, 0), VN_ERR_CONNECT);
}

TEST_F(TArchiveTest, FilesOf4GiBAreRefused) {
    const std::string srcDir = dir / "src";
    ASSERT_EQ(::mkdir(srcDir.c_str(), 0700), 0);
    const int fd = ::open((srcDir + "/huge").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 2^32 is one more than the largest uint32_t, so the size cannot fit the 32-bit size fields.
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 32), 0);  // sparse
    ::close(fd);
    TArchive w(0);
    ASSERT_EQ(w.Create(const_cast<char*>(arch.c_str()), nullptr, 0), 0);
    ArchListItem* items;
    int n;
    ASSERT_EQ(w.ListDir(const_cast<char*>(srcDir.c_str()), false, &items, &n), 0);
    EXPECT_EQ(w.AddFile(const_cast<char*>("huge")), ARCH_ERR_PARAMS);
}

}  // namespace
}  // namespace zelto::test
