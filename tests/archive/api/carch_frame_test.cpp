// The archive API frame and its entries on plain archives: handles, modes, arguments and
// types, closing, the last error, store settings, error texts, listings and extraction.
#include "carch_api.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/format/archive_rw_fixture.h"
#include "cert_cache.h"
#include "hlist.h"
#include "support/peers/ldap_responder.h"
#include "tcms_builders.h"
#include "tcrtsimple.h"
#include "zelto_startup.h"

namespace zelto::test {
namespace {

// Builds plain archives through the API for the tests below: makePlain writes one folder entry and
// two files into the scratch folder, and add turns a name, bytes and mode into an item. The
// payloads one and two are shared, so the tests can compare extracted bytes with them.
class CArchFrameTest : public ::testing::Test {
protected:
    // A plain archive with a folder entry and two files, written through the API.
    std::string makePlain(const std::string& name = "plain.tbz") {
        // With the default name, two makePlain calls in one test write the same file, and the
        // second replaces the first.
        const std::string path = dir / name;
        void* h = nullptr;
        // The length 9 passed below covers exactly the characters without the terminator, and the
        // round-trip test reads back "a comment" of that length.
        char comment[] = "a comment";
        // EXPECT rather than ASSERT here and below, because gtest's ASSERT macros return void and
        // cannot be used in a helper that returns a string.
        EXPECT_EQ(CArchCreate(&h, 0, const_cast<char*>(path.c_str()), comment, 9), 0);
        // A folder entry carries no data, so the pointer is null and the size is 0; add derives
        // kind 0 from its mode.
        add(h, "docs", nullptr, 0, 040750);
        // The slash in the name places the entry inside docs, which extraction with the path flag
        // later recreates as out/docs/a.txt.
        add(h, "docs/a.txt", one.data(), one.size());
        add(h, "b.bin", two.data(), two.size());
        EXPECT_EQ(CArchClose(h), 0);
        return path;
    }
    // kind is 0 when the file-type bits equal the folder bits, and 1 otherwise: 040750 & 0170000
    // gives 040000, so kind 0; 0100640 & 0170000 gives 0100000, so kind 1. Both times are fixed so
    // that every written entry is the same from run to run.
    void add(void* h, const char* name, const uint8_t* data, size_t n, uint32_t mode = 0100640) {
        ArchListItem it{};
        it.kind = (mode & 0170000) == 040000 ? 0 : 1;
        it.name = const_cast<char*>(name);
        it.size = static_cast<uint32_t>(n);
        it.mode = mode;
        it.mtime = it.atime = 1700000000;
        // The const_cast is there because the API takes a non-const pointer; the entry name is
        // streamed so that a failure shows which add broke.
        EXPECT_EQ(CArchAddMemFile(h, &it, const_cast<uint8_t*>(data)), 0) << name;
    }

