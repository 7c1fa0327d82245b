// Enveloped and signed archives with the stand-in provider: round trips, the archive hash
// recomputed on the verify-only context, failures that must not poison later entries.
#include "archive/format/archive_rw_fixture.h"
#include "foundation/provider/kcsp_standin_fixture.h"
#include "tscsp.h"

namespace zelto::test {
namespace {

class ArchiveCryptoTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        ASSERT_EQ(csp.InitCSP(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1), 0);
    }
    void fault(const char* name, int skip, int times = 1) {
        standinHook<standin_fault_fn>("standin_fault")(name, 0, skip, times);
    }
    int open(TDeArchive& r) {
        unsigned char t = 0;
        const int rc = r.Open(const_cast<char*>(arch.c_str()), &t);
        r.tscsp = &csp;
        return rc;
    }

    ScratchDir dir;
    std::string arch = dir / "msg.tbz";
    TSCSP csp;
};

TEST_F(ArchiveCryptoTest, EnvelopedAndSignedRoundTripsInAnyOrder) {
    std::vector<MemEntry> entries = {{"empty", {}},
                                     {"one", randomBytes(1, 1)},
                                     {"piece", randomBytes(16384, 2)},
                                     {"piece+1", randomBytes(16385, 3)},
                                     {"big", randomBytes(5 << 20, 4)}};
    for (size_t target : {16374u, 16375u, 16384u, 16385u})
        entries.push_back({"stored" + std::to_string(target), inputForStoredSize(target, uint32_t(target))});
    for (uint8_t type : {uint8_t(1), uint8_t(3)}) {
        SCOPED_TRACE(int(type));
        ASSERT_EQ(csp.CreateHash(0), 0);
        ASSERT_EQ(writeArchive(arch, type, entries, &csp), 0);
        unsigned char written[TSCSP_HASH_BUFFER];
        long writtenLen = 0;
        ASSERT_EQ(csp.GetHash(0, written, &writtenLen), 0);

        // Encrypted: the stored bytes are not the plain stream.
        const Bytes file = readFile(arch);
        FILEHEADER h{};
        const size_t at = storedOffset(file, 2, &h);
        const Bytes plainStream = storedStream(entries[2].data);
        ASSERT_EQ(h.storedSize, plainStream.size());
        EXPECT_FALSE(std::equal(plainStream.begin(), plainStream.end(), file.begin() + long(at)));

        TDeArchive r;
        ASSERT_EQ(open(r), 0);
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            Bytes got(it->data.size());
            ASSERT_EQ(r.ExtractMem(const_cast<char*>(it->name.c_str()), got.data()), 0) << it->name;
            EXPECT_TRUE(got == it->data) << it->name;
        }
        const std::string out = dir / ("out" + std::to_string(type));
        for (const auto& e : entries) {
            ASSERT_EQ(r.ExtractFile(const_cast<char*>(e.name.c_str()), const_cast<char*>(out.c_str()), true), 0);
            EXPECT_TRUE(readFile(out + "/" + e.name) == e.data) << e.name;
        }
        if (type & ARCH_TYPE_SIGNED) {
            unsigned char again[TSCSP_HASH_BUFFER];
            long againLen = 0;
            ASSERT_EQ(r.GetArchHash(again, &againLen), 0);
            EXPECT_EQ(Bytes(again, again + againLen), Bytes(written, written + writtenLen));
        }
    }
}

