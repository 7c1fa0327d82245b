// The archive reader over files written by the writer and over hand-made images: round
// trips, listing, one corrupted case per refusal code with nothing left behind, output
// names that try to leave the output folder, rewriting the signature, hostile counts.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "archive/format/archive_rw_fixture.h"

namespace zelto::test {
namespace {

// Each test gets a fresh scratch folder holding the archive path and an empty output folder. The
// helpers cast away const because the reader's calls take plain char pointers.
class TDeArchiveTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // The members are built in the order they are declared, so dir must stay above arch and out,
    // which are derived from it.
    std::string arch = dir / "in.tbz";
    std::string out = dir / "out";

    // The output folder must not exist yet. Because it is made with mode 0700, anything an extract
    // leaves behind can be found with folderNames(out).
    void SetUp() override { ASSERT_EQ(::mkdir(out.c_str(), 0700), 0); }

    // When the caller passes no type pointer, a local byte takes the archive type, so Open always
    // gets somewhere to write it.
    int open(TDeArchive& r, unsigned char* type = nullptr) {
        unsigned char t = 0;
        return r.Open(const_cast<char*>(arch.c_str()), type ? type : &t);
    }
    // With keepPath false the folder part of the entry name is dropped. For example, "docs/a.txt"
    // lands as out/a.txt and no docs folder is made.
    int extract(TDeArchive& r, const std::string& name, bool keepPath = true) {
        return r.ExtractFile(const_cast<char*>(name.c_str()), const_cast<char*>(out.c_str()), keepPath);
    }
    // The reader is given no length, so the caller must size the buffer to at least the entry's
    // original size.
    int extractMem(TDeArchive& r, const std::string& name, Bytes& into) {
        return r.ExtractMem(const_cast<char*>(name.c_str()), into.data());
    }
};

TEST_F(TDeArchiveTest, RoundTripOfEverySizeInAnyOrder) {
    // Mode 040750 marks "docs" as a folder. Every check below picks folders out with (mode &
    // 0xF000) == 0x4000.
    std::vector<MemEntry> entries = {{"docs", {}, 040750},          {"docs/empty", {}},
                                     {"docs/one", randomBytes(1, 1)}, {"piece", randomBytes(16384, 2)},
                                     {"piece+1", randomBytes(16385, 3)}, {"big", randomBytes(5 << 20, 4)},
                                     {"text", textBytes(200000)}};
    // These four targets sit just below, at and just above 16384. The test asserts that
    // inputForStoredSize found an input whose stored stream has exactly that size.
    for (size_t target : {16374u, 16375u, 16384u, 16385u}) {
        Bytes data = inputForStoredSize(target, uint32_t(target));
        ASSERT_FALSE(data.empty()) << target;
        entries.push_back({"stored" + std::to_string(target), data});
    }
    std::string ref;
    ASSERT_EQ(writeArchive(arch, 0, entries, nullptr, {}, {}, &ref), 0);

    TDeArchive r;
    // The type is preset to 0xFF, so the check below proves that Open actually wrote 0.
    unsigned char type = 0xFF;
    ASSERT_EQ(open(r, &type), 0);
    EXPECT_EQ(type, 0);
    ArchListItem* items = nullptr;
    int n = 0;
    ASSERT_EQ(r.List(&items, &n), 0);
    // The listing keeps the written order. Folders report original size 0 and kind 0; files report
    // kind 1.
    ASSERT_EQ(n, int(entries.size()));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(items[i].name, entries[size_t(i)].name);
        EXPECT_EQ(items[i].origSize, (entries[size_t(i)].mode & 0xF000) == 0x4000 ? 0 : entries[size_t(i)].data.size());
        EXPECT_EQ(items[i].kind, (entries[size_t(i)].mode & 0xF000) == 0x4000 ? 0u : 1u);
    }
    for (size_t target : {16374u, 16375u, 16384u, 16385u})
        EXPECT_EQ(items[n - 5 + (target == 16374u ? 1 : target == 16375u ? 2 : target == 16384u ? 3 : 4)].size, target);
    char refRead[33];
    // The result is compared with ref as a C string, so GetReferens must end its text inside these
    // 33 bytes.
    ASSERT_EQ(r.GetReferens(refRead), 0);
    EXPECT_EQ(ref, refRead);