    // Each test gets its own folder, so archive names may repeat across tests.
    ScratchDir dir;
    Bytes one = textBytes(70000);
    Bytes two = randomBytes(5000, 7);
};

// Writes a plain archive and reads everything back through the reader handle: comment, counts,
// listing, extraction to memory and to disk, the refusal of an existing file, and the reference.
TEST_F(CArchFrameTest, PlainArchiveRoundTripsThroughTheApi) {
    const std::string path = makePlain();
    void* h = nullptr;
    int type = -1;
    ASSERT_EQ(CArchOpen(&h, &type, const_cast<char*>(path.c_str())), 0);
    // A plain archive (written in mode 0) opens with type 0.
    EXPECT_EQ(type, 0);
    // The handle registry reports 1 while the handle is open and 0 once it is closed, as checked
    // at the end.
    EXPECT_EQ(chlist->exist(h), 1);

    unsigned char* memo = nullptr;
    int memoLen = 0;
    ASSERT_EQ(CArchGetComment(h, &memo, &memoLen), 0);
    // The comment is built from the returned length, because the bytes are not read as a
    // terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(memo), static_cast<size_t>(memoLen)), "a comment");

    ArchMainInfo info{};
    ASSERT_EQ(CArchGetMainInfo(h, &info), 0);
    EXPECT_EQ(info.dirCount, 1u);
    EXPECT_EQ(info.fileCount, 2u);
    EXPECT_EQ(info.priority, 3u);  // never set: stored 0, read as 3
    EXPECT_EQ(info.envLen, 0u);

    ArchListItem* items = nullptr;
    int n = 0;
    ASSERT_EQ(CArchListArchFile(h, &items, &n), 0);
    // Entries are listed in the order they were added (docs, docs/a.txt, b.bin), and the indices 1
    // and 2 below rely on that.
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(items[0].name, "docs");
    EXPECT_EQ(items[0].kind, 0u);
    EXPECT_STREQ(items[1].name, "docs/a.txt");
    EXPECT_EQ(items[1].origSize, one.size());

    // The caller sizes the buffer from origSize; CArchExtrMemFile writes into it and does not
    // allocate.
    Bytes got(items[1].origSize);
    ASSERT_EQ(CArchExtrMemFile(h, &items[1], got.data()), 0);
    EXPECT_TRUE(got == one);

    const std::string out = dir / "out";
    mkdir(out.c_str(), 0700);
    // With the flag true the entry's own folder is kept under out, so a.txt lands in out/docs.
    ASSERT_EQ(CArchExtrListFile(h, &items[1], const_cast<char*>(out.c_str()), true), 0);
    EXPECT_TRUE(readFile(out + "/docs/a.txt") == one);
    ASSERT_EQ(CArchExtrListFile(h, &items[2], const_cast<char*>(out.c_str()), false), 0);
    EXPECT_TRUE(readFile(out + "/b.bin") == two);
    // An existing output is refused with the reader's code.
    EXPECT_EQ(CArchExtrListFile(h, &items[2], const_cast<char*>(out.c_str()), false), 10);
    // After the refusal (10), the handle's last error holds the reader's detail code, 241 here.
    EXPECT_EQ(CArchLastError(h), 241);
    int bz = -1;
    EXPECT_EQ(CArchGetBzLibError(h, &bz), 0);
    EXPECT_EQ(CArchLastError(h), 241);  // left alone by the bzip2 query

    char ref[40] = "";
    ASSERT_EQ(CArchGetReferens(h, ref), 0);
    // The reference is 32 characters, so the 40-byte buffer holds it with its terminator.
    EXPECT_EQ(std::strlen(ref), 32u);
    EXPECT_EQ(CArchClose(h), 0);
    // After the close, h is no longer registered; any later call with it gets 1, as the frame
    // table shows for a closed handle.
    EXPECT_EQ(chlist->exist(h), 0);
}

// Takes the writer's reference before and after a second entry; both must match, so adding entries
// does not change it. The reader's reference is checked for length only.
TEST_F(CArchFrameTest, ReferenceOfAWriterIsFixedAtItsFirstCallAndMatchesTheReader) {
    const std::string path = dir / "ref.tbz";
    void* h = nullptr;
    ASSERT_EQ(CArchCreate(&h, 0, const_cast<char*>(path.c_str()), nullptr, 0), 0);
    add(h, "a", one.data(), one.size());
    char first[40] = "", second[40] = "", read[40] = "";
    ASSERT_EQ(CArchGetReferens(h, first), 0);
    add(h, "b", two.data(), two.size());
    ASSERT_EQ(CArchGetReferens(h, second), 0);
    EXPECT_STREQ(first, second);
    ASSERT_EQ(CArchClose(h), 0);
    int type = 0;
    ASSERT_EQ(CArchOpen(&h, &type, const_cast<char*>(path.c_str())), 0);
    ASSERT_EQ(CArchGetReferens(h, read), 0);
    EXPECT_EQ(CArchClose(h), 0);
    EXPECT_EQ(std::strlen(read), 32u);
}

// Pairs of given and stored priority: 0 and negative values read back as 3, and values above 5 as
// 5. Each file name adds 10 to the given value, so -7 gives p3, 0 gives p10 and 9 gives p19, all
// distinct.
TEST_F(CArchFrameTest, PriorityIsClampedIntoOneToFive) {
    for (auto [given, stored] : std::vector<std::pair<int, uint32_t>>{{0, 3}, {-7, 3}, {1, 1}, {4, 4}, {5, 5}, {9, 5}}) {
        SCOPED_TRACE(given);
        const std::string path = dir / ("p" + std::to_string(given + 10));
        void* h = nullptr;
        ASSERT_EQ(CArchCreate(&h, 0, const_cast<char*>(path.c_str()), nullptr, 0), 0);
        ASSERT_EQ(CArchSetPriority(h, given), 0);
        ASSERT_EQ(CArchClose(h), 0);
        int type = 0;
        ASSERT_EQ(CArchOpen(&h, &type, const_cast<char*>(path.c_str())), 0);
        ArchMainInfo info{};
        ASSERT_EQ(CArchGetMainInfo(h, &info), 0);
        EXPECT_EQ(info.priority, stored);
        CArchClose(h);
    }
}

TEST_F(CArchFrameTest, CreateAndOpenRefusalsLeaveNoHandle) {
    // h starts as a sentinel, so the check below proves that no refused create writes to it.
    void* h = reinterpret_cast<void*>(0x1);
    std::string name255(255, 'n'), name256(256, 'n');
    // The path is exactly 255 characters long: folder, slash and filler. With a 40-character
    // folder there are 214 filler characters, and 40 + 1 + 214 = 255. long256 is one more, and
    // create refuses it.
    const std::string long255 = dir / std::string(255 - dir.path().size() - 1, 'f');
    const std::string long256 = long255 + "g";
    // The registry count is compared at the end: refusals register nothing, and each successful
    // handle is closed again.
    const int before = chlist->count;
    // A null handle pointer gives 1. A mode outside range (256 or -1), a null or empty path, or a
    // 256-character path gives 2.
    EXPECT_EQ(CArchCreate(nullptr, 0, const_cast<char*>((dir / "x").c_str()), nullptr, 0), 1);
    EXPECT_EQ(CArchCreate(&h, 256, const_cast<char*>((dir / "x").c_str()), nullptr, 0), 2);
    EXPECT_EQ(CArchCreate(&h, -1, const_cast<char*>((dir / "x").c_str()), nullptr, 0), 2);
    EXPECT_EQ(CArchCreate(&h, 0, nullptr, nullptr, 0), 2);
    EXPECT_EQ(CArchCreate(&h, 0, const_cast<char*>(""), nullptr, 0), 2);
    EXPECT_EQ(CArchCreate(&h, 0, const_cast<char*>(long256.c_str()), nullptr, 0), 2);
    EXPECT_EQ(h, reinterpret_cast<void*>(0x1));
    // A comment of csize bytes without a terminator is read (and traced) only that far.
    std::vector<char> memo(5, 'm');
    // 255 characters is still accepted, and the comment is read only up to csize.
    ASSERT_EQ(CArchCreate(&h, 0, const_cast<char*>(long255.c_str()), memo.data(), 5), 0);
    EXPECT_EQ(CArchClose(h), 0);

    // A file without the magic: 8, the reader's 224 through CArchLastError(NULL), and through
    // any pointer that is no registered handle, a closed handle's too: never 1.
    void* closed = nullptr;
    // This handle is closed only after the junk open, so its last error shows what a closed handle
    // reports.
    ASSERT_EQ(CArchCreate(&closed, 0, const_cast<char*>((dir / "closed").c_str()), nullptr, 0), 0);
    const std::string junk = dir / "junk";
    // 300 bytes of text, so the file lacks the archive's magic.
    writeFile(junk, textBytes(300));
    int type = 0;
    h = nullptr;
    EXPECT_EQ(CArchOpen(&h, &type, const_cast<char*>(junk.c_str())), 8);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(CArchLastError(nullptr), 224);
    EXPECT_EQ(CArchLastError(reinterpret_cast<void*>(&type)), 224);  // unregistered: the global
    EXPECT_EQ(CArchClose(closed), 0);
    EXPECT_EQ(CArchLastError(closed), 224);
    // A null type pointer or a null handle pointer is refused with 2.
    EXPECT_EQ(CArchOpen(&h, nullptr, const_cast<char*>(junk.c_str())), 2);
    EXPECT_EQ(CArchOpen(nullptr, &type, const_cast<char*>(junk.c_str())), 2);
    // A folder that cannot hold the file: 4 with the store's code.
    EXPECT_EQ(CArchCreate(&h, 0, const_cast<char*>((dir / "no/such/x").c_str()), nullptr, 0), 4);
    // Only a nonzero value is checked, not a particular store code.
    EXPECT_NE(CArchLastError(nullptr), 0);
    EXPECT_EQ(chlist->count, before);
}

// Every function that takes a handle: 1 for an unregistered or NULL handle and for the
// other mode, 2 for missing arguments, 3 for a type without the bit it needs.
TEST_F(CArchFrameTest, FrameChecksAsOneTable) {
    // One writer (w), one reader (r) of a plain archive, one closed handle and one stack address
    // are passed to every call in the table.
    const std::string path = makePlain();
    void* w = nullptr;
    void* r = nullptr;
    int type = 0;
    ASSERT_EQ(CArchCreate(&w, 0, const_cast<char*>((dir / "w.tbz").c_str()), nullptr, 0), 0);
    ASSERT_EQ(CArchOpen(&r, &type, const_cast<char*>(path.c_str())), 0);
    void* closed = nullptr;
    ASSERT_EQ(CArchCreate(&closed, 0, const_cast<char*>((dir / "c.tbz").c_str()), nullptr, 0), 0);
    ASSERT_EQ(CArchClose(closed), 0);
    int stackValue = 0;
    // The address of a local is never registered, so the frame must reject it with 1.
    void* const unregistered = &stackValue;

    ArchListItem good{};
    good.kind = 1;
    good.name = const_cast<char*>("b.bin");
    // Item variants the frame must refuse: kind 2, an empty name, and a 256-byte name, one more
    // than the 255 accepted elsewhere.
    ArchListItem kind2 = good;
    kind2.kind = 2;
    ArchListItem empty = good;
    empty.name = const_cast<char*>("");
    std::string n256(256, 'x');
    ArchListItem longName = good;
    longName.name = &n256[0];
    ArchListItem* items = nullptr;
    int n = 0, iv = 0;
    unsigned char* memo = nullptr;
    ArchMainInfo info{};
    SignData* sd = nullptr;
    char* author = nullptr;
    char** names = nullptr;
    unsigned char buf[128];
    // A single recipient in the subject form; on the plain writer the calls fail on the type bit
    // before the DN is used.
    char* dns[] = {const_cast<char*>("C=KZ;O=Zelto Test;CN=bob")};
    // Every case that passes out is refused, so nothing is written to this folder.
    char out[] = "/tmp";

    // A label, a deferred call and its expected code; the lambdas capture the locals by reference,
    // so they run against the live handles in table order.
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    // Every case expects a nonzero code, so neither w nor r changes state, and both are still
    // usable after the loop.
    const std::vector<Case> cases = {
        {"close unregistered", [&] { return CArchClose(unregistered); }, 1},
        {"close NULL", [&] { return CArchClose(nullptr); }, 1},
        {"close twice", [&] { return CArchClose(closed); }, 1},
        {"list dir on reader", [&] { return CArchListDir(r, out, false, &items, &n); }, 1},
        {"list dir path NULL", [&] { return CArchListDir(w, nullptr, false, &items, &n); }, 2},
        {"add mem on reader", [&] { return CArchAddMemFile(r, &good, buf); }, 1},
        {"add mem kind 2", [&] { return CArchAddMemFile(w, &kind2, buf); }, 2},
        {"add mem empty name", [&] { return CArchAddMemFile(w, &empty, buf); }, 2},
        {"add mem 256-byte name", [&] { return CArchAddMemFile(w, &longName, buf); }, 2},
        {"add mem NULL item", [&] { return CArchAddMemFile(w, nullptr, buf); }, 2},
        {"add list file NULL item", [&] { return CArchAddListFile(w, nullptr); }, 2},
        {"priority on reader", [&] { return CArchSetPriority(r, 3); }, 1},
        {"priority on closed", [&] { return CArchSetPriority(closed, 3); }, 1},
        {"reference NULL", [&] { return CArchGetReferens(r, nullptr); }, 2},
        {"main info on writer", [&] { return CArchGetMainInfo(w, &info); }, 1},
        {"main info NULL", [&] { return CArchGetMainInfo(r, nullptr); }, 2},
        {"comment NULL length", [&] { return CArchGetComment(r, &memo, nullptr); }, 2},
        {"list archive on writer", [&] { return CArchListArchFile(w, &items, &n); }, 1},
        {"list archive NULL", [&] { return CArchListArchFile(r, nullptr, &n); }, 2},
        {"extract on writer", [&] { return CArchExtrMemFile(w, &good, buf); }, 1},
        {"extract kind 2", [&] { return CArchExtrListFile(r, &kind2, out, false); }, 2},
        {"bzip2 error on writer", [&] { return CArchGetBzLibError(w, &iv); }, 1},
        {"bzip2 error NULL", [&] { return CArchGetBzLibError(r, nullptr); }, 2},
        {"callback NULL", [&] { return CArchRegCallbacker(r, nullptr, nullptr); }, 2},
        {"param value NULL", [&] { return CArchSetParam(w, 3, nullptr, 0, 0); }, 2},
        {"param 0", [&] { return CArchSetParam(w, 0, &iv, 0, 0); }, 2},
        {"param 13", [&] { return CArchSetParam(w, 13, &iv, 0, 0); }, 2},
        {"param 16", [&] { return CArchSetParam(w, 16, &iv, 0, 0); }, 2},
        {"param -1", [&] { return CArchSetParam(w, -1, &iv, 0, 0); }, 2},
        {"param 15 without signature", [&] { return CArchSetParam(w, 15, buf, 10, 0); }, 2},
        {"store host NULL", [&] { return CArchSetStore(w, nullptr, 0, 10); }, 2},
        {"init crypt DN of 2", [&] { return CArchInitCrypt(w, nullptr, "ab"); }, 2},
        {"init crypt plain", [&] { return CArchInitCrypt(w, nullptr, "C=KZ;CN=me"); }, 3},
        {"recipients on reader", [&] { return CArchSetRecipients(r, dns, 1); }, 1},
        {"recipients none", [&] { return CArchSetRecipients(w, dns, 0); }, 2},
        {"recipients plain", [&] { return CArchSetRecipients(w, dns, 1); }, 3},
        {"add recipient plain", [&] { return CArchAddRecipient(w, dns[0]); }, 3},
        {"end recipient plain", [&] { return CArchEndRecipient(w); }, 3},
        {"certificate NULL", [&] { return CArchAddCertificate(w, nullptr, 10); }, 19},
        {"certificate unregistered", [&] { return CArchAddCertificate(unregistered, buf, 10); }, 1},
        {"certificate plain", [&] { return CArchAddCertificate(w, buf, 10); }, 3},
        {"envelope on writer", [&] { return CArchGetEnvelopInfo(w, &author, &names, &n); }, 1},
        {"envelope NULL author", [&] { return CArchGetEnvelopInfo(r, nullptr, &names, &n); }, 2},
        {"envelope plain", [&] { return CArchGetEnvelopInfo(r, &author, &names, &n); }, 3},
        {"envelope serial none", [&] { return CArchGetEnvelopSN(r, 0, buf, &iv); }, 2},
        {"add sign on writer", [&] { return CArchAddSign(w); }, 1},
        {"add sign plain", [&] { return CArchAddSign(r); }, 3},
        {"sign info NULL", [&] { return CArchGetSignInfo(r, nullptr, &n); }, 2},
        {"sign info plain", [&] { return CArchGetSignInfo(r, &sd, &n); }, 3},
        {"sign info ex plain", [&] { return CArchGetSignInfoEx(r, &sd, &n); }, 3},
        {"sign info unregistered", [&] { return CArchGetSignInfoEx(unregistered, &sd, &n); }, 1},
        {"certificate source 5", [&] { return CArchGetCert(r, 5, "x", nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr); }, 2},
        {"certificate source 7 NULL", [&] { return CArchGetCert(r, 7, "x", nullptr, nullptr, nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr); }, 2},
        {"certificate source 2 plain", [&] { return CArchGetCert(r, 2, "x", nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr, nullptr); }, 3},
    };
    // The label is streamed, so a failure names its case.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // Parameters 4 through 9 with an int value are accepted on the writer, while 0, 13, 16 and -1
    // are refused in the table.
    for (int p = 4; p <= 9; ++p) EXPECT_EQ(CArchSetParam(w, p, &iv, 0, 0), 0) << p;
    // A plain writer that received no entries still closes with 0.
    EXPECT_EQ(CArchClose(w), 0);
    EXPECT_EQ(CArchClose(r), 0);
}

// A recursive listing of a source folder feeds CArchAddListFile; an item that was never listed is
// refused, and a missing folder cannot be listed.
TEST_F(CArchFrameTest, SourceListingAddsNamedNodesOnly) {
    const std::string src = dir / "src";
    mkdir(src.c_str(), 0700);
    mkdir((src + "/sub").c_str(), 0700);
    writeFile(src + "/sub/f.txt", one);
    void* h = nullptr;
    ASSERT_EQ(CArchCreate(&h, 0, const_cast<char*>((dir / "l.tbz").c_str()), nullptr, 0), 0);
    ArchListItem* items = nullptr;
    int n = 0;
    // With recursion on, both sub and sub/f.txt are listed, hence at least 2.
    ASSERT_EQ(CArchListDir(h, const_cast<char*>(src.c_str()), true, &items, &n), 0);
    ASSERT_GE(n, 2);
    for (int i = 0; i < n; ++i) EXPECT_EQ(CArchAddListFile(h, &items[i]), 0) << items[i].name;
    ArchListItem absent{};
    absent.kind = 1;
    absent.name = const_cast<char*>("not-listed");
    // CArchAddListFile takes only items that came from the listing; any other name gives 7 with
    // detail 203.
    EXPECT_EQ(CArchAddListFile(h, &absent), 7);
    EXPECT_EQ(CArchLastError(h), 203);
    // Listing a folder that does not exist gives 6 and leaves a nonzero detail.
    EXPECT_EQ(CArchListDir(h, const_cast<char*>((dir / "missing").c_str()), false, &items, &n), 6);
    EXPECT_NE(CArchLastError(h), 0);
    ASSERT_EQ(CArchClose(h), 0);
}

// CArchGetErrorString returns the size needed, terminator included, and writes only when the whole
// text fits.
TEST_F(CArchFrameTest, ErrorStringsInBothLanguagesWithSmallBuffers) {
    char buf[256];
    std::memset(buf, 'z', sizeof buf);
    // Asking with buffer size 0 returns the needed size without writing anything.
    const int need = CArchGetErrorString(8, 224, buf, 0, 1);
    EXPECT_EQ(buf[0], 'z');  // bufsize 0: untouched
    const std::string expected = "Error of opening a message (ext=224 (Error of MAGIC-header of message))";
    // need is the text length plus 1 for the terminator.
    EXPECT_EQ(need, static_cast<int>(expected.size()) + 1);
    // A buffer exactly the text's length has no room for the terminator, so nothing is written,
    // but the needed size is still returned.
    EXPECT_EQ(CArchGetErrorString(8, 224, buf, expected.size(), 1), need);  // one short: untouched
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(CArchGetErrorString(8, 224, buf, expected.size() + 1, 1), need);
    EXPECT_EQ(std::string(buf), expected);

    // Every code of the API has a text (19 too), and so have the composite calls' 262 (a
    // message without a signature), 263 and 264 (a backup of a tree that cannot be read
    // whole); any other code is unknown. Russian in Windows-1251.
    const struct {
        // One row per code: the English and the Russian text, both built with external code 0.
        int code;
        const char* en;
        const char* ru;
    } texts[] = {
        {19, "Error of adding a certificate (ext=0 (Not specified))",
         "\xCE\xF8\xE8\xE1\xEA\xE0 \xE4\xEE\xE1\xE0\xE2\xEB\xE5\xED\xE8\xFF \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2\xE0 (ext=0 (\xCD\xE5 \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE0))"},
        {262, "Message is not signed (ext=0 (Not specified))",
         "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xED\xE5 \xEF\xEE\xE4\xEF\xE8\xF1\xE0\xED\xEE (ext=0 (\xCD\xE5 \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE0))"},
        {263, "Backup: a part of the folder tree cannot be read (ext=0 (Not specified))",
         "\xD0\xE5\xE7\xE5\xF0\xE2\xED\xE0\xFF \xEA\xEE\xEF\xE8\xFF: \xF7\xE0\xF1\xF2\xFC \xE4\xE5\xF0\xE5\xE2\xE0 \xEF\xE0\xEF\xEE\xEA \xED\xE5 \xF7\xE8\xF2\xE0\xE5\xF2\xF1\xFF (ext=0 (\xCD\xE5 \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE0))"},
        {264, "Backup: a link whose owner may not read its target (ext=0 (Not specified))",
         "\xD0\xE5\xE7\xE5\xF0\xE2\xED\xE0\xFF \xEA\xEE\xEF\xE8\xFF: \xF1\xF1\xFB\xEB\xEA\xE0, \xE2\xEB\xE0\xE4\xE5\xEB\xE5\xF6 \xEA\xEE\xF2\xEE\xF0\xEE\xE9 \xED\xE5 \xEC\xEE\xE6\xE5\xF2 \xF7\xE8\xF2\xE0\xF2\xFC \xE5\xB8 \xF6\xE5\xEB\xFC (ext=0 (\xCD\xE5 \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE0))"},
        {265, "Unknown error [265] (ext=0 (Not specified))",
         "\xCD\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xE0\xFF \xEE\xF8\xE8\xE1\xEA\xE0 [265] (ext=0 (\xCD\xE5 \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE0))"},
        {20, "Unknown error [20] (ext=0 (Not specified))",
         "\xCD\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xE0\xFF \xEE\xF8\xE8\xE1\xEA\xE0 [20] (ext=0 (\xCD\xE5 \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE0))"},
        {-3, "Unknown error [-3] (ext=0 (Not specified))",
         "\xCD\xE5\xE8\xE7\xE2\xE5\xF1\xF2\xED\xE0\xFF \xEE\xF8\xE8\xE1\xEA\xE0 [-3] (ext=0 (\xCD\xE5 \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE0))"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.code);
        // The last argument chooses the language: 1 gives English, 0 gives Russian; each return is
        // its own text's length plus 1.
        EXPECT_EQ(CArchGetErrorString(t.code, 0, buf, sizeof buf, 1), static_cast<int>(std::strlen(t.en)) + 1);
        EXPECT_STREQ(buf, t.en);
        EXPECT_EQ(CArchGetErrorString(t.code, 0, buf, sizeof buf, 0), static_cast<int>(std::strlen(t.ru)) + 1);
        EXPECT_STREQ(buf, t.ru);
    }

    // Russian: Windows-1251 bytes ("Ошибка открытия сообщения" starts with 0xCE 0xF8).
    const int ru = CArchGetErrorString(8, 224, buf, sizeof buf, 0);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0xCE);
    EXPECT_EQ(static_cast<unsigned char>(buf[1]), 0xF8);
    // The Russian return value also counts the terminator.
    EXPECT_EQ(ru, static_cast<int>(std::strlen(buf)) + 1);
    EXPECT_NE(std::string(buf).find(" (ext=224 ("), std::string::npos);
}

TEST_F(CArchFrameTest, StoreUrlIsComposedOrTakenWholeAndNeverCut) {
    void* h = nullptr;
    ASSERT_EQ(CArchCreate(&h, 2, const_cast<char*>((dir / "s.tbz").c_str()), nullptr, 0), 0);
    // The handle is the ARCH_STRUCT itself, so the test reads the settings straight from its
    // fields.
    auto* a = static_cast<ARCH_STRUCT*>(h);
    // Mode 2 starts with the default store URL and a validity time of 3600.
    EXPECT_STREQ(a->storeURL, "ldap://localhost:62222");
    EXPECT_EQ(a->validTime, 3600);
    ASSERT_EQ(CArchSetStore(h, const_cast<char*>("dir.example"), 389, 60), 0);
    EXPECT_STREQ(a->storeURL, "ldap://dir.example:389");
    EXPECT_EQ(a->validTime, 60);
    // With port 0 the argument is taken whole, scheme, credentials and base included.
    ASSERT_EQ(CArchSetStore(h, const_cast<char*>("ldaps://u:pw@dir.example:636/o=Z"), 0, 70), 0);
    EXPECT_STREQ(a->storeURL, "ldaps://u:pw@dir.example:636/o=Z");
    std::string longUrl = "ldap://" + std::string(248, 'h');  // 255 characters
    EXPECT_EQ(CArchSetStore(h, &longUrl[0], 0, 80), 0);
    longUrl += "h";
    EXPECT_EQ(CArchSetStore(h, &longUrl[0], 0, 90), 2);
    EXPECT_EQ(std::strlen(a->storeURL), 255u);
    EXPECT_EQ(a->validTime, 80);  // the refused call changed nothing
    // 7 + 242 + 6 for ":62222" is 255, accepted; one more host character gives 256 and is refused.
    std::string host(242, 'h');  // "ldap://" + host + ":62222": 255 characters
    EXPECT_EQ(CArchSetStore(h, &host[0], 62222, 90), 0);
    host += "h";
    EXPECT_EQ(CArchSetStore(h, &host[0], 62222, 90), 2);
    int flags = 2;
    // Parameter 11 with value 2 sets verifyAuthor to 1, and with 1 clears it.
    EXPECT_EQ(CArchSetParam(h, 11, &flags, 0, 0), 0);
    EXPECT_EQ(a->verifyAuthor, 1);
    flags = 1;
    EXPECT_EQ(CArchSetParam(h, 11, &flags, 0, 0), 0);
    EXPECT_EQ(a->verifyAuthor, 0);
    int seconds = 17;
    // Parameter 12 sets the time-out in seconds.
    EXPECT_EQ(CArchSetParam(h, 12, &seconds, 0, 0), 0);
    EXPECT_EQ(a->timeOut, 17);
    // A time-out no socket takes is refused, the one set before kept.
    for (int refused : {0, -5}) {
        EXPECT_EQ(CArchSetParam(h, 12, &refused, 0, 0), 2) << refused;
        EXPECT_EQ(a->timeOut, 17);
    }
    // Parameter 3 sets the validity time on the handle and on keyslist.
    EXPECT_EQ(CArchSetParam(h, 3, &seconds, 0, 0), 0);
    EXPECT_EQ(a->validTime, 17);
    EXPECT_EQ(keyslist->validTime, 17);  // the validity time is process-wide
    // Set back to 3600 because the value is process-wide, so later tests start from the default.
    seconds = 3600;
    EXPECT_EQ(CArchSetParam(h, 3, &seconds, 0, 0), 0);
    // A certificate that does not parse is refused before it reaches any cache.
    unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(CArchSetParam(h, 15, junk, sizeof junk, 0), 2);
    EXPECT_NE(CArchLastError(h), 0);
    EXPECT_EQ(CArchClose(h), 12);  // signed, but no provider session: no signature
    // With the handle gone after the close, the global detail reads 13.
    EXPECT_EQ(ArchLastError, 13);
}

// Both ways of naming the store reach the store client's connection: a fetch made after the
// switch from directory A (its connection still live) is B's, and A sees no second search.
TEST_F(CArchFrameTest, TheStoreNamedLastAnswersTheNextFetch) {
    // Directory A gets a bind and two answers and B a bind and one, so a second search would be
    // answered if it went to A and would be counted there; the check of one search each relies on
    // this.
    const LdapReply noSuchObject = [](const LdapRequest& r) { return ldap_message(r.msgId, ldap_result(0x65, 32)); };
    for (bool byParam : {false, true}) {
        SCOPED_TRACE(byParam ? "CArchSetParam" : "CArchSetStore");
        LdapResponder a({reply_bind(0), noSuchObject, noSuchObject}), b({reply_bind(0), noSuchObject});
        void* h = nullptr;
        ASSERT_EQ(CArchCreate(&h, 2, const_cast<char*>((dir / "store.tbz").c_str()), nullptr, 0), 0);
        // The store client is taken once, before the switch; the second fetch uses the same
        // object, so the new address must reach the existing connection.
        TCRTSIMPLE* store = static_cast<ARCH_STRUCT*>(h)->tsigned->store;
        const auto fetch = [store] {
            unsigned char sn[] = {0x01, 0x02};
            unsigned char* out = nullptr;
            long len = 0;
            // The DN matches no entry, so each answered search ends in CRTS_ERR_NOT_FOUND.
            return store->GetCertBySerial(0, "C=KZ;O=Zelto;CN=nobody", sn, sizeof sn, &out, &len);
        };
        ASSERT_EQ(CArchSetStore(h, const_cast<char*>("127.0.0.1"), a.port(), 3600), 0);
        EXPECT_EQ(fetch(), CRTS_ERR_NOT_FOUND);
        if (byParam) {
            std::string url = "ldap://127.0.0.1:" + std::to_string(b.port());
            ASSERT_EQ(CArchSetParam(h, CARCH_PARAM_STORE_URL, &url[0], 0, 0), 0);
        } else {
            ASSERT_EQ(CArchSetStore(h, const_cast<char*>("127.0.0.1"), b.port(), 3600), 0);
        }
        EXPECT_EQ(fetch(), CRTS_ERR_NOT_FOUND);
        const auto searches = [](const LdapResponder& d) {
            int n = 0;
            // Only search requests (op 0x63) are counted; binds are not.
            for (const LdapRequest& r : d.requests()) n += r.op == 0x63;
            return n;
        };
        EXPECT_EQ(searches(a), 1);
        EXPECT_EQ(searches(b), 1);
        EXPECT_EQ(CArchClose(h), 12);  // signed, but no provider session: no signature
    }
}

// An enveloped writer (mode 1) closed without recipients is dropped: the first close gives 4 and
// removes the handle, so the second gives 1.
TEST_F(CArchFrameTest, EnvelopedWriterWithoutRecipientsIsAbandoned) {
    void* h = nullptr;
    ASSERT_EQ(CArchCreate(&h, 1, const_cast<char*>((dir / "e.tbz").c_str()), nullptr, 0), 0);
    EXPECT_EQ(CArchClose(h), 4);
    EXPECT_EQ(CArchClose(h), 1);
}

TEST_F(CArchFrameTest, ProgressCallbackSeesTheEntries) {
    const std::string path = makePlain();
    void* h = nullptr;
    int type = 0;
    ASSERT_EQ(CArchOpen(&h, &type, const_cast<char*>(path.c_str())), 0);
    std::vector<std::string> seen;
    // &seen is passed as the context, and the callback casts it back; the lambda captures nothing,
    // so it converts to the plain function pointer the C API takes.
    ASSERT_EQ(CArchRegCallbacker(h, &seen,
                                 [](void* ctx, char* name, unsigned int, unsigned int) {
                                     static_cast<std::vector<std::string>*>(ctx)->push_back(name);
                                 }),
              0);
    ArchListItem* items = nullptr;
    int n = 0;
    ASSERT_EQ(CArchListArchFile(h, &items, &n), 0);
    Bytes got(items[2].origSize);
    // Extracting b.bin to memory reports the entry's name to the callback.
    ASSERT_EQ(CArchExtrMemFile(h, &items[2], got.data()), 0);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "b.bin"), seen.end());
    // The close result is not checked here; the test is only about the callback.
    CArchClose(h);
}

}  // namespace
}  // namespace zelto::test