// A stream that fails half-way leaves no trace in the next entry's decryption.
TEST_F(ArchiveCryptoTest, ExtractionWorksAgainAfterAFailedOne) {
    const Bytes a = randomBytes(200000, 11), b = textBytes(50000);
    ASSERT_EQ(writeArchive(arch, 1, {{"a", a}, {"b", b}}, &csp), 0);
    Bytes file = readFile(arch);
    FILEHEADER h{};
    size_t headerAt = 0;
    const size_t at = storedOffset(file, 0, &h, &headerAt);
    file[at + h.storedSize - 5000] ^= 0x40;  // late in the stream: several pieces decrypt first
    resealDigest(file, headerAt);
    writeFile(arch, file);

    TDeArchive r;
    ASSERT_EQ(open(r), 0);
    Bytes got(a.size());
    EXPECT_EQ(r.ExtractMem(const_cast<char*>("a"), got.data()), ARCH_ERR_BZ_READ);
    const std::string out = dir / "out";
    EXPECT_EQ(r.ExtractFile(const_cast<char*>("a"), const_cast<char*>(out.c_str()), true), ARCH_ERR_BZ_READ);
    EXPECT_FALSE(pathExists(out + "/a"));
    Bytes gotB(b.size());
    ASSERT_EQ(r.ExtractMem(const_cast<char*>("b"), gotB.data()), 0);
    EXPECT_TRUE(gotB == b);
    ASSERT_EQ(r.ExtractFile(const_cast<char*>("b"), const_cast<char*>(out.c_str()), true), 0);
    EXPECT_TRUE(readFile(out + "/b") == b);
}

// A provider step that fails midway fails the entry and the archive with it: the close
// reports the entry's code and the message the name held before stays.
TEST_F(ArchiveCryptoTest, ProviderFailuresFailTheEntry) {
    const Bytes data = randomBytes(100000, 5);
    ASSERT_EQ(writeArchive(arch, 0, {{"old", textBytes(100)}}), 0);
    const Bytes old = readFile(arch);
    struct Case {
        const char* call;
        uint8_t type;
        int skip;  // successful calls before the failure
    } cases[] = {{"CPEncrypt", 1, 1}, {"CPEncrypt", 1, 4}, {"CPHashData", 2, 1}, {"CPHashData", 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.skip));
        TArchive w(c.type);
        ASSERT_EQ(w.Create(const_cast<char*>(arch.c_str()), nullptr, 0), 0);
        w.tscsp = &csp;
        fault(c.call, c.skip);
        ArchListItem it{1, const_cast<char*>("x"), uint32_t(data.size()), 0, 0100600, 1, 1, 0};
        EXPECT_EQ(w.AddMem(&it, const_cast<uint8_t*>(data.data())), ARCH_ERR_BZ_WRITE);
        standinHook<standin_clear_faults_fn>("standin_clear_faults")();
        ArchListItem small{1, const_cast<char*>("y"), 3, 0, 0100600, 1, 1, 0};
        EXPECT_EQ(w.AddMem(&small, const_cast<uint8_t*>(data.data())), ARCH_ERR_BZ_WRITE);
        EXPECT_EQ(w.Failure(), ARCH_ERR_BZ_WRITE);
        EXPECT_EQ(w.Close(), ARCH_ERR_BZ_WRITE);
        EXPECT_TRUE(readFile(arch) == old);
        EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"msg.tbz"});  // no temporary file
    }
    // Its honest twin: the same session writes a whole archive in its place.
    ASSERT_EQ(writeArchive(arch, 1, {{"x", data}}, &csp), 0);
    TDeArchive r;
    ASSERT_EQ(open(r), 0);
    Bytes got(data.size());
    ASSERT_EQ(r.ExtractMem(const_cast<char*>("x"), got.data()), 0);
    EXPECT_TRUE(got == data);
    // Without a provider session an enveloped archive stores nothing in the clear.
    TArchive w(1);
    ASSERT_EQ(w.Create(const_cast<char*>(arch.c_str()), nullptr, 0), 0);
    ArchListItem it{1, const_cast<char*>("x"), uint32_t(data.size()), 0, 0100600, 1, 1, 0};
    EXPECT_EQ(w.AddMem(&it, const_cast<uint8_t*>(data.data())), ARCH_ERR_BZ_WRITE);
}

}  // namespace
}  // namespace zelto::test