    // Extracting in reverse order shows that no entry depends on an earlier entry having been read
    // first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if ((it->mode & 0xF000) == 0x4000) continue;
        // One extra guard byte of 0xEE lies past the original size, so a write beyond the entry's
        // end shows up as a changed last byte.
        Bytes got(it->data.size() + 1, 0xEE);
        ASSERT_EQ(extractMem(r, it->name, got), 0) << it->name;
        EXPECT_EQ(got.back(), 0xEE) << "written past the original size: " << it->name;
        got.pop_back();
        EXPECT_TRUE(got == it->data) << it->name;
    }
    // Folder entries are extracted too; the mode check on out/docs below depends on this.
    for (const auto& e : entries) ASSERT_EQ(extract(r, e.name), 0) << e.name;
    struct stat st;  // before reading the files changes their access times
    ASSERT_EQ(::stat((out + "/docs/one").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtime, 1600000000);
    EXPECT_EQ(st.st_atime, 1600000100);
    ASSERT_EQ(::stat((out + "/docs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    for (const auto& e : entries)
        if ((e.mode & 0xF000) != 0x4000) {
            EXPECT_TRUE(readFile(out + "/" + e.name) == e.data) << e.name;
        }
}

TEST_F(TDeArchiveTest, OutputNamesModesAndExistingFiles) {
    const Bytes data = textBytes(3000);
    ASSERT_EQ(writeArchive(arch, 0,
                           {{"docs/a.txt", data},
                            {"a..b.txt", data},
                            {"suid", data, 0104755},
                            {"../evil", data},
                            {"/abs", data},
                            {"x/../../y", data},
                            {"x/..", data},
                            {"link", data},
                            {"*", data}}),
              0);
    TDeArchive r;
    ASSERT_EQ(open(r), 0);
    ASSERT_EQ(extract(r, "docs/a.txt", false), 0);
    EXPECT_TRUE(readFile(out + "/a.txt") == data);
    EXPECT_FALSE(pathExists(out + "/docs"));
    // Here ".." is only part of a name component, not a component of its own, so the name is
    // accepted.
    ASSERT_EQ(extract(r, "a..b.txt"), 0);

    // No setuid, setgid or sticky bit from a message.
    ASSERT_EQ(extract(r, "suid"), 0);
    struct stat st;
    ASSERT_EQ(::stat((out + "/suid").c_str(), &st), 0);
    // The archived mode 0104755 comes out as 0755: only the setuid bit is stripped.
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Each of these names is refused both with and without the kept path, so dropping the folder
    // part does not make it acceptable.
    for (const char* bad : {"../evil", "/abs", "x/../../y"}) {
        EXPECT_EQ(extract(r, bad), ARCH_ERR_BAD_NAME) << bad;
        EXPECT_EQ(extract(r, bad, false), ARCH_ERR_BAD_NAME) << bad;
    }
    // Without its path, the last component of "x/.." is ".." itself.
    EXPECT_EQ(extract(r, "x/..", false), ARCH_ERR_BAD_NAME);
    EXPECT_FALSE(pathExists(dir / "evil"));
    EXPECT_FALSE(pathExists(dir / "y"));

    // An existing file (or a dangling link) in the output's place: 241, untouched.
    writeFile(out + "/a.txt", {'k'});
    EXPECT_EQ(extract(r, "docs/a.txt", false), ARCH_ERR_OUT_EXISTS);
    EXPECT_TRUE(readFile(out + "/a.txt") == Bytes{'k'});
    // The link points at a file that does not exist. Extracting onto it must neither follow it nor
    // create its target.
    ASSERT_EQ(::symlink((dir / "target").c_str(), (out + "/link").c_str()), 0);
    EXPECT_EQ(extract(r, "link"), ARCH_ERR_OUT_EXISTS);
    EXPECT_FALSE(pathExists(dir / "target"));

    EXPECT_EQ(extract(r, "nothing"), ARCH_ERR_NOT_FOUND);
    // The names of the signature and envelope blocks are refused with those blocks' own codes
    // instead of being written out as entries.
    EXPECT_EQ(extract(r, ARCH_SIGNATURE_NAME), ARCH_ERR_BAD_SIGNATURE);
    EXPECT_EQ(extract(r, ARCH_ENVELOPE_NAME), ARCH_ERR_BAD_ENVELOPE);
}

TEST_F(TDeArchiveTest, AFailedEntryNamedStarRemovesOnlyItsOwnOutput) {
    ArchiveImage img;
    Bytes stored = storedStream(textBytes(5000));
    img.addFile("*", stored, 5000);
    Bytes file = img.bytes();
    // Flipping a byte inside the stored data leaves the headers intact but makes the digest check
    // fail.
    file[img.dataOffset(0) + 100] ^= 0x55;  // digest no longer matches
    writeFile(arch, file);
    writeFile(out + "/keep1", {'1'});
    writeFile(out + "/keep2", {'2'});
    TDeArchive r;
    ASSERT_EQ(open(r), 0);
    EXPECT_EQ(extract(r, "*"), ARCH_ERR_DATA_CRC);
    // Exactly the two keep files remain. The failed entry's cleanup removed only the output it
    // made itself, even though its name is "*".
    EXPECT_EQ(folderNames(out).size(), 2u);
    EXPECT_TRUE(pathExists(out + "/keep1"));
    EXPECT_TRUE(pathExists(out + "/keep2"));
}

// One hand-made case per refusal; nothing is left in the output folder afterwards.
TEST_F(TDeArchiveTest, CorruptionTable) {
    const Bytes plain = textBytes(20000);
    const Bytes stream = storedStream(plain);
    using Patch = std::function<void(ArchiveImage&, Bytes&)>;
    using Op = std::function<int(TDeArchive&)>;
    // Several cases need only a listing to reach the corrupted header. The list pointer and count
    // stay uninitialised because only the return code is checked.
    auto list = [](TDeArchive& r) {
        ArchListItem* items;
        int n;
        return r.List(&items, &n);
    };
    auto extractF = [this](TDeArchive& r) { return extract(r, "f"); };
    // After the change, the header is sealed again, so its own CRC still passes and only the
    // changed field is wrong.
    auto patchMain = [](Bytes& b, const std::function<void(MAINHEADER&)>& change) {
        MAINHEADER m;
        arch_main_decode(b.data(), &m);
        change(m);
        arch_main_seal(&m);
        arch_main_encode(&m, b.data());
    };
    // The image's entry 0 is folder "d", so the folder header is always the one at
    // headerOffset(0).
    auto patchDir = [](ArchiveImage& img, Bytes& b, const std::function<void(DIRHEADER&)>& change) {
        DIRHEADER h;
        arch_dir_decode(&b[img.headerOffset(0)], &h);
        change(h);
        arch_dir_seal(&h);
        arch_dir_encode(&h, &b[img.headerOffset(0)]);
    };
    // The index picks the file header. In the images built below, 1 is "f" and 2 is "empty".
    auto patchFile = [](ArchiveImage& img, Bytes& b, size_t i, const std::function<void(FILEHEADER&)>& change) {
        FILEHEADER h;
        arch_file_decode(&b[img.headerOffset(i)], &h);
        change(h);
        arch_file_seal(&h);
        arch_file_encode(&h, &b[img.headerOffset(i)]);
    };
    // When openCode is not 0, op is null and only Open's refusal is checked. Otherwise op runs on
    // the opened reader and must return code.
    struct Case {
        const char* what;
        Patch patch;
        int openCode;
        Op op;
        int code;
    };
    const std::vector<Case> cases = {
        {"magic", [](ArchiveImage&, Bytes& b) { b[0] = 'X'; }, ARCH_ERR_MAGIC, nullptr, 0},
        {"short file", [](ArchiveImage&, Bytes& b) { b.resize(47); }, ARCH_ERR_MAGIC, nullptr, 0},
        {"main crc", [](ArchiveImage&, Bytes& b) { b[20] ^= 1; }, ARCH_ERR_MAIN_CRC, nullptr, 0},
        {"unfinished", [](ArchiveImage&, Bytes& b) { std::memset(&b[4], 0, 4); }, ARCH_ERR_MAIN_CRC, nullptr, 0},
        {"memo crc", [](ArchiveImage&, Bytes& b) { b[ARCH_MAIN_HEADER_SIZE] ^= 1; }, ARCH_ERR_MEMO_CRC, nullptr, 0},
        {"memo past the end",
         [&](ArchiveImage&, Bytes& b) { patchMain(b, [](MAINHEADER& m) { m.memoLen = 0xFFFFFFF0u; }); },
         ARCH_ERR_MEMO_CRC, nullptr, 0},
        {"dir crc", [](ArchiveImage& i, Bytes& b) { b[i.headerOffset(0) + 12] ^= 1; }, 0, list, ARCH_ERR_DIR_CRC},
        {"dir name size", [&](ArchiveImage& i, Bytes& b) { patchDir(i, b, [](DIRHEADER& h) { h.nameLen = 0; }); }, 0,
         list, ARCH_ERR_DIR_NAME_SIZE},
        {"dir name crc", [](ArchiveImage& i, Bytes& b) { b[i.headerOffset(0) + ARCH_DIR_HEADER_SIZE] ^= 1; }, 0, list,
         ARCH_ERR_DIR_NAME_CRC},
        {"file crc", [](ArchiveImage& i, Bytes& b) { b[i.headerOffset(1) + 40] ^= 1; }, 0, extractF,
         ARCH_ERR_FILE_CRC},
        {"file name size",
         [&](ArchiveImage& i, Bytes& b) { patchFile(i, b, 1, [](FILEHEADER& h) { h.nameLen = 0; }); }, 0, list,
         ARCH_ERR_FILE_NAME_SIZE},
        {"file name crc", [](ArchiveImage& i, Bytes& b) { b[i.headerOffset(1) + ARCH_FILE_HEADER_SIZE] ^= 1; }, 0, list,
         ARCH_ERR_FILE_NAME_CRC},
        {"data digest", [](ArchiveImage& i, Bytes& b) { b[i.dataOffset(1) + 7] ^= 1; }, 0, extractF,
         ARCH_ERR_DATA_CRC},
        {"empty stored, sized original",
         [&](ArchiveImage& i, Bytes& b) {
             // The header, sealed again, claims 5 original bytes for an empty stored stream, so
             // the mismatch surfaces as a data error.
             patchFile(i, b, 2, [](FILEHEADER& h) { h.originalSize = 5; });
         },
         0, [this](TDeArchive& r) { return extract(r, "empty"); }, ARCH_ERR_DATA_CRC},
        {"range", [&](ArchiveImage&, Bytes& b) { patchMain(b, [](MAINHEADER& m) { m.envLen += 4096; }); }, 0, list,
         ARCH_ERR_RANGE},
        {"envelope block", [](ArchiveImage&, Bytes& b) { b[b.size() - 100 - ARCH_CMS_ENTRY_OVERHEAD - 3] ^= 1; }, 0,
         [](TDeArchive& r) { return r.CheckMess(); }, ARCH_ERR_BAD_ENVELOPE},
        {"signature block", [](ArchiveImage&, Bytes& b) { b[b.size() - 1] ^= 1; }, 0,
         [](TDeArchive& r) { return r.CheckMess(); }, ARCH_ERR_BAD_SIGNATURE},
        {"no stream under a good digest",
         [&](ArchiveImage& i, Bytes& b) {
             // Damaging the stream and then resealing its digest gets past the digest check, so
             // the bzip2 decoder is the one that refuses.
             b[i.dataOffset(1) + 3] ^= 0xFF;
             resealDigest(b, i.headerOffset(1));
         },
         0, extractF, ARCH_ERR_BZ_READ},
        {"stream longer than its original size",
         [&](ArchiveImage& i, Bytes& b) { patchFile(i, b, 1, [](FILEHEADER& h) { h.originalSize = 100; }); }, 0,
         [](TDeArchive& r) {
             // The buffer holds exactly the claimed 100 bytes while the stream decodes to 20000.
             // The reader must stop at the claimed size rather than write on.
             Bytes small(100);
             return r.ExtractMem(const_cast<char*>("f"), small.data());
         },
         ARCH_ERR_BZ_READ},
        {"stream longer than its original size, to a file",
         [&](ArchiveImage& i, Bytes& b) { patchFile(i, b, 1, [](FILEHEADER& h) { h.originalSize = 100; }); }, 0,
         extractF, ARCH_ERR_BZ_READ},
        {"stream shorter than its original size",
         [&](ArchiveImage& i, Bytes& b) { patchFile(i, b, 1, [](FILEHEADER& h) { h.originalSize += 1; }); }, 0,
         extractF, ARCH_ERR_BZ_READ},
        {"hash without provider", [](ArchiveImage&, Bytes&) {}, 0,
         [](TDeArchive& r) {
             // No crypto provider is set up for the reader in this test, so hashing is refused.
             unsigned char h[64];
             long n;
             return r.GetArchHash(h, &n);
         },
         ARCH_ERR_NO_CSP},
        {"cms type", [](ArchiveImage&, Bytes&) {}, 0,
         [](TDeArchive& r) {
             // Elsewhere type 2 reads the envelope and type 3 the signature; 5 is neither of
             // these.
             int n;
             return r.GetCMSSize(5, &n);
         },
         ARCH_ERR_CMS_TYPE},
        {"replace the envelope", [](ArchiveImage&, Bytes&) {}, 0,
         [](TDeArchive& r) { return r.ReplCMS(2, reinterpret_cast<unsigned char*>(const_cast<char*>("x")), 1); },
         ARCH_ERR_CMS_TYPE},
        {"open twice", [](ArchiveImage&, Bytes&) {}, 0,
         [this](TDeArchive& r) {
             // A second Open on a reader that is already open is refused rather than switching
             // archives.
             unsigned char t;
             return r.Open(const_cast<char*>(arch.c_str()), &t);
         },
         ARCH_ERR_OPENED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh image is built for every case, so one case's damage never leaks into the next.
        ArchiveImage img(0);
        img.setComment("memo");
        img.addDir("d");
        img.addFile("f", stream, uint32_t(plain.size()));
        img.addFile("empty", {});
        img.setEnvelope(randomBytes(100, 7));
        img.setSignature(randomBytes(50, 8));
        Bytes b = img.bytes();
        c.patch(img, b);
        writeFile(arch, b);
        TDeArchive r;
        // ASSERT ends the whole test at the first case whose Open code differs.
        ASSERT_EQ(open(r), c.openCode);
        if (c.op) {
            EXPECT_EQ(c.op(r), c.code);
            if (std::strcmp(c.what, "no stream under a good digest") == 0) {
                // The reader keeps the bzip2 library's negative error code next to its own refusal
                // code.
                EXPECT_LT(r.getBzLibError(), 0) << "bzip2 code kept";
            }
            // The reader stays usable after a failure.
            Bytes sig(50);
            // The signature was set to 50 bytes, so a 50-byte read after a failed operation shows
            // the reader still works.
            EXPECT_EQ(r.GetCMS(3, sig.data()), 0);
        }
        EXPECT_TRUE(folderNames(out).empty()) << "output left behind";
    }
    // A reader that was never opened refuses every call with NOT_OPENED, Close included.
    TDeArchive closed;
    ArchListItem* items;
    int n;
    char ref[33];
    EXPECT_EQ(closed.List(&items, &n), ARCH_ERR_NOT_OPENED);
    EXPECT_EQ(closed.GetReferens(ref), ARCH_ERR_NOT_OPENED);
    EXPECT_EQ(closed.CheckMess(), ARCH_ERR_NOT_OPENED);
    EXPECT_EQ(closed.Close(), ARCH_ERR_NOT_OPENED);
}

TEST_F(TDeArchiveTest, ReplacingTheSignatureInPlace) {
    const Bytes env = randomBytes(500, 1), sig = randomBytes(400, 2), shorter = randomBytes(300, 3),
                longer = randomBytes(900, 4);
    ASSERT_EQ(writeArchive(arch, 0, {{"f", textBytes(10000)}}, nullptr, env, sig), 0);
    // The size before replacement is the baseline for the 400 to 300 byte shrink checked after
    // Close.
    const size_t before = readFile(arch).size();
    {
        TDeArchive r;
        ASSERT_EQ(open(r), 0);
        ASSERT_EQ(r.CheckMess(), 0);
        ASSERT_EQ(r.ReplCMS(3, const_cast<uint8_t*>(shorter.data()), int(shorter.size())), 0);
        int n = 0;
        ASSERT_EQ(r.GetCMSSize(3, &n), 0);
        ASSERT_EQ(n, 300);
        Bytes got(300);
        ASSERT_EQ(r.GetCMS(3, got.data()), 0);
        EXPECT_TRUE(got == shorter);
        // The reader is closed before the file size is read back.
        ASSERT_EQ(r.Close(), 0);
    }
    // Replacing the 400-byte signature with a 300-byte one shrinks the file by exactly 100 bytes.
    EXPECT_EQ(readFile(arch).size(), before - 100);
    TDeArchive r;
    ASSERT_EQ(open(r), 0);
    EXPECT_EQ(r.CheckMess(), 0);
    Bytes gotEnv(500);
    // The envelope is read back unchanged after the signature was rewritten.
    ASSERT_EQ(r.GetCMS(2, gotEnv.data()), 0);
    EXPECT_TRUE(gotEnv == env);
    // The longer signature grows the file. CheckMess and the extraction that follow show that the
    // blocks before it are intact.
    ASSERT_EQ(r.ReplCMS(3, const_cast<uint8_t*>(longer.data()), int(longer.size())), 0);
    EXPECT_EQ(r.CheckMess(), 0);
    Bytes got(10000);
    EXPECT_EQ(r.ExtractMem(const_cast<char*>("f"), got.data()), 0);
    EXPECT_TRUE(got == textBytes(10000));
}

TEST_F(TDeArchiveTest, AnArchiveThatCannotBeOpenedForWritingIsRefusedWithTheStoreCode) {
    TDeArchive r;
    unsigned char t;
    // The codes checked here are the store's own VN_ERR codes, passed through unchanged.
    EXPECT_EQ(r.Open(const_cast<char*>(out.c_str()), &t), VN_ERR_OPEN);  // a folder
    EXPECT_EQ(r.Open(const_cast<char*>((dir / "missing").c_str()), &t), VN_ERR_OPEN);
    // A path whose folders do not exist gives VN_ERR_CONNECT, unlike the other two paths, which
    // give VN_ERR_OPEN.
    EXPECT_EQ(r.Open(const_cast<char*>((dir / "no/such/a.tbz").c_str()), &t), VN_ERR_CONNECT);
}

// Counts in the main header only size the listing: lies either way are harmless.
TEST_F(TDeArchiveTest, HostileCountsAndRepeatedListings) {
    ArchiveImage img;
    for (int i = 0; i < 300; ++i) img.addDir("d" + std::to_string(i));
    // The image holds 300 folder headers, and these are what the listing must return.
    Bytes b = img.bytes();  // counts say 0 entries, the file holds 300
    writeFile(arch, b);
    {
        TDeArchive r;
        ASSERT_EQ(open(r), 0);
        ArchListItem* items;
        int n = 0;
        ASSERT_EQ(r.List(&items, &n), 0);
        EXPECT_EQ(n, 300);
        // Listing twice on one reader must return the same 300 entries.
        ASSERT_EQ(r.List(&items, &n), 0);  // the earlier names are released (leak check)
        EXPECT_EQ(n, 300);
        EXPECT_STREQ(items[299].name, "d299");
    }

    MAINHEADER m;
    arch_main_decode(b.data(), &m);
    // Counts near 2^32 would exhaust memory if the reader sized its listing from them. The sealed
    // header still passes its CRC check.
    m.dirCount = 0xFFFFFFFFu;
    m.fileCount = 0xFFFFFFFFu;
    arch_main_seal(&m);
    arch_main_encode(&m, b.data());
    writeFile(arch, b);
#if defined(__SANITIZE_ADDRESS__)
    const bool limit = false;  // the sanitizer's shadow memory does not live under an address-space limit
#else
    const bool limit = true;
#endif
    // The listing runs in a child process, so a runaway allocation or a crash stays out of the
    // test process. A crash or signal makes WIFEXITED false.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (limit) {
            // The limit is 256 << 20 = 268435456 bytes of address space, far below what 0xFFFFFFFF
            // entries would need.
            struct rlimit rl = {256u << 20, 256u << 20};
            ::setrlimit(RLIMIT_AS, &rl);
        }
        TDeArchive r;
        ArchListItem* items;
        int n = 0;
        // _exit leaves the child without running the parent's test teardown or atexit handlers.
        // Exit 1 covers a refusal or a wrong count.
        if (open(r) != 0 || r.List(&items, &n) != 0 || n != 300) ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zelto::test
